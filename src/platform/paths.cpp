/*
 * Splits, normalises and rebuilds path text for a given flavour without touching the file system.
 * isAbs, clean, base and dir first set aside the prefix that volumeName finds; join and dir then
 * pass their text through clean.
 */
#include "platform/paths.h"

namespace vesmo::path {

char separator(Flavor f) { return f == Flavor::Windows ? '\\' : '/'; }

bool isSeparator(Flavor f, char c) { return c == '/' || (f == Flavor::Windows && c == '\\'); }

std::string_view volumeName(Flavor f, std::string_view p) {
  if (f != Flavor::Windows) return {};
  if (p.size() >= 2 && p[1] == ':') {
    char c = p[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return p.substr(0, 2);
  }
  // \\server\share
  auto sep = [&](size_t i) { return i < p.size() && isSeparator(f, p[i]); };
  if (p.size() >= 5 && sep(0) && sep(1) && !sep(2) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !sep(n)) n++;
    if (n < p.size()) {
      n++;
      if (n < p.size() && !sep(n)) {
        size_t start = n;
        while (n < p.size() && !sep(n)) n++;
        if (n > start) return p.substr(0, n);
      }
    }
  }
  return {};
}

bool isAbs(Flavor f, std::string_view p) {
  if (f == Flavor::Posix) return !p.empty() && p[0] == '/';
  auto vol = volumeName(f, p);
  if (vol.empty()) return false;
  // A drive is two characters and a share at least five, so length tells them apart. C:a has a
  // volume but is not absolute.
  if (vol.size() > 2) return true;  // network share
  auto rest = p.substr(vol.size());
  return !rest.empty() && isSeparator(f, rest[0]);
}

std::string clean(Flavor f, std::string_view p) {
  const char sep = separator(f);
  std::string vol(volumeName(f, p));
  std::string_view rest = p.substr(vol.size());
  if (f == Flavor::Windows) {
    for (auto& c : vol) {
      if (c == '/') c = '\\';
    }
  }
  if (rest.empty()) {
    if (vol.size() > 2) return vol;  // a bare share
    return vol + ".";
  }
  const bool rooted = isSeparator(f, rest[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(f, rest[i])) i++;
    size_t start = i;
    while (i < rest.size() && !isSeparator(f, rest[i])) i++;
    std::string_view seg = rest.substr(start, i - start);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A kept .. is never removed by the next one: a/../../b gives ../b. Under a root there is
      // nothing above, so /../a gives /a.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
      continue;
    }
    parts.push_back(seg);
  }
  std::string out = vol;
  if (rooted) out.push_back(sep);
  for (size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out.push_back(sep);
    out.append(parts[k]);
  }
  // Nothing follows the volume, as when a/.. cancels out, and the result must not be empty.
  if (out == vol) out += ".";
  return out;
}

std::string join(Flavor f, const std::vector<std::string>& elems) {
  std::string joined;
  bool any = false;
  bool firstWasDrive = false;
  for (const auto& e : elems) {
    if (e.empty()) continue;
    if (!any) {
      joined = e;
      any = true;
      // "C:" followed by more elements stays drive-relative, as on Windows.
      firstWasDrive = f == Flavor::Windows && e.size() == 2 && e[1] == ':';
      continue;
    }
    // Appended elements are non-empty, so the length is 2 only before the second one: C:, a, b
    // gives C:a\b.
    if (!(firstWasDrive && joined.size() == 2)) joined.push_back(separator(f));
    joined += e;
  }
  if (!any) return "";
  return clean(f, joined);
}

std::string join(Flavor f, std::initializer_list<std::string_view> elems) {
  std::vector<std::string> v;
  v.reserve(elems.size());
  for (auto e : elems) v.emplace_back(e);
  return join(f, v);
}

std::string base(Flavor f, std::string_view p) {
  if (p.empty()) return "";
  p = p.substr(volumeName(f, p).size());
  while (!p.empty() && isSeparator(f, p.back())) p.remove_suffix(1);
  size_t i = p.size();
  while (i > 0 && !isSeparator(f, p[i - 1])) i--;
  p = p.substr(i);
  if (p.empty()) return std::string(1, separator(f));
  return std::string(p);
}

std::string dir(Flavor f, std::string_view p) {
  auto vol = volumeName(f, p);
  size_t i = p.size();
  while (i > vol.size() && !isSeparator(f, p[i - 1])) i--;
  // The slice keeps its last separator, so /a gives / rather than a dot, and a/b/ gives a/b.
  std::string d = clean(f, p.substr(vol.size(), i - vol.size()));
  if (d == "." && vol.size() > 2) return std::string(vol);
  return std::string(vol) + d;
}

}  // namespace vesmo::path
