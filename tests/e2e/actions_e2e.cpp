// Every page action against a small test page, in one shared browser.
#include <gtest/gtest.h>

#include <map>

#include "base/json.h"
#include "browser/actions.h"
#include "e2e_support.h"

namespace vesmo::browser {
namespace {

using namespace std::chrono_literals;

// Owns the one server and the one browser tab that the tests of this program share. GoogleTest
// calls SetUp once before the first test and TearDown once after the last, so state left in the
// browser passes from test to test unless a page is loaded afresh.
class Shared : public ::testing::Environment {
 public:
  // Static, because the fixture has no handle on the environment object. Both pointers are null
  // until SetUp has run.
  static inline fakeportal::Server* portal = nullptr;
  static inline Tab* tab = nullptr;
  std::string trace;
  void SetUp() override {
    portal = new fakeportal::Server();
    ASSERT_TRUE(portal->mount("/t", e2e::testPagesDir()));
    ASSERT_TRUE(portal->start());
    tab = new Tab(e2e::launchOptions());
  }
  void TearDown() override {
    // Reverse order of creation: the browser goes while the server it loads pages from still
    // exists.
    delete tab;
    delete portal;
  }
};

// Initialising this constant registers the environment before main runs, so it is in place when
// the tests start. GoogleTest takes ownership of the object, which must therefore not be deleted
// here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Shared);

class Actions : public ::testing::Test {
 protected:
  Tab& tab() { return *Shared::tab; }
  std::string page(const std::string& name) { return Shared::portal->origin() + "/t/" + name; }
  // A fresh copy of the test page for every test.
  void SetUp() override { ASSERT_TRUE(navigate(ctx(), tab(), page("actions.html"))); }
  // Each call starts a new limit, counted from that call, so a long test does not use up one
  // common deadline. The cancel function is kept until TearDown, since calling it here would end
  // the context before the caller could use it.
  ContextPtr ctx(Duration limit = 20s) {
    auto [c, cancel] = withTimeout(Context::background(), limit);
    cancels_.push_back(cancel);
    return c;
  }
  void TearDown() override {
    for (auto& c : cancels_) c();
  }
  // Runs a script and hands back its value. On failure it records the error and returns a null
  // Json, because a fatal ASSERT cannot be used in a function that returns a value; the caller's
  // own comparison then usually fails as well.
  Json eval(const std::string& script) {
    auto v = evaluate(ctx(), tab(), script);
    EXPECT_TRUE(v) << v.error().message();
    return v ? *v : Json();
  }

