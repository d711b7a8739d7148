// The portal answers a consultation search of at most three months: a longer
// range is searched as consecutive windows, in the same browser session, into
// one list. A window whose list is shorter than the total the portal says it
// found is searched again as two halves, down to a single day.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "logger/logger.h"

namespace vesmo {

// Months one consultation search may span at most.
inline constexpr int kSearchWindowMonths = 3;

// The day of a gg/mm/aaaa date, or nothing when it is not a real date in
// that form.
std::optional<std::chrono::sys_days> parseSearchDate(std::string_view ggmmaaaa);

// A range of days, both ends included, as gg/mm/aaaa.
struct DateWindow {
  std::string from;
  std::string to;
  bool operator==(const DateWindow&) const = default;
};

// The consecutive windows of at most kSearchWindowMonths that cover
// [from, to]: each starts the day after the one before ends, and ends the
// day before the same day kSearchWindowMonths months after its start (the
// last day of the month where that month is shorter: 30/11/2023 gives
// 28/02/2024, 30/11/2022 gives 27/02/2023). A range within that is one
// window. Errors: a date that is not a real gg/mm/aaaa date, a start after
// the end.
Result<std::vector<DateWindow>> searchWindows(const std::string& from, const std::string& to);

// The window as two halves, the first one the longer by a day when the
// days are odd; nothing for a single day.
std::optional<std::pair<DateWindow, DateWindow>> splitWindow(const DateWindow& w);

// What a search lists, for its messages: the noun and the participle that
// agrees with it.
struct Listed {
  std::string_view noun;        // "fatture"
  std::string_view participle;  // "elencate"
};
inline constexpr Listed kListedInvoices{"fatture", "elencate"};

// What the search of one window lists: its entries, and the number of
// invoices the portal says it found (none when it does not say).
template <class Entry>
struct WindowList {
  std::vector<Entry> entries;
  std::optional<int64_t> total;
};

// Searches [from, to] window by window through `search` and gives every
// entry once, in window order (an entry whose `key` is empty always counts,
// one whose key came already is left out). A window that lists fewer
// entries than its total is searched again as two halves; a single day that
// still does fails with "il portale ha trovato <total> fatture ma ne ha
// elencate solo <listed>" (`what` names what is listed). A window whose search fails ends it with that error,
// after a log line naming the windows done.
template <class Entry>
Result<std::vector<Entry>> searchAllWindows(const logger::LoggerPtr& log, const std::string& from,
                                            const std::string& to,
                                            const std::function<Result<WindowList<Entry>>(const DateWindow&)>& search,
                                            const std::function<std::string(const Entry&)>& key,
                                            const Listed& what = kListedInvoices);

// --- only the implementation below ---------------------------------------

namespace detail {
// The log lines and errors of searchAllWindows, kept out of the template.
void logWindows(const logger::LoggerPtr& log, const std::vector<DateWindow>& windows);
void logShortWindow(const logger::LoggerPtr& log, const DateWindow& w, int64_t total, size_t listed,
                    const Listed& what);
void logFailedWindow(const logger::LoggerPtr& log, const DateWindow& w, const Error& e,
                     const std::vector<DateWindow>& done);
Error shortListError(const logger::LoggerPtr& log, int64_t total, size_t listed, const Listed& what);
}  // namespace detail

template <class Entry>
Result<std::vector<Entry>> searchAllWindows(const logger::LoggerPtr& log, const std::string& from,
                                            const std::string& to,
                                            const std::function<Result<WindowList<Entry>>(const DateWindow&)>& search,
                                            const std::function<std::string(const Entry&)>& key, const Listed& what) {
  auto windows = searchWindows(from, to);
  if (!windows) return std::unexpected(windows.error());
  detail::logWindows(log, *windows);
  std::vector<DateWindow> todo(windows->rbegin(), windows->rend());  // a stack: the next window last
  std::vector<DateWindow> done;
  std::vector<Entry> all;
  std::unordered_set<std::string> seen;
  while (!todo.empty()) {
    const DateWindow w = todo.back();
    todo.pop_back();
    auto listed = search(w);
    if (!listed) {
      detail::logFailedWindow(log, w, listed.error(), done);
      return std::unexpected(listed.error());
    }
    const size_t n = listed->entries.size();
    if (listed->total && *listed->total > static_cast<int64_t>(n)) {
      auto halves = splitWindow(w);
      if (!halves) return std::unexpected(detail::shortListError(log, *listed->total, n, what));
      detail::logShortWindow(log, w, *listed->total, n, what);
      todo.push_back(halves->second);
      todo.push_back(halves->first);
      continue;
    }
    for (auto& e : listed->entries) {
      std::string k = key(e);
      if (!k.empty() && !seen.insert(std::move(k)).second) continue;
      all.push_back(std::move(e));
    }
    done.push_back(w);
  }
  return all;
}

}  // namespace vesmo
