#include "browser/actions.h"

#include <atomic>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/json.h"
#include "base/utf8.h"

namespace vesmo::browser {

namespace {

// --- in-page scripts -----------------------------------------------------

// Defines find(), elementOf(), visible() for the selector `sel` of kind
// `kind` ("search", "query", "id"). A selector of kind search is tried as a
// CSS selector and as an XPath expression; the first match in document
// order wins, and a text that is neither is an error.
constexpr const char* kFinder = R"JS(
  const find = () => {
    if (kind === 'id') return document.getElementById(sel.startsWith('#') ? sel.slice(1) : sel);
    if (kind === 'query') return document.querySelector(sel);
    let css = null, xp = null, valid = false;
    try { css = document.querySelector(sel); valid = true; } catch (e) {}
    try {
      xp = document.evaluate(sel, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      valid = true;
    } catch (e) {}
    if (!valid) throw new SyntaxError('not a CSS selector nor an XPath expression: ' + sel);
    if (css && xp && css !== xp) {
      return (css.compareDocumentPosition(xp) & Node.DOCUMENT_POSITION_PRECEDING) ? xp : css;
    }
    return css || xp;
  };
  const elementOf = (n) => !n ? null : n.nodeType === 1 ? n : n.nodeType === 2 ? n.ownerElement : n.parentElement;
  const visible = (n) => {
    const el = elementOf(n);
    if (!el || !el.isConnected) return false;
    if (!(el.offsetWidth || el.offsetHeight || el.getClientRects().length)) return false;
    return getComputedStyle(el).visibility !== 'hidden';
  };
)JS";

// Runs check() at once, after every DOM change and on every animation frame
// (every 50 ms while the page is hidden and frames stop) until it settles
// the promise. The stop function is kept under `token` so that a wait the
// caller gave up on can be ended from outside.
constexpr const char* kLoop = R"JS(
  const reg = window[Symbol.for('vesmo.waits')] || (window[Symbol.for('vesmo.waits')] = new Map());
  return new Promise((resolve, reject) => {
    let done = false, obs = null, raf = 0, timer = 0;
    const stop = () => {
      done = true;
      if (obs) obs.disconnect();
      if (raf) cancelAnimationFrame(raf);
      if (timer) clearTimeout(timer);
      reg.delete(token);
    };
    const check = () => {
      if (done) return;
      let r;
      try { r = test(); } catch (e) { stop(); reject(e); return; }
      if (r.ok) { stop(); resolve(r.value); }
    };
    const schedule = () => {
      if (interval > 0) timer = setTimeout(tick, interval);
      else if (document.visibilityState === 'hidden') timer = setTimeout(tick, 50);
      else raf = requestAnimationFrame(tick);
    };
    const tick = () => { raf = 0; timer = 0; check(); if (!done) schedule(); };
    reg.set(token, () => { stop(); resolve(null); });
    check();
    if (done) return;
    if (observe) {
      obs = new MutationObserver(check);
      obs.observe(document, {subtree: true, childList: true, attributes: true, characterData: true});
    }
    schedule();
  });
)JS";

const char* kindName(By by) {
  switch (by) {
    case By::Query: return "query";
    case By::ID: return "id";
    case By::Search: break;
  }
  return "search";
}

std::string nextToken() {
  static std::atomic<uint64_t> n{1};
  return "w" + std::to_string(n++);
}

std::string waitScript(const std::string& sel, By by, const char* cond, const std::string& token) {
  return fmt::format(R"JS((function (sel, kind, cond, token) {{
  const interval = 0, observe = true;
  {}
  const test = () => {{
    const n = find();
    if (!n) return {{ok: false}};
    switch (cond) {{
      case 'ready': return {{ok: true, value: true}};
      case 'visible': return {{ok: visible(n), value: true}};
      case 'notVisible': return {{ok: !visible(n), value: true}};
      case 'enabled': {{
        const el = elementOf(n);
        return {{ok: !!el && !el.disabled && !el.hasAttribute('disabled'), value: true}};
      }}
    }}
    throw new Error('unknown condition ' + cond);
  }};
  {}
}})({}, {}, {}, {}))JS",
                     kFinder, kLoop, json::quoteString(sel), json::quoteString(kindName(by)),
                     json::quoteString(cond), json::quoteString(token));
}

