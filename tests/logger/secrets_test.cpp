// The secrets no log line shows, whichever part of an event carries them.
#include "logger/secrets.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "logger/logger.h"
#include "test_util.h"

namespace vesmo::logger {
namespace {

// Clears the hidden secrets at the end of the scope, also when an ASSERT returns early. The set is
// shared by the whole process, and the second test starts by expecting it empty.
struct ForgetAfter {
  ~ForgetAfter() { forgetSecrets(); }
};

TEST(Secrets, NoLineShowsThemWhereverTheyAre) {
  ForgetAfter forget;
  hideSecret("Pa\"ss w=rd");
  hideSecret("1234567890");
  hideSecret("");  // nothing to hide
  auto sink = std::make_shared<testutil::MemorySink>();
  // The same sink is given twice, once per colour setting, so one event leaves two lines in its
  // text: lines[0] is the plain one.
  auto log = Module(std::make_shared<Logger>(std::vector<Logger::Output>{{sink, false}, {sink, true}}), "login");
  struct Case {
    const char* name;
    std::function<void()> write;
    std::string shows;
  } cases[] = {
      {"message", [&] { log->info().msg("typed Pa\"ss w=rd and 1234567890"); }, "typed *** and ***"},
      {"error, quoted in the line", [&] { log->error().err(Error("rifiutata: Pa\"ss w=rd")).msg("x"); },
       "error=\"rifiutata: ***\""},
      {"named field", [&] { log->warn().str("valore", "PIN 1234567890!").msg("y"); }, "\"PIN ***!\""},
      {"twice and glued", [&] { log->info().msgf("{}{}", "1234567890", "1234567890"); }, "******"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->text.clear();
    c.write();
    const auto lines = testutil::splitLines(sink->text);
    ASSERT_EQ(lines.size(), 2u);  // plain and coloured
    for (const auto& line : lines) {
      EXPECT_EQ(line.find("Pa\"ss"), std::string::npos) << line;
      // If the quote is written escaped, the search above misses the secret; this part has no
      // quote in it.
      EXPECT_EQ(line.find("ss w=rd"), std::string::npos) << line;
      EXPECT_EQ(line.find("1234567890"), std::string::npos) << line;
    }
    // Compared on the plain line only, because colour codes may fall inside the expected text on
    // the other.
    EXPECT_NE(lines[0].find(c.shows), std::string::npos) << lines[0];
  }
}

TEST(Secrets, TheLongestGoesFirstAndForgettingEndsIt) {
  ForgetAfter forget;
  EXPECT_FALSE(anySecrets());
  EXPECT_EQ(withoutSecrets("1234 12345678"), "1234 12345678");
  hideSecret("1234");
  // With the shorter one replaced first, 12345678 would come out as ***5678 and show its end.
  hideSecret("12345678");  // holds the shorter one: replaced whole
  EXPECT_TRUE(anySecrets());
  EXPECT_EQ(withoutSecrets("1234 12345678 x"), "*** *** x");
  forgetSecrets();
  EXPECT_FALSE(anySecrets());
  EXPECT_EQ(withoutSecrets("1234"), "1234");
}

}  // namespace
}  // namespace vesmo::logger
