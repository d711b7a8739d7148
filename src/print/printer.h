// HTML pages to PDF in one headless browser: several tabs print at once,
// each with scripts off and no network (every request the page would make
// is refused before it leaves the tab), the content set with no address.
//
//   print::Printer p(print::PrinterOptions{});
//   auto pdf = p.print(ctx, html);   // the first call starts the browser
//   p.close();                       // ends it (the destructor does too)
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/browser.h"

namespace vesmo::print {

// How long one page may take from its content to its PDF.
inline constexpr std::chrono::seconds kPrintTimeout{120};

// Tabs printing at once by default: one per processor, at least two (a tab
// lays out while another's PDF travels), at most four.
int defaultTabs();

// The parameters of Page.printToPDF for every page: A4 (or the page's own
// @page size), backgrounds, our footer with the page number.
browser::Json pdfParams();

// The switches of the printing browser: always headless.
browser::Flags printFlags();

struct PrinterOptions {
  browser::LaunchOptions launch = defaultLaunch();
  int tabs = defaultTabs();
  std::chrono::milliseconds timeout = kPrintTimeout;

  static browser::LaunchOptions defaultLaunch() {
    browser::LaunchOptions o;
    o.flags = printFlags();
    return o;
  }
};

class Printer {
 public:
  explicit Printer(PrinterOptions options = {});
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // The PDF of `html` (A4, backgrounds, the page number in the footer).
  // Thread-safe: up to `tabs` calls print at once, each in a tab of its
  // own. The first call starts the browser; a browser that does not start
  // fails that call and every later one with the same error; one that went
  // away is started again. A tab whose page failed is closed and replaced
  // by a new one on the next call.
  Result<std::string> print(const ContextPtr& ctx, const std::string& html);

  // Requests of the pages that the tabs refused.
  int refusedRequests() const;
  // Whether the browser was started.
  bool started() const;
  // The running browser, or null.
  std::shared_ptr<browser::Browser> browser() const;
  // Ends the browser. Idempotent.
  void close();

  struct Tab;

 private:
  Result<std::shared_ptr<Tab>> acquire(const ContextPtr& ctx);
  void release(const std::shared_ptr<Tab>& tab, bool healthy);
  Result<std::shared_ptr<Tab>> openTab(const ContextPtr& ctx);
  Result<std::string> printIn(const ContextPtr& ctx, Tab& tab, const std::string& html);

  PrinterOptions options_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::vector<std::shared_ptr<Tab>> idle_;
  int live_ = 0;  // tabs open or being opened
  std::mutex startMu_;
  std::shared_ptr<browser::Browser> browser_;
  std::optional<Error> startError_;
  std::shared_ptr<std::atomic<int>> refused_;
  bool closed_ = false;
};

}  // namespace vesmo::print
