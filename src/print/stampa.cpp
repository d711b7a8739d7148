#include "print/stampa.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "documents/estrai.h"
#include "documents/invoice.h"
#include "documents/invoice_html.h"
#include "documents/invoice_sources.h"
#include "documents/signed_file.h"
#include "documents/xml_text.h"
#include "files/file_walk.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace vesmo::print {

namespace {

using documents::endsWithNoCase;
using documents::isSignedName;

bool isXmlName(std::string_view name) { return endsWithNoCase(name, ".xml"); }

// A plain XML file directly in `folder` that a signed file beside it holds
// (x.xml beside x.xml.p7m or x.p7m): the same invoice, printed from the
// signed one.
bool takenOutOfSignedFile(const std::string& folder, const std::string& name) {
  const std::string stem = name.substr(0, name.size() - 4);
  for (const std::string& s : {name + ".p7m", name + ".P7M", stem + ".p7m", stem + ".P7M"}) {
    std::error_code ec;
    if (fs::is_regular_file(fsPath(path::join({folder, s})), ec)) return true;
  }
  return false;
}

// One file to print.
struct Job {
  std::string label;
  std::string path;   // on disk; "" for an archive's entry
  std::string bytes;  // an archive's entry
  std::string folder;
  std::string name;
  bool named = false;         // named on the command line
  bool mayBeOther = false;    // a plain XML found in a folder or archive: not an invoice is passed over
  bool keepExisting = false;  // fatture --pdf: a PDF name already taken stays as it is
};

// Prints jobs on as many threads as the printer has tabs; what the caller
// adds waits while every thread is busy, so only a few files are held at
// once.
class PrintRun {
 public:
  PrintRun(Printer& printer, int threads, std::FILE* out, const logger::LoggerPtr& log, bool warnOnly)
      : printer_(printer), out_(out), log_(log), warnOnly_(warnOnly), ctx_(Context::background()) {
    for (int i = 0; i < std::max(1, threads); ++i) threads_.emplace_back([this] { work(); });
  }
  ~PrintRun() { finish(); }

  void add(Job job) {
    std::unique_lock lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < threads_.size(); });
    queue_.push_back(std::move(job));
    ready_.notify_one();
  }

  void finish() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  void failed(const Error& e) {
    std::lock_guard lock(outMu_);
    ++failures_;
    if (warnOnly_) {
      log_->warn().err(e).msg("PDF non creato: nell'archivio resta la fattura senza PDF");
    } else {
      log_->error().err(e).msg("stampa non riuscita");
    }
  }
  int failures() const { return failures_; }
  int written() const { return written_; }

 private:
  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      room_.notify_one();
      if (auto s = print(job); !s) failed(s.error());
    }
  }

  Status print(const Job& job) {
    auto x = job.path.empty() ? documents::extractSigned(job.bytes, job.label) : documents::extractSignedFile(job.path);
    if (!x) return fail(x.error());
    if (job.mayBeOther) {
      std::string root = documents::rootElementName(x->xml);
      if (root != "FatturaElettronica" && root != "FatturaElettronicaSemplificata") {
        log_->debug().msgf("{}: non è una fattura (elemento radice {}), non stampato", job.label, quote(root));
        return {};
      }
    }
    auto inv = documents::readInvoice(x->xml, job.label);
    x->xml = std::string();
    if (!inv) return fail(inv.error());
    auto html = documents::invoiceHtml(*inv);
    if (!html) return fail(Error::wrapPrefix(job.label + ": ", html.error()));
    auto pdf = printer_.print(ctx_, *html);
    if (!pdf) return fail(Error::wrapPrefix(job.label + ": ", pdf.error()));
    std::error_code ec;
    fs::create_directories(fsPath(job.folder), ec);
    if (ec) return fail(fsError("creazione cartella", job.folder, ec));
    const std::string target = path::join({job.folder, pdfNameFor(job.name)});
    std::string where;
    {
      std::lock_guard lock(outMu_);
      if (job.keepExisting && fs::exists(fsPath(target), ec)) {
        log_->warn().msgf("PDF non creato per {}: il file {} esiste già", job.name, pdfNameFor(job.name));
        return {};
      }
      auto claimed = targets_.claim(job.label, target, "un'altra fattura, PDF", log_);
      if (!claimed) return fail(claimed.error());
      where = *claimed;
      targets_.wrote(where);
    }
    if (auto s = documents::writeFileReplacing(where, *pdf); !s) return s;
    std::lock_guard lock(outMu_);
    ++written_;
    if (out_ != nullptr) {
      std::fputs((where + "\n").c_str(), out_);
      std::fflush(out_);
    }
    return {};
  }

  Printer& printer_;
  std::FILE* out_;
  logger::LoggerPtr log_;
  bool warnOnly_;
  ContextPtr ctx_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::deque<Job> queue_;
  bool done_ = false;
  std::mutex outMu_;  // guards what follows, the output and the log lines of a failure
  int failures_ = 0;
  int written_ = 0;
  documents::RunTargets targets_;
};

}  // namespace

std::string pdfNameFor(std::string_view invoiceName) {
  std::string name = isSignedName(invoiceName) ? documents::xmlNameFor(invoiceName) : std::string(invoiceName);
  if (isXmlName(name)) name.resize(name.size() - 4);
  return name + ".pdf";
}

Status Stampa(const std::vector<std::string>& paths, std::FILE* out, const logger::LoggerPtr& log,
              PrinterOptions options) {
  if (paths.empty()) return fail("nessuna fattura da stampare: indicare file .xml o .p7m, cartelle o archivi zip");
  Printer printer(options);
  PrintRun run(printer, options.tabs, out, log, false);
  documents::walkInvoiceSources(paths,
                                documents::SourceWalk{
                                    [](std::string_view name) { return isSignedName(name) || isXmlName(name); },
                                    [&](const documents::InvoiceSource& src) {
                                      const bool plain = !isSignedName(src.name);
                                      if (plain && !src.named && src.bytes == nullptr &&
                                          takenOutOfSignedFile(src.folder, src.name)) {
                                        log->debug().msgf("{}: XML di una fattura firmata accanto, stampata da quella",
                                                          src.label);
                                        return;
                                      }
                                      run.add(Job{src.label, src.path, src.bytes ? *src.bytes : std::string(),
                                                  src.folder, src.name, src.named, plain && !src.named, false});
                                    },
                                    [&](const Error& e) { run.failed(e); }, nullptr});
  run.finish();
  printer.close();
  if (run.failures() > 0) return failf("stampa non riuscita per {} file", run.failures());
  return {};
}

int addInvoicePdfs(const std::string& folder, Printer& printer, const logger::LoggerPtr& log) {
  auto list = listSorted(folder);
  if (!list) {
    log->warn().err(list.error()).msg("impossibile creare il PDF delle fatture");
    return 0;
  }
  PrintRun run(printer, defaultTabs(), nullptr, log, true);
  for (const auto& e : *list) {
    if (e.isDir) continue;
    const bool plain = isXmlName(e.name);
    if (!plain && !isSignedName(e.name)) continue;
    if (plain && takenOutOfSignedFile(folder, e.name)) continue;
    const std::string source = path::join({folder, e.name});
    run.add(Job{e.name, source, "", folder, e.name, false, plain, true});
  }
  run.finish();
  if (run.written() > 0) log->info().msgf("creato il PDF di {} fatture", run.written());
  return run.written();
}

}  // namespace vesmo::print
