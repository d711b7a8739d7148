// Commands of the tree and their flags: making them, finding them, the
// flags each accepts.
#include "cmd/command.h"

#include <utility>

namespace vesmo::cmd {

// `def` is only recorded for the help and is not written to `*var`. The flag keeps the bare
// pointer, so the variable must outlive it.
FlagDef textFlag(std::string name, char shorthand, std::string help, std::string* var, std::string def) {
  FlagDef d;
  d.info = FlagInfo{std::move(name), shorthand, FlagKind::Text, false};
  d.help = std::move(help);
  d.text = var;
  d.defaultText = std::move(def);
  return d;
}

FlagDef boolFlag(std::string name, char shorthand, std::string help, bool* var, bool def, bool hidden) {
  FlagDef d;
  d.info = FlagInfo{std::move(name), shorthand, FlagKind::Bool, hidden};
  d.help = std::move(help);
  d.boolean = var;
  d.defaultBool = def;
  return d;
}

std::unique_ptr<Command> command(std::string use, std::string shortHelp) {
  auto c = std::make_unique<Command>();
  c->use = std::move(use);
  c->shortHelp = std::move(shortHelp);
  return c;
}

void say(std::FILE* f, std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
}

// Without a blank, find gives npos and substr returns the whole text: "login" stays "login", "help
// [command]" becomes "help".
std::string Command::name() const { return use.substr(0, use.find(' ')); }

std::string Command::path() const { return parent == nullptr ? name() : parent->path() + " " + name(); }

// The child lives on the heap, so the returned pointer stays valid when `children` grows. The
// child points back at this command, which must therefore stay at its address.
Command* Command::add(std::unique_ptr<Command> child) {
  child->parent = this;
  children.push_back(std::move(child));
  return children.back().get();
}

// Looks at direct children only; null when none has that name.
Command* Command::find(const std::string& n) const {
  for (const auto& c : children) {
    if (c->name() == n) return c.get();
  }
  return nullptr;
}

// The pointers refer to elements of the flag vectors, so adding a flag to one of them afterwards
// can invalidate the result.
std::vector<const FlagDef*> Command::flags() const {
  std::vector<const FlagDef*> out;
  for (const auto& f : local) out.push_back(&f);
  for (const auto& f : persistent) out.push_back(&f);
  for (const Command* p = parent; p != nullptr; p = p->parent) {
    for (const auto& f : p->persistent) out.push_back(&f);
  }
  return out;
}

FlagList Command::flagList() const {
  FlagList out;
  for (const auto* f : flags()) out.push_back(f->info);
  return out;
}

}  // namespace vesmo::cmd
