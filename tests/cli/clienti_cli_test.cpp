// `vesmo fatture --clienti` end to end: the built binary, a real browser and
// the stand-alone practice portal. A run stopped half-way prints the lines of
// the clients that ended and leaves no browser; run again with --solo-nuove
// it fetches only what the register lacks. A bad clients file starts nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "portal_process.h"

namespace vesmo::clitest {
namespace {

using namespace std::chrono_literals;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::vector<std::string> kCredentials = {"-u", "utente.prova", "-p", "segreto-di-prova", "--pin", "1234567890"};

// The tab-separated fields of each line.
std::vector<std::vector<std::string>> lines(const std::string& out) {
  std::vector<std::vector<std::string>> all;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    all.push_back(fields);
  }
  return all;
}

class ClientiCli : public VesmoRun {
 protected:
  void writeFile(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::vector<std::string> args(std::vector<std::string> extra) {
    std::vector<std::string> a = {"fatture",     "--clienti",   (dir_ / "clienti.csv").string(),
                                  "--dalladata", "01/01/2024",  "--alladata",
                                  "31/01/2024",  "--tipologia", "R",
                                  "--api",       "--solo-nuove"};
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), kCredentials.begin(), kCredentials.end());
    return a;
  }
  std::string zipOf(const std::string& key) const {
    return (dir_ / "home" / "VESMO" / "fatture" / "R" / key / "fatture_ricevute_01012024_31012024.zip").string();
  }
  // Entries of an archive that Python's zipfile reads and tests whole.
  std::string entries(const std::string& zip) {
    return runCommand("python3 -m zipfile -t '" + zip + "' >/dev/null 2>&1 && python3 -m zipfile -l '" + zip +
                      "' | tail -n +2 | wc -l")
        .out;
  }
  bool profileLeft() {
    for (auto& e : fs::directory_iterator(dir_ / "tmp")) {
      if (e.path().filename().string().starts_with("vesmo-chrome-")) return true;
    }
    return false;
  }
};

TEST_F(ClientiCli, StoppedHalfWayThenResumedWithOnlyNewInvoices) {
  // Four clients of three invoices each; each file takes a while, so that
  // the third client is under way when the stop comes.
  Portal portal({"--clienti", "4", "--invoices", "3", "--from", "01/01/2024", "--to", "31/01/2024", "--file-latency-ms",
                 "250"});
  ASSERT_FALSE(portal.origin().empty());
  writeFile("clienti.csv",
            "tipoutenza;delegante;nome\n"
            "delegaDiretta;CLIENTE00001;Uno\ndelegaDiretta;CLIENTE00002;Due\n"
            "delegaDiretta;CLIENTE00003;Tre\ndelegaDiretta;CLIENTE00004;Quattro\n");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove_all(dir_ / "home" / "VESMO");
    fs::remove(dir_ / "stdout");  // the last run's lines are not this one's
    pid_t pid = start(portal.origin(), args({}));
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (lines(slurp(dir_ / "stdout")).size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, sig);
    auto r = finish(pid);
    EXPECT_EQ(r.status, 1);
    auto got = lines(r.out);
    ASSERT_EQ(got.size(), 2u) << r.out << logText();
    for (int i = 0; i < 2; i++) {
      const std::string key = "CLIENTE0000" + std::to_string(i + 1);
      EXPECT_EQ(got[i], (std::vector<std::string>{key, "ok", "3", zipOf(key)}));
      EXPECT_EQ(entries(zipOf(key)), "6\n");
    }
    EXPECT_FALSE(fs::exists(zipOf("CLIENTE00003")));
    EXPECT_FALSE(profileLeft());
  }

  // Again, with one JSON array: the two clients done cost their list only.
  auto r = run(portal.origin(), args({"--output", "json"}));
  ASSERT_EQ(r.status, 0) << r.out << logText();
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_array() && j.size() == 4) << r.out;
  for (int i = 0; i < 4; i++) {
    const std::string key = "CLIENTE0000" + std::to_string(i + 1);
    EXPECT_EQ(j[i]["cliente"], key);
    EXPECT_EQ(j[i]["esito"], i < 2 ? "nessuna fattura" : "ok");
    EXPECT_EQ(j[i]["fatture"], i < 2 ? 0 : 3);
    EXPECT_EQ(j[i]["archivio"], i < 2 ? "" : zipOf(key));
    EXPECT_EQ(j[i]["errore"], "");
  }
  EXPECT_EQ(j[2]["nome"], "Tre");
  EXPECT_EQ(entries(zipOf("CLIENTE00003")), "6\n");
  EXPECT_TRUE(has(logText(), "solo nuove: 3 fatture elencate, 3 già registrate, 0 da scaricare")) << logText();
}

// A clients file or command line that cannot be used: exit 1, nothing
// printed, the reason in the log, no browser started.
TEST_F(ClientiCli, ABadClientsFileStartsNothing) {
  struct Case {
    const char* file;
    std::vector<std::string> extra;
    const char* logged;
  } cases[] = {
      {"tipoutenza;cf\nmeStesso;x\n", {}, "riga 1: colonna sconosciuta: \\\"cf\\\""},
      {"tipoutenza;incaricante\nincaricato;X\nincaricato;X\n", {}, "riga 3: stessa utenza della riga 2"},
      {"[{\"tipoutenza\":\"delegaDiretta\"}]", {}, "riga 1: delegante mancante per tipoutenza delegaDiretta"},
      {"tipoutenza\nmeStesso\n", {"--tipoutenza", "meStesso"}, "--clienti esclude --tipoutenza"},
      {"tipoutenza\nmeStesso\n", {"--output", "csv"}, "--output non valido: csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    writeFile("clienti.csv", c.file);
    fs::remove_all(dir_ / "tmp" / "vesmo.log");
    // No portal: a browser that started would fail another way.
    auto r = run("http://127.0.0.1:9", args(c.extra));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string log = logText();
    EXPECT_TRUE(has(log, c.logged)) << log;
    EXPECT_FALSE(has(log, "login per:")) << log;
  }
}

}  // namespace
}  // namespace vesmo::clitest
