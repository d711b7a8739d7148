// Page actions that wait: for an element's state, for a script's value, for
// time to pass. Every wait runs in the page and ends with its context.
#include <tuple>

#include "base/duration.h"
#include "browser/actions.h"
#include "browser/page_eval.h"
#include "browser/page_scripts.h"

namespace vesmo::browser {

using namespace detail;

Status waitVisible(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by) {
  return waitFor(ctx, tab, sel, by, "visible");
}
Result<Json> whenVisible(const ContextPtr& ctx, Tab& tab, const std::string& sel, const std::string& fn, By by) {
  auto b = bindTab(ctx, tab);
  if (!b) return std::unexpected(b.error());
  std::string token = nextToken();
  // Run again in a document that replaced this one during the wait: fn runs
  // in the same task that found the element, and its result is on its way
  // before anything it starts can replace the document.
  auto r = evalIn(**b, whenVisibleScript(sel, by, fn, token), true, true, true, token);
  if (!r) return std::unexpected(r.error());
  return valueOf(*r);
}

Status waitNotVisible(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by) {
  return waitFor(ctx, tab, sel, by, "notVisible");
}
Status waitEnabled(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by) {
  return waitFor(ctx, tab, sel, by, "enabled");
}
Status waitReady(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by) {
  return waitFor(ctx, tab, sel, by, "ready");
}

Result<Json> poll(const ContextPtr& ctx, Tab& tab, const std::string& script, Duration limit, Duration interval) {
  ContextPtr pctx = ctx;
  CancelFunc cancel = [] {};
  if (limit > Duration::zero()) std::tie(pctx, cancel) = withTimeout(ctx, limit);
  CancelOnExit guard(cancel);
  auto bb = bindTab(pctx, tab);
  if (!bb) {
    if (!ctx->done() && pctx->done()) return failf("poll: no result within {}", formatDuration(limit));
    return std::unexpected(bb.error());
  }
  std::string token = nextToken();
  auto r = evalIn(**bb, pollScript(script, interval, token), true, true, true, token);
  if (!r) {
    if (!ctx->done() && pctx->done() && isDeadlineExceeded(r.error()) && !(*bb)->page->lifetime()->done()) {
      return failf("poll: no result within {}", formatDuration(limit));
    }
    return r;
  }
  return valueOf(*r);
}

Status sleep(const ContextPtr& ctx, Duration d) { return sleepFor(ctx, d); }

}  // namespace vesmo::browser
