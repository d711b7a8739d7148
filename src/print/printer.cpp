#include "print/printer.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/base64.h"
#include "browser/signal.h"

namespace vesmo::print {

using browser::Json;

namespace {

// The footer Chrome draws in the bottom margin of each page: ours, not the
// page's, so it shows whatever the page holds.
constexpr const char* kFooter =
    "<div style=\"width:100%;font-size:7pt;color:#555;text-align:center;font-family:sans-serif\">"
    "Pagina <span class=\"pageNumber\"></span> di <span class=\"totalPages\"></span></div>";

}  // namespace

// One tab: its page and how far its documents got. A document set with
// Page.setDocumentContent is announced by Page.documentOpened and is ready
// with the load event after it.
struct Printer::Tab {
  std::shared_ptr<browser::Page> page;
  browser::Condition cond;
  uint64_t opened = 0;  // guarded by cond
  uint64_t loaded = 0;  // the last opened document whose load event came
  uint64_t listener = 0;

  ~Tab() {
    if (page && listener != 0) page->removeListener(listener);
  }
};

Json pdfParams() {
  return {{"printBackground", true},  {"preferCSSPageSize", true},   {"paperWidth", 8.27},
          {"paperHeight", 11.69},     {"displayHeaderFooter", true}, {"headerTemplate", "<span></span>"},
          {"footerTemplate", kFooter}};
}

int defaultTabs() {
  const int n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 2, 4);
}

browser::Flags printFlags() {
  browser::Flags f = browser::defaultFlags();
  f.merge(browser::Flags{
      {"headless", true},
      {"disable-gpu", true},
      {"no-sandbox", true},
      {"disable-dev-shm-usage", true},
      // No name, nor address, leads anywhere: a page cannot even open a
      // connection (as Chromium would for a frame, before its refused
      // request).
      {"host-resolver-rules", "MAP * ~NOTFOUND"},
  });
  return f;
}

Printer::Printer(PrinterOptions options)
    : options_(std::move(options)), refused_(std::make_shared<std::atomic<int>>(0)) {
  options_.launch.flags.set("headless", true);
  options_.tabs = std::max(1, options_.tabs);
}

Printer::~Printer() { close(); }

int Printer::refusedRequests() const { return refused_->load(); }

bool Printer::started() const {
  std::lock_guard lock(mu_);
  return browser_ != nullptr;
}

std::shared_ptr<browser::Browser> Printer::browser() const {
  std::lock_guard lock(mu_);
  return browser_;
}

void Printer::close() {
  std::shared_ptr<browser::Browser> b;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle_.clear();
    b = browser_;
  }
  freed_.notify_all();
  if (b) b->close();
}

Result<std::string> Printer::print(const ContextPtr& ctx, const std::string& html) {
  auto tab = acquire(ctx);
  if (!tab) return std::unexpected(tab.error());
  auto [tctx, cancel] = withTimeout(ctx, options_.timeout);
  CancelOnExit guard(cancel);
  auto pdf = printIn(tctx, **tab, html);
  if (!pdf && tctx->done() && !ctx->done()) {
    pdf = failf("stampa non conclusa entro {} s",
                std::chrono::duration_cast<std::chrono::seconds>(options_.timeout).count());
  }
  release(*tab, pdf.has_value());
  return pdf;
}

Result<std::shared_ptr<Printer::Tab>> Printer::acquire(const ContextPtr& ctx) {
  {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return closed_ || !idle_.empty() || live_ < options_.tabs; });
    if (closed_) return fail("stampa interrotta: browser chiuso");
    // A tab whose page ended while idle (its browser went away) is
    // dropped.
    while (!idle_.empty()) {
      auto t = idle_.back();
      idle_.pop_back();
      if (!t->page->lifetime()->done()) return t;
      --live_;
    }
    ++live_;
  }
  auto t = openTab(ctx);
  if (!t) {
    {
      std::lock_guard lock(mu_);
      --live_;
    }
    freed_.notify_one();
  }
  return t;
}

