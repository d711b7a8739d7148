// Text made safe for a line that a person reads in a terminal.
#pragma once

#include <string>
#include <string_view>

namespace vesmo {

// The escapes of quote() without the quotes, and with quotes and backslashes
// left as they are: control characters, other characters that print nothing
// and invalid bytes are written as \n, \x1b, \u202e, ... so the text can hold
// neither a line break nor a terminal control sequence.
std::string escapeControls(std::string_view s);

}  // namespace vesmo
