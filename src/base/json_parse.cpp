/*
 * Checks bracket depth in one flat pass with a counter, so the check itself cannot exhaust the
 * stack, and words the messages for refused documents.
 */
#include "base/json_parse.h"

#include <fmt/format.h>

namespace vesmo::json {

bool nestsDeeperThan(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        // With maxDepth 2, "[[1]]" peaks at 2 and passes; "[[[" returns true at its third bracket.
        if (++depth > maxDepth) return true;
        break;
      case ']':
      case '}':
        // A stray closer must not wrap the unsigned counter.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

std::string tooDeepText(size_t maxDepth) { return fmt::format("annidato oltre {} livelli", maxDepth); }

std::string parseErrorText(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  // A message without the tag is kept whole.
  if (auto close = what.find("] "); what.starts_with("[") && close != std::string_view::npos) {
    what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace vesmo::json