std::string findScript(const std::string& sel, By by, const char* body) {
  return fmt::format("(function (sel, kind) {{\n{}\n{}\n}})({}, {})", kFinder, body, json::quoteString(sel),
                     json::quoteString(kindName(by)));
}

std::string stripExpression(std::string s) {
  while (!s.empty() && (s.back() == ';' || std::isspace(static_cast<unsigned char>(s.back())))) s.pop_back();
  return s;
}

// The wait of waitScript for "visible", then fn(element) once; a throw from
// fn rejects the evaluation.
std::string whenVisibleScript(const std::string& sel, By by, const std::string& fn, const std::string& token) {
  return fmt::format(R"JS((function (sel, kind, fn, token) {{
  const interval = 0, observe = true;
  {}
  const test = () => {{
    const n = find();
    if (!n || !visible(n)) return {{ok: false}};
    return {{ok: true, value: fn(elementOf(n))}};
  }};
  {}
}})({}, {}, {}, {}))JS",
                     kFinder, kLoop, json::quoteString(sel), json::quoteString(kindName(by)), stripExpression(fn),
                     json::quoteString(token));
}

std::string pollScript(const std::string& script, Duration interval, const std::string& token) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(interval).count();
  return fmt::format(R"JS((function (interval, token) {{
  const observe = false;
  const f = () => (
{}
  );
  const test = () => {{
    let v;
    try {{ v = f(); }} catch (e) {{ v = undefined; }}
    return {{ok: !!v, value: v}};
  }};
  {}
}})({}, {}))JS",
                     stripExpression(script), kLoop, ms, json::quoteString(token));
}

// --- talking to the page -------------------------------------------------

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

Result<std::unique_ptr<Bound>> bindTab(const ContextPtr& ctx, Tab& tab) {
  auto page = tab.page(ctx);
  if (!page) return std::unexpected(page.error());
  auto b = std::make_unique<Bound>();
  b->page = *page;
  auto [c, cancel] = (*page)->bind(ctx);
  b->ctx = c;
  b->cancel = cancel;
  if (auto e = c->err()) return fail(*e);
  return b;
}

// The document the script ran in went away (navigation) or is not there yet.
bool documentGone(const Error& e) {
  const std::string& m = e.message();
  return m.find("Execution context was destroyed") != std::string::npos ||
         m.find("Cannot find default execution context") != std::string::npos ||
         m.find("Cannot find context with specified id") != std::string::npos ||
         m.find("Inspected target navigated or closed") != std::string::npos ||
         m.find("Promise was collected") != std::string::npos;
}

bool notRunYet(const Error& e) {
  const std::string& m = e.message();
  return m.find("Cannot find default execution context") != std::string::npos ||
         m.find("Cannot find context with specified id") != std::string::npos;
}

std::string exceptionText(const Json& details) {
  const Json& ex = field::object(details, "exception");
  const Json& value = field::member(ex, "value");
  std::string text;
  if (field::member(ex, "description").is_string()) {
    text = field::str(ex, "description");
  } else if (!value.is_null()) {
    text = value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } else {
    text = field::str(details, "text", "unknown exception");
  }
  // The first line says what went wrong; the stack after it is page detail.
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return text;
}

// Evaluates `expr` in the page's current document. With `resume`, a script
// whose document went away is run again in the next one (waits are safe to
// repeat); otherwise only a script that never started is retried.
Result<Json> evalIn(Bound& b, const std::string& expr, bool await, bool byValue, bool resume,
                    const std::string& token = "") {
  for (;;) {
    uint64_t epoch = b.page->documentEpoch();
    auto r = b.page->call(b.ctx, "Runtime.evaluate",
                          {{"expression", expr}, {"awaitPromise", await}, {"returnByValue", byValue}});
    if (!r) {
      if (b.ctx->done()) {
        // Ends the in-page loop we leave behind, if the page is still there.
        if (!token.empty() && !b.page->lifetime()->done()) {
          (void)b.page->post("Runtime.evaluate",
                             {{"expression", fmt::format("window[Symbol.for('vesmo.waits')]?.get({})?.()",
                                                         json::quoteString(token))}});
        }
        return fail(*b.ctx->err());
      }
      if (resume ? documentGone(r.error()) : notRunYet(r.error())) {
        if (auto s = b.page->waitDocumentChange(b.ctx, epoch); !s) return fail(s.error());
        continue;
      }
      return r;
    }
    if (const Json& d = field::member(*r, "exceptionDetails"); !d.is_null()) {
      return failf("exception in page script: {}", exceptionText(d));
    }
    // Moved, not copied: a result may carry megabytes (a file as base64).
    if (auto it = r->find("result"); it != r->end() && it->is_object()) return std::move(*it);
    return Json::object();
  }
}

