// Evaluation in the page's current document, bound to the page's life.
#include "browser/page_eval.h"

#include <fmt/format.h>

#include "base/json.h"
#include "browser/page_scripts.h"

namespace vesmo::browser::detail {

namespace {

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

}  // namespace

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

// Evaluates `expr` in the page's current document. With `resume`, a script
// whose document went away is run again in the next one (waits are safe to
// repeat); otherwise only a script that never started is retried.
Result<Json> evalIn(Bound& b, const std::string& expr, bool await, bool byValue, bool resume,
                    const std::string& token) {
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

Error noNodes(const std::string& sel) { return Error(fmt::format("selector {} did not return any nodes", quote(sel))); }

void release(Bound& b, const std::string& objectId) {
  if (!objectId.empty()) (void)b.page->post("Runtime.releaseObject", {{"objectId", objectId}});
}

Result<Json> callOn(Bound& b, const std::string& objectId, const char* fn, Json args) {
  Json params = {{"objectId", objectId}, {"functionDeclaration", fn}, {"returnByValue", true}};
  if (!args.empty()) params["arguments"] = std::move(args);
  auto r = b.page->call(b.ctx, "Runtime.callFunctionOn", params);
  if (!r) return r;
  if (const Json& d = field::member(*r, "exceptionDetails"); !d.is_null()) {
    return failf("exception in page script: {}", exceptionText(d));
  }
  return valueOf(field::object(*r, "result"));
}

}  // namespace vesmo::browser::detail
