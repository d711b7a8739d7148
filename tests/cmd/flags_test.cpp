/*
 * Table-driven checks for four command-line helpers: turning arguments back into text with secrets
 * masked, rewriting arguments into one regular form, reading booleans, and splitting a help text
 * into value name and description. The first two read the same constant flag table, whose kinds
 * decide whether a flag consumes the next argument and whose hidden marks decide what is dropped.
 * The tests share no mutable state, so they can run in any order. Rows are checked with EXPECT
 * macros, so one mismatch does not stop the later rows.
 */
#include "cmd/flags.h"

#include <gtest/gtest.h>

namespace vesmo::cmd {
namespace {

// The flags `vesmo fatture` accepts (own ones, then the root's persistent
// ones), plus a hidden flag that takes a value, which the tree does not
// have but the masking must handle.
const FlagList kFatture = {
    {"tipoutenza", 0, FlagKind::Text, false},
    {"workdir", 0, FlagKind::Text, false},
    {"transfrontaliere", 't', FlagKind::Bool, false},
    {"pbar", 0, FlagKind::Bool, false},
    {"username", 'u', FlagKind::Text, false},
    {"password", 'p', FlagKind::Text, false},
    {"pin", 'c', FlagKind::Text, false},
    {"debug", 0, FlagKind::Bool, true},
    {"tarvik", 0, FlagKind::Bool, true},
    {"headless", 0, FlagKind::Bool, true},
    {"segreto", 's', FlagKind::Text, true},
};

// Masking depends on reading each argument as the parser would, because the same letter can be a
// flag or part of a value. In "-upX" the u takes the rest, so nothing is masked, while in "-tppw1"
// the t takes no value and p takes "pw1". A value is consumed before it can be looked up as a
// flag, hence "-p --debug" gives "-p ***" and --debug is not dropped as hidden. The "=" survives
// in "-p=***" but not in the group "-tp***".
TEST(FilterHiddenArgs, MasksSecretsAndDropsHiddenFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      // The documented example.
      {{"/opt/vesmo", "login", "-u", "mario", "-p", "pw1", "--pin=1234", "--debug"},
       "/opt/vesmo login -u mario -p *** --pin=***"},
      {{"vesmo", "login", "--headless=false", "-u", "m"}, "vesmo login -u m"},
      // Every way of writing the password.
      {{"vesmo", "login", "-p", "pw1"}, "vesmo login -p ***"},
      {{"vesmo", "login", "-p=pw1"}, "vesmo login -p=***"},
      {{"vesmo", "login", "-ppw1"}, "vesmo login -p***"},
      {{"vesmo", "login", "-pS3cr3t!"}, "vesmo login -p***"},
      {{"vesmo", "login", "--password", "pw1"}, "vesmo login --password ***"},
      {{"vesmo", "login", "--password=pw1"}, "vesmo login --password=***"},
      {{"vesmo", "login", "--password="}, "vesmo login --password=***"},
      {{"vesmo", "login", "-p", "--debug"}, "vesmo login -p ***"},  // a value, not a flag
      {{"vesmo", "login", "-p"}, "vesmo login -p"},
      // ... and the PIN.
      {{"vesmo", "login", "-c", "1234"}, "vesmo login -c ***"},
      {{"vesmo", "login", "-c1234"}, "vesmo login -c***"},
      {{"vesmo", "login", "-c=1234"}, "vesmo login -c=***"},
      {{"vesmo", "login", "--pin", "1234"}, "vesmo login --pin ***"},
      {{"vesmo", "login", "--pin=1234"}, "vesmo login --pin=***"},
      // Groups of one-letter flags, read as the parser reads them.
      {{"vesmo", "fatture", "-tp", "pw1"}, "vesmo fatture -tp ***"},
      {{"vesmo", "fatture", "-tppw1"}, "vesmo fatture -tp***"},
      {{"vesmo", "fatture", "-tp=pw1"}, "vesmo fatture -tp***"},
      {{"vesmo", "fatture", "-tc1234"}, "vesmo fatture -tc***"},
      {{"vesmo", "fatture", "-tc", "1234"}, "vesmo fatture -tc ***"},
      {{"vesmo", "fatture", "-upX"}, "vesmo fatture -upX"},         // the user name "pX"
      {{"vesmo", "fatture", "-tu", "cX"}, "vesmo fatture -tu cX"},  // the user name "cX"
      {{"vesmo", "fatture", "-t=true"}, "vesmo fatture -t=true"},
      {{"vesmo", "fatture", "-t"}, "vesmo fatture -t"},
      // Hidden flags, with and without "=", take a value along only when
      // they have one.
      {{"vesmo", "fatture", "--tarvik", "--debug=true", "--headless", "--pbar"}, "vesmo fatture --pbar"},
      {{"vesmo", "fatture", "--segreto", "v", "--pbar"}, "vesmo fatture --pbar"},
      {{"vesmo", "fatture", "-s", "v", "--pbar"}, "vesmo fatture --pbar"},
      {{"vesmo", "fatture", "--segreto=v", "--pbar"}, "vesmo fatture --pbar"},
      {{"vesmo", "fatture", "--workdir", "C:\\dati lavoro"}, "vesmo fatture --workdir C:\\dati lavoro"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The trailing space does no harm, since this string only labels a failure.
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(filterHiddenArgs(kFatture, c.args), c.want) << joined;
  }
}

// Glued values are split off under the long name, so "-tpx" becomes "-t", "--password", "x". An
// empty value must stay as its own "" argument, or "login" after "-p=" would be taken as the
// password. Booleans keep the "=" form because they never consume a following argument.
TEST(NormalizeArgs, EverySpellingMeansWhatItSays) {
  struct Case {
    std::vector<std::string> in, want;
  } cases[] = {
      {{"-p=x"}, {"--password", "x"}},
      {{"-px"}, {"--password", "x"}},
      {{"-tp=x"}, {"-t", "--password", "x"}},
      {{"-tpx"}, {"-t", "--password", "x"}},
      {{"-tp", "x"}, {"-t", "-p", "x"}},
      {{"-p=", "login"}, {"--password", "", "login"}},
      {{"--password=", "login"}, {"--password", "", "login"}},
      {{"--password=a=b"}, {"--password=a=b"}},
      {{"-p", "-tx"}, {"-p", "-tx"}},  // a value is never a flag
      {{"--workdir", "--pin"}, {"--workdir", "--pin"}},
      {{"-u", "-p=x"}, {"-u", "-p=x"}},
      {{"-upX"}, {"--username", "pX"}},
      {{"-t=false"}, {"--transfrontaliere=false"}},
      {{"--debug=false"}, {"--debug=false"}},
      {{"-tz"}, {"-t", "-z"}},  // left for the parser to refuse
      {{"--", "-p=x"}, {"--", "-p=x"}},
      {{"-", "login"}, {"-", "login"}},
  };
  // The label uses front(), so every row needs at least one input argument.
  for (const auto& c : cases) EXPECT_EQ(normalizeArgs(kFatture, c.in), c.want) << c.in.front();

  size_t end = 0;
  // The position counts in the rewritten list, not the input: "-p", "--", "-t", "--password", "x",
  // "--", "y" puts the terminator at 5, though it was at 3 before.
  normalizeArgs(kFatture, {"-p", "--", "-tp=x", "--", "y"}, &end);
  EXPECT_EQ(end, 5u);  // the first "--" is the password; -tp=x became three
  // end still holds 5 here, so npos proves the call writes it even when there is no terminator.
  normalizeArgs(kFatture, {"-u", "x"}, &end);
  EXPECT_EQ(end, std::string::npos);
}

TEST(ParseBool, AcceptsTheUsualSpellingsOnly) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseBool(s), true) << s;
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(parseBool(s), false) << s;
  // has_value() separates a rejected text from an accepted false. "tRUE" and " true" show that
  // case is not folded freely and spaces are not trimmed.
  for (const char* s : {"", "yes", "tRUE", "2", " true"}) EXPECT_FALSE(parseBool(s).has_value()) << s;
}

