/*
 * Starts one browser with one page on first use, hands that same page to later callers, and tears
 * both down. One mutex guards the shared state; page() holds it during the whole launch, so
 * concurrent callers wait for a single start. The closing methods move the pointers out under the
 * lock and close after releasing it.
 */
#include "browser/tab.h"

namespace vesmo::browser {

Result<std::shared_ptr<Page>> Tab::page(const ContextPtr& ctx) {
  std::lock_guard lock(mu_);
  if (page_) return page_;
  if (startError_) return fail(*startError_);
  // browser_ without page_ means that closeTab() has run; no second page is opened.
  if (closed_ || browser_) return fail(Error(kBrowserShutText, ErrorKind::BrowserClosed));
  if (auto e = ctx->err()) return fail(*e);
  auto b = Browser::launch(ctx, opts_);
  if (!b) {
    startError_ = b.error();
    return fail(b.error());
  }
  auto p = (*b)->newPage(ctx);
  if (!p) {
    startError_ = p.error();
    (*b)->close();
    return fail(p.error());
  }
  browser_ = *b;
  page_ = *p;
  return page_;
}

std::shared_ptr<Browser> Tab::browser() const {
  std::lock_guard lock(mu_);
  return browser_;
}

std::string Tab::failedStep() const {
  std::lock_guard lock(mu_);
  return failedStep_;
}

void Tab::noteFailedStep(std::string label) {
  std::lock_guard lock(mu_);
  failedStep_ = std::move(label);
}

void Tab::closeTab() {
  std::shared_ptr<Page> p;
  {
    std::lock_guard lock(mu_);
    p = std::move(page_);
  }
  if (!p || p->browser().lifetime()->done()) return;
  auto [ctx, cancel] = withTimeout(Context::background(), kCloseTabTimeout);
  CancelOnExit guard(cancel);
  (void)p->close(ctx);
}

void Tab::closeBrowser() {
  std::shared_ptr<Browser> b;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    page_.reset();
    b = std::move(browser_);
  }
  if (b) b->close();
}

}  // namespace vesmo::browser
