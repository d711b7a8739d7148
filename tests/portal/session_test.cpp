#include "portal/session.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vesmo {
namespace {

using path::Flavor;

TEST(GetPath, WindowsLayout) {
  struct Case {
    const char* root;
    std::vector<std::string> parts;
    const char* want;
  } cases[] = {
      {"C:\\", {}, "C:\\VESMO"},
      {"C:\\", {"lavoro", "massivi"}, "C:\\lavoro\\VESMO\\massivi"},
      {"C:\\", {"D:\\dati", "fatture", "E"}, "D:\\dati\\VESMO\\fatture\\E"},
      {"C:\\", {"", "a b"}, "C:\\VESMO\\a_b"},
      {"C:\\", {""}, "C:\\VESMO"},
      {"C:\\", {" \t "}, "C:\\VESMO"},
      {"C:\\", {"x y"}, "C:\\x y\\VESMO"},
      {"C:\\", {" D:\\dati\\ ", "temp", "massivi"}, "D:\\dati\\VESMO\\temp\\massivi"},
      {"C:\\", {"\\lavoro"}, "C:\\lavoro\\VESMO"},
      {"C:\\", {"D:/dati//x/../y"}, "D:\\dati\\y\\VESMO"},
      {"C:\\", {"\\\\srv\\share\\x", "fatture", "R"}, "\\\\srv\\share\\x\\VESMO\\fatture\\R"},
      {"C:\\", {"", " a b "}, "C:\\VESMO\\_a_b_"},  // further parts are not trimmed
      {"E:\\", {}, "E:\\VESMO"},
      {"E:\\", {"lavoro"}, "E:\\lavoro\\VESMO"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getPath(Flavor::Windows, c.root, c.parts), c.want) << (c.parts.empty() ? "(none)" : c.parts[0]);
  }
}

TEST(GetPath, PosixLayoutUnderHome) {
  struct Case {
    std::vector<std::string> parts;
    const char* want;
  } cases[] = {
      {{}, "/home/anna/VESMO"},
      {{"  "}, "/home/anna/VESMO"},
      {{"lavoro", "massivi"}, "/home/anna/lavoro/VESMO/massivi"},
      {{"/srv/dati", "fatture", "E"}, "/srv/dati/VESMO/fatture/E"},
      {{"", "a b"}, "/home/anna/VESMO/a_b"},
  };
  for (const auto& c : cases) EXPECT_EQ(getPath(Flavor::Posix, "/home/anna", c.parts), c.want);
}

TEST(RootPath, SystemDriveOrHome) {
  EXPECT_EQ(rootPath(Flavor::Windows, "", "/home/anna"), "C:\\");
  EXPECT_EQ(rootPath(Flavor::Windows, "E:", "/home/anna"), "E:\\");
  EXPECT_EQ(rootPath(Flavor::Posix, "E:", "/home/anna"), "/home/anna");
  EXPECT_EQ(rootPath(Flavor::Posix, "", ""), "/");
}

TEST(GetPath, NativeUsesTheHomeFolder) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::setenv("HOME", "/home/anna", 1);
  EXPECT_EQ(getPath({}), "/home/anna/VESMO");
  EXPECT_EQ(getPath({"", "fatture", "R"}), "/home/anna/VESMO/fatture/R");
  if (old) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

TEST(FormatStringMap, ByteOrderOfCodes) {
  struct Case {
    const lookup& table;
    const char* want;
  } cases[] = {
      {tipologie, "E = emesse, MD = messe a disposizione, R = ricevute"},
      {tipiUtenza,
       "delegaDiretta = Delega diretta, incaricato = Incaricato, intermediarioNonDelegato = Intermediario non "
       "delegato, meStesso = Me stesso"},
      {opzioniOpera,
       "incaricoDelega = incarico delegato per singolo soggetto, incaricoDiretto = incarico diretto, "
       "incaricoIntermediario = intermediario"},
      {tipiData, "E = emissione, R = ricezione"},
      {tipologieURL, "E = emesse, MD = mc, R = ricevute"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatStringMap(c.table), c.want);

  EXPECT_EQ(FormatStringMap(lookup{}), "");
  // Upper case before lower case, ASCII before UTF-8, whatever the order
  // of insertion.
  lookup mixed{{"\xc3\xa8", "e grave"}, {"b", "bi"}, {"Z", "zeta"}, {"a", "a"}};
  EXPECT_EQ(FormatStringMap(mixed), "Z = zeta, a = a, b = bi, \xc3\xa8 = e grave");
}

}  // namespace
}  // namespace vesmo
