/*
 * Follows a log event from its formatting to its sinks. The format tests pass a fixed record
 * straight to formatLine and compare whole lines; the others send events through a Logger into
 * memory, or through InitLogger into a file in a temporary folder, and read them back. The level,
 * the time zone and the environment are shared by the whole process, so the tests change them
 * through guards and set them before the call that reads them.
 */
#include "logger/logger.h"
#include "level_guard.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <ctime>
#include <functional>
#include <regex>

#include <gtest/gtest.h>

#include "logger/rotating_file.h"
#ifdef _WIN32
#include "platform/windows_text.h"
#endif
#include "test_util.h"

namespace vesmo::logger {
namespace {

using namespace std::chrono;
using namespace testutil;

class TzGuard {
 public:
  // The member is initialised before the body runs, so TZ already holds the new value when tzset
  // reads it. Without that call the C library may go on using the zone it read earlier.
  explicit TzGuard(const std::string& tz) : env_("TZ", tz) { ::tzset(); }
  ~TzGuard() { ::tzset(); }

 private:
  ScopedEnv env_;
};

// A UTC instant: it prints as 10:20:34 under "UTC", but as 12:20:34 under the Central European
// rule, where July is two hours ahead.
const system_clock::time_point kTime = sys_days{2026y / 7 / 14} + 10h + 20min + 34s;

TEST(FormatLine, Shapes) {
  // The expected text is the whole line, with its final line feed and any blank before it, so a
  // change in spacing fails too.
  struct Case {
    const char* name;
    Level level;
    // Becomes the global level, which decides whether the caller is printed, whatever the level of
    // the event itself.
    bool debugOn;
    const char* tz;
    // Only the part after the last slash or backslash is expected in the output, and only when
    // debugOn is set: "C:\src\vesmo\fatture.cpp" gives [fatture.cpp:42].
    const char* file;
    const char* message;
    std::vector<Field> fields;
    bool colour;
    std::string want;
  };
  // Each field is shaped by its name or value. An error is written as error=value, quoted when it
  // holds a blank, a quote or a letter outside ASCII. The module goes last, in brackets and
  // followed by a blank, even when it is given first. A value ending in ms becomes "completed in
  // 150ms " with its own blank, hence two blanks before [fatture]; a value with a slash leaves
  // only its separating blank.
  const std::vector<Case> cases = {
      {"info of the main logger",
       Level::Info,
       false,
       "UTC",
       "/src/vesmo/login.cpp",
       "avvio",
       {},
       false,
       "2026-07-14 10:20:34 [INFO] avvio\n"},
      {"local time",
       Level::Info,
       false,
       "CET-1CEST,M3.5.0,M10.5.0/3",
       "a.cpp",
       "avvio",
       {},
       false,
       "2026-07-14 12:20:34 [INFO] avvio\n"},
      {"warn level name",
       Level::Warn,
       false,
       "UTC",
       "a.cpp",
       "attenzione",
       {},
       false,
       "2026-07-14 10:20:34 [WARN] attenzione\n"},
      {"sub-logger error needing quotes",
       Level::Error,
       false,
       "UTC",
       "a.cpp",
       "login fallito.",
       {{"module", "login"}, {"error", "Credenziali errate."}},
       false,
       "2026-07-14 10:20:34 [ERROR] login fallito. error=\"Credenziali errate.\" [login] \n"},
      {"sub-logger error written bare",
       Level::Error,
       false,
       "UTC",
       "a.cpp",
       "fallito",
       {{"module", "fatture-api"}, {"error", "timeout"}},
       false,
       "2026-07-14 10:20:34 [ERROR] fallito error=timeout [fatture-api] \n"},
      {"error escapes quote, backslash, control, keeps printable non-ASCII",
       Level::Error,
       false,
       "UTC",
       "a.cpp",
       "x",
       {{"error", "C:\\a \"b\"\n\x01è"}},
       false,
       "2026-07-14 10:20:34 [ERROR] x error=\"C:\\\\a \\\"b\\\"\\n\\x01è\"\n"},
      {"message escapes line breaks and control sequences, keeps quotes, backslashes and accents",
       Level::Info,
       false,
       "UTC",
       "a.cpp",
       "file \"C:\\a\" è\nFAKE [ERROR] x\r\x1b[2J\t\xc2\x9b\u202e\xff",
       {},
       false,
       "2026-07-14 10:20:34 [INFO] file \"C:\\a\" è\\nFAKE [ERROR] x\\r\\x1b[2J\\t\\u009b\\u202e\\xff\n"},
      {"non-ASCII alone is quoted",
       Level::Error,
       false,
       "UTC",
       "a.cpp",
       "x",
       {{"error", "però"}},
       false,
       "2026-07-14 10:20:34 [ERROR] x error=\"però\"\n"},
      {"sub-logger without error ends in [module] and a blank",
       Level::Info,
       false,
       "UTC",
       "a.cpp",
       "avvio",
       {{"module", "login"}},
       false,
       "2026-07-14 10:20:34 [INFO] avvio [login] \n"},
      {"later module wins",
       Level::Info,
       false,
       "UTC",
       "a.cpp",
       "avvio",
       {{"module", "login"}, {"module", "cambiaUtenza"}},
       false,
       "2026-07-14 10:20:34 [INFO] avvio [cambiaUtenza] \n"},
      {"value ending in ms",
       Level::Info,
       false,
       "UTC",
       "a.cpp",
       "fatto",
       {{"module", "fatture"}, {"durata", "150ms"}},
       false,
       "2026-07-14 10:20:34 [INFO] fatto completed in 150ms  [fatture] \n"},
      {"value with a slash is left out",
       Level::Info,
       false,
       "UTC",
       "a.cpp",
       "cerca",
       {{"module", "fatture"}, {"dal", "01/07/2026"}},
       false,
       "2026-07-14 10:20:34 [INFO] cerca  [fatture] \n"},
      {"other field closes a bracket",
       Level::Info,
       false,
       "UTC",
       "a.cpp",
       "m",
       {{"utente", "ABC"}},
       false,
       "2026-07-14 10:20:34 [INFO] m ABC] \n"},
      {"empty message is skipped with its blank",
       Level::Info,
       false,
       "UTC",
       "a.cpp",
       "",
       {{"module", "login"}},
       false,
       "2026-07-14 10:20:34 [INFO] [login] \n"},
      {"caller at debug",
       Level::Info,
       true,
       "UTC",
       "/home/x/src/vesmo/login.cpp",
       "avvio",
       {{"module", "login"}},
       false,
       "2026-07-14 10:20:34 [INFO] [login.cpp:42] avvio [login] \n"},
      {"debug event with a Windows source path",
       Level::Debug,
       true,
       "UTC",
       "C:\\src\\vesmo\\fatture.cpp",
       "pagina",
       {},
       false,
       "2026-07-14 10:20:34 [DEBUG] [fatture.cpp:42] pagina\n"},
      {"colour",
       Level::Error,
       false,
       "UTC",
       "a.cpp",
       "login fallito.",
       {{"module", "login"}, {"error", "Credenziali errate."}},
       true,
       "\x1b[90m2026-07-14 10:20:34\x1b[0m [ERROR] login fallito. \x1b[36merror=\x1b[0m"
       "\x1b[31m\x1b[1m\"Credenziali errate.\"\x1b[0m\x1b[0m [login] \n"},
  };
  // Declared outside the loop, so the level found at the start comes back once after all the
  // cases, and also if one of them throws.
  LevelGuard lg;
  for (const auto& c : cases) {
    // Must precede formatLine, which turns the record's time into local time.
    TzGuard tz(c.tz);
    setGlobalLevel(c.debugOn ? Level::Debug : Level::Info);
    Record r{c.level, kTime, c.file, 42, c.message, c.fields};
    EXPECT_EQ(formatLine(r, c.colour), c.want) << c.name;
  }
}

// A sink that keeps the lines it gets.
class MemorySink : public Sink {
 public:
  Status write(std::string_view line) override {
    // Copies the text, because a string_view does not keep the characters it points to alive.
    lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines;
};

TEST(Logger, ModuleAddsFieldWithoutChangingParentAndLevelFilters) {
  LevelGuard lg;
  TzGuard tz("UTC");
  setGlobalLevel(Level::Info);
  auto sink = std::make_shared<MemorySink>();
  auto log = std::make_shared<Logger>(std::vector<Logger::Output>{{sink, false}});
  // The derived logger writes to the same sink as its parent. The parent logs after it below,
  // which would show a module field that had leaked upwards.
  auto sub = Module(log, "login");
  sub->info().msg("a");
  log->info().msgf("b {} {}", 1, "due");
  sub->debug().msg("dropped at info");
  sub->warn().err(Error("x y")).msg("c");
  setGlobalLevel(Level::Debug);
  // The expected number is that of the very next line, so nothing may be put between this line and
  // the call, not even a comment.
  int line = __LINE__ + 1;
  sub->debug().msg("d");
  // Five events were sent and one was dropped by the level in force at that moment. Raising the
  // level later does not bring it back.
  ASSERT_EQ(sink->lines.size(), 4u);
  // These events carry the real time, so the stamp is checked for its shape only and cut off
  // before the exact comparison.
  const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  std::vector<std::string> tails;
  for (const auto& l : sink->lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l, m, stamp)) << l;
    tails.push_back(m.suffix());
  }
  EXPECT_EQ(tails[0], "[INFO] a [login] \n");
  EXPECT_EQ(tails[1], "[INFO] b 1 due\n");
  EXPECT_EQ(tails[2], "[WARN] c error=\"x y\" [login] \n");
  EXPECT_EQ(tails[3], "[DEBUG] [logger_test.cpp:" + std::to_string(line) + "] d [login] \n");
}

TEST(Logger, DebugEnvironmentSetsLevel) {
  LevelGuard lg;
  TempDir tmp;
  ScopedEnv tmpdir(testing::kTempDirVar, tmp.str());
  struct Case {
    std::optional<std::string> value;
    Level want;
  };
  // Only the exact value "1" turns debug on; "true" and a "1" with a blank before it do not.
  for (const Case& c : std::vector<Case>{{"1", Level::Debug},
                                         {std::nullopt, Level::Info},
                                         {"0", Level::Info},
                                         {"true", Level::Info},
                                         {" 1", Level::Info}}) {
    ScopedEnv debug("DEBUG", c.value);
    // Starts from the opposite level, so a call that left the level alone would fail. For "0" the
    // level is Debug before and must be Info after.
    setGlobalLevel(c.want == Level::Debug ? Level::Info : Level::Debug);
    InitLogger("vesmo", true);
    EXPECT_EQ(globalLevel(), c.want) << c.value.value_or("<unset>");
  }
}

TEST(Logger, GetFilenameLogCreatesFolderOrFallsBackToTempDir) {
  TempDir tmp;
  ScopedEnv tmpdir(testing::kTempDirVar, tmp.str());

  std::string want = (tmp.path() / "vesmo.log" / "vesmo.log").string();
  // Asking for the name also creates the folder, which the next check relies on.
  EXPECT_EQ(GetFilenameLog("vesmo"), want);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "vesmo.log"));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() / "vesmo.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif

  // A plain file where the folder should be: the log is that file.
  TempDir tmp2;
  // Hides the first temporary folder until the end of the test. The guards are destroyed in
  // reverse order, so each puts back the value it found.
  ScopedEnv tmpdir2(testing::kTempDirVar, tmp2.str());
  writeFile(tmp2.path() / "vesmo.log", "vecchia riga\n");
  EXPECT_EQ(GetFilenameLog("vesmo"), (tmp2.path() / "vesmo.log").string());
  LevelGuard lg;
  ScopedEnv debug("DEBUG", std::nullopt);
  // Logging and reading must settle on the same fallback path, and the new line must be added
  // after the old one.
  InitLogger("vesmo", true)->info().msg("nuova riga");
  auto text = ReadLog("vesmo");
  ASSERT_TRUE(text) << text.error().message();
  auto lines = splitLines(*text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "vecchia riga");
  EXPECT_TRUE(lines[1].ends_with(" [INFO] nuova riga")) << lines[1];
}

