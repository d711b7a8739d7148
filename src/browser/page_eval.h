// Page actions talk to the page through these: a tab's page bound to the
// action's context, scripts evaluated in its current document, calls on one
// element. (page_eval.cpp)
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "browser/actions.h"
#include "browser/tab.h"

namespace vesmo::browser::detail {

// The page of the tab and a context bound to its life: every wait of an
// action ends as soon as the page or its browser goes away.
struct Bound {
  std::shared_ptr<Page> page;
  ContextPtr ctx;
  CancelFunc cancel;
  ~Bound() {
    if (cancel) cancel();
  }
};

Result<std::unique_ptr<Bound>> bindTab(const ContextPtr& ctx, Tab& tab);

// Evaluates `expr` in the page's current document. With `resume`, a script
// whose document went away is run again in the next one (waits are safe to
// repeat); otherwise only a script that never started is retried. A wait
// that is given up ends its in-page loop kept under `token`.
Result<Json> evalIn(Bound& b, const std::string& expr, bool await, bool byValue, bool resume,
                    const std::string& token = "");
// The "value" of a remote object given by value.
Result<Json> valueOf(const Json& remote);
// Waits in the page until the element of `sel` meets `cond` (waitScript).
Status waitFor(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by, const char* cond);
// The element of the selector as a remote object id, or "" when none.
Result<std::string> elementObject(Bound& b, const std::string& sel, By by);
// "selector %q did not return any nodes"
Error noNodes(const std::string& sel);
// Lets the page forget a remote object.
void release(Bound& b, const std::string& objectId);
// Calls fn with `this` the object and the given arguments; its value.
Result<Json> callOn(Bound& b, const std::string& objectId, const char* fn, Json args = Json::array());

}  // namespace vesmo::browser::detail
