// Pieces of the command-line tests of the credentials and of the checks made
// before any browser starts: vesmo run with a given standard input and
// environment, a stand-in browser that only notes that it was started, and
// a look at every byte vesmo left in its folders.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portal_process.h"

namespace vesmo::clitest {

struct Ran {
  int status = -1;
  std::string out, err;
};

class CredentialsRun : public VesmoRun {
 protected:
  void SetUp() override {
    VesmoRun::SetUp();
    fs::create_directories(dir_ / "input");
  }

  // A file of the test's own, outside the folders vesmo writes to.
  fs::path input(const std::string& name, const std::string& text) {
    fs::path p = dir_ / "input" / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // VESMO_CHROME for a browser that writes down that it was started and
  // ends at once; every other way to a browser is closed.
  std::string fakeBrowser() {
    fs::path script = input("chrome", "#!/bin/sh\necho avviato >>'" + marker().string() + "'\nexit 1\n");
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  fs::path marker() const { return dir_ / "input" / "browser-avviato"; }
  bool browserStarted() const { return fs::exists(marker()); }

  // vesmo with `args`, standard input from `stdinText` (or nothing), the
  // environment of the private folders without credentials, and `env` on
  // top (nullopt removes a variable). The portal hosts are `origin`, or a
  // loopback port nobody serves.
  Ran vesmo(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env = {},
            const std::string& stdinText = "", const std::string& origin = "http://127.0.0.1:9") {
    auto e = privateEnv();
    e.erase("VESMO_PASSWORD");
    e.erase("VESMO_PIN");
    e["VESMO_LOGIN_HOST"] = origin;
    e["VESMO_SERVICES_HOST"] = origin;
    for (const auto& [k, v] : env) {
      if (v) {
        e[k] = *v;
      } else {
        e.erase(k);
      }
    }
    const fs::path in = input("stdin", stdinText);
    Ran r;
    r.status = waitStatus(spawnVesmo(args, e, dir_ / "stdout", dir_ / "stderr", in));
    r.out = slurp(dir_ / "stdout");
    r.err = slurp(dir_ / "stderr");
    return r;
  }

  // The snapshots of failed pages beside the log.
  std::vector<fs::path> snapshots() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "tmp" / "vesmo.log" / "diagnostica", ec)) {
      out.push_back(e.path());
    }
    return out;
  }

  // Every file vesmo wrote (its temporary and home folders, its standard
  // output and error) that holds one of `secrets`, with the secret.
  std::vector<std::string> filesShowing(const std::vector<std::string>& secrets) const {
    std::vector<fs::path> files{dir_ / "stdout", dir_ / "stderr"};
    for (const char* sub : {"tmp", "home"}) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(dir_ / sub, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path());
      }
    }
    std::vector<std::string> found;
    for (const auto& f : files) {
      const std::string bytes = slurp(f);
      for (const auto& s : secrets) {
        if (bytes.find(s) != std::string::npos) found.push_back(f.string() + ": " + s);
      }
    }
    return found;
  }
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace vesmo::clitest
