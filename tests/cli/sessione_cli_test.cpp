// vesmo --sessione as a user runs it: a second run on the same kept session
// waits for the first and then signs in no more; a planted session folder
// is refused before any browser; the flag's early checks; vesmo logout.
#include <fcntl.h>
#include <sys/stat.h>

#include <httplib.h>

#include "credentials_run.h"

namespace vesmo::clitest {
namespace {

class SessioneCli : public CredentialsRun {
 protected:
  void SetUp() override {
    CredentialsRun::SetUp();
    cache_ = dir_ / "cache";
  }
  // The environment of a run with credentials and the test's cache folder.
  std::map<std::string, std::string> runEnv(const std::string& origin) const {
    auto e = privateEnv();
    e["VESMO_LOGIN_HOST"] = origin;
    e["VESMO_SERVICES_HOST"] = origin;
    e["VESMO_PASSWORD"] = "segreto-di-prova";
    e["VESMO_PIN"] = "1234567890";
    e["XDG_CACHE_HOME"] = cache_.string();
    e.erase("VESMO_SESSIONE");
    return e;
  }
  fs::path sessionDir() const { return cache_ / "vesmo" / "sessioni" / "utente%2Eprova"; }

  // A call to the practice portal's own routes for tests.
  static std::string portalCall(const std::string& origin, const std::string& method, const std::string& path) {
    httplib::Client c(origin);
    c.set_read_timeout(std::chrono::seconds(90));
    auto r = method == "POST" ? c.Post(path) : c.Get(path);
    EXPECT_TRUE(r) << method << " " << path;
    return r ? r->body : "";
  }
  static int signIns(const std::string& origin) { return std::stoi(portalCall(origin, "GET", "/_prova/accessi")); }

