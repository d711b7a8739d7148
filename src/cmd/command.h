// A command of the tree: its flags, each bound to its variable, its place
// in the tree and its run step; where its output goes; its help texts
// (help.cpp). The tree of vesmo's commands is built in commands.cpp.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/flags.h"

namespace vesmo::cmd {

struct FlagDef {
  FlagInfo info;
  std::string help;  // as declared, with its `value name`
  std::string* text = nullptr;
  bool* boolean = nullptr;
  std::string defaultText;  // shown in the help
  bool defaultBool = false;
};

using FlagSet = std::vector<FlagDef>;

// A flag that takes a text, and a switch, bound to `var`; `def` is what the
// help shows as the default.
FlagDef textFlag(std::string name, char shorthand, std::string help, std::string* var, std::string def = {});
FlagDef boolFlag(std::string name, char shorthand, std::string help, bool* var, bool def = false, bool hidden = false);

// Where a command's output goes.
struct Io {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// Writes `text` to `f`. A failed write is ignored: there is nowhere left to
// report it, and the command's outcome does not depend on it.
void say(std::FILE* f, std::string_view text);

struct Command {
  std::string use;        // declared text; the name is its first word
  std::string shortHelp;  // short description
  FlagSet local;          // this command only
  FlagSet persistent;     // this command and every command below it
  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children;
  // The run step; empty for the root, which is not runnable by itself.
  std::function<Status()> run;
  // Whether the command takes arguments besides its flags (only `help`
  // does), and the ones it was given.
  bool takesArgs = false;
  std::vector<std::string> args;
  // Whether the command signs in to the portal: its password and PIN are
  // found (credentials.h) before its run step, which does not run without
  // them.
  bool portal = false;

  std::string name() const;
  // "vesmo utenza lista-utenze"
  std::string path() const;
  Command* add(std::unique_ptr<Command> child);
  Command* find(const std::string& name) const;
  // The flags this command accepts, in lookup order: own local, own
  // persistent, then the persistent flags of each ancestor.
  std::vector<const FlagDef*> flags() const;
  FlagList flagList() const;
};

// A command with its declared text and short description, and nothing else
// yet.
std::unique_ptr<Command> command(std::string use, std::string shortHelp);

// Help of a command (description, usage, sub-commands, flags) and its
// usage text alone (what a flag error on the root prints).
std::string helpText(const Command& c);
std::string usageText(const Command& c);

}  // namespace vesmo::cmd
