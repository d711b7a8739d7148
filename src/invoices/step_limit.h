// The bounds of one invoice download: each step of one invoice (and the list
// request, the result table) has a time limit of its own inside the run's, so
// that one invoice the portal never serves costs that step's limit and not
// the whole run; and the test of whether the run itself can still go on.
#pragma once

#include <chrono>
#include <string_view>
#include <type_traits>

#include "base/context.h"
#include "base/error.h"

namespace vesmo {

// How long one step of one invoice may take: its detail page until the
// invoice button shows, a press of a button, one file request, one reload of
// the portal's page; also the invoice list request and the result table of
// the search. Past it the step fails alone.
inline constexpr std::chrono::seconds kInvoiceStepTimeout{60};

// True when nothing more of the run can work after the step that failed with
// `e`: the run's context has ended (its time limit passed, or it was
// canceled), or the browser or its page is gone (every later page action
// fails the same way at once), or the portal has ended the signed-in
// session.
bool runEnded(const ContextPtr& run, const Error& e);

// "passo \"<label>\" non completato entro <limit>"
Error stepTimeoutError(std::string_view label, Duration limit);

// Runs step(ctx) with ctx a child of `run` that ends after `limit`. A step
// that its own limit ended fails with stepTimeoutError; any other outcome,
// the end of the run among them, is handed back as it is.
template <class F>
auto withinStepLimit(const ContextPtr& run, std::string_view label, Duration limit, F&& step)
    -> std::invoke_result_t<F&, const ContextPtr&> {
  auto [ctx, cancel] = withTimeout(run, limit);
  CancelOnExit end(cancel);
  auto r = step(ctx);
  if (!r && ctx->done() && !runEnded(run, r.error())) return std::unexpected(stepTimeoutError(label, limit));
  return r;
}

}  // namespace vesmo
