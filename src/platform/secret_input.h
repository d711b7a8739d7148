// Reading a secret typed by a person, or handed over by a program, one line
// at a time.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesmo::os {

// One line of `in`, without its line end ("\n" or "\r\n"); nullopt when
// the input ends before any character. When `in` is a terminal (a console
// on Windows), `prompt` is first written to `promptTo` and what is typed is
// not echoed; the terminal is set back afterwards, also when the program is
// ended by a signal while it waits. Anything else (a pipe, a file) is read
// as it is, without a prompt.
Result<std::optional<std::string>> readSecretLine(std::FILE* in, std::string_view prompt, std::FILE* promptTo);

// One line of `in` as it comes, without its line end; nullopt when the
// input ends before any character. (secret_input.cpp, both systems)
Result<std::optional<std::string>> readPlainLine(std::FILE* in);

}  // namespace vesmo::os