Result<Json> valueOf(const Json& remote) { return field::member(remote, "value"); }

Status waitFor(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by, const char* cond) {
  auto b = bindTab(ctx, tab);
  if (!b) return std::unexpected(b.error());
  std::string token = nextToken();
  auto r = evalIn(**b, waitScript(sel, by, cond, token), true, true, true, token);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The element of the selector as a remote object id, or "" when none.
Result<std::string> elementObject(Bound& b, const std::string& sel, By by) {
  auto r = evalIn(b, findScript(sel, by, "return elementOf(find());"), false, false, false);
  if (!r) return std::unexpected(r.error());
  return field::str(*r, "objectId");
}

Error noNodes(const std::string& sel) {
  return Error(fmt::format("selector {} did not return any nodes", quote(sel)));
}

void release(Bound& b, const std::string& objectId) {
  if (!objectId.empty()) (void)b.page->post("Runtime.releaseObject", {{"objectId", objectId}});
}

Result<Json> callOn(Bound& b, const std::string& objectId, const char* fn, Json args = Json::array()) {
  Json params = {{"objectId", objectId}, {"functionDeclaration", fn}, {"returnByValue", true}};
  if (!args.empty()) params["arguments"] = std::move(args);
  auto r = b.page->call(b.ctx, "Runtime.callFunctionOn", params);
  if (!r) return r;
  if (const Json& d = field::member(*r, "exceptionDetails"); !d.is_null()) {
    return failf("exception in page script: {}", exceptionText(d));
  }
  return valueOf(field::object(*r, "result"));
}

// One key press for each character of `text`, sent back to back; the reply
// to the last one means the browser has handled them all.
Status typeText(Bound& b, const std::string& text) {
  std::vector<Json> events;
  size_t i = 0;
  while (i < text.size()) {
    auto [cp, len] = utf8::decode(std::string_view(text).substr(i));
    std::string ch = text.substr(i, len == 0 ? 1 : len);
    i += len == 0 ? 1 : len;
    if (ch == "\n" || ch == "\r") {
      events.push_back({{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"}, {"text", "\r"},
                        {"windowsVirtualKeyCode", 13}});
      events.push_back({{"type", "keyUp"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}});
      continue;
    }
    events.push_back({{"type", "keyDown"}, {"key", ch}, {"text", ch}, {"unmodifiedText", ch}});
    events.push_back({{"type", "keyUp"}, {"key", ch}});
  }
  for (size_t k = 0; k + 1 < events.size(); ++k) {
    if (auto s = b.page->post("Input.dispatchKeyEvent", events[k]); !s) return s;
  }
  if (!events.empty()) {
    auto r = b.page->call(b.ctx, "Input.dispatchKeyEvent", events.back());
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace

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

Status click(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by, ClickWait wait) {
  if (wait == ClickWait::Visible) {
    if (auto s = waitVisible(ctx, tab, sel, by); !s) return s;
  }
  auto bb = bindTab(ctx, tab);
  if (!bb) return std::unexpected(bb.error());
  Bound& b = **bb;
  auto r = evalIn(b, findScript(sel, by, R"JS(
  const el = elementOf(find());
  if (!el) return null;
  el.scrollIntoView({block: 'center', inline: 'center', behavior: 'instant'});
  const r = el.getBoundingClientRect();
  return {x: r.left + r.width / 2, y: r.top + r.height / 2};)JS"),
                  false, true, false);
  if (!r) return std::unexpected(r.error());
  auto v = valueOf(*r);
  if (!v || !v->is_object()) return fail(noNodes(sel));
  double x = field::number(*v, "x").value_or(0.0), y = field::number(*v, "y").value_or(0.0);
  for (Json ev : {Json{{"type", "mouseMoved"}, {"x", x}, {"y", y}},
                  Json{{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1},
                       {"clickCount", 1}},
                  Json{{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0},
                       {"clickCount", 1}}}) {
    if (auto e = b.page->call(b.ctx, "Input.dispatchMouseEvent", ev); !e) return std::unexpected(e.error());
  }
  return {};
}

Status setTextInput(const ContextPtr& ctx, Tab& tab, const std::string& sel, const std::string& text) {
  if (auto s = waitVisible(ctx, tab, sel, By::ID); !s) return s;
  auto bb = bindTab(ctx, tab);
  if (!bb) return std::unexpected(bb.error());
  Bound& b = **bb;
  auto obj = elementObject(b, sel, By::ID);
  if (!obj) return std::unexpected(obj.error());
  if (obj->empty()) return fail(noNodes(sel));
  auto focused = callOn(b, *obj, R"JS(function () {
  if ('value' in this) {
    this.value = '';
    this.dispatchEvent(new Event('input', {bubbles: true}));
  }
  this.focus();
  return document.activeElement === this;
})JS");
  release(b, *obj);
  if (!focused) return std::unexpected(focused.error());
  if (*focused != true) return failf("selector {}: the element does not take the keyboard focus", quote(sel));
  return typeText(b, text);
}

Status setValue(const ContextPtr& ctx, Tab& tab, const std::string& sel, const std::string& value, By by) {
  if (auto s = waitReady(ctx, tab, sel, by); !s) return s;
  auto bb = bindTab(ctx, tab);
  if (!bb) return std::unexpected(bb.error());
  Bound& b = **bb;
  auto obj = elementObject(b, sel, by);
  if (!obj) return std::unexpected(obj.error());
  if (obj->empty()) return fail(noNodes(sel));
  auto same = callOn(b, *obj, R"JS(function (v) {
  this.value = v;
  this.dispatchEvent(new Event('input', {bubbles: true}));
  this.dispatchEvent(new Event('change', {bubbles: true}));
  return this.value === v;
})JS",
                     Json::array({Json{{"value", value}}}));
  if (!same) {
    release(b, *obj);
    return std::unexpected(same.error());
  }
  if (*same != true) {
    auto node = b.page->call(b.ctx, "DOM.describeNode", {{"objectId", *obj}});
    release(b, *obj);
    int64_t id = node ? field::integer(field::object(*node, "node"), "backendNodeId").value_or(0) : 0;
    return failf("could not set value on node {}", id);
  }
  release(b, *obj);
  return {};
}

Result<Json> evaluate(const ContextPtr& ctx, Tab& tab, const std::string& script) {
  auto bb = bindTab(ctx, tab);
  if (!bb) return std::unexpected(bb.error());
  auto r = evalIn(**bb, script, true, true, false);
  if (!r) return r;
  if (auto it = r->find("value"); it != r->end()) return std::move(*it);
  return Json(nullptr);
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

Result<std::string> location(const ContextPtr& ctx, Tab& tab) {
  return evaluateAs<std::string>(ctx, tab, "document.location.toString()");
}

Status sleep(const ContextPtr& ctx, Duration d) { return sleepFor(ctx, d); }

Status run(const ContextPtr& ctx, Tab& tab, std::initializer_list<Action> actions) {
  for (const auto& a : actions) {
    if (auto s = a(ctx, tab); !s) return s;
  }
  return {};
}

Status step(Tab& tab, const std::string& label, Status s) {
  if (!s) tab.noteFailedStep(label);
  return s;
}

namespace act {
Action Step(std::string label, std::initializer_list<Action> actions) {
  return [label = std::move(label), list = std::vector<Action>(actions)](const ContextPtr& c, Tab& t) -> Status {
    for (const auto& a : list) {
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
Action Evaluate(std::string script, Json* out) {
  return [script = std::move(script), out](const ContextPtr& c, Tab& t) -> Status {
    auto v = evaluate(c, t, script);
    if (!v) return std::unexpected(v.error());
    if (out != nullptr) *out = std::move(*v);
    return {};
  };
}
Action Poll(std::string script, Json* out, Duration limit, Duration interval) {
  return [script = std::move(script), out, limit, interval](const ContextPtr& c, Tab& t) -> Status {
    auto v = poll(c, t, script, limit, interval);
    if (!v) return std::unexpected(v.error());
    if (out != nullptr) *out = std::move(*v);
    return {};
  };
}
Action Location(std::string* out) {
  return [out](const ContextPtr& c, Tab& t) -> Status {
    auto v = location(c, t);
    if (!v) return std::unexpected(v.error());
    *out = std::move(*v);
    return {};
  };
}
Action Sleep(Duration d) {
  return [d](const ContextPtr& c, Tab&) { return sleep(c, d); };
}
}  // namespace act

}  // namespace vesmo::browser
