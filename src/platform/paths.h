// Path text in two flavours, as pure string functions: the Windows flavour
// (drive letters, \\server\share, both slash kinds accepted, backslash
// written) and the POSIX one. Both follow the same lexical rules: join skips
// empty elements, clean collapses repeated separators and resolves "." and
// "..".  `native` is the flavour of the host the program runs on.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vesmo::path {

enum class Flavor { Windows, Posix };

#ifdef _WIN32
inline constexpr Flavor kNative = Flavor::Windows;
#else
inline constexpr Flavor kNative = Flavor::Posix;
#endif

char separator(Flavor f);
bool isSeparator(Flavor f, char c);

// The leading volume: "C:" or "\\server\share" (Windows); empty on POSIX.
std::string_view volumeName(Flavor f, std::string_view p);
bool isAbs(Flavor f, std::string_view p);
std::string clean(Flavor f, std::string_view p);
std::string join(Flavor f, const std::vector<std::string>& elems);
std::string join(Flavor f, std::initializer_list<std::string_view> elems);
// Last element of the path ("" for ""), separators of the flavour.
std::string base(Flavor f, std::string_view p);
// All but the last element, cleaned.
std::string dir(Flavor f, std::string_view p);

// Native shorthands.
inline std::string join(std::initializer_list<std::string_view> elems) { return join(kNative, elems); }
inline std::string clean(std::string_view p) { return clean(kNative, p); }
inline bool isAbs(std::string_view p) { return isAbs(kNative, p); }
inline std::string base(std::string_view p) { return base(kNative, p); }
inline std::string dir(std::string_view p) { return dir(kNative, p); }

}  // namespace vesmo::path
