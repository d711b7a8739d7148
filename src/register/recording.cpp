/*
 * Links a downloaded archive to the register, in both directions. After a download, an
 * InvoiceBatch holds the file names and portal ids gathered through add and drop; record reads
 * those files out of the zip, extracts their figures and stores them in one call. Before a
 * download, alreadyRecorded asks the register which ids it knows and keeps those whose archives
 * still hold the same files, compared by digest. Both use the client, kind and register path fixed
 * at construction, so add must come before record, while alreadyRecorded does not depend on it.
 */
#include "register/recording.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "documents/estrai.h"
#include "documents/signed_file.h"
#include "files/metadata.h"
#include "files/zip_reader.h"

namespace vesmo::registro {

namespace {

// What is kept of one archive entry while the zip is read. `invoice` starts as a failure since a
// Result must hold something; for files not in `ids` it stays so and is not looked at.
struct Entry {
  FileRecord file;
  Result<documents::Invoice> invoice = fail("");
};

}  // namespace

// Works in two passes, because a metadata or XML file may come before or after its invoice in the
// zip: the first gathers all entries by name, the second joins each invoice with the files beside
// it.
Result<std::vector<InvoiceRecord>> readArchiveInvoices(const std::string& zipPath, const PortalIds& ids) {
  std::unordered_map<std::string, Entry> entries;
  std::vector<std::string> invoiceFiles;  // in the archive's order
  auto read = readZipFiles(zipPath, documents::kMaxSignedFileBytes, [&](const ZipFile& z) -> Status {
    Entry e;
    e.file.name = z.name;
    e.file.size = z.size;
    e.file.sha256 = z.sha256;
    if (ids.contains(z.name)) {
      invoiceFiles.push_back(z.name);
      if (!z.bytes) {
        e.invoice = fail(Error::wrapPrefix(z.name + ": ", z.bytes.error()));
      } else if (auto x = documents::extractSigned(*z.bytes, z.name); !x) {
        e.invoice = fail(x.error());
      } else {
        e.invoice = documents::readInvoice(x->xml, z.name);
      }
    }
    entries.insert_or_assign(z.name, std::move(e));
    return {};
  });
  if (!read) return std::unexpected(read.error());

  std::vector<InvoiceRecord> out;
  out.reserve(invoiceFiles.size());
  for (const auto& name : invoiceFiles) {
    Entry& e = entries.at(name);
    InvoiceRecord r;
    r.portalId = ids.at(name);
    // The invoice file goes in first; record() relies on this when it names the invoice by
    // files.front().
    r.files.push_back(e.file);
    std::vector<std::string> beside{name + std::string(kMetadataFileSuffix)};
    if (documents::isSignedName(name)) beside.push_back(documents::xmlNameFor(name));
    for (const auto& b : beside) {
      auto it = entries.find(b);
      // The test against `name` keeps the invoice file, already in the list, from being added
      // twice.
      if (b != name && it != entries.end()) r.files.push_back(it->second.file);
    }
    if (e.invoice) {
      r.invoice = std::move(*e.invoice);
    } else {
      r.readError = e.invoice.error().message();
    }
    out.push_back(std::move(r));
  }
  return out;
}

Client clientOf(const Vesmo& session) {
  const utenzaParams& u = session.Utenza;
  // An appointed subject acting for a delegating one downloads the
  // delegating subject's invoices: theirs, as their folder is in a run over
  // many clients (clientKey).
  if (u.TipoUtenza == "incaricato" && u.Opera == "incaricoDelega") return {u.TipoUtenza, u.CfDelegante};
  // Reached only by appointed subjects not acting under a delegation, so this test must stay after
  // the narrower one above.
  if (u.TipoUtenza == "incaricato") return {u.TipoUtenza, u.Incaricante};
  if (u.TipoUtenza == "delegaDiretta") return {u.TipoUtenza, u.CfDelegante};
  return {u.TipoUtenza, session.Credentials.Username};
}

InvoiceBatch::InvoiceBatch(const Vesmo& session)
    : InvoiceBatch(clientOf(session), {session.SearchParams.Tipologia, session.SearchParams.Transfrontaliere},
                   registerPath(session.DownloadParams.WorkDir)) {}

InvoiceBatch::InvoiceBatch(Client client, InvoiceKind kind, std::string registerPath)
    : client_(std::move(client)), kind_(std::move(kind)), registerPath_(std::move(registerPath)) {}

namespace {

// Which of the recorded invoices their archives still hold, every file
// with the digest it was recorded with. An archive that is gone or cannot
// be read holds none of them.
std::unordered_set<std::string> stillArchived(const std::unordered_map<std::string, RecordedInvoice>& recorded) {
  // Grouped by archive so that each zip is read once, however many invoices it holds. The pointers
  // lead into `recorded`, which outlives them.
  std::map<std::string, std::vector<const std::pair<const std::string, RecordedInvoice>*>> byArchive;
  for (const auto& r : recorded) byArchive[r.second.archive].push_back(&r);
  std::unordered_set<std::string> present;
  for (const auto& [archive, invoices] : byArchive) {
    std::unordered_map<std::string, std::string> digests;  // entry name -> sha256
    auto read = readZipFiles(archive, 0, [&](const ZipFile& z) -> Status {
      if (!z.sha256.empty()) digests.insert_or_assign(z.name, z.sha256);
      return {};
    });
    if (!read) continue;
    for (const auto* r : invoices) {
      const auto& files = r->second.files;
      // With two files recorded, one missing or changed is enough to leave the invoice out. The
      // test for an empty list is needed because all_of is true of an empty range.
      const bool whole = !files.empty() && std::all_of(files.begin(), files.end(), [&](const FileRecord& f) {
        auto it = digests.find(f.name);
        return !f.sha256.empty() && it != digests.end() && it->second == f.sha256;
      });
      if (whole) present.insert(r->first);
    }
  }
  return present;
}

}  // namespace

Result<std::unordered_set<std::string>> InvoiceBatch::alreadyRecorded(const std::vector<std::string>& ids) const {
  auto store = Store::open(registerPath_, false);
  if (!store) {
    // A missing register is the normal state before the first recording, so nothing is held; other
    // failures are passed on, not taken for an empty register.
    if (isNotExist(store.error())) return std::unordered_set<std::string>();
    return std::unexpected(store.error());
  }
  auto recorded = store->recordedFiles(client_, kind_, ids);
  if (!recorded) return std::unexpected(recorded.error());
  return stillArchived(*recorded);
}

// With no ids, or none of them in the archive, it returns 0 before the register is opened.
// Failures go through `failed`, which logs the warning and hands the error back for the caller to
// weigh.
Result<size_t> InvoiceBatch::record(const logger::LoggerPtr& log, const std::string& zipPath,
                                    const RecordHooks& hooks) const {
  auto failed = [&](const Error& e) -> Result<size_t> {
    log->warn().err(e).msg("registro delle fatture non aggiornato: nessuna fattura di questo download è registrata");
    return fail(e);
  };
  if (ids_.empty()) return size_t{0};
  auto invoices = readArchiveInvoices(zipPath, ids_);
  if (!invoices) return failed(invoices.error());
  if (invoices->empty()) return size_t{0};
  // This loop must run before the invoices are moved into the ArchiveRecord below, which leaves
  // `invoices` without them; the final count is therefore taken from `a`.
  for (const auto& r : *invoices) {
    if (!r.invoice) log->warn().msgf("fattura {} registrata senza i suoi dati: {}", r.files.front().name, r.readError);
  }
  auto store = Store::open(registerPath_);
  if (!store) return failed(store.error());
  ArchiveRecord a{client_, kind_, zipPath, std::time(nullptr), std::move(*invoices)};
  if (auto s = store->record(a, hooks); !s) return failed(s.error());
  log->info().msgf("registro delle fatture aggiornato: {} fatture registrate in {}", a.invoices.size(), registerPath_);
  return a.invoices.size();
}

}  // namespace vesmo::registro
