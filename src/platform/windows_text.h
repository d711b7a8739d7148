// Text at the boundary with Windows: UTF-8 inside vesmo, UTF-16 in the
// system's calls, and the quoting rules of a process's command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesmo::os::win {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);

// The system's message for an error code, without the trailing line end.
std::string errorText(unsigned long code);

// One command line from separate arguments, quoted so that the C runtime's
// parser (CommandLineToArgvW) gives back exactly the same arguments.
std::string commandLine(const std::vector<std::string>& args);

}  // namespace vesmo::os::win