// Only the first closed pair of backquotes is removed, so "`a` e `b`" keeps the second. Without a
// pair the name falls back on the kind: "string" for text, empty for a boolean.
TEST(UnquoteUsage, FirstBackquotedWordNamesTheValue) {
  struct Case {
    const char* help;
    FlagKind kind;
    const char *name, *text;
  } cases[] = {
      {"`username`", FlagKind::Text, "username", "username"},
      {"`gg/mm/aaaa` dalla data", FlagKind::Text, "gg/mm/aaaa", "gg/mm/aaaa dalla data"},
      {"Salva il file di aggiornamento come `filename` (default: se stesso)", FlagKind::Text, "filename",
       "Salva il file di aggiornamento come filename (default: se stesso)"},
      {"`a` e `b`", FlagKind::Text, "a", "a e `b`"},
      {"tipologia fatture: E = emesse", FlagKind::Text, "string", "tipologia fatture: E = emesse"},
      {"stampa alcuni log", FlagKind::Bool, "", "stampa alcuni log"},
      {"solo `una", FlagKind::Text, "string", "solo `una"},
  };
  for (const auto& c : cases) {
    auto [name, text] = unquoteUsage(c.help, c.kind);
    EXPECT_EQ(name, c.name) << c.help;
    EXPECT_EQ(text, c.text) << c.help;
  }
}

}  // namespace
}  // namespace vesmo::cmd