void Printer::release(const std::shared_ptr<Tab>& tab, bool healthy) {
  healthy = healthy && !tab->page->lifetime()->done();
  {
    std::lock_guard lock(mu_);
    if (healthy && !closed_) {
      idle_.push_back(tab);
    } else {
      --live_;
    }
  }
  freed_.notify_one();
  if (!healthy) {
    auto [cctx, cancel] = withTimeout(Context::background(), std::chrono::seconds(2));
    CancelOnExit guard(cancel);
    (void)tab->page->close(cctx);
  }
}

Result<std::shared_ptr<Printer::Tab>> Printer::openTab(const ContextPtr& ctx) {
  std::shared_ptr<browser::Browser> b;
  {
    // One start, and one tab opened at a time: Browser::newPage takes the
    // first tab nobody has attached to.
    std::lock_guard start(startMu_);
    {
      std::lock_guard lock(mu_);
      if (startError_) return fail(*startError_);
      // A browser that went away (it crashed, or was killed) is started
      // again for the pages still to print.
      if (browser_ && browser_->lifetime()->done() && !closed_) {
        browser_->close();
        browser_.reset();
      }
      b = browser_;
    }
    if (!b) {
      auto launched = browser::Browser::launch(ctx, options_.launch);
      std::lock_guard lock(mu_);
      if (!launched) {
        if (!ctx->done()) startError_ = launched.error();
        return std::unexpected(launched.error());
      }
      browser_ = *launched;
      b = browser_;
      if (closed_) b->close();
    }
    auto page = b->newPage(ctx);
    if (!page) return std::unexpected(page.error());
    auto tab = std::make_shared<Tab>();
    tab->page = *page;
    std::weak_ptr<browser::Page> weak = *page;
    auto refused = refused_;
    Tab* raw = tab.get();
    // The tab outlives its listener: ~Tab removes it, and removeListener
    // waits for a running handler.
    tab->listener = (*page)->listen((*page)->lifetime(), [raw, weak, refused](const std::string& method,
                                                                              const Json& params) {
      if (method == "Fetch.requestPaused") {
        ++*refused;
        if (auto p = weak.lock()) {
          (void)p->post("Fetch.failRequest",
                        {{"requestId", browser::field::str(params, "requestId")}, {"errorReason", "BlockedByClient"}});
        }
      } else if (method == "Page.documentOpened") {
        raw->cond.update([&] { ++raw->opened; });
      } else if (method == "Page.loadEventFired") {
        raw->cond.update([&] { raw->loaded = raw->opened; });
      }
    });
    // Scripts off, and every request of the page paused to be refused.
    if (auto r = tab->page->call(ctx, "Emulation.setScriptExecutionDisabled", {{"value", true}}); !r) {
      return std::unexpected(r.error());
    }
    Json patterns = Json::array();
    patterns.push_back({{"urlPattern", "*"}});
    if (auto r = tab->page->call(ctx, "Fetch.enable", {{"patterns", patterns}}); !r) return std::unexpected(r.error());
    return tab;
  }
}

Result<std::string> Printer::printIn(const ContextPtr& ctx, Tab& tab, const std::string& html) {
  auto& page = *tab.page;
  const uint64_t before = tab.cond.read([&] { return tab.opened; });
  auto set = page.call(ctx, "Page.setDocumentContent", {{"frameId", page.mainFrameId()}, {"html", html}});
  if (!set) return std::unexpected(set.error());
  auto [bound, unbind] = page.bind(ctx);
  CancelOnExit guard(unbind);
  if (auto s = tab.cond.wait(bound, [&] { return tab.loaded > before; }); !s) return std::unexpected(s.error());
  auto r = page.call(ctx, "Page.printToPDF", pdfParams());
  if (!r) return std::unexpected(r.error());
  auto pdf = decodeBase64(browser::field::str(*r, "data"));
  if (!pdf) return failf("Page.printToPDF: PDF illeggibile: {}", pdf.error().message());
  if (!pdf->starts_with("%PDF-")) return fail("Page.printToPDF: la risposta non è un PDF");
  return std::move(*pdf);
}

}  // namespace vesmo::print
