#include "documents/estrai.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.h"
#include "documents/attachments.h"
#include "files/downloads.h"
#include "files/file_walk.h"
#include "files/zip_reader.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace vesmo::documents {

namespace {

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

// The folders and name of an archive entry below `root`, or "" for a name
// that would lead out of it (an absolute path, a drive, "..").
std::string entryTarget(const std::string& root, std::string_view entry) {
  std::vector<std::string> parts{root};
  std::string part;
  auto flush = [&]() -> bool {
    if (part.empty() || part == ".") return true;
    if (part == ".." || part.find(':') != std::string::npos) return false;
    parts.push_back(part);
    part.clear();
    return true;
  };
  if (!entry.empty() && (entry.front() == '/' || entry.front() == '\\')) return "";
  for (char c : entry) {
    if (c == '/' || c == '\\') {
      if (!flush()) return "";
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (part.empty() || !flush()) return "";
  parts.back() = xmlNameFor(parts.back());
  return path::join(path::kNative, parts);
}

class Extraction {
 public:
  Extraction(std::FILE* out, const logger::LoggerPtr& log, bool attachments)
      : out_(out), log_(log), attachments_(attachments) {}

  // The XML of one signed file beside it, and with attachments_ the
  // attachments of the invoice; of a plain XML file only those.
  void file(const std::string& source) {
    const std::string name = path::base(source);
    const std::string target = path::join({path::dir(source), xmlNameFor(name)});
    auto x = extractSignedFile(source);
    if (!x) return failed(x.error());
    if (attachments_ && !isSignedName(name)) return attach(x->xml, source, name, path::dir(source));
    write(source, target, x->xml);
    if (attachments_) attach(x->xml, source, name, path::dir(source));
  }

  void folder(const std::string& root) {
    std::vector<std::string> files;
    auto walked = walkSorted(root, [&](const WalkEntry& e) -> Status {
      if (!e.isDir && (isSignedName(e.name) || attachments_)) files.push_back(e.path);
      return {};
    });
    if (!walked) failed(walked.error());
    // Listed first: an XML written now is no file of the folder to read.
    for (const auto& f : attachments_ ? attachmentSources(files) : files) file(f);
  }

  void zip(const std::string& archive) {
    std::string base = path::base(archive);
    base.resize(base.size() - 4);  // ".zip"
    const std::string root = path::join({path::dir(archive), base});
    std::set<std::string> sources;  // the entries whose attachments are written
    if (attachments_) {
      std::vector<std::string> names;
      auto listed = readZipFiles(archive, 0, [&](const ZipFile& f) -> Status {
        names.push_back(f.name);
        return {};
      });
      if (!listed) return failed(listed.error());
      for (auto& n : attachmentSources(names)) sources.insert(std::move(n));
    }
    auto read = readZipFiles(archive, kMaxSignedFileBytes, [&](const ZipFile& f) -> Status {
      if (isSignedName(f.name) || sources.contains(f.name)) entry(root, archive, f);
      return {};
    });
    if (!read) failed(read.error());
  }

  int failures() const { return failures_; }
  void failed(const Error& e) {
    ++failures_;
    log_->error().err(e).msg("estrazione non riuscita");
  }

 private:
  // One signed file of the archive, its XML under root, and with
  // attachments_ the invoice's attachments beside it; of a plain XML file
  // only those.
  void entry(const std::string& root, const std::string& archive, const ZipFile& f) {
    const std::string label = fmt::format("{} ({})", f.name, archive);
    if (!f.bytes) return failed(Error::wrapPrefix(archive + ": ", f.bytes.error()));
    const std::string target = entryTarget(root, f.name);
    if (target.empty()) return failed(Error(label + ": nome non valido nell'archivio"));
    auto x = extractSigned(*f.bytes, label);
    if (!x) return failed(x.error());
    std::error_code ec;
    fs::create_directories(fsPath(path::dir(target)), ec);
    if (ec) return failed(fsError("creazione cartella", path::dir(target), ec));
    if (isSignedName(f.name)) write(label, target, x->xml);
    if (attachments_) attach(x->xml, label, path::base(target), path::dir(target));
  }

  // The attachments of the invoice `xml` (of the file named `name`) into
  // `folder`, each path written as a line.
  void attach(std::string_view xml, const std::string& label, const std::string& name, const std::string& folder) {
    auto written = writeAttachments(xml, label, name, folder, log_);
    for (const auto& p : written.paths) print(p);
    for (const auto& e : written.failures) failed(e);
  }

  void print(const std::string& path) {
    std::fputs((path + "\n").c_str(), out_);
    std::fflush(out_);
  }

  // Writes the XML of `source` as `target`, or under a free name beside it
  // when an earlier file of this run was written there ("x.xml.p7m" and
  // "x.xml.p7m.p7m" both give "x.xml"): one never replaces the other.
  // Names are compared as a case-insensitive file system does.
  void write(const std::string& source, const std::string& target, std::string_view xml) {
    std::string path = target;
    if (written_.contains(unicode::foldCase(path))) {
      auto free = buildUniqueTargetPath(path);
      if (!free) return failed(Error::wrapPrefix(source + ": ", free.error()));
      path = *free;
      log_->warn().msgf("{}: {} è già stato scritto da un altro file firmato, XML scritto in {}", source, target, path);
    }
    if (auto s = writeFileReplacing(path, xml); !s) return failed(s.error());
    written_.insert(unicode::foldCase(path));
    print(path);
  }

  std::FILE* out_;
  logger::LoggerPtr log_;
  bool attachments_;
  int failures_ = 0;
  std::set<std::string> written_;  // case-folded
};

}  // namespace

bool isSignedName(std::string_view name) { return endsWithNoCase(name, ".p7m"); }

Status writeFileReplacing(const std::string& target, std::string_view xml) {
  const std::string temp = target + ".tmp";
  std::FILE* f = openFile(temp, "wb");
  if (f == nullptr) return fail(fsError("scrittura", temp, std::error_code(errno, std::generic_category())));
  bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (ok) {
    fs::rename(fsPath(temp), fsPath(target), ec);
    // Some file systems will not replace a name by a rename.
    if (ec && fs::remove(fsPath(target), ec)) fs::rename(fsPath(temp), fsPath(target), ec);
    if (!ec) return {};
  }
  Error e = ec ? fsError("scrittura", target, ec) : Error(fmt::format("scrittura {}: scrittura incompleta", temp));
  fs::remove(fsPath(temp), ec);
  return fail(e);
}

int addSignedXml(const std::string& folder, const logger::LoggerPtr& log) {
  auto list = listSorted(folder);
  if (!list) {
    log->warn().err(list.error()).msg("impossibile estrarre l'XML delle fatture firmate");
    return 0;
  }
  int n = 0;
  for (const auto& e : *list) {
    if (e.isDir || !isSignedName(e.name)) continue;
    const std::string source = path::join({folder, e.name});
    const std::string name = xmlNameFor(e.name);
    const std::string target = path::join({folder, name});
    std::error_code ec;
    if (fs::exists(fsPath(target), ec)) {
      log->warn().msgf("XML non estratto da {}: il file {} esiste già", e.name, name);
      continue;
    }
    auto x = extractSignedFile(source);
    Status s = x ? writeFileReplacing(target, x->xml) : Status(std::unexpected(x.error()));
    if (!s) {
      log->warn().err(s.error()).msgf("XML non estratto da {}: nell'archivio resta il file firmato", e.name);
      continue;
    }
    ++n;
  }
  if (n > 0) log->info().msgf("estratto l'XML di {} fatture firmate", n);
  return n;
}

Status Estrai(const std::vector<std::string>& paths, std::FILE* out, const logger::LoggerPtr& log, bool attachments) {
  if (paths.empty()) return fail("nessun file da estrarre: indicare file .p7m, cartelle o archivi zip");
  Extraction x(out, log, attachments);
  for (const auto& p : paths) {
    std::error_code ec;
    auto st = fs::status(fsPath(p), ec);
    if (ec || !fs::exists(st)) {
      x.failed(fsError("lettura", p, ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
      continue;
    }
    if (fs::is_directory(st)) {
      x.folder(p);
    } else if (endsWithNoCase(p, ".zip")) {
      x.zip(p);
    } else {
      x.file(p);
    }
  }
  if (x.failures() > 0) return failf("estrazione non riuscita per {} file", x.failures());
  return {};
}

}  // namespace vesmo::documents
