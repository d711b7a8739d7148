// The logger's handling of its folder and file modes on POSIX systems: who
// owns the folder, who may write to it, links in its place.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "level_guard.h"
#include "logger/logger.h"
#include "test_util.h"

namespace vesmo::logger {
namespace {

using namespace testutil;

// Uses lstat so that a link reports its own mode and not its target's. The mask keeps the set-id
// and sticky bits as well as the nine permission bits.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Logger, RefusesALogFolderAnotherUserCouldHavePrepared) {
  LevelGuard lg;
  ScopedEnv debug("DEBUG", std::nullopt);
  // Each prepare puts something unacceptable at dir before the logger sees it; why is the end of
  // the expected message, after the folder's path.
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& elsewhere)> prepare;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a link to a folder of the user's",
       [](const fs::path& dir, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, dir); },
       "è un collegamento simbolico"},
      {"another user's folder",
       [](const fs::path& dir, const fs::path&) {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         // Giving a folder to another user needs root's rights on Linux, so this case depends on
         // who runs the test.
         ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
       },
       "appartiene a un altro utente"},
      {"writable by everyone",
       [](const fs::path& dir, const fs::path&) {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         // A separate chmod is needed because mkdir's mode is cut by the umask: with 022, a
         // request for 0777 gives 0755.
         ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
       },
       "è scrivibile da altri utenti"},
      {"writable by the group",
       [](const fs::path& dir, const fs::path&) {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(dir.c_str(), 0770), 0);
       },
       "è scrivibile da altri utenti"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp, elsewhere;
    ScopedEnv tmpdir(testing::kTempDirVar, tmp.str());
    fs::path dir = tmp.path() / "vesmo.log";
    c.prepare(dir, elsewhere.path());
    // Taken before the logger runs, to show later that a refused folder does not even have its
    // mode changed.
    unsigned mode = modeOf(dir);
    std::string want = "cartella di log non sicura: " + dir.string() + " " + c.why;

    ::testing::internal::CaptureStderr();
    // A refused folder still yields a logger that can be called. The whole of stderr is compared,
    // so the event's text must not turn up there either.
    auto log = InitLogger("vesmo", true);
    log->error().msg("codice fiscale RSSMRA80A01H501U");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "errore nel log: " + want + "; il log non viene scritto\n");

    // Nothing written there, nothing changed.
    EXPECT_TRUE(fs::is_empty(dir)) << dir;
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(modeOf(dir), mode);
    auto text = ReadLog("vesmo");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), want);
    // A refusal must stay distinct from a log that does not exist yet.
    EXPECT_FALSE(isNotExist(text.error()));
  }
}

TEST(Logger, NarrowsTheUsersOwnFolderAndFileToTheUser) {
  // As an earlier version left them: 0755 and 0644.
  LevelGuard lg;
  ScopedEnv debug("DEBUG", std::nullopt);
  TempDir tmp;
  ScopedEnv tmpdir(testing::kTempDirVar, tmp.str());
  fs::path dir = tmp.path() / "vesmo.log";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // Sets the mode again because a strict umask could have narrowed the folder already, and the
  // test would then prove nothing.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  writeFile(dir / "vesmo.log", "vecchia riga\n");
  ASSERT_EQ(::chmod((dir / "vesmo.log").c_str(), 0644), 0);

  ::testing::internal::CaptureStderr();
  InitLogger("vesmo", true)->info().msg("nuova riga");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(dir / "vesmo.log"), 0600u);
  auto text = ReadLog("vesmo");
  ASSERT_TRUE(text) << text.error().message();
  // The old line must survive, so narrowing the file may not recreate or truncate it.
  EXPECT_TRUE(text->starts_with("vecchia riga\n")) << *text;
  EXPECT_TRUE(text->ends_with(" [INFO] nuova riga\n")) << *text;

  // A new file is created 0600 whatever the umask.
  TempDir tmp2;
  ScopedEnv tmpdir2(testing::kTempDirVar, tmp2.str());
  // With a umask of 0 the system removes no bits, so 0700 and 0600 can only come from the logger
  // itself. The umask belongs to the whole process and is put back right after the write.
  mode_t old = ::umask(0);
  InitLogger("vesmo", true)->info().msg("riga");
  ::umask(old);
  EXPECT_EQ(modeOf(tmp2.path() / "vesmo.log"), 0700u);
  EXPECT_EQ(modeOf(tmp2.path() / "vesmo.log" / "vesmo.log"), 0600u);
}

}  // namespace
}  // namespace vesmo::logger