  fs::path cache_;
};

const std::vector<std::string> kLogin{"login", "-u", "utente.prova", "--sessione"};

// The first run holds the kept session in the middle of its sign-in (the
// portal holds its signed-in page); a second run on the same session says
// that it waits, and goes on only once the first has finished: it then
// finds the session the first one kept and signs in no more.
TEST_F(SessioneCli, ASecondRunWaitsForTheFirstThenReusesItsSession) {
  Portal portal({"--hold-home"});
  const auto env = runEnv(portal.origin());
  pid_t first = spawnVesmo(kLogin, env, dir_ / "stdout-1", dir_ / "stderr-1");
  ASSERT_EQ(portalCall(portal.origin(), "GET", "/_prova/trattenuta"), "1\n");

  const fs::path errPipe = dir_ / "stderr-2";
  ASSERT_EQ(::mkfifo(errPipe.c_str(), 0600), 0);
  pid_t second = spawnVesmo(kLogin, env, dir_ / "stdout-2", errPipe);
  int fd = ::open(errPipe.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string err;
  char buf[256];
  while (err.find('\n') == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    err.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(err,
            "La sessione conservata di utente.prova è in uso da un'altra esecuzione di vesmo: attendo che "
            "finisca...\n");
  // Still waiting: the first run has not signed in yet.
  EXPECT_EQ(signIns(portal.origin()), 1);

  portalCall(portal.origin(), "POST", "/_prova/rilascia");
  EXPECT_EQ(waitStatus(first), 0) << logText();
  EXPECT_EQ(slurp(dir_ / "stdout-1"), "login OK: utente.prova\n");
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
  EXPECT_EQ(waitStatus(second), 0) << logText();
  EXPECT_EQ(slurp(dir_ / "stdout-2"), "login OK: utente.prova\n");
  EXPECT_EQ(signIns(portal.origin()), 1);
  EXPECT_TRUE(has(logText(), "sessione conservata di utente.prova ancora attiva")) << logText();
}

// Kept by one command, used by another (the setting instead of the flag),
// renewed once the portal has ended it, ended by vesmo logout.
TEST_F(SessioneCli, KeptReusedRenewedAndLoggedOut) {
  Portal portal;
  auto env = runEnv(portal.origin());
  auto r = finish(spawnVesmo(kLogin, env, dir_ / "stdout"));
  ASSERT_EQ(r.status, 0) << logText();
  EXPECT_EQ(signIns(portal.origin()), 1);
  struct stat st {};
  ASSERT_EQ(::stat((sessionDir() / "cookie.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(sessionDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto withSetting = env;
  withSetting["VESMO_SESSIONE"] = "1";
  r = finish(spawnVesmo({"utenza", "-u", "utente.prova", "--tipoutenza", "meStesso"}, withSetting, dir_ / "stdout"));
  ASSERT_EQ(r.status, 0) << logText();
  EXPECT_EQ(r.out, "utenza OK: meStesso\n");
  EXPECT_EQ(signIns(portal.origin()), 1);

  portalCall(portal.origin(), "POST", "/_prova/fine-sessioni");
  r = finish(spawnVesmo(kLogin, env, dir_ / "stdout"));
  ASSERT_EQ(r.status, 0) << logText();
  EXPECT_EQ(signIns(portal.origin()), 2);
  r = finish(spawnVesmo(kLogin, env, dir_ / "stdout"));
  ASSERT_EQ(r.status, 0) << logText();
  EXPECT_EQ(signIns(portal.origin()), 2);

  // The cookies never reached the log or anything else vesmo wrote outside
  // the kept session.
  const std::string cookies = slurp(sessionDir() / "cookie.json");
  const auto at = cookies.find("SESSIONE_PORTALE");
  ASSERT_NE(at, std::string::npos);
  const auto v = cookies.find("\"value\":\"", at);
  ASSERT_NE(v, std::string::npos);
  const std::string value = cookies.substr(v + 9, cookies.find('"', v + 9) - v - 9);
  ASSERT_GE(value.size(), 16u);
  EXPECT_TRUE(filesShowing({value}).empty());

  r = finish(spawnVesmo({"logout", "-u", "utente.prova"}, env, dir_ / "stdout"));
  ASSERT_EQ(r.status, 0) << logText();
  EXPECT_EQ(r.out, "logout OK: utente.prova\n");
  EXPECT_EQ(portalCall(portal.origin(), "GET", "/_prova/sessioni"), "0\n");
  EXPECT_FALSE(fs::exists(sessionDir()));
  EXPECT_EQ(signIns(portal.origin()), 2);
}

// What is refused before any browser starts, with what it says.
TEST_F(SessioneCli, RefusedBeforeTheBrowser) {
  const fs::path dir = sessionDir();
  const fs::path elsewhere = dir_ / "input" / "altrove";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
    std::function<void()> plant;
    std::string says;
  } cases[] = {
      {"no user name for the session",
       {"login", "--sessione", "-p", "x", "-c", "y"},
       {},
       {},
       "Errore: --sessione vuole il nome utente della sessione: -u UTENTE\n"},
      {"a setting that is no boolean",
       {"login", "-u", "utente.prova", "-p", "x", "-c", "y"},
       {{"VESMO_SESSIONE", "forse"}},
       {},
       "Errore: VESMO_SESSIONE=forse: valore non valido (1 per conservare la sessione, 0 per no)\n"},
      {"the kept session is a link",
       kLogin,
       {},
       [&] {
         fs::create_directories(elsewhere);
         fs::create_directories(dir.parent_path());
         fs::permissions(dir.parent_path(), fs::perms::owner_all);
         fs::create_symlink(elsewhere, dir);
       },
       "Errore: " + dir.string() + " è un collegamento simbolico\n"},
      {"others may read the kept session",
       kLogin,
       {},
       [&] {
         fs::create_directories(dir / "profilo");
         fs::permissions(dir.parent_path(), fs::perms::owner_all);
         fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
       },
       "Errore: " + dir.string() + " è accessibile ad altri utenti (permessi 705, attesi 700)\n"},
      {"logout without a user name", {"logout"}, {}, {}, "Errore: manca il nome utente: vesmo logout -u UTENTE\n"},
      {"logout of a session never kept",
       {"logout", "-u", "utente.prova"},
       {},
       {},
       "Errore: nessuna sessione conservata per utente.prova\n"},
  };
  const std::string browser = fakeBrowser();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(cache_, ec);
    fs::remove_all(elsewhere, ec);
    fs::remove(marker(), ec);
    if (c.plant) c.plant();
    auto env = c.env;
    env["VESMO_CHROME"] = browser;
    env["XDG_CACHE_HOME"] = cache_.string();
    env["VESMO_PASSWORD"] = "segreto-di-prova";
    env["VESMO_PIN"] = "1234567890";
    if (!env.contains("VESMO_SESSIONE")) env["VESMO_SESSIONE"] = std::nullopt;
    auto r = vesmo(c.args, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.says);
    EXPECT_FALSE(browserStarted());
    if (fs::exists(elsewhere)) {
      EXPECT_TRUE(fs::is_empty(elsewhere));
    }
  }
}

}  // namespace
}  // namespace vesmo::clitest
