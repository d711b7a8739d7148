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
