// The kept session's folder, cookies file and lock on disk, without a
// browser: what a run refuses to use, what it writes, and the lock that a
// second run waits on.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/private_files.h"
#include "portal/kept_session.h"

namespace vesmo {
namespace {

namespace fs = std::filesystem;

// Every test gets a fresh tree of its own. The folder of the sessions lies three levels below it
// and is not made here, so opening a session has to create the missing parents.
class KeptSessionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vesmo-kept-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the path is taken from
    // that buffer afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    root_ = base_ / "cache" / "vesmo" / "sessioni";
  }
  void TearDown() override {
    // With an error code the removal reports trouble quietly instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    // lstat looks at the entry itself and does not follow a link. The mask drops the file type but
    // keeps the setuid, setgid and sticky bits, so a comparison with 0700 also demands that those
    // are clear.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  fs::path base_;
  fs::path root_;
};

// Letters, digits, underscore and hyphen stay; other bytes become % and two hex digits, so ò, two
// bytes in UTF-8, gives %C3%B2. Encoding the dot and the slash keeps ".." from climbing out.
// Encoding the percent sign too keeps names apart: a user called "%2E" cannot land in the folder
// of ".".
TEST(KeptSessionName, NoNameLeavesItsFolder) {
  struct Case {
    const char* user;
    const char* folder;
  } cases[] = {
      {"RSSMRA80A01H501U", "RSSMRA80A01H501U"},
      {"utente_prova-2", "utente_prova-2"},
      {"utente.prova", "utente%2Eprova"},
      {"..", "%2E%2E"},
      {"../altro", "%2E%2E%2Faltro"},
      {"a\\b", "a%5Cb"},
      {"50%", "50%25"},
      {"Nicolò", "Nicol%C3%B2"},
  };
  for (const auto& c : cases) EXPECT_EQ(keptSessionName(c.user), c.folder) << c.user;
}

// The browser reports more than it accepts back: size and session are dropped, and so is the
// expiry of -1 that marks a session cookie, while a real expiry keeps its fraction. An entry
// without a name is left out.
TEST(KeptSessionCookies, WhatTheBrowserGaveIsWhatItTakesBack) {
  const browser::Json got = browser::Json::parse(R"([
    {"name": "SESSIONE", "value": "v1", "domain": "127.0.0.1", "path": "/", "expires": -1, "size": 10,
     "httpOnly": true, "secure": false, "session": true, "sameSite": "Lax", "priority": "Medium",
     "sourceScheme": "NonSecure", "sourcePort": 8080},
    {"name": "PREF", "value": "v2", "domain": ".example.it", "path": "/x", "expires": 1900000000.5, "size": 6,
     "httpOnly": false, "secure": true, "session": false, "priority": "High", "sourceScheme": "Secure",
     "sourcePort": 443},
    {"value": "senza nome"}
  ])");
  const browser::Json want = browser::Json::parse(R"([
    {"name": "SESSIONE", "value": "v1", "domain": "127.0.0.1", "path": "/", "httpOnly": true, "secure": false,
     "sameSite": "Lax", "priority": "Medium", "sourceScheme": "NonSecure", "sourcePort": 8080},
    {"name": "PREF", "value": "v2", "domain": ".example.it", "path": "/x", "expires": 1900000000.5,
     "httpOnly": false, "secure": true, "priority": "High", "sourceScheme": "Secure", "sourcePort": 443}
  ])");
  EXPECT_EQ(cookieParams(got), want);
  // Anything that is not an array, here an object, yields an empty list.
  EXPECT_EQ(cookieParams(browser::Json::object()), browser::Json::array());
}

