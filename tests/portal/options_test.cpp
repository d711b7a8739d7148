// The pure parts of the working-user listings and choice: reading and
// rewriting appointing-subject values, the JSON and table output, matching a
// subject by the code the listing printed, and the redirect wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "portal/options.h"
#include "portal/session.h"
#include "portal/utenza.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;

// Flushes what was written, then reads from the start, so the stream must be open for both, as
// tmpfile's is.
std::string drain(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// A subject that parses gets its code as both label and value: cf 01234567890 with sede 002
// becomes 01234567890-002. Anything else keeps the page's label and value. The key spelled with a
// long s still matches, so key comparison follows Unicode case folding and not just ASCII.
TEST(AppointingSubject, RewriteTable) {
  struct Case {
    const char* value;
    const char* label;  // the page's text
    const char* wantLabel;
    const char* wantValue;
  } cases[] = {
      // site "FOL" or none: the tax code alone
      {R"({"incaricante":{"cf":"RSSMRA80A01H501U","sede":"FOL"}})", "ROSSI", "RSSMRA80A01H501U", "RSSMRA80A01H501U"},
      {R"({"incaricante":{"cf":"RSSMRA80A01H501U","sede":""}})", "ROSSI", "RSSMRA80A01H501U", "RSSMRA80A01H501U"},
      {R"({"incaricante":{"cf":"RSSMRA80A01H501U"}})", "ROSSI", "RSSMRA80A01H501U", "RSSMRA80A01H501U"},
      {R"({"incaricante":{"cf":"RSSMRA80A01H501U","sede":null}})", "ROSSI", "RSSMRA80A01H501U", "RSSMRA80A01H501U"},
      // another site: code and site
      {R"({"incaricante":{"cf":"01234567890","sede":"002"}})", "BIANCHI", "01234567890-002", "01234567890-002"},
      // "FOL" is compared exactly
      {R"({"incaricante":{"cf":"X","sede":"fol"}})", "x", "X-fol", "X-fol"},
      // keys in any letter case; other keys ignored
      {R"({"INCARICANTE":{"Cf":"A","SEDE":"9","altro":1},"x":[1]})", "a", "A-9", "A-9"},
      {R"({"incaricante":{"ſede":"7","cf":"B"}})", "b", "B-7", "B-7"},
      // the last of several matching keys wins
      {R"({"incaricante":{"cf":"OLD","CF":"NEW"}})", "n", "NEW", "NEW"},
      // null, an object without the key, an empty inner object: empty fields
      {"null", "vuoto", "", ""},
      {R"({"altro":{"cf":"A"}})", "vuoto", "", ""},
      {R"({"incaricante":null})", "vuoto", "", ""},
      {R"({"incaricante":{}})", "vuoto", "", ""},
      {R"(  {"incaricante":{"cf":"C"}}  )", "spazi", "C", "C"},
      // not JSON, or JSON of another shape: left as it came
      {"CODICE-XYZ", "Altro soggetto", "Altro soggetto", "CODICE-XYZ"},
      {"12345", "Numero", "Numero", "12345"},
      {R"("RSSMRA80A01H501U")", "Stringa", "Stringa", R"("RSSMRA80A01H501U")"},
      {"[1,2]", "Lista", "Lista", "[1,2]"},
      {"true", "Vero", "Vero", "true"},
      {R"({"incaricante":"RSSMRA80A01H501U"})", "Testo", "Testo", R"({"incaricante":"RSSMRA80A01H501U"})"},
      {R"({"incaricante":{"cf":123}})", "Numero", "Numero", R"({"incaricante":{"cf":123}})"},
      {R"({"incaricante":{"cf":"A"}} x)", "Coda", "Coda", R"({"incaricante":{"cf":"A"}} x)"},
      {R"({"incaricante":{"cf":"A")", "Tronco", "Tronco", R"({"incaricante":{"cf":"A")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The struct takes the label first, while the rows above list the value first.
    Options got = rewriteIncaricante(Options{c.label, c.value});
    EXPECT_EQ(got.Label, c.wantLabel);
    EXPECT_EQ(got.Value, c.wantValue);
  }
}

TEST(OptionsJSON, OneLineWithEscapes) {
  EXPECT_EQ(optionsJSON({}), "[]\n");
  EXPECT_EQ(optionsJSON({{"Me stesso", "meStesso"}, {"", ""}}),
            R"([{"label":"Me stesso","value":"meStesso"},{"label":"","value":""}])"
            "\n");
  EXPECT_EQ(optionsJSON({{"D'ANGELO \"ANNA\" \\ </script> & C.", "a<b>&c"}}),
            R"([{"label":"D'ANGELO \"ANNA\" \\ \u003c/script\u003e \u0026 C.","value":"a\u003cb\u003e\u0026c"}])"
            "\n");
  EXPECT_EQ(optionsJSON({{"città\n\x01", "\u2028"}}), R"([{"label":"città\n\u0001","value":"\u2028"}])"
                                                      "\n");
}

// Columns are as wide as their longest cell: "incaricoDiretto" has 15 characters and "Incarico
// diretto" 16, and one blank beside the bar makes the rule 16 and 17 dashes. The last column gets
// no trailing blanks.
TEST(OptionsTable, HeadingThenValueAndLabel) {
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(writeOptionsTable(f, "Opera Come", {{"Incarico diretto", "incaricoDiretto"}, {"Intermediario", "x"}}));
  EXPECT_EQ(drain(f),
            "Opera Come\n"
            "----------\n"
            "Valore          | Opzione\n"
            "----------------+-----------------\n"
            "incaricoDiretto | Incarico diretto\n"
            "x               | Intermediario\n");
  std::fclose(f);
}

TEST(OptionsTable, AWriteErrorIsReported) {
  std::FILE* f = std::fopen("/dev/full", "w");
  if (f == nullptr) GTEST_SKIP() << "no /dev/full";
  // The device opens normally and fails on writing. So short a table fits in the stream's buffer,
  // so the error appears only if the function flushes and checks the outcome.
  auto st = writeOptionsTable(f, "Tipo Utenza", {{"Me stesso", "meStesso"}});
  EXPECT_FALSE(st);
  std::fclose(f);

  Vesmo v;
  v.Config.OutputJSON = true;
  v.Out = std::fopen("/dev/full", "w");
  // The same demand on the JSON path, reached through the method that picks the format.
  EXPECT_FALSE(v.printOptions("Tipo Utenza", {{"Me stesso", "meStesso"}}));
  std::fclose(v.Out);
}

TEST(PrintOptions, JSONOrTableToOut) {
  Vesmo v;
  v.Out = std::tmpfile();
  v.Config.OutputJSON = true;
  ASSERT_TRUE(v.printOptions("Incaricanti", {}));
  EXPECT_EQ(drain(v.Out), "[]\n");  // no title in JSON
  std::fclose(v.Out);

  v.Out = std::tmpfile();
  v.Config.OutputJSON = false;
  // With no rows the table still has its title and headings, and the headings set the column
  // widths.
  ASSERT_TRUE(v.printOptions("Incaricanti", {}));
  std::string table = drain(v.Out);
  EXPECT_TRUE(table.starts_with("Incaricanti\n-----------\n")) << table;
  EXPECT_NE(table.find("Valore | Opzione"), std::string::npos) << table;
  std::fclose(v.Out);
}

// A wanted code is compared with the code that the listing prints, and the result is the page's
// own value, with its original key spelling. The entry "null" would be listed with an empty code,
// yet asking for an empty code must not find it.
TEST(MatchIncaricanteCode, OnlyTheOneEntryWithThatCode) {
  const std::vector<std::string> values = {
      R"({"incaricante":{"cf":"RSSMRA80A01H501U","sede":"FOL"}})",
      R"({"Incaricante":{"CF":"01234567890","Sede":"002"}})",
      R"({"incaricante":{"cf":"01234567890","sede":"003"}})",
      R"({"incaricante":{"cf":"VRDLGU75B02F205X"}})",
      R"({"incaricante":{"cf":"VRDLGU75B02F205X","sede":"FOL"}})",
      "CODICE-XYZ",
      "null",
  };
  struct Case {
    const char* wanted;
    const char* value;  // nullptr: an error
    const char* error;
  } cases[] = {
      {"RSSMRA80A01H501U", R"({"incaricante":{"cf":"RSSMRA80A01H501U","sede":"FOL"}})", nullptr},
      {"01234567890-002", R"({"Incaricante":{"CF":"01234567890","Sede":"002"}})", nullptr},
      {"01234567890-003", R"({"incaricante":{"cf":"01234567890","sede":"003"}})", nullptr},
      // the code alone does not pick one of its sites
      {"01234567890", nullptr, "incaricante 01234567890 non trovato"},
      // the FOL site prints as the code, not as code-FOL
      {"RSSMRA80A01H501U-FOL", nullptr, "incaricante RSSMRA80A01H501U-FOL non trovato"},
      // two entries print the same code: no guess
      {"VRDLGU75B02F205X", nullptr, "incaricante VRDLGU75B02F205X non univoco"},
      // exact: no case folding, no trimming; values that are not subjects never match
      {"rssmra80a01h501u", nullptr, "incaricante rssmra80a01h501u non trovato"},
      {" RSSMRA80A01H501U", nullptr, "incaricante  RSSMRA80A01H501U non trovato"},
      {"CODICE-XYZ", nullptr, "incaricante CODICE-XYZ non trovato"},
      {"", nullptr, "incaricante  non trovato"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    auto r = matchIncaricanteCode(c.wanted, values);
    if (c.value != nullptr) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// A location that changes at given moments, and the moments it was read.
class FakePage {
 public:
  // The switch is timed from construction, so a page is built right before the wait that uses it.
  FakePage(std::string first, std::string later, Duration after)
      : first_(std::move(first)), later_(std::move(later)), switchAt_(Clock::now() + after) {}
  Result<std::string> operator()(const ContextPtr&) {
    std::lock_guard lock(mu_);
    // Noted before the failure check, so a read that fails is counted too.
    reads_.push_back(Clock::now());
    if (failReads_) return fail("exception in page script: boom");
    return Clock::now() >= switchAt_ ? later_ : first_;
  }
  std::vector<Clock::time_point> reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  // To be set before the wait starts, as it is written without the lock.
  bool failReads_ = false;

 private:
  std::mutex mu_;
  std::string first_, later_;
  Clock::time_point switchAt_;
  std::vector<Clock::time_point> reads_;
};

constexpr const char* kHome = "https://servizi.example/instr/InstradamentofcWeb/home";

TEST(WaitForRedirect, FirstLookOneTickAfterTheStart) {
  FakePage page(kHome, kHome, 0ms);  // already there
  auto start = Clock::now();
  // Passed by reference because the mutex makes the page impossible to copy, and the test needs
  // the reads recorded in this very object. The last two arguments are the longest wait and the
  // time between looks.
  auto st = waitForRedirect(Context::background(), std::ref(page), kHome, 2s, 100ms);
  ASSERT_TRUE(st) << st.error().message();
  auto reads = page.reads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_GE(reads[0] - start, 100ms);
}

TEST(WaitForRedirect, NoticedAtTheTickAfterTheArrival) {
  // The page arrives at 250ms and is looked at every 100ms. The looks at about 100 and 200ms still
  // see the old address, and the one at about 300ms ends the wait, hence at least three reads.
  FakePage page("https://servizi.example/instr/InstradamentofcWeb/conferma", kHome, 250ms);
  auto start = Clock::now();
  auto st = waitForRedirect(Context::background(), std::ref(page), kHome, 5s, 100ms);
  ASSERT_TRUE(st) << st.error().message();
  auto reads = page.reads();
  ASSERT_GE(reads.size(), 3u);
  EXPECT_GE(reads.back() - start, 250ms);
  // Half a tick is allowed, because a look that comes late shortens the gap to the next one.
  for (size_t i = 1; i < reads.size(); i++) EXPECT_GE(reads[i] - reads[i - 1], 50ms);
}

TEST(WaitForRedirect, OnlyTheExactAddressCounts) {
  // A trailing slash, a query, a fragment and another scheme: each differs from the target in one
  // point, and none may count as arrival.
  for (std::string near : {std::string(kHome) + "/", std::string(kHome) + "?x=1", std::string(kHome) + "#top",
                           std::string("http://servizi.example/instr/InstradamentofcWeb/home")}) {
    SCOPED_TRACE(near);
    FakePage page(near, near, 0ms);
    auto st = waitForRedirect(Context::background(), std::ref(page), kHome, 300ms, 50ms);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), std::string("timeout attesa redirect a ") + kHome);
    // About six ticks fit in 300ms; asking for three leaves room for a slow machine while still
    // showing that the wait kept looking.
    EXPECT_GE(page.reads().size(), 3u);
  }
}

TEST(WaitForRedirect, AFailedReadEndsTheWait) {
  FakePage page("x", "x", 0ms);
  page.failReads_ = true;
  auto st = waitForRedirect(Context::background(), std::ref(page), kHome, 5s, 50ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exception in page script: boom");
  // A single read: the error is passed on unchanged at once, with no further try until the
  // timeout.
  EXPECT_EQ(page.reads().size(), 1u);
}

TEST(WaitForRedirect, TheOperationsEndComesFirst) {
  FakePage page("x", "x", 0ms);
  {
    // The context ends after 200ms, well before the wait's own 5s. The error must then be the
    // deadline's and not the redirect timeout message, so callers can tell the two apart.
    auto [ctx, cancel] = withTimeout(Context::background(), 200ms);
    auto st = waitForRedirect(ctx, std::ref(page), kHome, 5s, 50ms);
    cancel();
    ASSERT_FALSE(st);
    EXPECT_TRUE(isDeadlineExceeded(st.error())) << st.error().message();
  }
  {
    auto [ctx, cancel] = withCancel(Context::background());
    // The thread holds its own copy of the cancel function.
    std::thread t([c = cancel] {
      std::this_thread::sleep_for(100ms);
      c();
    });
    // The cancel comes at about 100ms, long before the first look is due at 1s, so the wait has to
    // watch the context between looks too.
    auto st = waitForRedirect(ctx, std::ref(page), kHome, 5s, 1s);
    // Joined before the checks: a failed ASSERT returns, and destroying a thread that is still
    // joinable ends the program.
    t.join();
    ASSERT_FALSE(st);
    EXPECT_TRUE(isCanceled(st.error())) << st.error().message();
  }
}

}  // namespace
}  // namespace vesmo