 private:
  std::vector<CancelFunc> cancels_;
};

TEST_F(Actions, NavigateWaitsForTheLoadAndReportsFailures) {
  ASSERT_TRUE(navigate(ctx(), tab(), page("page2.html")));
  // Read right after navigate returns, with no wait between, so "complete" shows that navigate
  // itself waited for the load.
  EXPECT_EQ(eval("document.readyState"), "complete");
  EXPECT_EQ(eval("document.getElementById('p2').textContent"), "second page");

  // A port nothing listens on any more.
  int port;
  {
    // Starting a server obtains a port that was free, and its destructor at the end of the block
    // gives it up. The number is what follows the last colon of the origin: ":41234" gives 41234.
    fakeportal::Server gone;
    ASSERT_TRUE(gone.start());
    port = std::atoi(gone.origin().substr(gone.origin().rfind(':') + 1).c_str());
  }
  auto s = navigate(ctx(), tab(), fmt::format("http://127.0.0.1:{}/", port));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "page load error net::ERR_CONNECTION_REFUSED");
}

// SetUp has already loaded actions.html, so only the fragment changes and the browser fires no
// load event. A navigate that insisted on one would run into its 5 s limit, which is why the bound
// is 4000 ms.
TEST_F(Actions, SameDocumentNavigationEndsWithoutALoadEvent) {
  auto t0 = Clock::now();
  ASSERT_TRUE(navigate(ctx(5s), tab(), page("actions.html#sezione")));
  EXPECT_LT(e2e::msSince(t0), 4000);
  auto loc = location(ctx(), tab());
  ASSERT_TRUE(loc) << loc.error().message();
  EXPECT_EQ(*loc, page("actions.html#sezione"));
}

TEST_F(Actions, NavigateFollowsAPageThatReplacesItself) {
  ASSERT_TRUE(navigate(ctx(), tab(), page("slow.html")));
  // The wait resumes in the document that replaced the first one.
  ASSERT_TRUE(waitVisible(ctx(), tab(), "#p2", By::Query));
}

// One row of the wait table. The wait functions share this signature, so a single loop can drive
// them all.
struct WaitCase {
  const char* name;
  std::function<Status(const ContextPtr&, Tab&, const std::string&, By)> wait;
  const char* sel;
  By by;
  const char* change;  // script that makes the wait succeed, run 150 ms later
};

TEST_F(Actions, WaitsEndWhenThePageChanges) {
  const WaitCase cases[] = {
      {"visible by query", waitVisible, "#hidden", By::Query, "hidden.classList.remove('off')"},
      {"visible by id", waitVisible, "#hidden", By::ID, "hidden.classList.remove('off')"},
      {"visible by id without #", waitVisible, "hidden", By::ID, "hidden.classList.remove('off')"},
      {"visible by search (XPath)", waitVisible, "//p[@id='hidden']", By::Search, "hidden.classList.remove('off')"},
      {"visible: visibility hidden counts as not visible", waitVisible, "#ghost", By::Query,
       "ghost.classList.remove('ghost')"},
      {"not visible", waitNotVisible, "#shown", By::Query, "shown.classList.add('off')"},
      {"enabled", waitEnabled, "#disabled", By::Query, "document.getElementById('disabled').disabled = false"},
      {"ready", waitReady, "#added", By::Search,
       "document.body.appendChild(Object.assign(document.createElement('i'), {id: 'added'}))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Loaded again for each row, because the previous row's script has changed the page.
    ASSERT_TRUE(navigate(ctx(), tab(), page("actions.html")));
    // Not satisfied yet: a short limit ends the wait with the limit's error.
    auto early = c.wait(ctx(100ms), tab(), c.sel, c.by);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().message(), "context deadline exceeded");
    EXPECT_TRUE(isDeadlineExceeded(early.error()));

    // The doubled braces are fmt's escape for single ones, so the script reads "later(150, () => {
    // ...; }), true". The closing "true" becomes the script's value in place of whatever later
    // returns.
    eval(fmt::format("later(150, () => {{ {}; }}), true", c.change));
    auto t0 = Clock::now();
    auto s = c.wait(ctx(), tab(), c.sel, c.by);
    EXPECT_TRUE(s) << s.error().message();
    // The change is due 150 ms after the script ran, but t0 is taken only once its reply is back.
    // If that took 30 ms, the wait lasts about 120 ms, so the bound is 100 and not 150.
    EXPECT_GE(e2e::msSince(t0), 100);
  }
}

TEST_F(Actions, WhenVisibleRunsItsFunctionOnceOnTheShownElement) {
  // Hidden at first: the function waits for the element, runs once on it,
  // and its result comes back.
  eval("window.runs = 0, later(150, () => hidden.classList.remove('off')), true");
  auto v = whenVisible(ctx(), tab(), "#hidden", "function (el) { window.runs++; return el.id + '!'; }", By::Query);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, "hidden!");
  EXPECT_EQ(eval("window.runs"), 1);
  // A throw from the function is the action's error.
  auto t = whenVisible(ctx(), tab(), "#shown", "function () { throw new Error('bottone disabilitato'); }", By::Query);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "exception in page script: Error: bottone disabilitato");
  // Never shown: the limit ends it, and the function never ran.
  auto never = whenVisible(ctx(100ms), tab(), "#ghost", "function () { window.runs++; return 1; }", By::Query);
  ASSERT_FALSE(never);
  EXPECT_TRUE(isDeadlineExceeded(never.error()));
  EXPECT_EQ(eval("window.runs"), 1);
}

// A bad selector must not count as "not there yet": the 20 s limit would then end the wait with a
// deadline error in place of these messages. By::Search accepts both CSS and XPath, so its error
// says that the text is neither.
TEST_F(Actions, AnInvalidSelectorFailsAtOnce) {
  auto s = waitVisible(ctx(), tab(), "p[", By::Query);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("exception in page script: SyntaxError"), std::string::npos)
      << s.error().message();
  auto s2 = waitVisible(ctx(), tab(), "p[ and ((", By::Search);
  ASSERT_FALSE(s2);
  EXPECT_NE(s2.error().message().find("not a CSS selector nor an XPath expression"), std::string::npos)
      << s2.error().message();
}

