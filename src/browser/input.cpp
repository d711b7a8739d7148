// Page actions that act on elements as a person would: click, type, set a
// value.
#include <vector>

#include "base/utf8.h"
#include "browser/actions.h"
#include "browser/page_eval.h"
#include "browser/page_scripts.h"

namespace vesmo::browser {

using namespace detail;

namespace {

// One key press for each character of `text`, sent back to back; the reply
// to the last one means the browser has handled them all.
Status typeText(Bound& b, const std::string& text) {
  // The list is built first because its last event is sent differently. "a\n" gives four events,
  // down and up for "a" and for Enter: three are posted and the fourth is called.
  std::vector<Json> events;
  size_t i = 0;
  while (i < text.size()) {
    auto [cp, len] = utf8::decode(std::string_view(text).substr(i));
    // A len of 0 counts as one byte, so that the loop moves on past it.
    std::string ch = text.substr(i, len == 0 ? 1 : len);
    i += len == 0 ? 1 : len;
    if (ch == "\n" || ch == "\r") {
      events.push_back(
          {{"type", "keyDown"}, {"key", "Enter"}, {"code", "Enter"}, {"text", "\r"}, {"windowsVirtualKeyCode", 13}});
      events.push_back({{"type", "keyUp"}, {"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}});
      continue;
    }
    events.push_back({{"type", "keyDown"}, {"key", ch}, {"text", ch}, {"unmodifiedText", ch}});
    events.push_back({{"type", "keyUp"}, {"key", ch}});
  }
  // Written as k + 1 because size() - 1 would wrap round on an empty list.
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

// Takes the middle of the element's box and sends a move, a press and a release there. The click
// lands on whatever lies at that point, not on the element as such.
Status click(const ContextPtr& ctx, Tab& tab, const std::string& sel, By by, ClickWait wait) {
  if (wait == ClickWait::Visible) {
    if (auto s = waitVisible(ctx, tab, sel, by); !s) return s;
  }
  auto bb = bindTab(ctx, tab);
  if (!bb) return std::unexpected(bb.error());
  Bound& b = **bb;
  // The scroll is instant so that the box is measured at its final place. A left of 100 and a
  // width of 40 give x = 120.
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
  // Each event waits for its reply before the next one goes out. buttons tells which are held: 1
  // (left) during the press, 0 after the release.
  for (Json ev :
       {Json{{"type", "mouseMoved"}, {"x", x}, {"y", y}},
        Json{{"type", "mousePressed"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}},
        Json{{"type", "mouseReleased"}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}}}) {
    if (auto e = b.page->call(b.ctx, "Input.dispatchMouseEvent", ev); !e) return std::unexpected(e.error());
  }
  return {};
}

// Empties the field by script, then types with key events. These reach whatever has the focus, so
// typing starts only if the script reports that the element took it. An empty text just clears the
// field.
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
  // Comes before the checks so that the object is released on failure too.
  release(b, *obj);
  if (!focused) return std::unexpected(focused.error());
  if (*focused != true) return failf("selector {}: the element does not take the keyboard focus", quote(sel));
  return typeText(b, text);
}

// Writes the value by script, without focus or keys, so the element has to be ready but not
// visible. The script fires input and change itself, because assigning value fires neither.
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
  // The element may not keep what it was given: a select without a matching option reads back "".
  if (*same != true) {
    // Needs the object, so the release comes after it. The id in the message is 0 when this fails.
    auto node = b.page->call(b.ctx, "DOM.describeNode", {{"objectId", *obj}});
    release(b, *obj);
    int64_t id = node ? field::integer(field::object(*node, "node"), "backendNodeId").value_or(0) : 0;
    return failf("could not set value on node {}", id);
  }
  release(b, *obj);
  return {};
}

}  // namespace vesmo::browser
