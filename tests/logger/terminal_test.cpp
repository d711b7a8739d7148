/*
 * Checks what Renderer writes by handing it a temporary stream and reading the text back. render()
 * makes that round trip for a drawing function, with colour and width set by the caller, while one
 * test builds a Renderer from the stream alone to see what it picks. Plain output is compared
 * whole, coloured output only piece by piece.
 */
#include "platform/terminal.h"

#include <functional>

#include <gtest/gtest.h>

#include "test_util.h"

namespace vesmo::term {
namespace {

using testutil::drain;

std::string render(bool colour, int width, const std::function<void(Renderer&)>& draw) {
  std::FILE* f = testing::tempStream();
  Renderer r(f, colour, width);
  draw(r);
  std::string out = drain(f);
  std::fclose(f);
  return out;
}

// A temporary stream is no terminal, so colour is off and the width is 0, which means no limit.
TEST(Renderer, FollowsTheStream) {
  std::FILE* f = testing::tempStream();
  Renderer r(f);
  EXPECT_FALSE(r.colour());
  EXPECT_EQ(r.width(), 0);
  std::fclose(f);
}

TEST(Renderer, PlainOutput) {
  struct Case {
    const char* name;
    int width;
    std::function<void(Renderer&)> draw;
    std::string want;
  };
  using Rows = std::vector<std::vector<std::string>>;
  const std::vector<Case> cases = {
      {"header", 0, [](Renderer& r) { r.header("Log vesmo"); }, "Log vesmo\n=========\n"},
      {"header across the width", 12, [](Renderer& r) { r.header("Log"); }, "Log\n============\n"},
      {"section", 0, [](Renderer& r) { r.section("Ruoli"); }, "Ruoli\n-----\n"},
      {"labels", 0,
       [](Renderer& r) {
         // The first debug line is dropped because showing them is off until setShowDebug(true);
         // the expected text holds only "d".
         r.error("e");
         r.warning("w");
         r.info("i");
         r.debug("hidden");
         r.setShowDebug(true);
         r.debug("d");
         r.plain("p");
       },
       "  ERROR   e\n WARNING  w\n  INFO    i\n  DEBUG   d\np\n"},
      {"multi-line text under its label", 0, [](Renderer& r) { r.error("a\nb"); }, "  ERROR   a\n          b\n"},
      {"table sized to content (code points, not bytes)", 0,
       [](Renderer& r) {
         // "più lungo" is 9 code points but 10 bytes; padding by bytes would make the column one
         // too wide.
         r.table({"Nome", "Valore"}, Rows{{"a", "1"}, {"più lungo", "22"}});
       },
       "Nome      | Valore\n"
       "----------+-------\n"
       "a         | 1\n"
       "più lungo | 22\n"},
      {"short rows and empty cells", 0,
       [](Renderer& r) {
         // Missing cells count as empty, and blanks at the end of a row are not written.
         r.table({"A", "B", "C"}, Rows{{"x"}, {"", "", "z"}});
       },
       "A | B | C\n"
       "--+---+--\n"
       "x |   |\n"
       "  |   | z\n"},
      {"table narrowed to the width, words kept whole", 20,
       [](Renderer& r) {
         // Of 20 columns, "Codice" takes 6 and the separator 3. The 11 left just fit
         // "descrizione", and also "molto lunga".
         r.table({"Codice", "Descrizione"}, Rows{{"A1", "una descrizione molto lunga"}});
       },
       "Codice | Descrizione\n"
       "-------+------------\n"
       "A1     | una\n"
       "       | descrizione\n"
       "       | molto lunga\n"},
      {"a word longer than its column is split", 12,
       [](Renderer& r) {
         // 12 less 1 for K and 3 for the separator leaves 8, so the 16 letters break into two
         // lines.
         r.table({"K", "V"}, Rows{{"x", "abcdefghijklmnop"}});
       },
       "K | V\n"
       "--+---------\n"
       "x | abcdefgh\n"
       "  | ijklmnop\n"},
      {"no width limit keeps long cells on one line", 0,
       [](Renderer& r) { r.table({"K"}, Rows{{"una descrizione molto lunga"}}); },
       "K\n---------------------------\nuna descrizione molto lunga\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(false, c.width, c.draw), c.want) << c.name;
}

TEST(Renderer, ColourKeepsTheTextAndAddsCodes) {
  std::string out = render(true, 20, [](Renderer& r) {
    r.header("Log vesmo");
    r.error("riga di errore");
    r.table({"A"}, {{"b"}});
  });
  EXPECT_NE(out.find("\x1b["), std::string::npos);
  EXPECT_NE(out.find("Log vesmo"), std::string::npos);
  EXPECT_NE(out.find("ERROR"), std::string::npos);
  EXPECT_NE(out.find("riga di errore"), std::string::npos);
}

}  // namespace
}  // namespace vesmo::term