TEST_F(Actions, ClickPressesTheMouseAtTheElement) {
  ASSERT_TRUE(click(ctx(), tab(), "#count", By::Query));
  ASSERT_TRUE(click(ctx(), tab(), "//button[text()='Conta']", By::Search));
  // Both clicks have to reach the counting button, one found by CSS and the other by its text
  // through XPath.
  EXPECT_EQ(eval("window.clicks"), 2);
  // An element far below the fold is scrolled into view first.
  ASSERT_TRUE(click(ctx(), tab(), "far", By::ID));
  EXPECT_EQ(eval("window.farClicked === true"), true);
  // A click waits for its element to show up.
  eval("later(150, () => hidden.classList.remove('off')), hidden.onclick = () => window.hiddenClicked = true, true");
  ASSERT_TRUE(click(ctx(), tab(), "#hidden", By::Query));
  EXPECT_EQ(eval("window.hiddenClicked === true"), true);
}

// With ClickWait::No a missing element is an error straight away and the message names the
// selector. With the default the click waits for the element, so the context's limit is what ends
// it.
TEST_F(Actions, ClickOnNothing) {
  auto s = click(ctx(), tab(), "#nope", By::Query, ClickWait::No);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "selector \"#nope\" did not return any nodes");
  auto w = click(ctx(100ms), tab(), "#nope", By::Query);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "context deadline exceeded");
}

TEST_F(Actions, SetTextInputClearsThenTypesKeys) {
  eval("document.getElementById('name').value = 'vecchio', true");
  // Fourteen characters counted by code point. The emoji is one of them, although it takes two
  // UTF-16 units in the page and four bytes here, so the keydown count below fails if the text is
  // split by units or bytes.
  const std::string text = "Zoë €5 😀 \"x\\y'";
  ASSERT_TRUE(setTextInput(ctx(), tab(), "#name", text));
  EXPECT_EQ(eval("document.getElementById('name').value"), text);
  // Typed as key events, one keydown per character.
  EXPECT_EQ(eval("window.events.filter((e) => e === 'keydown:name').length"), 14);

  auto s = setTextInput(ctx(100ms), tab(), "#nope", "x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "context deadline exceeded");
}

TEST_F(Actions, SetValueFiresInputAndChange) {
  // Quotes and a closing tag must arrive in the field unchanged. The page is fresh, so the event
  // list further down holds just what this one call fired, in order.
  ASSERT_TRUE(setValue(ctx(), tab(), "#name", "</script>\"'", By::Query));
  EXPECT_EQ(eval("document.getElementById('name').value"), "</script>\"'");
  EXPECT_EQ(eval("window.events.join(',')"), "input:name,change:name");

  auto s = setValue(ctx(), tab(), "#amount", "non un numero", By::Query);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("could not set value on node ")) << s.error().message();
  // Skips the known prefix and parses the node number after it. atoi gives 0 when no digits
  // follow, so a positive result shows that a number is there.
  int node = std::atoi(s.error().message().c_str() + std::strlen("could not set value on node "));
  EXPECT_GT(node, 0);
}

// Target of evaluateAs with a string, a number and a list, so that one script result exercises
// several conversions.
struct Decoded {
  std::string nome;
  int numero = 0;
  std::vector<bool> flags;
};
// The JSON library finds this by argument-dependent lookup, so it has to keep its name and stay in
// the same namespace as Decoded.
void from_json(const Json& j, Decoded& d) {
  j.at("nome").get_to(d.nome);
  j.at("numero").get_to(d.numero);
  j.at("flags").get_to(d.flags);
}

TEST_F(Actions, EvaluateDecodesTypedResults) {
  // The parentheses make the script an object literal; a leading brace would be parsed as a block.
  auto d = evaluateAs<Decoded>(ctx(), tab(), "({nome: 'à', numero: 42, flags: [true, false]})");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->nome, "à");
  EXPECT_EQ(d->numero, 42);
  EXPECT_EQ(d->flags, (std::vector<bool>{true, false}));

  // A promise is awaited and its resolved value decoded, so the result is 7 and not the promise
  // object.
  auto p = evaluateAs<int>(ctx(), tab(), "new Promise((r) => later(50, () => r(7)))");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(*p, 7);

  EXPECT_EQ(eval("undefined"), Json(nullptr));

  // A value of the wrong type comes back as an error, neither as a thrown C++ exception nor as a
  // default 0.
  auto bad = evaluateAs<int>(ctx(), tab(), "'testo'");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("could not decode script result: ")) << bad.error().message();

  auto thrown = evaluate(ctx(), tab(), "(() => { throw new Error('boom'); })()");
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message(), "exception in page script: Error: boom");

  auto rejected = evaluate(ctx(), tab(), "Promise.reject(new TypeError('no'))");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "exception in page script: TypeError: no");
}

