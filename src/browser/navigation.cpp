// Page actions that load documents: navigate and reload.
#include <algorithm>
#include <set>
#include <vector>

#include "browser/actions.h"
#include "browser/page_eval.h"

namespace vesmo::browser {

using namespace detail;

namespace {

// Lifecycle of the main frame's documents, collected from before a command
// is sent so that a fast load is not missed.
struct Lifecycle {
  struct State {
    std::vector<std::string> inits;
    std::set<std::string> loaded;
  };
  std::shared_ptr<State> st = std::make_shared<State>();
  Condition cond;

  explicit Lifecycle(Bound& b) {
    std::string frame = b.page->mainFrameId();
    b.page->listen(b.ctx, [st = st, cond = cond, frame](const std::string& method, const Json& p) mutable {
      if (method != "Page.lifecycleEvent" || field::str(p, "frameId") != frame) return;
      std::string name = field::str(p, "name");
      std::string loader = field::str(p, "loaderId");
      if (name == "init") cond.update([&] { st->inits.push_back(loader); });
      if (name == "load") cond.update([&] { st->loaded.insert(loader); });
    });
  }
};

}  // namespace

Status navigate(const ContextPtr& ctx, Tab& tab, const std::string& url) {
  auto bb = bindTab(ctx, tab);
  if (!bb) return std::unexpected(bb.error());
  Bound& b = **bb;
  Lifecycle lc(b);
  auto& st = lc.st;

  auto r = b.page->call(b.ctx, "Page.navigate", {{"url", url}});
  if (!r) return std::unexpected(r.error());
  if (auto e = field::str(*r, "errorText"); !e.empty()) return failf("page load error {}", e);
  std::string loader = field::str(*r, "loaderId");
  // A same-document navigation has no loader and no load event: the browser
  // has already made it when it answers.
  if (loader.empty()) return {};
  return lc.cond.wait(b.ctx, [&] {
    // The document to wait for is ours, or one that replaced it later (a
    // redirect made by the page itself).
    auto it = std::find(st->inits.begin(), st->inits.end(), loader);
    if (it == st->inits.end()) return st->loaded.count(loader) > 0;
    return st->loaded.count(st->inits.back()) > 0;
  });
}

Status reload(const ContextPtr& ctx, Tab& tab) {
  auto bb = bindTab(ctx, tab);
  if (!bb) return std::unexpected(bb.error());
  Bound& b = **bb;
  Lifecycle lc(b);
  auto& st = lc.st;
  if (auto r = b.page->call(b.ctx, "Page.reload", {{"ignoreCache", true}}); !r) return std::unexpected(r.error());
  // A reload always makes a new document: wait for the load of the newest.
  return lc.cond.wait(b.ctx, [&] { return !st->inits.empty() && st->loaded.count(st->inits.back()) > 0; });
}

}  // namespace vesmo::browser
