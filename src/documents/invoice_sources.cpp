#include "documents/invoice_sources.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.h"
#include "documents/signed_file.h"
#include "files/downloads.h"
#include "files/file_walk.h"
#include "files/zip_reader.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace vesmo::documents {

namespace {

// The folders of an archive entry below `root` and its name, or nothing for
// a name that would lead out of it (an absolute path, a drive, "..").
bool entryPlace(const std::string& root, std::string_view entry, std::string& folder, std::string& name) {
  std::vector<std::string> parts{root};
  std::string part;
  auto flush = [&]() -> bool {
    if (part.empty() || part == ".") return true;
    if (part == ".." || part.find(':') != std::string::npos) return false;
    parts.push_back(part);
    part.clear();
    return true;
  };
  if (!entry.empty() && (entry.front() == '/' || entry.front() == '\\')) return false;
  for (char c : entry) {
    if (c == '/' || c == '\\') {
      if (!flush()) return false;
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (part.empty() || !flush()) return false;
  name = parts.back();
  parts.pop_back();
  folder = path::join(path::kNative, parts);
  return true;
}

// The last part of an archive entry's name.
std::string_view entryName(std::string_view entry) {
  if (size_t slash = entry.find_last_of("/\\"); slash != std::string_view::npos) entry.remove_prefix(slash + 1);
  return entry;
}

void walkFolder(const std::string& root, const SourceWalk& w) {
  std::vector<std::string> files;
  auto walked = walkSorted(root, [&](const WalkEntry& e) -> Status {
    if (!e.isDir && w.wanted(e.name)) files.push_back(e.path);
    return {};
  });
  if (!walked) w.failed(walked.error());
  for (const auto& f : w.choose ? w.choose(files) : files) {
    w.visit(InvoiceSource{f, f, nullptr, path::dir(f), path::base(f)});
  }
}

void walkZip(const std::string& archive, const SourceWalk& w) {
  std::string base = path::base(archive);
  base.resize(base.size() - 4);  // ".zip"
  const std::string root = path::join({path::dir(archive), base});
  std::set<std::string> chosen;  // with w.choose, the entries visited
  if (w.choose) {
    std::vector<std::string> names;
    auto listed = readZipFiles(archive, 0, [&](const ZipFile& f) -> Status {
      if (w.wanted(entryName(f.name))) names.push_back(f.name);
      return {};
    });
    if (!listed) return w.failed(listed.error());
    for (auto& n : w.choose(names)) chosen.insert(std::move(n));
  }
  auto read = readZipFiles(archive, kMaxSignedFileBytes, [&](const ZipFile& f) -> Status {
    if (!w.wanted(entryName(f.name)) || (w.choose && !chosen.contains(f.name))) return {};
    const std::string label = fmt::format("{} ({})", f.name, archive);
    if (!f.bytes) {
      w.failed(Error::wrapPrefix(archive + ": ", f.bytes.error()));
      return {};
    }
    InvoiceSource src{label, "", &*f.bytes, "", ""};
    if (!entryPlace(root, f.name, src.folder, src.name)) {
      w.failed(Error(label + ": nome non valido nell'archivio"));
      return {};
    }
    w.visit(src);
    return {};
  });
  if (!read) w.failed(read.error());
}

}  // namespace

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

void walkInvoiceSources(const std::vector<std::string>& paths, const SourceWalk& w) {
  for (const auto& p : paths) {
    std::error_code ec;
    auto st = fs::status(fsPath(p), ec);
    if (ec || !fs::exists(st)) {
      w.failed(fsError("lettura", p, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
      continue;
    }
    if (fs::is_directory(st)) {
      walkFolder(p, w);
    } else if (endsWithNoCase(p, ".zip")) {
      walkZip(p, w);
    } else {
      w.visit(InvoiceSource{p, p, nullptr, path::dir(p), path::base(p), true});
    }
  }
}

Result<std::string> RunTargets::claim(const std::string& source, const std::string& target, std::string_view other,
                                      const logger::LoggerPtr& log) {
  if (!written_.contains(unicode::foldCase(target))) return target;
  // stem_1.ext, stem_2.ext, ...: free on disk and not taken by this run
  // (a file of the run may be on its way to a name not yet on disk).
  const std::string folder = path::dir(target), name = path::base(target);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = stem.size() == name.size() ? "" : name.substr(dot);
  for (int n = 1; n <= kMaxUniqueNameAttempts; ++n) {
    std::string candidate = path::join({folder, fmt::format("{}_{}{}", stem, n, ext)});
    std::error_code ec;
    if (written_.contains(unicode::foldCase(candidate)) || fs::exists(fsPath(candidate), ec) || ec) continue;
    log->warn().msgf("{}: {} è già stato scritto da {} scritto in {}", source, target, other, candidate);
    return candidate;
  }
  return failf("{}: nessun nome libero accanto a {}", source, target);
}

void RunTargets::wrote(const std::string& path) { written_.insert(unicode::foldCase(path)); }

}  // namespace vesmo::documents
