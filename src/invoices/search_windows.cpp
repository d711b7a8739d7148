/*
 * Turns a date range into windows short enough for one search, and halves a window whose list came
 * back short. Dates arrive as gg/mm/aaaa text, are worked on as day counts and go out as text
 * again, so month lengths and leap years are left to std::chrono. The functions in detail write
 * the log lines and build the error for the search loop in the header. Nothing here keeps state
 * between calls.
 */
#include "invoices/search_windows.h"

#include <chrono>

#include <fmt/format.h>

namespace vesmo {

namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

}  // namespace

std::optional<sys_days> parseSearchDate(std::string_view d) {
  // The length is tested first, so the fixed offsets used from here on (day at 0, month at 3, year
  // at 6) stay inside d.
  if (d.size() != 10 || d[2] != '/' || d[5] != '/') return std::nullopt;
  for (size_t i = 0; i < d.size(); i++) {
    if (i != 2 && i != 5 && (d[i] < '0' || d[i] > '9')) return std::nullopt;
  }
  const auto num = [&](size_t at, size_t n) {
    unsigned v = 0;
    for (size_t i = at; i < at + n; i++) v = v * 10 + static_cast<unsigned>(d[i] - '0');
    return v;
  };
  const year_month_day ymd{std::chrono::year{static_cast<int>(num(6, 4))}, std::chrono::month{num(3, 2)},
                           std::chrono::day{num(0, 2)}};
  // 31/02/2024 has the right form and gets this far, but is no real day.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

namespace {

std::string formatDay(sys_days t) {
  const year_month_day ymd{t};
  return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                     static_cast<int>(ymd.year()));
}

// The last day of the window that starts on `start`.
sys_days windowEnd(sys_days start) {
  const year_month_day ymd{start};
  // Adding months to a year and month carries over the year's end and leaves the day aside:
  // 31/01/2024 gives April 2024, whose last day is 30, so the window ends on 29/04/2024.
  const std::chrono::year_month later = ymd.year() / ymd.month() + std::chrono::months{kSearchWindowMonths};
  const std::chrono::day last = (later / std::chrono::last).day();
  // The same day of the month, or the month's last when it has fewer days;
  // the window ends the day before.
  const year_month_day same{later.year(), later.month(), std::min(ymd.day(), last)};
  return sys_days{same} - std::chrono::days{1};
}

std::string names(const std::vector<DateWindow>& windows) {
  std::string out;
  for (const auto& w : windows) {
    if (!out.empty()) out += ", ";
    out += w.from + "-" + w.to;
  }
  return out.empty() ? "nessuna" : out;
}

}  // namespace

Result<std::vector<DateWindow>> searchWindows(const std::string& from, const std::string& to) {
  auto a = parseSearchDate(from);
  if (!a) return failf("data iniziale non valida: \"{}\" (formato gg/mm/aaaa)", from);
  auto b = parseSearchDate(to);
  if (!b) return failf("data finale non valida: \"{}\" (formato gg/mm/aaaa)", to);
  if (*b < *a) return failf("la data iniziale {} è successiva alla data finale {}", from, to);
  std::vector<DateWindow> out;
  for (sys_days start = *a; start <= *b;) {
    // The last window is cut at *b; start then becomes the day after it, which ends the loop.
    const sys_days end = std::min(windowEnd(start), *b);
    out.push_back({formatDay(start), formatDay(end)});
    start = end + std::chrono::days{1};
  }
  return out;
}

std::optional<std::pair<DateWindow, DateWindow>> splitWindow(const DateWindow& w) {
  auto a = parseSearchDate(w.from), b = parseSearchDate(w.to);
  if (!a || !b || *b <= *a) return std::nullopt;
  // The division rounds down: 01/01 to 05/01 are 4 days apart, so the halves are 01/01-03/01 and
  // 04/01-05/01. Two adjacent days give 0 and become two single days.
  const sys_days firstEnd = *a + std::chrono::days{(*b - *a).count() / 2};
  return std::pair{DateWindow{w.from, formatDay(firstEnd)},
                   DateWindow{formatDay(firstEnd + std::chrono::days{1}), w.to}};
}

namespace detail {

void logWindows(const logger::LoggerPtr& log, const std::vector<DateWindow>& windows) {
  // With one window the range fits a single search, and the message would be untrue.
  if (windows.size() < 2) return;
  log->info().msgf("intervallo oltre {} mesi: {} ricerche ({})", kSearchWindowMonths, windows.size(), names(windows));
}

void logShortWindow(const logger::LoggerPtr& log, const DateWindow& w, int64_t total, size_t listed,
                    const Listed& what) {
  log->warn().msgf("la ricerca dal {} al {} ha elencato {} {} su {}: la ripeto in due metà", w.from, w.to, listed,
                   what.noun, total);
}

void logFailedWindow(const logger::LoggerPtr& log, const DateWindow& w, const Error& e,
                     const std::vector<DateWindow>& done) {
  log->error().err(e).msgf("ricerca dal {} al {} non riuscita; ricerche completate: {}", w.from, w.to, names(done));
}

// Logs the same text that the caller gets back as the error.
Error shortListError(const logger::LoggerPtr& log, int64_t total, size_t listed, const Listed& what) {
  Error e(fmt::format("il portale ha trovato {} {} ma ne ha {} solo {}", total, what.noun, what.participle, listed));
  log->error().msg(e.message());
  return e;
}

}  // namespace detail

}  // namespace vesmo
