// A portal session kept between runs, with a real browser against the
// practice portal: the next run signs in no more while the portal knows the
// session, signs in again once the portal has ended it, keeps its cookies
// for the owner alone and never in the log, and the portal's logout ends it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "e2e_support.h"
#include "logger/logger.h"
#include "portal/kept_session.h"
#include "portal/session.h"

namespace vesmo {
namespace {

namespace fs = std::filesystem;
using e2e::has;
using e2e::MemorySink;

class KeptSessionRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    logger::setGlobalLevel(logger::Level::Debug);
    ASSERT_TRUE(portal_.start());
    ::setenv("VESMO_LOGIN_HOST", portal_.origin().c_str(), 1);
    ::setenv("VESMO_SERVICES_HOST", portal_.origin().c_str(), 1);
    std::string tmpl = (fs::temp_directory_path() / "vesmo-kept-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    auto s = portal_.scenario();
    creds_ = {s.username, s.password, s.pin};
    auto k = KeptSession::open((base_ / "sessioni").string(), s.username);
    ASSERT_TRUE(k) << k.error().message();
    kept_ = std::move(*k);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // One run of `utenza --tipoutenza meStesso`, as a new process would make
  // it: a session record of its own on the kept session.
  Status run() {
    Vesmo v;
    v.Logme = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
    v.Config.Headless = true;
    v.Credentials = creds_;
    v.Utenza.TipoUtenza = "meStesso";
    v.Sessione = kept_;
    return v.CheckUtenza();
  }

  // The value of the portal's session cookie in the kept cookies file.
  std::string keptSessionCookie() {
    auto cookies = kept_->loadCookies();
    EXPECT_TRUE(cookies) << cookies.error().message();
    if (!cookies) return "";
    for (const auto& c : *cookies) {
      if (browser::field::str(c, "name") == fakeportal::kSessionCookie) return browser::field::str(c, "value");
    }
    return "";
  }

  fakeportal::Server portal_;
  std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
  fs::path base_;
  std::shared_ptr<KeptSession> kept_;
  credentials creds_;  // what every run is told to sign in with
};

TEST_F(KeptSessionRuns, ReusedWhileThePortalKnowsItRenewedOnceItEnds) {
  ASSERT_TRUE(run());
  EXPECT_EQ(portal_.loginAttempts(), 1);
  const std::string first = keptSessionCookie();
  ASSERT_FALSE(first.empty());
  struct stat st {};
  ASSERT_EQ(::stat(kept_->cookiesPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The browser ran on the kept profile, which stays, and kept its password
  // manager off (it rewrites the preferences as it closes).
  EXPECT_FALSE(fs::is_empty(kept_->profileDir()));
  {
    std::ifstream in(fs::path(kept_->profileDir()) / "Default" / "Preferences");
    auto prefs = nlohmann::json::parse(in, nullptr, false);
    EXPECT_EQ(prefs.value("credentials_enable_service", true), false) << prefs.dump();
    EXPECT_EQ(prefs["profile"].value("password_manager_enabled", true), false) << prefs.dump();
  }

  // The next run: the portal still knows the session, nothing is typed.
  sink_->clear();
  ASSERT_TRUE(run()) << sink_->text();
  EXPECT_EQ(portal_.loginAttempts(), 1);
  EXPECT_TRUE(has(sink_->text(), "sessione conservata di utente.prova ancora attiva")) << sink_->text();
  EXPECT_EQ(portal_.confirmations().size(), 2u);
  EXPECT_EQ(keptSessionCookie(), first);

  // The portal ends it: the run after signs in again and keeps the new one.
  portal_.endSessions();
  sink_->clear();
  ASSERT_TRUE(run()) << sink_->text();
  EXPECT_EQ(portal_.loginAttempts(), 2);
  EXPECT_TRUE(has(sink_->text(), "nessuna sessione attiva conservata per utente.prova: nuovo accesso"))
      << sink_->text();
  const std::string renewed = keptSessionCookie();
  EXPECT_NE(renewed, first);
  ASSERT_TRUE(run());
  EXPECT_EQ(portal_.loginAttempts(), 2);
  EXPECT_EQ(portal_.confirmations().size(), 4u);

  // No cookie value ever reached the log.
  const std::string log = sink_->text();
  EXPECT_FALSE(has(log, first)) << log;
  EXPECT_FALSE(has(log, renewed)) << log;
  EXPECT_FALSE(has(log, portal_.scenario().password)) << log;
}

TEST_F(KeptSessionRuns, RefusedCredentialsKeepNothing) {
  ASSERT_TRUE(run());
  const std::string first = keptSessionCookie();
  portal_.endSessions();
  auto s = portal_.scenario();
  s.password = "cambiata-sul-portale";
  portal_.setScenario(s);
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Login Fallito!");
  EXPECT_EQ(portal_.loginAttempts(), 2);
  // What was kept is what the last signed-in run left.
  EXPECT_EQ(keptSessionCookie(), first);
}

TEST_F(KeptSessionRuns, LogoutEndsThePortalSessionAndRemovesTheKeptOne) {
  struct Case {
    const char* name;
    bool endedBefore;  // the portal ended the session before the logout
  } cases[] = {{"live session", false}, {"session the portal ended already", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!kept_) {
      auto k = KeptSession::open((base_ / "sessioni").string(), portal_.scenario().username);
      ASSERT_TRUE(k) << k.error().message();
      kept_ = std::move(*k);
    }
    ASSERT_TRUE(run());
    ASSERT_EQ(portal_.liveSessions(), 1);
    if (c.endedBefore) portal_.endSessions();
    Vesmo v;
    v.Logme = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
    v.Config.Headless = true;
    v.Sessione = kept_;
    auto out = v.Logout();
    ASSERT_TRUE(out) << out.error().message() << "\n" << sink_->text();
    EXPECT_EQ(portal_.liveSessions(), 0);
    EXPECT_FALSE(fs::exists(kept_->dir()));
    kept_.reset();
  }
}

}  // namespace
}  // namespace vesmo
