// The secrets that no log line shows.
#pragma once

#include <string>
#include <string_view>

namespace vesmo::logger {

// Texts that no log line may show: the password and the PIN, whatever they
// came from (command line, environment, standard input, credential store).
// From the call on, every occurrence in an event's message and field
// values is written as kHiddenSecret, by every logger of the process. An
// empty text is ignored. forgetSecrets() empties the list (tests).
inline constexpr std::string_view kHiddenSecret = "***";
void hideSecret(const std::string& secret);
void forgetSecrets();
// `text` with every secret given to hideSecret replaced, the longest first.
std::string withoutSecrets(std::string text);
// Whether hideSecret has been given anything (a cheap test before each line).
bool anySecrets();

}  // namespace vesmo::logger