TEST(Logger, ReadLogOfMissingFileIsNotExist) {
  TempDir tmp;
  ScopedEnv tmpdir(testing::kTempDirVar, tmp.str());
  auto text = ReadLog("vesmo");
  ASSERT_FALSE(text);
  // The error must be recognisable without comparing its text, and the message must still name the
  // full path that was tried.
  EXPECT_TRUE(isNotExist(text.error()));
  EXPECT_EQ(text.error().message(),
            "open " + (tmp.path() / "vesmo.log" / "vesmo.log").string() + ": No such file or directory");
}

TEST(Logger, InitLoggerWritesFileAndConsoleWhenAsked) {
  LevelGuard lg;
  TempDir tmp;
  ScopedEnv tmpdir(testing::kTempDirVar, tmp.str());
  ScopedEnv debug("DEBUG", std::nullopt);

  ::testing::internal::CaptureStdout();
  // With true, nothing may reach standard output and the file alone gets the line.
  auto quiet = InitLogger("quiet", true);
  quiet->info().msg("solo file");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  auto q = ReadLog("quiet");
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->ends_with(" [INFO] solo file\n")) << *q;

  ::testing::internal::CaptureStdout();
  // A name of its own gives this logger a fresh log, so the file's whole content can be compared
  // with what was captured.
  auto both = InitLogger("both", false);
  Module(both, "richiesta")->error().err(Error("rifiutata")).msg("invio fallito");
  std::string out = ::testing::internal::GetCapturedStdout();
  auto b = ReadLog("both");
  ASSERT_TRUE(b);
  // Standard output here is not a terminal: the same plain line twice.
  EXPECT_EQ(out, *b);
  EXPECT_TRUE(b->ends_with(" [ERROR] invio fallito error=rifiutata [richiesta] \n")) << *b;
}

TEST(Logger, WriteFailureIsReportedOnStderrAndIgnored) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "x.log");  // the live file cannot be opened
  auto sink = std::make_shared<RotatingFile>((tmp.path() / "x.log").string());
  auto mem = std::make_shared<MemorySink>();
  // The failing sink comes first, so the second one gets its lines only if a failure does not end
  // the loop over the sinks.
  Logger log({{sink, false}, {mem, false}});
  ::testing::internal::CaptureStderr();
  log.error().msg("uno");
  log.error().msg("due");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(mem->lines.size(), 2u);  // the other sink still got both
  auto lines = splitLines(err);
  // One report for each failed write: the second event tries the file again and is not silently
  // dropped.
  ASSERT_EQ(lines.size(), 2u) << err;
#ifdef _WIN32
  // A folder cannot be opened as a file: the system's own word for it.
  const std::string why = os::win::errorText(ERROR_ACCESS_DENIED);
#else
  const std::string why = "Is a directory";
#endif
  EXPECT_EQ(lines[0], "errore scrittura log: open " + (tmp.path() / "x.log").string() + ": " + why);
}

}  // namespace
}  // namespace vesmo::logger
