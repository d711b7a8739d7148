/*
 * Works on the raw argument list around the real parser, using only the FlagList that describes
 * the flags. One path produces the line for the log, with hidden flags removed and secrets masked;
 * another rewrites the arguments into spellings the parser reads as intended. Both walk the
 * arguments left to right and remember across iterations whether the next one is a value. They
 * must agree on how a group such as "-tpabc" is read, or a secret could be parsed in one way and
 * logged in another.
 */
#include "cmd/flags.h"

#include <algorithm>

namespace vesmo::cmd {

// Long and one-letter forms are both listed, dashes included. isSecretLetter takes its letters
// from the two-character entries, so a new one-letter form added here is also masked inside
// groups.
const std::vector<std::string> hiddenArgs{"--password", "-p", "--pin", "-c"};

namespace {

// Returns the first match, so in a list ordered from the command up to the root the nearest flag
// wins. The pointer refers into `flags` and is valid only as long as that list is unchanged; an
// unknown name gives nullptr.
const FlagInfo* byName(const FlagList& flags, std::string_view name) {
  for (const auto& f : flags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const FlagInfo* byShorthand(const FlagList& flags, char c) {
  for (const auto& f : flags) {
    // Shorthand 0 means "no one-letter form"; without the first test a zero character would match
    // such flags.
    if (f.shorthand != 0 && f.shorthand == c) return &f;
  }
  return nullptr;
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The letters of the one-letter forms in hiddenArgs ("p", "c").
bool isSecretLetter(char c) {
  for (const auto& h : hiddenArgs) {
    if (h.size() == 2 && h[0] == '-' && h[1] == c) return true;
  }
  return false;
}

// "-x..." that is not "--...": a group of one-letter flags, possibly with
// the value of its last one attached.
bool isShortGroup(std::string_view arg) { return arg.size() >= 2 && arg[0] == '-' && arg[1] != '-'; }

}  // namespace

// Hidden forms are tested before the secret ones, so a flag that is both is dropped rather than
// shown masked. skipNext and maskNext carry the decision about a separate value to the next
// argument, where it is used up before that argument is examined as a flag.
std::string filterHiddenArgs(const FlagList& flags, const std::vector<std::string>& args) {
  std::vector<std::string> hiddenForms;
  for (const auto& f : flags) {
    if (!f.hidden) continue;
    hiddenForms.push_back("--" + f.name);
    if (f.shorthand != 0) hiddenForms.push_back(std::string("-") + f.shorthand);
  }

  std::vector<std::string> out;
  bool skipNext = false;
  bool maskNext = false;
  for (const auto& arg : args) {
    if (skipNext) {
      skipNext = false;
      continue;
    }
    if (maskNext) {
      maskNext = false;
      out.emplace_back("***");
      continue;
    }
    const auto eq = arg.find('=');
    // Without "=", eq is npos and the name is the whole argument.
    const std::string name = arg.substr(0, eq);

    if (contains(hiddenForms, name)) {
      // Dropped; a hidden flag that takes a value and has it in the next
      // argument takes that one along.
      if (eq == std::string::npos) {
        // name matched an entry of hiddenForms, so it is either "--" plus a long name or a dash
        // plus one letter, and name[1] exists.
        const FlagInfo* f = name.starts_with("--") ? byName(flags, std::string_view(name).substr(2))
                                                   : byShorthand(flags, name[1]);
        if (f != nullptr && f->kind == FlagKind::Text) skipNext = true;
      }
      continue;
    }

    if (contains(hiddenArgs, name)) {
      if (eq != std::string::npos) {
        out.push_back(name + "=***");
      } else {
        out.push_back(arg);
        maskNext = true;
      }
      continue;
    }

    if (isShortGroup(arg)) {
      // Read the group as the parser does: booleans one after the other,
      // until a letter that takes a value, which takes the rest. Reaching
      // the password or the PIN masks whatever value follows.
      bool done = false;
      for (size_t i = 1; i < arg.size() && !done; i++) {
        const char c = arg[i];
        // With t a boolean, "-tpabc" is logged as "-tp***" and "-tp=abc" also as "-tp***"; a bare
        // "-tp" is kept and the following argument is masked.
        if (isSecretLetter(c)) {
          if (i + 1 < arg.size()) {
            out.push_back(arg.substr(0, i + 1) + "***");
          } else {
            out.push_back(arg);
            maskNext = true;
          }
          done = true;
          break;
        }
        const FlagInfo* f = byShorthand(flags, c);
        // A text flag takes the rest of the group, and so does a boolean followed by "=", so a "p"
        // after this point is part of a value and not the password flag.
        if (f != nullptr && (f->kind == FlagKind::Text || (i + 1 < arg.size() && arg[i + 1] == '='))) {
          break;  // the rest is that flag's value
        }
        // A boolean, or a letter the parser will refuse: read on, so a
        // secret further on is masked either way.
      }
      if (!done) out.push_back(arg);
      continue;
    }

    out.push_back(arg);
  }

  std::string line;
  for (size_t i = 0; i < out.size(); i++) {
    if (i > 0) line += ' ';
    line += out[i];
  }
  return line;
}

std::vector<std::string> normalizeArgs(const FlagList& flags, const std::vector<std::string>& args,
                                       size_t* terminator) {
  if (terminator != nullptr) *terminator = std::string::npos;
  std::vector<std::string> out;
  out.reserve(args.size() + 2);
  bool valueNext = false;
  bool positionalOnly = false;
  for (const auto& arg : args) {
    // Values and everything after the terminator are copied untouched. This comes before the "--"
    // test, so a "--" that is the value of a text flag does not end the flags.
    if (positionalOnly || valueNext) {
      out.push_back(arg);
      valueNext = false;
      continue;
    }
    if (arg == "--") {
      // The index counts in `out`, not in `args`, because earlier arguments may have been split in
      // two.
      if (terminator != nullptr) *terminator = out.size();
      out.push_back(arg);
      positionalOnly = true;
      continue;
    }
    if (arg.size() > 2 && arg.starts_with("--")) {
      const auto eq = arg.find('=');
      // The length leaves out the two dashes: in "--pin=12" eq is 5, so 3 characters from position
      // 2 give "pin".
      const FlagInfo* f = byName(flags, std::string_view(arg).substr(2, eq == std::string::npos ? eq : eq - 2));
      const bool text = f != nullptr && f->kind == FlagKind::Text;
      if (eq == std::string::npos) {
        out.push_back(arg);
        // An unknown flag is not text, so the argument after it is still examined as a possible
        // flag.
        valueNext = text;
      } else if (text && eq + 1 == arg.size()) {
        out.push_back("--" + f->name);  // "--name=": an empty value
        out.emplace_back();
      } else {
        out.push_back(arg);
      }
      continue;
    }
    if (isShortGroup(arg)) {
      // Splits the group into separate arguments: with t a boolean and p the password, "-tpabc"
      // becomes "-t", "--password", "abc".
      for (size_t i = 1; i < arg.size(); i++) {
        const char c = arg[i];
        const FlagInfo* f = byShorthand(flags, c);
        if (f == nullptr) {
          out.push_back("-" + arg.substr(i));  // the parser reports it
          break;
        }
        const bool eqFollows = i + 1 < arg.size() && arg[i + 1] == '=';
        if (f->kind == FlagKind::Bool) {
          if (eqFollows) {
            // The long form carries the boolean's value, so "-t=false" turns into the flag's long
            // name followed by "=false".
            out.push_back("--" + f->name + "=" + arg.substr(i + 2));
            break;
          }
          out.push_back(std::string("-") + c);
          continue;
        }
        std::string value = arg.substr(i + (eqFollows ? 2 : 1));
        // Tells "-p", whose value is the next argument, from "-p=", which has an empty value and
        // so pushes an empty argument of its own.
        if (value.empty() && !eqFollows) {
          out.push_back(std::string("-") + c);
          valueNext = true;
        } else {
          out.push_back("--" + f->name);
          out.push_back(std::move(value));
        }
        break;
      }
      continue;
    }
    out.push_back(arg);
  }
  return out;
}

// Only these exact spellings match; "tRUE", "yes" and an empty text give the error.
Result<bool> parseBool(std::string_view text) {
  static const char* const yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes) {
    if (text == y) return true;
  }
  for (const char* n : no) {
    if (text == n) return false;
  }
  return failf("valore booleano non valido: {}", quote(text));
}

// For example "`path` di lavoro" gives {"path", "path di lavoro"}. A single backquote without a
// partner is left in the text, and the name falls back to the one for the kind.
std::pair<std::string, std::string> unquoteUsage(std::string_view help, FlagKind kind) {
  auto open = help.find('`');
  if (open != std::string_view::npos) {
    auto close = help.find('`', open + 1);
    if (close != std::string_view::npos) {
      std::string name(help.substr(open + 1, close - open - 1));
      std::string text(help.substr(0, open));
      text += name;
      text += help.substr(close + 1);
      return {name, text};
    }
  }
  return {kind == FlagKind::Text ? "string" : "", std::string(help)};
}

}  // namespace vesmo::cmd