// The text mixes the three JavaScript quote characters with a template placeholder and a closing
// tag. If one of them ended the literal early, the assignment to window.pwned could run, so the
// test checks both the round trip and that the variable is still undefined.
TEST_F(Actions, UserTextEntersScriptsOnlyAsLiterals) {
  const std::string hostile = "'); window.pwned = true; ('\"`${1}</script>";
  auto v = evaluateAs<std::string>(ctx(), tab(), "(" + json::quoteString(hostile) + ")");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, hostile);
  EXPECT_EQ(eval("window.pwned === undefined"), true);
}

TEST_F(Actions, PollEveryFrameOrAtAnInterval) {
  eval("later(120, () => window.ready = 'sì'), true");
  auto v = poll(ctx(), tab(), "window.ready", 5s);
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, "sì");

  eval("window.n = 0, window.tick = setInterval(() => window.n++, 10), true");
  // The poll returns the first truthy value: the expression is false until n reaches 5 and is n
  // itself afterwards. With a tick every 10 ms and a look every 100 ms, n may be well past 5 by
  // then, hence the "at least" check. The trailing semicolon is part of the test, as it must be
  // accepted.
  auto w = poll(ctx(), tab(), "window.n >= 5 && window.n;", 5s, 100ms);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_GE(w->get<int>(), 5);

  // A throwing expression is "not yet", and the poll's own limit ends it.
  auto t0 = Clock::now();
  auto late = poll(ctx(), tab(), "document.querySelector('#nope').textContent", 300ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "poll: no result within 300ms");
  EXPECT_LT(e2e::msSince(t0), 3000);

  // The operation's limit still wins when it is the shorter one.
  auto op = poll(ctx(100ms), tab(), "false", 10s);
  ASSERT_FALSE(op);
  EXPECT_EQ(op.error().message(), "context deadline exceeded");
}

TEST_F(Actions, WaitResumesAcrossANavigation) {
  // The link leads to a page where the element exists; the wait started on
  // the first page ends on the second.
  eval("later(100, () => document.getElementById('next').click()), true");
  ASSERT_TRUE(waitVisible(ctx(), tab(), "#p2", By::Query));
  auto loc = location(ctx(), tab());
  ASSERT_TRUE(loc);
  // The address proves that the element was found on the second page.
  EXPECT_EQ(*loc, page("page2.html"));
}

TEST_F(Actions, SequencesStopAtTheFirstFailure) {
  std::string loc;
  Json clicks;
  // The actions run in order and write through the pointers they were given, so clicks and loc
  // must outlive the call. Evaluate comes after Click and therefore sees 1 on a fresh page.
  auto s = run(ctx(), tab(),
               {act::Click("#count", By::Query), act::Evaluate("window.clicks", &clicks), act::Location(&loc),
                act::Sleep(10ms)});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(loc, page("actions.html"));

  bool after = false;
  // A plain lambda with the action signature can stand in the list. It would set the flag if run
  // went on after the throw; the null pointer before it means that the script's value is not
  // wanted.
  auto f = run(ctx(), tab(),
               {act::Evaluate("(() => { throw new Error('primo'); })()", nullptr),
                [&](const ContextPtr&, Tab&) -> Status {
                  after = true;
                  return {};
                }});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "exception in page script: Error: primo");
  EXPECT_FALSE(after);
}

// A sleep that runs its full time succeeds, and one cut short by its context fails. The 2000 ms
// bound lies far from both the 50 ms limit and the 10 s asked for.
TEST_F(Actions, SleepEndsWithItsContext) {
  auto t0 = Clock::now();
  auto s = sleep(ctx(50ms), 10s);
  ASSERT_FALSE(s);
  EXPECT_LT(e2e::msSince(t0), 2000);
  EXPECT_TRUE(sleep(ctx(), 20ms));
}

}  // namespace
}  // namespace vesmo::browser
