#include "documents/attachments.h"

#include <cerrno>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.h"
#include "documents/base64_text.h"
#include "documents/estrai.h"
#include "documents/signed_file.h"
#include "files/downloads.h"
#include "files/file_walk.h"
#include "files/metadata.h"
#include "files/zip_reader.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace vesmo::documents {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// The attachment's bytes. The text shared with signed files also takes an
// armour and a byte-order mark; an attachment has neither, so anything
// outside the alphabet is refused here first.
Result<std::string> decodeStrict(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isBase64Char(text[i]) && !isBlank(text[i])) {
      return failf("contenuto base64 non valido: carattere non valido alla posizione {}: {}", i + 1,
                   quote(text.substr(i, 1)));
    }
  }
  auto bytes = decodeBase64Text(text);
  if (!bytes) return fail(Error::wrapPrefix("contenuto base64 non valido: ", bytes.error()));
  return bytes;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && unicode::equalFold(s.substr(s.size() - suffix.size()), suffix);
}

// The portal's metadata files, as the download renames them, and as the
// exchange system names them ("..._MT_001.xml").
bool isMetadataName(std::string_view name) {
  if (endsWithNoCase(name, kMetadataFileSuffix)) return true;
  if (!endsWithNoCase(name, ".xml") || name.size() < 11) return false;
  std::string_view tail = name.substr(name.size() - 11, 7);  // "_MT_001"
  return endsWithNoCase(tail.substr(0, 4), "_MT_") && tail[4] >= '0' && tail[4] <= '9' && tail[5] >= '0' &&
         tail[5] <= '9' && tail[6] >= '0' && tail[6] <= '9';
}

// Writes `bytes` as `target`, or under a free name beside it when that is
// taken: through a temporary file that takes the name only once complete,
// and never over another file. Gives the name taken.
Result<std::string> writeNew(const std::string& target, std::string_view bytes) {
  const std::string temp = target + std::string(kPartialFileSuffix);
  std::FILE* f = openFile(temp, "wb");
  if (f == nullptr) return fail(fsError("scrittura", temp, std::error_code(errno, std::generic_category())));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  std::error_code ec;
  if (!ok) {
    fs::remove(fsPath(temp), ec);
    return failf("scrittura {}: scrittura incompleta", temp);
  }
  auto taken = publishUnderFreeName(temp, target);
  if (!taken) fs::remove(fsPath(temp), ec);
  return taken;
}

}  // namespace

Result<AttachmentContent> attachmentContent(const Attachment& a) {
  auto decoded = decodeStrict(a.base64);
  if (!decoded) return fail(decoded.error());
  AttachmentContent c{std::move(*decoded), ""};
  if (c.bytes.size() > kMaxAttachmentBytes) {
    return failf("allegato troppo grande ({} byte, al massimo {})", c.bytes.size(), kMaxAttachmentBytes);
  }
  const std::string compression(unicode::trimSpace(a.compression));
  if (compression.empty()) return c;
  if (!unicode::equalFold(compression, "ZIP")) {
    c.note = fmt::format("compressione {} non gestita: allegato scritto com'è", quote(compression));
    return c;
  }
  int files = 0;
  std::optional<Result<std::string>> only;
  auto read = readZipBytes(c.bytes, "zip dell'allegato", kMaxAttachmentBytes, [&](const ZipFile& z) -> Status {
    if (++files == 1) only = z.bytes;
    return {};
  });
  if (!read) {
    c.note = fmt::format("archivio zip illeggibile ({}): allegato scritto com'è", read.error().message());
  } else if (files == 1 && *only) {
    c.bytes = std::move(**only);
  } else if (files == 1) {
    c.note = fmt::format("file dell'archivio zip non estraibile ({}): scritto l'archivio", only->error().message());
  } else if (files == 0) {
    c.note = "archivio zip senza file: scritto com'è";
  }
  return c;
}

WrittenAttachments writeAttachments(std::string_view xml, const std::string& label, std::string_view invoiceFileName,
                                    const std::string& folder, const logger::LoggerPtr& log) {
  WrittenAttachments out;
  auto inv = readInvoice(xml, label, ReadOptions{.attachmentData = true});
  if (!inv) {
    out.failures.push_back(Error::wrapPrefix("allegati non estratti: ", inv.error()));
    return out;
  }
  int n = 0;
  for (const Body& b : inv->bodies) {
    for (const Attachment& a : b.attachments) {
      ++n;
      const std::string which = fmt::format("{}: allegato {} {}", label, n, quote(a.name));
      auto content = attachmentContent(a);
      if (!content) {
        out.failures.push_back(Error::wrapPrefix(which + ": ", content.error()));
        continue;
      }
      if (!content->note.empty()) log->warn().msgf("{}: {}", which, content->note);
      const std::string target = path::join({folder, attachmentFileName(invoiceFileName, n, a.name)});
      auto taken = writeNew(target, content->bytes);
      if (!taken) {
        out.failures.push_back(Error::wrapPrefix(which + ": ", taken.error()));
        continue;
      }
      if (*taken != target) {
        log->warn().msgf("{}: il nome {} è già in uso, allegato scritto in {}", which, path::base(target),
                         path::base(*taken));
      }
      out.paths.push_back(*taken);
    }
  }
  return out;
}

bool isInvoiceName(std::string_view name) {
  return isSignedName(name) || (endsWithNoCase(name, ".xml") && !isMetadataName(name));
}

std::vector<std::string> attachmentSources(const std::vector<std::string>& paths) {
  std::set<std::string> fromSigned;  // case-folded paths of the XML inside the signed files
  for (const auto& p : paths) {
    if (isSignedName(p)) fromSigned.insert(unicode::foldCase(path::join({path::dir(p), xmlNameFor(path::base(p))})));
  }
  std::vector<std::string> out;
  for (const auto& p : paths) {
    const std::string name = path::base(p);
    if (!isInvoiceName(name)) continue;
    if (!isSignedName(name) && fromSigned.contains(unicode::foldCase(p))) continue;
    out.push_back(p);
  }
  return out;
}

std::vector<std::string> addAttachments(const std::string& folder, const logger::LoggerPtr& log) {
  std::vector<std::string> names;
  auto list = listSorted(folder);
  if (!list) {
    log->warn().err(list.error()).msg("impossibile estrarre gli allegati delle fatture");
    return names;
  }
  std::vector<std::string> files;
  for (const auto& e : *list) {
    if (!e.isDir) files.push_back(path::join({folder, e.name}));
  }
  for (const auto& source : attachmentSources(files)) {
    const std::string name = path::base(source);
    auto x = extractSignedFile(source);
    if (!x) {
      log->warn().err(x.error()).msgf("allegati non estratti da {}", name);
      continue;
    }
    auto written = writeAttachments(x->xml, name, name, folder, log);
    for (const auto& e : written.failures) log->warn().err(e).msgf("allegato non estratto da {}", name);
    for (const auto& p : written.paths) names.push_back(path::base(p));
  }
  if (!names.empty()) log->info().msgf("estratti {} allegati delle fatture", names.size());
  return names;
}

}  // namespace vesmo::documents
