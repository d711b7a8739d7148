// The frame of an invoice download, whichever way it goes: the folder, the
// progress window, the check of the list, and the finishing steps.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "base/unicode.h"
#include "browser/actions.h"
#include "documents/attachments.h"
#include "documents/estrai.h"
#include "files/archive.h"
#include "files/downloads.h"
#include "files/metadata.h"
#include "invoices/api_reply.h"
#include "invoices/fatture.h"
#include "invoices/progress.h"
#include "invoices/search_windows.h"
#include "platform/paths.h"
#include "print/stampa.h"

namespace vesmo {

namespace {

// The files the archive left out are invoices that failed: each is logged,
// taken off the counts and out of the invoices to record. A metadata file is
// named after its invoice's file: alone it takes its invoice off the complete
// ones, with that file nothing more.
void countRefusedFiles(const logger::LoggerPtr& log, const std::vector<RefusedFile>& refused, fattureCounts& counts,
                       registro::InvoiceBatch& batch) {
  // Invoice names are gathered in a first pass, so that the second gives the same counts whether a
  // metadata file comes before or after its invoice among the refused.
  std::set<std::string> invoiceFiles;
  for (const auto& f : refused) {
    if (!f.name.ends_with(kMetadataFileSuffix)) invoiceFiles.insert(f.name);
  }
  for (const auto& f : refused) {
    log->error().err(f.error).msg("file escluso dallo zip: fattura non scaricata");
    const bool metadata = f.name.ends_with(kMetadataFileSuffix);
    // The batch knows an invoice by its invoice file's name, so a metadata name loses its suffix
    // first.
    batch.drop(metadata ? f.name.substr(0, f.name.size() - kMetadataFileSuffix.size()) : f.name);
    if (invoiceFiles.contains(f.name)) {
      counts.downloaded = std::max(0, counts.downloaded - 1);
      counts.complete = std::max(0, counts.complete - 1);
    } else if (!invoiceFiles.contains(f.name.substr(0, f.name.size() - kMetadataFileSuffix.size()))) {
      // Reached only for a metadata file whose invoice was packed. When both are refused, the
      // invoice's own turn has already taken one off each count: 5 downloaded and 5 complete
      // become 4 and 4, while a refused metadata file alone gives 5 and 4.
      counts.complete = std::max(0, counts.complete - 1);
    }
  }
}

}  // namespace

// Builds workDir/fatture/E or workDir/fatture/R, plus the client when there is one; any tipologia
// other than "E" goes under R. Earlier contents stay until emptyFattureFolder is called, which the
// REST flow does only once it has the list, so a failed search deletes nothing.
Result<std::string> prepareFattureFolder(const logger::LoggerPtr& log, const std::string& workDir,
                                         const std::string& tipologia, const std::string& client) {
  std::vector<std::string> parts{std::string(unicode::trimSpace(workDir)), "fatture", tipologia == "E" ? "E" : "R"};
  if (!client.empty()) parts.push_back(client);
  const std::string folder = getPath(parts);
  log->info().msgf("creo la cartella di download delle fatture: {}", folder);
  if (auto s = createDownloadDir(folder); !s) {
    log->error().err(s.error()).msg("errore creazione cartella download fatture");
    return std::unexpected(s.error());
  }
  return folder;
}

Status emptyFattureFolder(const logger::LoggerPtr& log, const std::string& folder, bool keepArchives) {
  log->info().msgf("cancello eventuale contenuto della cartella di download delle fatture: {}", folder);
  if (auto s = clearDownloadFiles(folder, keepArchives); !s) {
    log->error().err(s.error()).msg("errore pulizia cartella download fatture");
    return s;
  }
  return {};
}

// The window is optional: not wanted or failed to open both give nullptr, and the download goes
// on. Callers must therefore test the pointer before each use.
std::unique_ptr<progressServer> openProgressWindow(const logger::LoggerPtr& log, bool wanted, int n,
                                                   const std::string& label) {
  if (!wanted) return nullptr;
  auto w = progressServer::newProgressServer(n);
  if (!w) {
    log->warn().err(w.error()).msg("impossibile aprire la finestra progress");
    return nullptr;
  }
  if (!label.empty()) (*w)->setStatus(fmt::format("{} - {}", label, kProgressInitialStatus));
  log->info().msgf("finestra progress aperta: {} fatture", n);
  return std::move(*w);
}

// Splits the period as the search itself will and drops the windows: only the error matters, so
// that bad dates stop the run before a browser is opened.
Status checkSearchDates(const logger::LoggerPtr& log, const searchParams& sp) {
  auto windows = searchWindows(sp.DallaData, sp.AllaData);
  if (windows) return {};
  log->error().err(windows.error()).msg("date della ricerca non valide");
  return std::unexpected(windows.error());
}

// Builds the address the chosen flow would use and throws it away, to learn whether the parameters
// are acceptable. The origin plays no part in that, hence the empty string.
Status checkFattureSearch(const logger::LoggerPtr& log, const searchParams& sp, bool api) {
  auto built = api ? fattureListURL("", sp) : fattureSearchPath(sp.Tipologia, sp.Transfrontaliere);
  if (built) return {};
  log->error().err(built.error()).msg("parametri della ricerca non validi");
  return std::unexpected(built.error());
}

// The answer runs parallel to ids: element i tells whether ids[i] is to be downloaded. With
// SoloNuove and only "7" recorded, {"7", "", "9"} gives {false, true, true}. An empty identifier
// cannot be looked up and counts as new.
Result<std::vector<bool>> newInvoices(const logger::LoggerPtr& log, const Vesmo& session,
                                      const std::vector<std::string>& ids) {
  std::vector<bool> fresh(ids.size(), true);
  if (!session.Config.SoloNuove) return fresh;
  auto known = registro::InvoiceBatch(session).alreadyRecorded(ids);
  // An unreadable register ends the run; taking it as empty would download every listed invoice
  // again.
  if (!known) {
    log->error().err(known.error()).msg("registro delle fatture illeggibile: impossibile scaricare solo le nuove");
    return std::unexpected(known.error());
  }
  size_t old = 0;
  for (size_t i = 0; i < ids.size(); i++) {
    if (!ids[i].empty() && known->contains(ids[i])) {
      fresh[i] = false;
      old++;
    }
  }
  log->info().msgf("solo nuove: {} fatture elencate, {} già registrate, {} da scaricare", ids.size(), old,
                   ids.size() - old);
  return fresh;
}

// The steps build on each other through the files in the folder, so their order matters. A failed
// rename or archive returns before anything is recorded, and leaves the window for the caller to
// close.
Result<fattureResult> finishFatture(const logger::LoggerPtr& log, const std::string& folder, const searchParams& sp,
                                    const config& cfg, fattureCounts counts, const DeliveredFiles& delivered,
                                    std::unique_ptr<progressServer>& window, std::FILE* out,
                                    const registro::InvoiceBatch& batch, const std::string& label,
                                    print::Printer* printer) {
  sweepBrowserTempFiles(folder, log, delivered);
  // The renaming must precede the archive: countRefusedFiles finds a metadata file's invoice by
  // cutting the suffix off its name.
  if (sp.Tipologia != "E") {
    auto r = renameMetadataFiles(folder);
    if (!r.status) {
      log->error().err(r.status.error()).msg("errore rinomina file metadato");
      return std::unexpected(r.status.error());
    }
    if (r.renamed > 0) log->info().msgf("rinominati {} file metadato", r.renamed);
  }
  // PDF alone asks for the extracted XML too, because the printing below works from the XML files
  // in the folder.
  if (cfg.XML || cfg.PDF) documents::addSignedXml(folder, log);
  if (cfg.PDF) {
    std::unique_ptr<print::Printer> own;
    // A printer made here lives only to the end of this block, so the pointer must not be used
    // after it.
    if (printer == nullptr) printer = (own = std::make_unique<print::Printer>()).get();
    print::addInvoicePdfs(folder, *printer, log);
  }
  // The attachments are the run's own files: packed whatever their names
  // end with (a zip attachment is no earlier archive). Written after the
  // PDFs, so that an attachment's XML is never printed as an invoice.
  DeliveredFiles packed = delivered;
  if (cfg.Allegati) {
    for (auto& name : documents::addAttachments(folder, log)) packed.insert(std::move(name));
  }
  const std::string base = cfg.Tarvik ? "fatture"
                                      : buildZipName(sp.Tipologia, sp.Transfrontaliere, sp.DallaData, sp.AllaData);
  // Earlier archives stay beside the new one when the register relies on
  // them: a download of only the new invoices never empties the folder.
  auto zip = zipAndCleanupDownloadDir(folder, base, kZipCompressionLevel, {}, packed, cfg.SoloNuove);
  if (!zip) {
    log->error().err(zip.error()).msg("errore creazione zip finale");
    return std::unexpected(zip.error());
  }
  // Only invoices that the archive holds whole are recorded.
  registro::InvoiceBatch whole = batch;
  // Works on a copy, since the caller's batch is const, and must come before the recording. The
  // lowered counts also feed the window, the log and the result. A failed recording does not fail
  // the download, as the archive already exists.
  countRefusedFiles(log, zip->refused, counts, whole);
  (void)whole.record(log, zip->path);
  if (window) {
    // Failed here means without an invoice file. With n 10, 9 downloaded and 8 complete, the
    // window says 1 failed, while fattureForClient reports 2 not whole.
    std::string status = fmt::format("Completato (file scaricati {}/{}, falliti {})", counts.downloaded, counts.n,
                                     counts.n - counts.downloaded);
    if (!label.empty()) status = label + " - " + status;
    window->finalize(status);
    log->info().msgf("finestra progress: {}", status);
    (void)browser::sleep(Context::background(), kProgressFinalPause);
    window->close();
    // The caller owns this pointer; emptying it keeps its own cleanup from closing the window a
    // second time.
    window.reset();
  }
  log->info().msgf("download terminato: {} fatture complete su {}. zip creato: {} ({} file)", counts.complete, counts.n,
                   zip->path, zip->files);
  // The path goes out without a newline, and is flushed so that a reader gets it at once.
  if (out != nullptr) {
    std::fputs(zip->path.c_str(), out);
    std::fflush(out);
  }
  return fattureResult{zip->path, counts};
}

// result_ is set only when an archive was made. A null session printer is passed on as null, and
// finishFatture then makes its own if PDFs are wanted.
Status FattureDownload::finish(const logger::LoggerPtr& log, const std::string& folder, fattureCounts counts,
                               const DeliveredFiles& delivered, std::unique_ptr<progressServer>& window,
                               const registro::InvoiceBatch& batch) {
  auto r = finishFatture(log, folder, session.SearchParams, session.Config, counts, delivered, window, session.Out,
                         batch, session.DownloadParams.ClienteLabel,
                         static_cast<print::Printer*>(session.Printer.get()));
  if (!r) return std::unexpected(r.error());
  result_ = std::move(*r);
  return {};
}

// Takes the last path segment, without query or trailing slashes: "#/fatture/dettaglio/123/?x=1"
// gives "123". Text without a slash comes back whole, because rfind's npos plus 1 wraps to 0.
std::string dettaglioId(std::string_view href) {
  std::string_view s = unicode::trimSpace(href);
  s = s.substr(0, s.find('?'));
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s.substr(s.rfind('/') + 1));
}

Status FattureDownload::ScaricaFatture(bool api) { return api ? FattureAPI() : Fatture(); }

ClientOutcome fattureForClient(Vesmo& session, bool api) {
  FattureDownload d(session);
  auto s = d.ScaricaFatture(api);
  if (!s) return {ClientEsito::Errore, 0, "", s.error()};
  // Success without a result means the flow ended early with nothing to download, which is not an
  // error.
  if (!d.result()) return {ClientEsito::NessunaFattura, 0, "", {}};
  const fattureResult& r = *d.result();
  ClientOutcome out{ClientEsito::Ok, r.counts.downloaded, r.archive, {}};
  // A partly failed run is reported as Errore but keeps its archive and its count of downloaded
  // files, so the caller can still use what arrived.
  if (r.counts.complete < r.counts.n) {
    out.esito = ClientEsito::Errore;
    out.error = Error(fmt::format("{} fatture su {} non scaricate per intero", r.counts.n - r.counts.complete,
                                  r.counts.n));
  }
  return out;
}

}  // namespace vesmo
