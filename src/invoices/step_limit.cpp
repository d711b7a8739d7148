/*
 * Tells a failure that ends the whole run from one that ends a single step, and words the error
 * for a step's timeout.
 */
#include "invoices/step_limit.h"

#include <fmt/format.h>

#include "base/duration.h"

namespace vesmo {

bool runEnded(const ContextPtr& run, const Error& e) {
  return run->done() || e.is(ErrorKind::BrowserClosed) || e.is(ErrorKind::PageClosed) || e.is(ErrorKind::SessionLost);
}

Error stepTimeoutError(std::string_view label, Duration limit) {
  return Error(fmt::format("passo \"{}\" non completato entro {}", label, formatDuration(limit)));
}

}  // namespace vesmo
