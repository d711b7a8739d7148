// Reading JSON that comes from outside the program (portal replies, page
// values, the release server): nlohmann::json's parser behind a depth limit.
//
// The parser itself copes with any depth, but copying, printing or comparing
// a value recurses once per level: a reply nested some hundred thousand
// levels deep would end the process on a stack overflow far from where it
// was read. No document we read comes near the limit, so such text is
// refused before it is parsed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vesmo::json {

// How deep arrays and objects may nest in a document we read.
inline constexpr size_t kMaxReadDepth = 512;

// True when text opens more than maxDepth arrays or objects inside one
// another. Brackets inside strings do not count; the text need not be valid
// JSON (the parser judges that). Stops reading at the first level too deep.
bool nestsDeeperThan(std::string_view text, size_t maxDepth);

// "annidato oltre <maxDepth> livelli"
std::string tooDeepText(size_t maxDepth);

// The parser's message without its "[json.exception.parse_error.101] " tag.
std::string parseErrorText(const nlohmann::json::exception& e);

// The document in text, or an error: tooDeepText when it nests deeper than
// maxDepth, otherwise the parser's own message (parseErrorText). Callers put
// their own prefix in front ("json non valido: ...").
template <class J = nlohmann::json>
Result<J> parse(std::string_view text, size_t maxDepth = kMaxReadDepth) {
  if (nestsDeeperThan(text, maxDepth)) return fail(tooDeepText(maxDepth));
  try {
    return J::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(parseErrorText(e));
  }
}

}  // namespace vesmo::json
