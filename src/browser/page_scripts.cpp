// The scripts that page actions run inside the page: the finder of
// selectors, the wait loop, and the waits and polls built on them.
#include "browser/page_scripts.h"

#include <atomic>
#include <cctype>

#include <fmt/format.h>

#include "base/json.h"

namespace vesmo::browser::detail {

namespace {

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

}  // namespace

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
                     kFinder, kLoop, json::quoteString(sel), json::quoteString(kindName(by)), json::quoteString(cond),
                     json::quoteString(token));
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

}  // namespace vesmo::browser::detail
