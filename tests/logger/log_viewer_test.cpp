/*
 * Runs the log listing over small texts and compares what comes out. Pretty output goes to a
 * temporary stream or through the whole command, and is then split back into label and text pairs,
 * so the tests do not depend on the exact padding. The RunLog tests lay out the log's folder and
 * file first, since the command finds the log by itself.
 */
#include "cmd/log_viewer.h"

#include <thread>

#include <gtest/gtest.h>

#include "logger/logger.h"
#include "platform/terminal.h"
#include "run_log.h"
#include "test_util.h"

namespace vesmo::cmd {
namespace {

using namespace testutil;

struct Shown {
  std::string label;  // "" for a line printed without one
  std::string text;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) { return os << "{" << s.label << "|" << s.text << "}"; }

// Takes the plain listing apart: the header, then one entry per line.
std::vector<Shown> parseListing(const std::string& out) {
  auto lines = splitLines(out);
  EXPECT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Log vesmo");
  EXPECT_EQ(lines[1], std::string(9, '='));
  std::vector<Shown> shown;
  const size_t w = term::Renderer::kPrefixWidth;
  for (size_t i = 2; i < lines.size(); i++) {
    const auto& l = lines[i];
    std::string label;
    // A blank in column w - 1 is only a hint, as an unlabelled line can have one there too. The
    // trimmed head must also be one of the four labels; otherwise it is cleared and the line is
    // kept whole.
    if (l.size() >= w && l[w - 1] == ' ') {
      std::string head = l.substr(0, w - 1);
      auto b = head.find_first_not_of(' '), e = head.find_last_not_of(' ');
      if (b != std::string::npos) label = head.substr(b, e - b + 1);
      if (label != "ERROR" && label != "WARNING" && label != "INFO" && label != "DEBUG") label.clear();
    }
    shown.push_back(label.empty() ? Shown{"", l} : Shown{label, l.substr(w)});
  }
  return shown;
}

std::string prettyOf(const std::string& text) {
  std::FILE* f = testing::tempStream();
  printPrettyLog(text, f);
  // Drained before the close, since a closed stream can no longer be read.
  std::string out = drain(f);
  std::fclose(f);
  return out;
}

TEST(PrettyLog, ClassifiesLines) {
  struct Case {
    std::string line;
    std::string label;  // "" plain, "-" skipped
  };
  // The label depends on text anywhere in the line, in either case, and the more severe one wins:
  // "[INFO] nessun errore trovato" is expected as ERROR, and "Terribile" too, through its "err".
  const std::vector<Case> cases = {
      {"2026-07-14 10:20:34 [INFO] avvio", "INFO"},
      {"2026-07-14 10:20:34 [INFO] nessun errore trovato", "ERROR"},
      {"2026-07-14 10:20:34 [ERROR] login fallito. error=\"Credenziali errate.\" [login] ", "ERROR"},
      {"2026-07-14 10:20:34 [WARN] dati INFO mancanti", "WARNING"},
      {"2026-07-14 10:20:34 [DEBUG] [login.cpp:42] pagina [login] ", "DEBUG"},
      {"Terribile", "ERROR"},
      {"warning minuscolo", "WARNING"},
      {"Informazioni", "INFO"},
      {"riga senza livello", ""},
      {"", "-"},
      {"   ", "-"},
      {" \t ", "-"},
      {"  info rientrata e con blank finali  ", "INFO"},
  };
  std::string lf, crlf;
  std::vector<Shown> want;
  for (const auto& c : cases) {
    lf += c.line + "\n";
    crlf += c.line + "\r\n";
    if (c.label != "-") want.push_back({c.label, c.line});
  }
  EXPECT_EQ(parseListing(prettyOf(lf)), want);
  // Windows line ends give the same listing; so does a last line without one.
  EXPECT_EQ(prettyOf(crlf), prettyOf(lf));
  // Drops the line feed of the last case only, which leaves its trailing blanks in place.
  lf.pop_back();
  EXPECT_EQ(prettyOf(lf), prettyOf(crlf));
}

TEST(PrettyLog, NotATerminalGetsNoEscapeCodes) {
  std::string out = prettyOf("a ERROR\nb WARN\nc INFO\nd DEBUG\ne\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
}

TEST_F(RunLog, MissingLogIsNotFoundInEveryMode) {
  struct Mode {
    bool gui, pretty;
  };
  // The order matters: the first round runs with no folder, the second with an empty one, and the
  // folder stays once made.
  for (bool dirExists : {false, true}) {
    if (dirExists) fs::create_directories(logDir());
    for (Mode m : {Mode{false, false}, Mode{false, true}, Mode{true, false}, Mode{true, true}}) {
      auto r = run(m.gui, m.pretty);
      ASSERT_FALSE(r.status) << m.gui << m.pretty;
      EXPECT_EQ(r.status.error().message(), "file di log non trovato") << m.gui << m.pretty << dirExists;
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(RunLog, PlainPrintsTheFileExactlyAndPrettyClassifies) {
  // Mixes both line ends, two blank lines, a control byte and a last line without an end. Plain
  // output must return these bytes unchanged; the pretty one gives three entries, without the
  // carriage return but with the byte 01 and the trailing blank.
  const std::string text = "2026-07-14 10:20:34 [INFO] avvio\r\n\r\n   \n[ERROR] x\xc3\xa8\x01 \nsenza fine";
  fs::create_directories(logDir());
  writeFile(logFile(), text);
  auto plain = run(false, false);
  ASSERT_TRUE(plain.status);
  EXPECT_EQ(plain.out, text);

  auto pretty = run(false, true);
  ASSERT_TRUE(pretty.status);
  EXPECT_EQ(parseListing(pretty.out), (std::vector<Shown>{{"INFO", "2026-07-14 10:20:34 [INFO] avvio"},
                                                          {"ERROR", "[ERROR] x\xc3\xa8\x01 "},
                                                          {"", "senza fine"}}));
}

TEST_F(RunLog, UnreadableLogGivesTheReadError) {
  fs::create_directories(logFile());  // a folder where the file should be
  auto r = run(false, false);
  ASSERT_FALSE(r.status);
#ifdef _WIN32
  // Windows refuses to open a folder as a file.
  EXPECT_EQ(r.status.error().message(), "open " + logFile() + ": Permission denied");
#else
  // Linux lets a folder be opened for reading and fails only at the read, so the message names
  // that step.
  EXPECT_EQ(r.status.error().message(), "read " + logFile() + ": Is a directory");
#endif
}

}  // namespace
}  // namespace vesmo::cmd