TEST_F(KeptSessionFiles, MadePrivateAndCookiesOwnerOnly) {
  auto k = KeptSession::open(root_.string(), "utente.prova");
  ASSERT_TRUE(k) << k.error().message();
  EXPECT_EQ((*k)->dir(), (root_ / "utente%2Eprova").string());
  for (const auto& p : {root_, root_ / "utente%2Eprova", root_ / "utente%2Eprova" / "profilo"}) {
    EXPECT_EQ(modeOf(p), 0700u) << p;
  }
  // No cookies file yet is the normal state of a new session: an empty list, not an error.
  auto none = (*k)->loadCookies();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, browser::Json::array());

  const browser::Json cookies = browser::Json::parse(R"([{"name": "S", "value": "valore-segreto"}])");
  ASSERT_TRUE((*k)->saveCookies(cookies));
  EXPECT_EQ(modeOf((*k)->cookiesPath()), 0600u);
  auto back = (*k)->loadCookies();
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, cookies);
  // Written again in place, under the same mode, nothing left beside it.
  ASSERT_TRUE((*k)->saveCookies(browser::Json::array()));
  EXPECT_EQ(modeOf((*k)->cookiesPath()), 0600u);
  size_t entries = 0;
  // The comparison adds 1 for an entry other than the profile folder. A total of 1 means that just
  // the cookies file is there and no temporary file was left by the second save.
  for (const auto& e : fs::directory_iterator((*k)->dir())) entries += e.path().filename() != "profilo";
  EXPECT_EQ(entries, 1u);

  ASSERT_TRUE((*k)->remove());
  EXPECT_FALSE(fs::exists((*k)->dir()));
}

// Each row starts from an empty private root, plants one fault, and expects opening to fail with
// the matching words and to create nothing through a link.
TEST_F(KeptSessionFiles, APlantedSessionIsRefusedAndLeftAlone) {
  const fs::path dir = root_ / "utente%2Eprova";
  const fs::path elsewhere = base_ / "altrove";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* says;
  } cases[] = {
      {"the session's folder is a link",
       [&] {
         fs::create_directories(elsewhere);
         fs::create_symlink(elsewhere, dir);
       },
       "è un collegamento simbolico"},
      {"the folder of all sessions is a link",
       [&] {
         fs::create_directories(elsewhere);
         // The real folder has to go first, because a link cannot be created over an existing
         // name.
         fs::remove_all(root_);
         fs::create_symlink(elsewhere, root_);
       },
       "è un collegamento simbolico"},
      {"the profile is a link",
       [&] {
         fs::create_directories(elsewhere);
         fs::create_directories(dir);
         // Made private so that the link is the sole fault; with the default mode the check on the
         // session's folder could refuse first, for another reason.
         fs::permissions(dir, fs::perms::owner_all);
         fs::create_symlink(elsewhere, dir / "profilo");
       },
       "è un collegamento simbolico"},
      {"others may read the session", [&] { fs::create_directories(dir / "profilo"); }, "accessibile ad altri utenti"},
      {"the group may enter the session",
       [&] {
         fs::create_directories(dir);
         // Mode 0710: a single execute bit for the group is enough to be refused.
         fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec);
       },
       "accessibile ad altri utenti"},
      {"others may write the folder of all sessions",
       [&] { fs::permissions(root_, fs::perms::owner_all | fs::perms::others_write); }, "scrivibile da altri utenti"},
      {"a file in place of the session", [&] { std::ofstream(dir) << "x"; }, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(root_, ec);  // a link left by the case before
    fs::remove_all(root_, ec);
    fs::remove_all(elsewhere, ec);
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::owner_all);
    ::umask(022);
    // Under the umask 022 set above, create_directories gives 0777 & ~022 = 0755. The row about
    // others reading the session relies on that.
    c.plant();
    auto k = KeptSession::open(root_.string(), "utente.prova");
    ASSERT_FALSE(k);
    EXPECT_NE(k.error().message().find(c.says), std::string::npos) << k.error().message();
    // Nothing was made where the link points.
    if (fs::exists(elsewhere)) {
      EXPECT_TRUE(fs::is_empty(elsewhere));
    }
  }
  // Another user's folder: only the system's administrator can plant one.
  if (::geteuid() == 0) {
    std::error_code ec;
    fs::remove(root_, ec);
    fs::remove_all(root_, ec);
    fs::create_directories(dir);
    fs::permissions(root_, fs::perms::owner_all);
    fs::permissions(dir, fs::perms::owner_all);
    // The caller is root here, so any other id makes the folder foreign. Its mode stays 0700,
    // which leaves ownership as the one thing wrong.
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    auto k = KeptSession::open(root_.string(), "utente.prova");
    ASSERT_FALSE(k);
    EXPECT_NE(k.error().message().find("appartiene a un altro utente"), std::string::npos) << k.error().message();
  }
}

