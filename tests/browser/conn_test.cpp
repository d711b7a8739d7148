/*
 * Drives Connection, and Browser on top of it, against a child process (FAKE_PEER) that plays the
 * browser and is steered by the commands it gets: echo, hold, emit, raw and others. The fixture
 * starts the peer and opens a connection; calls then block for their replies while listeners
 * receive events on another thread. The peer answers in order, so a returned echo or emit also
 * means that what the peer wrote before it has been read, and several tests read their counters on
 * that basis. The later tests cover the end of a page, teardown from inside a listener, and what
 * the trace hides.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <thread>

#include "browser/browser.h"
#include "browser/conn.h"

namespace vesmo::browser {
namespace {

using namespace std::chrono_literals;

// The lines a trace receives, kept for the test to read.
struct TraceLines {
  // Guards lines, which the trace function may fill from the connection's threads while the test
  // counts.
  std::mutex mu;
  std::vector<std::string> lines;
  // The function returned holds a bare pointer to this object, so the object must outlive the
  // connection that traces through it.
  TraceFunc func() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
  }
  size_t count(std::string_view part) {
    std::lock_guard lock(mu);
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.find(part) != l.npos; }));
  }
};

class Conn : public ::testing::Test {
 protected:
  void SetUp() override { open(kMaxMessageBytes); }
  void open(size_t maxMessage) {
    // A test may call open again to get another message limit; the earlier connection is closed
    // before its process is replaced.
    if (conn_) conn_->close();
    os::PipedProcessOptions o;
    o.program = FAKE_PEER;
    auto p = os::PipedProcess::start(o);
    ASSERT_TRUE(p) << p.error().message();
    proc_ = std::move(*p);
    conn_ = Connection::open(proc_, trace_.func(), maxMessage);
    // Set before the listener is registered, since that listener is what counts it up.
    received_ = 0;
    conn_->listen(Context::background(), "", [this](const std::string& m, const Json&) {
      if (m != "Peer.received") return;
      std::lock_guard lock(receivedMu_);
      received_++;
      receivedCv_.notify_all();
    });
  }
  // Until the peer has read `n` commands that it answers later or never.
  void waitReceived(int n) {
    std::unique_lock lock(receivedMu_);
    // The condition is checked before sleeping, so an event that came before this call is not
    // missed.
    receivedCv_.wait(lock, [&] { return received_ >= n; });
  }
  void TearDown() override {
    conn_->close();
    conn_.reset();
    proc_.reset();
  }
  ContextPtr ctx(Duration d = 10s) {
    auto [c, cancel] = withTimeout(Context::background(), d);
    // Kept, not called: calling it here would end the context before the caller could use it. The
    // default 10 s makes a lost reply fail the test instead of hanging it.
    cancels_.push_back(cancel);
    return c;
  }
  TraceLines trace_;
  std::shared_ptr<os::PipedProcess> proc_;
  std::shared_ptr<Connection> conn_;
  std::vector<CancelFunc> cancels_;
  std::mutex receivedMu_;
  std::condition_variable receivedCv_;
  int received_ = 0;
};

TEST_F(Conn, RepliesReachTheirCallsWhateverTheOrder) {
  Result<Json> held;
  std::thread t([&] { held = conn_->call(ctx(), "hold"); });
  waitReceived(1);  // "hold" is there first
  // "hold" is still unanswered when this goes out, so two calls are pending and each reply has to
  // find its own by id.
  auto r = conn_->call(ctx(), "echo", {{"x", 1}}, "S1");
  t.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["echo"]["x"], 1);
  EXPECT_EQ((*r)["session"], "S1");
  // Safe to read only after the join, as the other thread writes it.
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ((*held)["held"], true);
}

TEST_F(Conn, ProtocolErrorsNameTheMethod) {
  auto r = conn_->call(ctx(), "fail");
  ASSERT_FALSE(r);
  // The text is the method, the peer's message and its code in brackets.
  EXPECT_EQ(r.error().message(), "fail: No such thing (-32000)");
}

TEST_F(Conn, EventsGoToTheirSessionUntilTheListenerEnds) {
  auto [lctx, stop] = withCancel(Context::background());
  std::atomic<int> page{0}, browserLevel{0};
  conn_->listen(lctx, "S1", [&](const std::string& m, const Json& p) {
    if (m == "Page.x" && p["n"] == 1) page++;
  });
  conn_->listen(lctx, "", [&](const std::string& m, const Json&) {
    if (m == "Browser.y") browserLevel++;
  });
  ASSERT_TRUE(conn_->call(ctx(), "emit", {{"method", "Page.x"}, {"params", {{"n", 1}}}, {"session", "S1"}}));
  // Same method and parameters as the event before, so only the session keeps it out of the count.
  ASSERT_TRUE(conn_->call(ctx(), "emit", {{"method", "Page.x"}, {"params", {{"n", 1}}}, {"session", "S2"}}));
  ASSERT_TRUE(conn_->call(ctx(), "emit", {{"method", "Browser.y"}}));
  // No waiting is needed: the replies to the emit calls came after the events they caused.
  EXPECT_EQ(page, 1);
  EXPECT_EQ(browserLevel, 1);
  stop();
  ASSERT_TRUE(conn_->call(ctx(), "emit", {{"method", "Page.x"}, {"params", {{"n", 1}}}, {"session", "S1"}}));
  EXPECT_EQ(page, 1);
}

TEST_F(Conn, TheEndOfTheContextEndsTheCall) {
  auto t0 = Clock::now();
  // The peer leaves "hold" unanswered, so the 150 ms limit is what ends the call; the 2 s bound
  // below only allows for a slow machine.
  auto r = conn_->call(ctx(150ms), "hold");
  ASSERT_FALSE(r);
  EXPECT_TRUE(isDeadlineExceeded(r.error()));
  EXPECT_LT(Clock::now() - t0, 2s);
  // The connection goes on.
  EXPECT_TRUE(conn_->call(ctx(), "echo"));
}

TEST_F(Conn, APeerThatGoesAwayFailsEveryPendingCall) {
  Result<Json> held;
  std::thread t([&] { held = conn_->call(ctx(), "hold"); });
  // Makes sure one call is already pending in the peer when "quit" arrives.
  waitReceived(1);
  // bind gives a context that also ends with the connection: it is done below long before its 10
  // s, with the connection's error and not a deadline one.
  auto [waitCtx, cancel] = conn_->bind(ctx());
  auto q = conn_->call(ctx(), "quit");
  t.join();
  for (auto* r : {&held, &q}) {
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().message(), "browser chiuso inaspettatamente");
    EXPECT_TRUE(r->error().is(ErrorKind::BrowserClosed));
  }
  EXPECT_TRUE(waitCtx->done());
  EXPECT_EQ(waitCtx->err()->message(), "browser chiuso inaspettatamente");
  auto later = conn_->call(ctx(), "echo");
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().is(ErrorKind::BrowserClosed));
  cancel();
}

// --- what the browser sends, read defensively -----------------------------

TEST_F(Conn, AReplyThatCannotBeReadFailsItsCallAndTheConnectionGoesOn) {
  // 1500 levels, past the limit of 1000 that the last case expects to see named.
  const std::string deep = std::string(1500, '[') + std::string(1500, ']');
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"id":{id},"error":"x"})", "raw: x"},
      {R"({"id":{id},"error":{"code":"x"}})", "raw: errore sconosciuto"},
      {R"({"id":{id},"error":{"message":"m","code":1e300}})", "raw: m"},
      {R"({"id":{id},"error":{"message":7,"code":-32601}})", "raw: errore sconosciuto (-32601)"},
      {R"({"id":{id},"result":[1]})", "raw: risposta del browser non valida (result non è un oggetto)"},
      {R"({"id":{id},"result":{"v":)", "raw: risposta del browser non leggibile (JSON non valido)"},
      {R"({"id":{id},"result":{"v":"\u12"}})", "raw: risposta del browser non leggibile (JSON non valido)"},
      {R"({"id":{id},"result":{"v":)" + deep + "}}",
       "raw: risposta del browser non leggibile (annidato oltre 1000 livelli)"},
  };
  for (const auto& c : cases) {
    // The peer puts this call's id in place of {id}, so even a reply with a broken body can be
    // matched to its call. Unusable parts are dropped one by one: a code of 1e300 leaves just
    // "raw: m", and a message that is a number leaves the generic text with its code.
    auto r = conn_->call(ctx(), "raw", {{"text", c.text}});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
    // A reply that was merely thrown away would leave the call waiting until its 10 s ran out.
    EXPECT_FALSE(isDeadlineExceeded(r.error())) << c.text;
  }
  auto r = conn_->call(ctx(), "echo", {{"x", 2}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["echo"]["x"], 2);
}

TEST_F(Conn, MalformedMessagesAreDroppedWithATraceLine) {
  std::atomic<int> seen{0};
  auto [lctx, stop] = withCancel(Context::background());
  CancelOnExit guard(stop);
  // The listener on "1" is there for the first text below: a numeric sessionId taken for the text
  // "1" would be delivered to it.
  for (const char* session : {"", "S1", "1"}) {
    conn_->listen(lctx, session, [&](const std::string& m, const Json& p) {
      if (m == "Page.ok" && p.is_object()) seen++;
    });
  }
  const char* bad[] = {
      R"({"method":"Page.ok","sessionId":1})",
      R"({"method":1})",
      R"({"method":"Page.ok","params":[1]})",
      R"({"method":"Page.ok","params":"x"})",
      R"([1])",
      R"("x")",
      R"({"id":"1","result":{}})",
      R"({"id":1.5,"result":{}})",
      R"({"id":-1,"error":{"code":1e300}})",
      R"({"context":{}})",
      R"({"method":"Page.ok","params":{"v":)",
      "",
  };
  for (const char* text : bad) {
    // post does not wait for a reply; these texts answer no call.
    ASSERT_TRUE(conn_->post("raw", {{"text", text}})) << text;
  }
  // The peer answers in order: once the echo is back, every message above
  // has been read.
  ASSERT_TRUE(conn_->call(ctx(), "echo"));
  EXPECT_EQ(seen, 0);
  // Twelve texts are posted and eleven trace lines expected, so one of them leaves no line.
  EXPECT_EQ(trace_.count("<- messaggio scartato"), 11u);
  // A well-formed event still arrives, which shows that the zero above came from dropping and not
  // from deaf listeners.
  ASSERT_TRUE(conn_->call(ctx(), "emit", {{"method", "Page.ok"}, {"session", "S1"}}));
  EXPECT_EQ(seen, 1);
}

TEST_F(Conn, TextCutInTheMiddleOfAnEmojiStillArrives) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Three cases in one reply: a lone half becomes U+FFFD, a proper pair becomes the emoji's four
  // UTF-8 bytes, and an escaped backslash followed by "ud800" is plain text that must stay.
  auto r = conn_->call(ctx(), "raw",
                       {{"text", R"({"id":{id},"result":{"a":"x\ud83d","b":"\ud83d\ude00","c":"\\ud800"}})"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["a"], "x" + fffd);
  EXPECT_EQ((*r)["b"], "\xF0\x9F\x98\x80");
  EXPECT_EQ((*r)["c"], "\\ud800");

  // A plain string is enough, as it is read only after the echo has returned.
  std::string got;
  auto [lctx, stop] = withCancel(Context::background());
  CancelOnExit guard(stop);
  conn_->listen(lctx, "S1", [&](const std::string& m, const Json& p) {
    if (m == "Page.text") got = p["t"];
  });
  ASSERT_TRUE(conn_->post("raw", {{"text", R"({"method":"Page.text","sessionId":"S1","params":{"t":"\udc00b"}})"}}));
  ASSERT_TRUE(conn_->call(ctx(), "echo"));
  EXPECT_EQ(got, fffd + "b");
}

TEST(LoneSurrogates, OnlyUnpairedEscapesInsideStringsAreReplaced) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"("a\ud800")", R"("a\ufffd")"},
      {R"("\uDBFF\u0041")", R"("\ufffd\u0041")"},
      {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("\\ud800")", R"("\\ud800")"},
      {R"("\"\ud800")", R"("\"\ufffd")"},
      {R"({"k\ud800":1})", R"({"k\ufffd":1})"},
      {R"("\ud80)", R"("\ud80)"},
      {R"("\)", R"("\)"},
  };
  // Two halves in the wrong order count as two lone ones. Input that stops in the middle of an
  // escape comes back unchanged, so the scan must not read past the end.
  for (const auto& c : cases) EXPECT_EQ(replaceLoneSurrogates(c.in), c.out) << c.in;
}

TEST_F(Conn, AMessageOverTheLimitEndsTheConnection) {
  // 1 << 20 is 1048576 bytes, the "1 MiB" of the error text below.
  open(1 << 20);
  // Just inside the limit: read as usual.
  std::string fill(size_t{1 << 20} - 64, 'x');
  // The 64 bytes left free hold the JSON around the filler, so the message as a whole stays under
  // the limit.
  auto r = conn_->call(ctx(), "raw", {{"text", R"({"id":{id},"result":{"v":")" + fill + R"("}})"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["v"].get<std::string>().size(), fill.size());
  // One byte over, and no end in sight.
  r = conn_->call(ctx(), "raw", {{"text", std::string(size_t{1 << 20} + 1, 'x')}, {"end", false}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "browser chiuso inaspettatamente: messaggio del browser oltre 1 MiB");
  EXPECT_TRUE(r.error().is(ErrorKind::BrowserClosed));
  EXPECT_TRUE(conn_->closed());
}

// --- a page's own life -------------------------------------------------------

// A Browser on the stand-in peer: what it answers is enough for a page.
LaunchOptions peerOptions(TraceFunc trace = {}) {
  LaunchOptions o;
  o.executable = FAKE_PEER;
  o.trace = std::move(trace);
  return o;
}

TEST(PageLife, TheBrowsersWordThatThePageWentFailsItsCalls) {
  struct Case {
    const char* method;
    const char* session;
    Json params;
    const char* error;  // nullptr: not about our page, it lives on
  } cases[] = {
      {"Inspector.targetCrashed", "S1", Json::object(), kPageCrashedText},
      {"Target.detachedFromTarget", "", {{"sessionId", "S1"}, {"targetId", "T1"}}, kPageClosedText},
      {"Target.targetDestroyed", "", {{"targetId", "T1"}}, kPageClosedText},
      {"Target.targetCrashed", "", {{"targetId", "T1"}, {"status", "crashed"}, {"errorCode", 1}}, kPageCrashedText},
      {"Target.detachedFromTarget", "", {{"sessionId", "S2"}}, nullptr},
      {"Target.targetDestroyed", "", {{"targetId", 1}}, nullptr},
      {"Inspector.targetCrashed", "S2", Json::object(), nullptr},
      {"Runtime.executionContextCreated", "S1", {{"context", Json::object()}}, nullptr},
      {"Runtime.executionContextCreated", "S1", {{"context", {{"auxData", 3}}}}, nullptr},
  };
  // A fresh browser for each case, because some of the events end the page.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
    TraceLines trace;
    std::latch sent(1);
    auto tf = trace.func();
    auto b = Browser::launch(Context::background(), peerOptions([&, tf](std::string_view l) {
                               tf(l);
                               // The trace shows the command as it goes out, which tells the test
                               // that the call is under way before the event is sent.
                               if (l.find("\"never\"") != l.npos) sent.count_down();
                             }));
    ASSERT_TRUE(b) << b.error().message();
    auto [ctx, cancel] = withTimeout(Context::background(), 30s);
    CancelOnExit guard(cancel);
    auto page = (*b)->newPage(ctx);
    ASSERT_TRUE(page) << page.error().message();
    // The events in the table name S1 and T1 literally, so they concern this page only if the peer
    // handed out that session.
    ASSERT_EQ((*page)->sessionId(), "S1");

    Result<Json> pending;
    // The peer gives no answer to "never": the call can end only through the page, the browser or
    // the 30 s limit.
    std::thread caller([&] { pending = (*page)->call(ctx, "never"); });
    sent.wait();
    ASSERT_TRUE((*b)->call(ctx, "emit", {{"method", c.method}, {"params", c.params}, {"session", c.session}}));
    if (c.error) {
      caller.join();
      ASSERT_FALSE(pending);
      EXPECT_EQ(pending.error().message(), c.error);
      EXPECT_TRUE(pending.error().is(ErrorKind::PageClosed));
      auto later = (*page)->call(ctx, "echo");
      ASSERT_FALSE(later);
      EXPECT_EQ(later.error().message(), c.error);
      EXPECT_TRUE((*page)->lifetime()->done());
      // The browser itself goes on.
      EXPECT_TRUE((*b)->call(ctx, "echo"));
    } else {
      // Its reply comes after the event, so by now the event has been read and the page has
      // outlived it.
      auto r = (*page)->call(ctx, "echo");
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ((*r)["session"], "S1");
      EXPECT_FALSE((*page)->lifetime()->done());
      (*b)->close();
      // Returns because the browser was closed just before, which fails the pending call;
      // otherwise it would wait for the 30 s limit.
      caller.join();
      ASSERT_FALSE(pending);
      EXPECT_EQ(pending.error().message(), kBrowserShutText);
    }
    (*b)->close();
  }
}

// --- teardown ----------------------------------------------------------------

// Fires when the last copy of the function holding it goes: tells the test
// when the connection (which holds the trace function) has been freed.
struct OnFree {
  std::promise<void> freed;
  // A promise can be set only once. The object is therefore shared through a pointer, so that
  // copies of the trace function do not each bring their own.
  ~OnFree() { freed.set_value(); }
};

TEST(Teardown, AListenerThatDropsTheLastReferenceFreesNothingTheReaderUses) {
  auto token = std::make_shared<OnFree>();
  auto freed = token->freed.get_future();
  auto b = Browser::launch(Context::background(), peerOptions([token](std::string_view) {}));
  // From here the trace function alone keeps the token, so its end marks the end of the
  // connection.
  token.reset();
  ASSERT_TRUE(b) << b.error().message();
  // Read while the browser exists; the last check needs the path after it is gone.
  std::string profile = (*b)->profileDir();

  // "entered" tells the test that the listener is running, and "release" holds it there while the
  // test drops its own references.
  std::latch entered(1), release(1);
  ContextPtr lctx;
  CancelFunc stop;
  std::tie(lctx, stop) = withCancel(Context::background());
  // The listener alone keeps the browser once the test has let go of it.
  (*b)->listen(lctx, [keep = *b, stop, &entered, &release](const std::string& m, const Json&) {
    if (m != "Test.block") return;
    entered.count_down();
    release.wait();
    stop();  // removes this listener: the last reference goes when it returns
  });
  // post and not call: the listener blocks the thread that would read the reply.
  ASSERT_TRUE((*b)->conn().post("emit", {{"method", "Test.block"}}));
  entered.wait();
  // Done only once the listener has been entered, so its captured copy is what keeps the browser
  // alive. The context and cancel handles go too, leaving the listener with the last ones.
  b->reset();
  lctx.reset();
  stop = nullptr;
  release.count_down();
  // The browser, its connection and its process are torn down on the reader
  // thread; under the address sanitizer any use after free is reported.
  ASSERT_EQ(freed.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(Redact, TypedTextNeverReachesTheTrace) {
  Json key = {{"type", "keyDown"}, {"text", "s"}, {"key", "s"}, {"unmodifiedText", "s"}};
  Json shown = redactForTrace("Input.dispatchKeyEvent", key);
  // Searched with its quotes, so that a letter s inside a member name or another value does not
  // count.
  EXPECT_EQ(shown.dump().find("\"s\""), std::string::npos);
  EXPECT_EQ(shown["type"], "keyDown");
  Json call = {{"functionDeclaration", "function(v){}"}, {"arguments", {{{"value", "segreto"}}}}};
  EXPECT_EQ(redactForTrace("Runtime.callFunctionOn", call).dump().find("segreto"), std::string::npos);
  Json nav = {{"url", "http://x/"}};
  // A command without typed text passes through unchanged, which keeps the trace useful.
  EXPECT_EQ(redactForTrace("Page.navigate", nav), nav);
  // A kept session's cookies going back into a browser.
  Json cookies = {{"cookies", {{{"name", "SESSIONE"}, {"value", "valore-segreto"}}}}};
  // The same body goes through the three methods, since cookie values have to be hidden under any
  // of these names.
  for (const char* m : {"Storage.setCookies", "Network.setCookies", "Network.setCookie"}) {
    EXPECT_EQ(redactForTrace(m, cookies).dump().find("valore-segreto"), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace vesmo::browser
