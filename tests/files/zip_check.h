// Archives are checked by readers that share no code with the one that wrote
// them: Python's zipfile (which checks every CRC), `python3 -m zipfile -t`,
// bsdtar and zipinfo, all run by check_zips.py. On Linux the test runs it at
// once. A Windows test cannot (under Wine a Unix program's output and exit
// status do not come back), so it leaves the archive and what it must hold
// in VESMO_ZIP_CHECK_DIR, and check_zips.py reads them there on the Linux
// side after the Windows tests have run.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace vesmo::testing {

struct ZipEntry {
  std::string name;
  int method = -1;
  bool utf8Flag = false;
  std::string data;
  bool operator==(const ZipEntry&) const = default;
};

inline std::string toHex(const std::string& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// What check_zips.py must find in an archive: its entries, and the texts
// `zipinfo -l` must print.
inline std::string zipWant(const std::vector<ZipEntry>& want, const std::vector<std::string>& zipinfoHas) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : want) {
    entries.push_back({{"name", e.name}, {"method", e.method}, {"utf8", e.utf8Flag}, {"data", toHex(e.data)}});
  }
  return nlohmann::json{{"entries", entries}, {"zipinfo", zipinfoHas}}.dump(1);
}

// The archive holds exactly `want`, and `zipinfo -l` prints every text of
// `zipinfoHas`, as check_zips.py finds.
inline void expectZip(const std::filesystem::path& zip, const std::vector<ZipEntry>& want,
                      const std::vector<std::string>& zipinfoHas = {}) {
#ifdef _WIN32
  // Left as <test>-<n>.zip and .json for the check on the Linux side.
  static std::map<std::string, int> counts;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string stem = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(stem.begin(), stem.end(), '/', '_');
  stem += "-" + std::to_string(++counts[stem]);
  const std::filesystem::path dir = u8(VESMO_ZIP_CHECK_DIR);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
#else
  // Checked at once, in a folder of its own.
  const std::string stem = "archive";
  ScratchDir scratch;
  const std::filesystem::path dir = scratch.path();
  std::error_code ec;
#endif
  std::filesystem::copy_file(zip, dir / (stem + ".zip"), std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << "copy " << text(zip) << ": " << ec.message();
  writeFile(dir / (stem + ".json"), zipWant(want, zipinfoHas));
#ifndef _WIN32
  auto r = runCommand(python() + " " + shellQuote(VESMO_CHECK_ZIPS) + " " + shellQuote(dir.string()) + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
#endif
}

}  // namespace vesmo::testing
