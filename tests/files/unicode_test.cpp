#include "base/unicode.h"

#include <gtest/gtest.h>

namespace vesmo::unicode {
namespace {

TEST(Unicode, LowerCasesTheWholeRange) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"INVOICE.XML", "invoice.xml"},
      {"FATTURA_È_ÀÉÌÒÙ.XML", "fattura_è_àéìòù.xml"},
      {"ΣΟΦΊΑ", "σοφία"},            // no final-sigma rule: every Σ is σ
      {"İ", "i\xCC\x87"},            // full mapping: i + combining dot above
      {"ÅNGSTRÖM K", "ångström k"},  // U+212B and U+212A (Kelvin) lower to Latin letters
      {"ДОКУМЕНТ", "документ"},
      {"ẞ", "ß"},
      {"\xFF\xFE"
       "AB",
       "\xFF\xFE"
       "ab"},  // invalid bytes pass through
  };
  for (const auto& c : cases) EXPECT_EQ(toLower(c.in), c.want) << c.in;
}

// Canonical composition as Python's unicodedata.normalize("NFC", ...) gives
// it.
TEST(Unicode, ComposesCanonically) {
  struct Case {
    const char* what;
    std::string in;
    std::string want;
  } cases[] = {
      {"ascii", "RSSMRA80A01H501U", "RSSMRA80A01H501U"},
      {"e + acute",
       "Niccol"
       "o\xCC\x80",
       "Niccol\xC3\xB2"},
      {"already composed", "Niccol\xC3\xB2", "Niccol\xC3\xB2"},
      {"capital, two marks in either order", "A\xCC\xA3\xCC\x82|A\xCC\x82\xCC\xA3", "\xE1\xBA\xAC|\xE1\xBA\xAC"},
      {"same class blocks", "e\xCC\x81\xCC\x81", "\xC3\xA9\xCC\x81"},
      {"decomposed then composed", "\xC3\xA9\xCC\xA3", "\xE1\xBA\xB9\xCC\x81"},
      {"singleton: Angstrom sign", "\xE2\x84\xAB", "\xC3\x85"},
      {"excluded from composition", "\xE0\xA5\x98", "\xE0\xA4\x95\xE0\xA4\xBC"},
      {"non-starter decomposition", "\xCD\x84", "\xCC\x88\xCC\x81"},
      {"hangul jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "\xEA\xB0\x81"},
      {"hangul LV + T", "\xEA\xB0\x80\xE1\x86\xA8", "\xEA\xB0\x81"},
      {"mark first",
       "\xCC\x81"
       "e",
       "\xCC\x81"
       "e"},
      {"invalid bytes", "e\xCC\x81\xFF", "e\xCC\x81\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(nfc(c.in), c.want) << c.what;
}

TEST(Unicode, FoldsCaseFully) {
  EXPECT_TRUE(equalFold("NomeFile", "nomefile"));
  EXPECT_TRUE(equalFold("STRASSE", "straße"));
  EXPECT_TRUE(equalFold("nome\xEF\xAC\x81le", "NOMEFILE"));  // "ﬁ" ligature folds to "fi"
  EXPECT_TRUE(equalFold("ΣΑΣ", "σας"));
  EXPECT_FALSE(equalFold("nome_file", "nomefile"));
  EXPECT_FALSE(equalFold("nomefil", "nomefile"));
}

TEST(Unicode, TrimsUnicodeWhiteSpace) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // NBSP, ideographic space
      {"\xE2\x80\x83x\xE2\x80\xA8", "x"},  // em space, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {" \xC3\xA8 ", "\xC3\xA8"},
      {"x\xE8 ", "x\xE8"},  // a stray byte stops the trim
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vesmo::unicode