TEST_F(KeptSessionFiles, ACookiesFileOthersCouldReadIsRefused) {
  auto k = KeptSession::open(root_.string(), "u");
  ASSERT_TRUE(k) << k.error().message();
  const fs::path cookies = (*k)->cookiesPath();
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* says;
  } cases[] = {
      {"readable by all",
       [&] {
         std::ofstream(cookies) << "[]";
         fs::permissions(cookies, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
       },
       "leggibile da altri utenti"},
      {"a link",
       [&] {
         std::ofstream(base_ / "altro.json") << "[]";
         fs::create_symlink(base_ / "altro.json", cookies);
       },
       "è un collegamento simbolico"},
      {"not a list of cookies",
       [&] {
         // The closing brace is missing, so parsing fails. The text holds a marker word, which the
         // check at the end of the loop looks for in the message: cookie values must not leak into
         // errors.
         std::ofstream(cookies) << "{\"valore\": \"segreto-da-non-mostrare\"";
         // Owner-only mode, so that the refusal comes from the content and not from the
         // permissions.
         fs::permissions(cookies, fs::perms::owner_read | fs::perms::owner_write);
       },
       "contenuto non valido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deletes a link itself and not its target; in the first round there is nothing to delete,
    // which is no error.
    fs::remove(cookies);
    c.plant();
    auto r = (*k)->loadCookies();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.says), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().message().find("segreto"), std::string::npos) << r.error().message();
  }
}

// Opening an existing session must not create anything, not even the root. The message shows the
// user name as given, not in its encoded folder form.
TEST_F(KeptSessionFiles, LogoutOfASessionNeverKeptFindsNone) {
  auto k = KeptSession::openExisting(root_.string(), "utente.prova");
  ASSERT_FALSE(k);
  EXPECT_TRUE(isNotExist(k.error()));
  EXPECT_EQ(k.error().message(), "nessuna sessione conservata per utente.prova");
  EXPECT_FALSE(fs::exists(root_));
}

// The lock is held while its holder lives, and lets go when the holder dies
// however it dies.
TEST_F(KeptSessionFiles, TheLockGoesWithItsProcess) {
  fs::create_directories(root_);
  const std::string lockPath = (root_ / "u.lock").string();
  // The child reports on the first pipe whether it has the lock. Nothing is written to the second,
  // so the child's read blocks and keeps the lock held until the kill.
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto l = os::FileLock::acquire(lockPath);
    // Sent after acquire has returned, so once the parent has read '1' its own attempt cannot run
    // ahead of the child's.
    char c = l ? '1' : '0';
    (void)::write(ready[1], &c, 1);
    (void)::read(hold[0], &c, 1);  // until the parent kills us
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');

  auto busy = os::FileLock::tryAcquire(lockPath);
  ASSERT_TRUE(busy) << busy.error().message();
  // The result has two layers: the outer one fails on a real error, the inner one is empty when
  // someone else holds the lock.
  EXPECT_FALSE(busy->has_value());

  ::kill(child, SIGKILL);
  int st = 0;
  // Once the child has been reaped its descriptors are closed, so the next attempt cannot race
  // with its end. SIGKILL runs no destructors; the system alone let the lock go.
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  auto free = os::FileLock::tryAcquire(lockPath);
  ASSERT_TRUE(free) << free.error().message();
  ASSERT_TRUE(free->has_value());
  EXPECT_EQ(modeOf(lockPath), 0600u);

  // A waiter is told once that it waits, and gets the lock when its holder
  // lets go. (In one process a second open of the file conflicts just as
  // another process's would.)
  std::promise<void> told;
  bool got = false;
  std::thread t([&] {
    // A second call would make set_value throw, so being told twice would not pass unnoticed.
    auto l = os::FileLock::acquire(lockPath, [&] { told.set_value(); });
    got = l && l->held();
  });
  // Waits until the thread has found the lock busy; releasing earlier could let it in without ever
  // having waited.
  told.get_future().wait();
  (*free)->release();
  // Joining comes before the flag is read, which makes the plain bool written by the thread
  // visible here without further locking.
  t.join();
  EXPECT_TRUE(got);
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(hold[0]);
  ::close(hold[1]);
}

}  // namespace
}  // namespace vesmo
