#include "documents/estrai.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "documents/attachments.h"
#include "documents/invoice_sources.h"
#include "files/downloads.h"
#include "files/file_walk.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace vesmo::documents {

namespace {

class Extraction {
 public:
  Extraction(std::FILE* out, const logger::LoggerPtr& log, bool attachments)
      : out_(out), log_(log), attachments_(attachments) {}

  // The XML of one signed file beside it (an archive's entry: in the
  // folder of the archive's), and with attachments_ the attachments of the
  // invoice; of a plain XML file only those.
  void source(const InvoiceSource& src) {
    auto x = src.bytes ? extractSigned(*src.bytes, src.label) : extractSignedFile(src.path);
    if (!x) return failed(x.error());
    if (src.bytes) {
      std::error_code ec;
      fs::create_directories(fsPath(src.folder), ec);
      if (ec) return failed(fsError("creazione cartella", src.folder, ec));
    }
    if (!attachments_ || isSignedName(src.name))
      write(src.label, path::join({src.folder, xmlNameFor(src.name)}), x->xml);
    if (attachments_) attach(x->xml, src.label, src.name, src.folder);
  }

  int failures() const { return failures_; }
  void failed(const Error& e) {
    ++failures_;
    log_->error().err(e).msg("estrazione non riuscita");
  }

 private:
  // Writes the XML of `source` as `target`, or under a free name beside it
  // when an earlier file of this run was written there ("x.xml.p7m" and
  // "x.xml.p7m.p7m" both give "x.xml"): one never replaces the other.
  void write(const std::string& source, const std::string& target, std::string_view xml) {
    auto path = targets_.claim(source, target, "un altro file firmato, XML", log_);
    if (!path) return failed(path.error());
    if (auto s = writeFileReplacing(*path, xml); !s) return failed(s.error());
    targets_.wrote(*path);
    print(*path);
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

  std::FILE* out_;
  logger::LoggerPtr log_;
  bool attachments_;
  int failures_ = 0;
  RunTargets targets_;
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
  // With attachments every invoice of a folder or archive, signed or plain
  // XML, except a plain XML that a signed file beside it gives.
  SourceWalk walk{
      [attachments](std::string_view name) { return isSignedName(name) || (attachments && isInvoiceName(name)); },
      [&](const InvoiceSource& src) { x.source(src); }, [&](const Error& e) { x.failed(e); }, nullptr};
  if (attachments) walk.choose = attachmentSources;
  walkInvoiceSources(paths, walk);
  if (x.failures() > 0) return failf("estrazione non riuscita per {} file", x.failures());
  return {};
}

}  // namespace vesmo::documents
