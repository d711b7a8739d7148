/*
 * Pins the exact bytes csv::cell and csv::record write for semicolon-separated output, covering
 * quoting, the apostrophe that disarms formulas, and the end of a record.
 */
#include "base/csv.h"

#include <gtest/gtest.h>

namespace vesmo {
namespace {

TEST(CsvCell, QuotesOnlyWhatNeedsIt) {
  // The separator is the semicolon, so a comma stays bare. Leading white space, the no-break space
  // included, forces quotes while trailing space does not, and "\." is quoted only when it is the
  // whole cell.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a;b", "\"a;b\""},
      {"di \"prova\"", "\"di \"\"prova\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},
      {" lead", "\" lead\""},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},
      {"trail ", "trail "},
      {"\\.", "\"\\.\""},
      {"\\.x", "\\.x"},
      {"a,b", "a,b"},
      {"<&>", "<&>"},
      {"\\ back", "\\ back"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(csv::cell(in), want) << in;
}

// Whatever a spreadsheet would evaluate is written as text, every other
// byte as it came.
TEST(CsvCell, NoCellIsAFormula) {
  // The apostrophe goes inside the quotes when a cell needs both.
  const std::pair<const char*, const char*> cases[] = {
      {"=HYPERLINK(\"http://x\";\"apri\")", "\"'=HYPERLINK(\"\"http://x\"\";\"\"apri\"\")\""},
      {"=1+1", "'=1+1"},
      {"+15/01/2024", "'+15/01/2024"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1+1", "\"'\t=1+1\""},
      {"\tlead", "\"'\tlead\""},
      {"\r=1", "\"'\r=1\""},
      {"-", "'-"},
      // Only the first character counts.
      {"a=1", "a=1"},
      {"15-01-2024", "15-01-2024"},
      {" =1", "\" =1\""},
      {"'=1", "'=1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(csv::cell(in), want) << in;
}

TEST(CsvRecord, CellsSeparatedAndEnded) {
  EXPECT_EQ(csv::record({"a", "", "b;c", "=x"}), "a;;\"b;c\";'=x\n");
  // A record without cells still ends its line.
  EXPECT_EQ(csv::record({}), "\n");
}

}  // namespace
}  // namespace vesmo
