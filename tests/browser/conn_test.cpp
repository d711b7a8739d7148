#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "browser/conn.h"

namespace vesmo::browser {
namespace {

using namespace std::chrono_literals;

class Conn : public ::testing::Test {
 protected:
  void SetUp() override {
    os::PipedProcessOptions o;
    o.program = FAKE_PEER;
    auto p = os::PipedProcess::start(o);
    ASSERT_TRUE(p) << p.error().message();
    proc_ = std::move(*p);
    conn_ = Connection::open(proc_.get());
  }
  void TearDown() override {
    conn_->close();
    conn_.reset();
    proc_.reset();
  }
  ContextPtr ctx(Duration d = 10s) {
    auto [c, cancel] = withTimeout(Context::background(), d);
    cancels_.push_back(cancel);
    return c;
  }
  std::unique_ptr<os::PipedProcess> proc_;
  std::shared_ptr<Connection> conn_;
  std::vector<CancelFunc> cancels_;
};

TEST_F(Conn, RepliesReachTheirCallsWhateverTheOrder) {
  Result<Json> held;
  std::thread t([&] { held = conn_->call(ctx(), "hold"); });
  std::this_thread::sleep_for(100ms);  // "hold" is sent first
  auto r = conn_->call(ctx(), "echo", {{"x", 1}}, "S1");
  t.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["echo"]["x"], 1);
  EXPECT_EQ((*r)["session"], "S1");
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ((*held)["held"], true);
}

TEST_F(Conn, ProtocolErrorsNameTheMethod) {
  auto r = conn_->call(ctx(), "fail");
  ASSERT_FALSE(r);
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
  ASSERT_TRUE(conn_->call(ctx(), "emit", {{"method", "Page.x"}, {"params", {{"n", 1}}}, {"session", "S2"}}));
  ASSERT_TRUE(conn_->call(ctx(), "emit", {{"method", "Browser.y"}}));
  EXPECT_EQ(page, 1);
  EXPECT_EQ(browserLevel, 1);
  stop();
  ASSERT_TRUE(conn_->call(ctx(), "emit", {{"method", "Page.x"}, {"params", {{"n", 1}}}, {"session", "S1"}}));
  EXPECT_EQ(page, 1);
}

TEST_F(Conn, TheEndOfTheContextEndsTheCall) {
  auto t0 = Clock::now();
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
  std::this_thread::sleep_for(100ms);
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

TEST(Redact, TypedTextNeverReachesTheTrace) {
  Json key = {{"type", "keyDown"}, {"text", "s"}, {"key", "s"}, {"unmodifiedText", "s"}};
  Json shown = redactForTrace("Input.dispatchKeyEvent", key);
  EXPECT_EQ(shown.dump().find("\"s\""), std::string::npos);
  EXPECT_EQ(shown["type"], "keyDown");
  Json call = {{"functionDeclaration", "function(v){}"}, {"arguments", {{{"value", "segreto"}}}}};
  EXPECT_EQ(redactForTrace("Runtime.callFunctionOn", call).dump().find("segreto"), std::string::npos);
  Json nav = {{"url", "http://x/"}};
  EXPECT_EQ(redactForTrace("Page.navigate", nav), nav);
}

}  // namespace
}  // namespace vesmo::browser
