// Page actions: the vocabulary every portal operation drives the portal with.
//
// Each action takes the Context that bounds it and the Tab it works in; the
// first action of a Tab starts its browser. An action that waits for an
// element has no limit of its own: only the end of ctx ends the wait, with
// ctx's error. If the browser dies or its pipe closes, the running action
// and every later one fail at once with "browser chiuso inaspettatamente".
//
// Waits run inside the page (a small script awaited with awaitPromise that
// re-checks on every DOM mutation and animation frame); when the page
// navigates meanwhile, the wait resumes in the new document.
//
// Selectors come in three kinds:
//   By::Query  the first element a CSS selector matches;
//   By::ID     the element with the id ("#name" or "name");
//   By::Search the page's document search: CSS selector or XPath
//              expression, first match in document order (the default).
//
// Values of the user never become script text: they travel as call
// arguments (setValue, setTextInput) or, in scripts the caller writes, only
// as literals made with json::quoteString.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "browser/tab.h"

namespace vesmo::browser {

enum class By { Search, Query, ID };

// Opens url in the tab and waits until the document has loaded; a
// same-document navigation (only the #hash changes) is done when the browser
// has made it. A navigation the browser reports as failed gives "page load
// error %s" with the browser's error text (net::ERR_...).
Status navigate(const ContextPtr& ctx, Tab& tab, const std::string& url);

// Loads the tab's document again from the server (a navigation to the
// address the tab already shows would only be a same-document move when the
// address has a #hash) and waits until the new document has loaded.
Status reload(const ContextPtr& ctx, Tab& tab);

Status waitVisible(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by = By::Search);

// Waits like waitVisible, then runs `fn` once on the element in the same
// evaluation and returns its result by value: one round trip to the page
// instead of two. `fn` is the text of a JavaScript function of the element;
// a throw from it fails with "exception in page script: %s".
Result<Json> whenVisible(const ContextPtr& ctx, Tab& tab, const std::string& sel, const std::string& fn,
                         By by = By::Search);
Status waitNotVisible(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by = By::Search);
Status waitEnabled(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by = By::Search);
Status waitReady(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by = By::Search);

// Waits until the selector's element is visible (unless wait is
// ClickWait::No), scrolls it into view and clicks it with the mouse at its
// centre. No element gives "selector %q did not return any nodes".
enum class ClickWait { Visible, No };
Status click(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by = By::Search,
             ClickWait wait = ClickWait::Visible);

// By element id: waits until visible, clears the value, focuses the element
// and types `text` as key events. The text never appears in errors or traces.
Status setTextInput(const ContextPtr& ctx, Tab& tab, const std::string& sel, const std::string& text);

// Waits until the element is present, sets its value property, fires
// bubbling "input" then "change" events, and reads the value back: a
// different value gives "could not set value on node %d" (the browser's
// node number).
Status setValue(const ContextPtr& ctx, Tab& tab, const std::string& sel, const std::string& value, By by = By::Search);

// Runs the script (an expression; a promise is awaited) and gives its value
// as JSON (undefined → null). A script that throws fails with "exception in
// page script: <the exception>".
Result<Json> evaluate(const ContextPtr& ctx, Tab& tab, const std::string& script);

// The same, decoded into T; a value of another shape fails with "could not
// decode script result: ...".
template <class T>
Result<T> evaluateAs(const ContextPtr& ctx, Tab& tab, const std::string& script) {
  auto v = evaluate(ctx, tab, script);
  if (!v) return std::unexpected(v.error());
  try {
    return v->template get<T>();
  } catch (const std::exception& e) {
    return failf("could not decode script result: {}", e.what());
  }
}

// Evaluates the expression again and again until it yields a truthy value,
// which it returns. Without an interval (zero) it runs on every animation
// frame of the page, otherwise every `interval`. A throw counts as "not yet"
// (a page being replaced has no body for a moment). Fails with "poll: no
// result within %s" when `limit` ends first (a limit of zero: only ctx).
Result<Json> poll(const ContextPtr& ctx, Tab& tab, const std::string& script, Duration limit,
                  Duration interval = Duration::zero());

// document.location.toString().
Result<std::string> location(const ContextPtr& ctx, Tab& tab);

// Waits for d, or until ctx ends.
Status sleep(const ContextPtr& ctx, Duration d);

// --- sequences -----------------------------------------------------------

// A step of a sequence; run() stops at the first step that fails and
// returns its error.
using Action = std::function<Status(const ContextPtr&, Tab&)>;
Status run(const ContextPtr& ctx, Tab& tab, std::initializer_list<Action> actions);

// Names a step of an operation for whoever must find out why it failed: a
// failed `s` leaves `label` (Italian, as the user reads it) in the tab
// (Tab::failedStep); s is handed back as it is.
Status step(Tab& tab, const std::string& label, Status s);

namespace act {
Action Navigate(std::string url);
Action WaitVisible(std::string sel, By by = By::Search);
Action WaitNotVisible(std::string sel, By by = By::Search);
Action WaitEnabled(std::string sel, By by = By::Search);
Action WaitReady(std::string sel, By by = By::Search);
Action Click(std::string sel, By by = By::Search);
Action SetTextInput(std::string sel, std::string text);
Action SetValue(std::string sel, std::string value, By by = By::Search);
Action Evaluate(std::string script, Json* out);
template <class T>
Action EvaluateAs(std::string script, T* out) {
  return [script = std::move(script), out](const ContextPtr& ctx, Tab& tab) -> Status {
    auto v = evaluateAs<T>(ctx, tab, script);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
    return {};
  };
}
Action Poll(std::string script, Json* out, Duration limit, Duration interval = Duration::zero());
Action Location(std::string* out);
Action Sleep(Duration d);
// The actions in order, as one step named `label` (see step()).
Action Step(std::string label, std::initializer_list<Action> actions);
}  // namespace act

}  // namespace vesmo::browser
