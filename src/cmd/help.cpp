// Help and usage texts of the command tree.
#include <fmt/format.h>

#include <algorithm>

#include "cmd/command.h"

namespace vesmo::cmd {

namespace {

// One row of a flag listing. The two columns stay apart until flagLines knows how wide the left
// one must be.
struct Line {
  std::string left;
  std::string right;
};

// Needs two passes, since the widest left column must be known before the first row is padded. An
// empty list gives an empty string.
std::string flagLines(std::vector<Line> lines) {
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.left.size());
  std::string out;
  for (const auto& l : lines) out += fmt::format("{:<{}}   {}\n", l.left, width, l.right);
  return out;
}

Line flagLine(const FlagDef& f) {
  auto [valueName, text] = unquoteUsage(f.help, f.info.kind);
  Line l;
  // The six blanks take the place of "  -x, ", so long names start in the same column with or
  // without a one-letter form.
  l.left = f.info.shorthand != 0 ? fmt::format("  -{}, --{}", f.info.shorthand, f.info.name)
                                 : fmt::format("      --{}", f.info.name);
  if (!valueName.empty()) l.left += " " + valueName;
  l.right = text;
  // Only defaults that say something are shown: a non-empty text, or a boolean that starts as
  // true.
  if (f.info.kind == FlagKind::Text && !f.defaultText.empty())
    l.right += fmt::format(" (default \"{}\")", f.defaultText);
  if (f.info.kind == FlagKind::Bool && f.defaultBool) l.right += " (default true)";
  return l;
}

// Filters and sorts its own copy of the pointer list, leaving the command's flags in their order.
// The pointers still refer to the flags inside the commands.
std::vector<const FlagDef*> visible(std::vector<const FlagDef*> flags) {
  std::erase_if(flags, [](const FlagDef* f) { return f->info.hidden; });
  std::sort(flags.begin(), flags.end(), [](const FlagDef* a, const FlagDef* b) { return a->info.name < b->info.name; });
  return flags;
}

}  // namespace

std::string usageText(const Command& c) {
  std::string out = "Usage:\n";
  const std::string parentPath = c.parent == nullptr ? "" : c.parent->path() + " ";
  if (c.run) {
    std::string line = parentPath + c.use;
    // `use` may already say where the flags go; then the marker is not added twice.
    if (line.find("[flags]") == std::string::npos) line += " [flags]";
    out += "  " + line + "\n";
  }
  if (!c.children.empty()) out += "  " + c.path() + " [command]\n";

  if (!c.children.empty()) {
    out += "\nAvailable Commands:\n";
    size_t width = 0;
    // Subcommands are listed in the order they were added; unlike flags, they are not sorted.
    for (const auto& ch : c.children) width = std::max(width, ch->name().size());
    for (const auto& ch : c.children) out += fmt::format("  {:<{}} {}\n", ch->name(), width + 1, ch->shortHelp);
  }

  std::vector<const FlagDef*> own;
  for (const auto& f : c.local) own.push_back(&f);
  for (const auto& f : c.persistent) own.push_back(&f);
  std::vector<Line> lines;
  for (const auto* f : visible(own)) lines.push_back(flagLine(*f));
  // The help flag is not among the command's own definitions, so its row is added by hand and the
  // rows are sorted again to put it in place.
  lines.push_back({"  -h, --help", "help for " + c.name()});
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    // Compares from the "--" on, so a one-letter form does not affect the order. Each row contains
    // "--", which keeps find from returning npos here.
    auto key = [](const Line& l) { return l.left.substr(l.left.find("--")); };
    return key(a) < key(b);
  });
  out += "\nFlags:\n" + flagLines(lines);

  std::vector<const FlagDef*> inherited;
  // Starts at the parent, because the command's own persistent flags are already listed under
  // "Flags".
  for (const Command* p = c.parent; p != nullptr; p = p->parent) {
    for (const auto& f : p->persistent) inherited.push_back(&f);
  }
  inherited = visible(inherited);
  if (!inherited.empty()) {
    lines.clear();
    for (const auto* f : inherited) lines.push_back(flagLine(*f));
    out += "\nGlobal Flags:\n" + flagLines(lines);
  }

  if (!c.children.empty()) {
    out += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n", c.path());
  }
  return out;
}

std::string helpText(const Command& c) { return c.shortHelp + "\n\n" + usageText(c); }

}  // namespace vesmo::cmd
