/*
 * Evaluates scripts in a tab and wraps page operations as closures that can be listed first and
 * run later. The builders in act only capture their arguments; the page is touched when run() or a
 * Step calls the closure with a context and a tab. Both stop at the first failure. Closures own
 * their strings but only borrow the out pointers, so those targets must outlive the run.
 */
#include "browser/actions.h"

#include "browser/page_eval.h"

namespace vesmo::browser {

using namespace detail;

Result<Json> evaluate(const ContextPtr& ctx, Tab& tab, const std::string& script) {
  auto bb = bindTab(ctx, tab);
  if (!bb) return std::unexpected(bb.error());
  auto r = evalIn(**bb, script, true, true, false);
  if (!r) return r;
  // A reply without "value" is a success and becomes null, not an error.
  if (auto it = r->find("value"); it != r->end()) return std::move(*it);
  return Json(nullptr);
}

Result<std::string> location(const ContextPtr& ctx, Tab& tab) {
  return evaluateAs<std::string>(ctx, tab, "document.location.toString()");
}

Status run(const ContextPtr& ctx, Tab& tab, std::initializer_list<Action> actions) {
  for (const auto& a : actions) {
    if (auto s = a(ctx, tab); !s) return s;
  }
  return {};
}

// Success leaves the tab's note alone, so this can wrap any status on its way out.
Status step(Tab& tab, const std::string& label, Status s) {
  if (!s) tab.noteFailedStep(label);
  return s;
}

namespace act {
Action Step(std::string label, std::initializer_list<Action> actions) {
  // The actions are copied into a vector because an initializer_list does not own its elements:
  // its array is gone by the time the closure runs.
  return [label = std::move(label), list = std::vector<Action>(actions)](const ContextPtr& c, Tab& t) -> Status {
    for (const auto& a : list) {
      // With nested Steps the inner label is noted first, then the outer one as the error passes
      // up.
      if (auto s = a(c, t); !s) return step(t, label, std::move(s));
    }
    return {};
  };
}
Action Navigate(std::string url) {
  return [url = std::move(url)](const ContextPtr& c, Tab& t) { return navigate(c, t, url); };
}
Action WaitVisible(std::string sel, By by) {
  return [sel = std::move(sel), by](const ContextPtr& c, Tab& t) { return waitVisible(c, t, sel, by); };
}
Action WaitNotVisible(std::string sel, By by) {
  return [sel = std::move(sel), by](const ContextPtr& c, Tab& t) { return waitNotVisible(c, t, sel, by); };
}
Action WaitEnabled(std::string sel, By by) {
  return [sel = std::move(sel), by](const ContextPtr& c, Tab& t) { return waitEnabled(c, t, sel, by); };
}
Action WaitReady(std::string sel, By by) {
  return [sel = std::move(sel), by](const ContextPtr& c, Tab& t) { return waitReady(c, t, sel, by); };
}
Action Click(std::string sel, By by) {
  return [sel = std::move(sel), by](const ContextPtr& c, Tab& t) { return click(c, t, sel, by); };
}
Action SetTextInput(std::string sel, std::string text) {
  return [sel = std::move(sel), text = std::move(text)](const ContextPtr& c, Tab& t) {
    return setTextInput(c, t, sel, text);
  };
}
Action SetValue(std::string sel, std::string value, By by) {
  return [sel = std::move(sel), value = std::move(value), by](const ContextPtr& c, Tab& t) {
    return setValue(c, t, sel, value, by);
  };
}
// A null out runs the script for its effect and drops the value. On failure *out keeps what it
// held.
Action Evaluate(std::string script, Json* out) {
  return [script = std::move(script), out](const ContextPtr& c, Tab& t) -> Status {
    auto v = evaluate(c, t, script);
    if (!v) return std::unexpected(v.error());
    if (out != nullptr) *out = std::move(*v);
    return {};
  };
}
// The limit is handed to poll() when the step runs, so time spent in earlier steps does not use it
// up.
Action Poll(std::string script, Json* out, Duration limit, Duration interval) {
  return [script = std::move(script), out, limit, interval](const ContextPtr& c, Tab& t) -> Status {
    auto v = poll(c, t, script, limit, interval);
    if (!v) return std::unexpected(v.error());
    if (out != nullptr) *out = std::move(*v);
    return {};
  };
}
// Unlike in Evaluate and Poll, out must not be null here.
Action Location(std::string* out) {
  return [out](const ContextPtr& c, Tab& t) -> Status {
    auto v = location(c, t);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
    return {};
  };
}
// Leaves the tab unused, so this step alone does not start a browser.
Action Sleep(Duration d) {
  return [d](const ContextPtr& c, Tab&) { return sleep(c, d); };
}
}  // namespace act

}  // namespace vesmo::browser
