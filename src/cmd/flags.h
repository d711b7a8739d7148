// What the command layer knows about flags as plain data: the masking of
// secrets in the logged command line, the spelling rules of flags on the
// command line, and the help-text conventions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vesmo::cmd {

enum class FlagKind { Text, Bool };

struct FlagInfo {
  std::string name;    // long name, without dashes
  char shorthand = 0;  // one-letter form, 0 when there is none
  FlagKind kind = FlagKind::Text;
  bool hidden = false;
};

// The flags a command accepts, in lookup order: its own flags, then the
// persistent flags of its parent, grandparent, ... up to the root.
using FlagList = std::vector<FlagInfo>;

// Flag forms whose values never reach the log.
extern const std::vector<std::string> hiddenArgs;

// The command line as it is logged: hidden flags (and their values) are
// dropped, the values of the password and the PIN become "***" however they
// were written (next argument, "=", attached, inside a group of one-letter
// flags), everything else is kept; joined by single blanks.
std::string filterHiddenArgs(const FlagList& flags, const std::vector<std::string>& args);

// Rewrites the flag spellings that the parser would read differently from
// the usual command-line conventions, so that every spelling means the
// same: "-p=x" and "-tp=x" give the password "x", "--password=" gives an
// empty one, "-t=false" switches -t off. Values are never reinterpreted as
// flags. `flags` is every flag of the tree (names are unique in kind).
// `terminator`, when given, receives the index in the result of the "--"
// that ends the flags (npos when there is none).
std::vector<std::string> normalizeArgs(const FlagList& flags, const std::vector<std::string>& args,
                                       size_t* terminator = nullptr);

// The values a boolean flag accepts: 1 t T TRUE true True, 0 f F FALSE false
// False.
Result<bool> parseBool(std::string_view text);

// A help text with its first `backquoted` word taken as the name of the
// flag's value: {name, text without those backquotes}. Without backquotes the
// name is "string" for text flags and empty for booleans.
std::pair<std::string, std::string> unquoteUsage(std::string_view help, FlagKind kind);

}  // namespace vesmo::cmd
