// Archives are checked by readers that share no code with the one that wrote
// them: Python's zipfile (which checks every CRC), `python3 -m zipfile -t`,
// bsdtar and zipinfo. On Linux the test runs them at once. A Windows test
// cannot (under Wine a Unix program's output and exit status do not come
// back), so it leaves the archive and what it must hold in
// VESMO_ZIP_CHECK_DIR, and check_zips.py reads them there on the Linux side
// after the Windows tests have run.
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

#ifdef _WIN32

// Copies the archive to the check folder as <test>-<n>.zip, with
// <test>-<n>.json naming its entries and the texts zipinfo must print.
inline void expectZip(const std::filesystem::path& zip, const std::vector<ZipEntry>& want,
                      const std::vector<std::string>& zipinfoHas = {}) {
  static std::map<std::string, int> counts;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string stem = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(stem.begin(), stem.end(), '/', '_');
  stem += "-" + std::to_string(++counts[stem]);
  const std::filesystem::path dir = u8(VESMO_ZIP_CHECK_DIR);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::copy_file(zip, dir / (stem + ".zip"), std::filesystem::copy_options::overwrite_existing, ec);
  ASSERT_FALSE(ec) << "copy " << text(zip) << ": " << ec.message();
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : want) {
    entries.push_back({{"name", e.name}, {"method", e.method}, {"utf8", e.utf8Flag}, {"data", toHex(e.data)}});
  }
  nlohmann::json doc{{"entries", entries}, {"zipinfo", zipinfoHas}};
  writeFile(dir / (stem + ".json"), doc.dump(1));
}

#else

// Reads an archive back with Python's zipfile and makes sure
// `python3 -m zipfile -t` and bsdtar accept it too.
inline std::vector<ZipEntry> readZip(const std::filesystem::path& zip) {
  const std::string q = shellQuote(zip.string());
  auto t = runCommand(python() + " -m zipfile -t " + q + " 2>&1");
  EXPECT_EQ(t.status, 0) << t.out;
  auto b = runCommand("bsdtar -tvf " + q + " >/dev/null 2>&1");
  EXPECT_EQ(b.status, 0);
  auto r = runCommand(
      python() + " -c 'import json,sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "print(json.dumps([dict(name=i.filename,method=i.compress_type,utf8=bool(i.flag_bits&0x800),"
      "data=z.read(i).hex()) for i in z.infolist()]))' " +
      q);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<ZipEntry> out;
  if (r.status != 0) return out;
  for (const auto& j : nlohmann::json::parse(r.out)) {
    ZipEntry e;
    e.name = j["name"];
    e.method = j["method"];
    e.utf8Flag = j["utf8"];
    std::string hex = j["data"];
    for (size_t i = 0; i + 1 < hex.size(); i += 2) e.data.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    out.push_back(e);
  }
  return out;
}

// The archive holds exactly `want`, and `zipinfo -l` prints every text of
// `zipinfoHas`.
inline void expectZip(const std::filesystem::path& zip, const std::vector<ZipEntry>& want,
                      const std::vector<std::string>& zipinfoHas = {}) {
  EXPECT_EQ(readZip(zip), want);
  if (zipinfoHas.empty()) return;
  auto z = runCommand("zipinfo -l " + shellQuote(zip.string()) + " 2>&1");
  EXPECT_EQ(z.status, 0) << z.out;
  for (const auto& s : zipinfoHas) EXPECT_NE(z.out.find(s), std::string::npos) << s << " in\n" << z.out;
}

#endif

}  // namespace vesmo::testing
