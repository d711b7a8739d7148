/*
 * Fetches a shop's sends channel by channel, stores them and sums their takings. fetchShop settles
 * the channel codes and runs fetchChannel for each, which gathers the list over the date windows,
 * reads the details, records them in one call and only then works out takings, since a counter's
 * previous reading comes from the store. Failures have two reaches: a send's own fault or
 * unreadable detail is counted and skipped, while a failed list, store call or sum ends the whole
 * shop.
 */
#include "receipts/run.h"

#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.h"
#include "invoices/search_windows.h"
#include "receipts/channels.h"
#include "receipts/replies.h"
#include "receipts/takings.h"

namespace vesmo::receipts {

namespace {

constexpr Listed kListedReceipts{"corrispettivi", "elencati"};

// gg/mm/aaaa as the addresses want it: ggmmaaaa.
std::string pathDate(std::string_view d) {
  std::string out;
  // Drops only the slashes, with no check of the date: "01/03/2025" becomes "01032025".
  for (char c : d)
    if (c != '/') out.push_back(c);
  return out;
}

// A reply's text for an error: its start, on one line.
std::string excerpt(std::string_view body) {
  std::string s(unicode::trimSpace(body.substr(0, 120)));
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

// The text of an HTML page, tags left out, blanks collapsed.
std::string pageText(std::string_view html) {
  std::string out;
  // `blank` is a space owed, written only ahead of the next visible character, so runs collapse
  // and the text neither starts nor ends with one.
  bool inTag = false, blank = false;
  for (char c : html) {
    if (c == '<') inTag = true;
    if (inTag) {
      // A closed tag counts as a blank, which keeps the words of neighbouring elements apart:
      // "<b>a</b><i>b</i>" gives "a b".
      if (c == '>') inTag = false, blank = true;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// A reply other than 200, or a page where the services answer JSON (the
// portal's sign-in or error page), as an error with the portal's text.
Status expectOk(const Reply& r, std::string_view what) {
  if (r.status == 200) {
    // JSON cannot start with "<", so that first character is enough to tell a page; an empty body
    // passes and is left to the parser.
    if (!unicode::trimSpace(r.body).starts_with('<')) return {};
    return failf("{}: il portale ha risposto con una pagina invece dei dati: {}", what,
                 quote(excerpt(pageText(r.body))));
  }
  return failf("{}: il portale ha risposto {} {}", what, r.status, quote(excerpt(r.body)));
}

// The codes of the channels with sends in [from, to], window by window.
Result<std::set<std::string>> channelsWithSends(const Fetch& fetch, const ShopRequest& req,
                                                const logger::LoggerPtr& log) {
  auto windows = searchWindows(req.from, req.to);
  if (!windows) return std::unexpected(windows.error());
  std::set<std::string> codes;
  for (const DateWindow& w : *windows) {
    const std::string what = fmt::format("sintesi dei corrispettivi dal {} al {}", w.from, w.to);
    auto reply = fetch(summaryPath(pathDate(w.from), pathDate(w.to), req.piva));
    if (!reply) return std::unexpected(reply.error());
    // Tested before expectOk, which would turn the 404 into an error and end the shop.
    if (reply->status == 404) continue;  // nothing in this window
    if (auto s = expectOk(*reply, what); !s) return std::unexpected(s.error());
    auto counts = parseSummary(reply->body);
    if (!counts) return std::unexpected(Error::wrapPrefix(what + ": ", counts.error()));
    for (const auto& [code, n] : *counts) {
      log->info().msgf("{}: {} invii {}", what, n, code);
      codes.insert(code);
    }
  }
  return codes;
}

// One window's list of a channel, asked once more when the portal could not
// give it.
Result<WindowList<Send>> listWindow(const Fetch& fetch, const Channel& c, const ShopRequest& req, const DateWindow& w,
                                    const logger::LoggerPtr& log) {
  const std::string what = fmt::format("elenco dei corrispettivi {} dal {} al {}", c.code, w.from, w.to);
  Error last("");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto reply = fetch(listPath(c, pathDate(w.from), pathDate(w.to), req.piva));
    // A fetch that fails outright is returned at once; the second attempt is for replies that came
    // but could not be used.
    if (!reply) return std::unexpected(reply.error());
    Status st = expectOk(*reply, what);
    if (st) {
      auto list = parseList(c, reply->body);
      if (!list) {
        st = fail(Error::wrapPrefix(what + ": ", list.error()));
      } else if (!list->troubles.empty() && list->sends.empty()) {
        st = failf("{} non disponibile: {}", what, fmt::join(list->troubles, "; "));
      } else {
        // Troubles beside some sends only warn; the sends are kept.
        if (!list->troubles.empty())
          log->warn().msgf("il portale segnala su {}: {}", what, fmt::join(list->troubles, "; "));
        return WindowList<Send>{std::move(list->sends), list->total};
      }
    }
    last = st.error();
    if (attempt == 1) log->warn().err(last).msg("riprovo");
  }
  return std::unexpected(last);
}

// The register's record of a send and its detail.
registro::ReceiptsSendRecord recordOf(const Channel& c, const ShopRequest& req, const Send& s,
                                      const std::vector<DetailRow>& rows) {
  registro::ReceiptsSendRecord r;
  r.clientCode = req.piva;
  r.channel = std::string(c.code);
  r.portalId = s.id;
  r.device = s.device;
  r.readAt = s.readAt;
  r.receivedAt = s.receivedAt;
  r.cancelled = s.cancelled;
  // At most one of amount and counter is set, by kind of channel: sendTakings takes the presence
  // of a counter as the sign to subtract the previous reading.
  r.amount = c.cumulative ? std::nullopt : s.amount;
  if (c.cumulative) r.counter = s.collected;
  r.source = "portale";
  for (const DetailRow& d : rows) {
    r.rows.push_back({d.rate, d.nature, d.ventilation, d.taxable, d.tax, d.returns, d.voided});
  }
  return r;
}

Result<ChannelResult> fetchChannel(const Fetch& fetch, registro::Store& store, const Channel& c, const ShopRequest& req,
                                   const logger::LoggerPtr& log) {
  ChannelResult result;
  result.code = std::string(c.code);
  auto sends = searchAllWindows<Send>(
      log, req.from, req.to,
      [&](const DateWindow& w) -> Result<WindowList<Send>> { return listWindow(fetch, c, req, w, log); },
      [](const Send& s) { return s.id; }, kListedReceipts);
  if (!sends) return std::unexpected(sends.error());
  // readAt is YYYY-MM-DDThh:mm:ss, so comparing text orders by time; sends with equal times keep
  // the list's order.
  std::stable_sort(sends->begin(), sends->end(), [](const Send& a, const Send& b) { return a.readAt < b.readAt; });
  result.sends = static_cast<int64_t>(sends->size());

  std::unordered_set<std::string> known;
  if (req.onlyNew) {
    std::vector<std::string> ids;
    for (const Send& s : *sends) ids.push_back(s.id);
    auto k = store.recordedReceipts(req.piva, std::string(c.code), ids);
    if (!k) return std::unexpected(k.error());
    known = std::move(*k);
  }
  std::vector<registro::ReceiptsSendRecord> records;
  // Pointers into *sends, which must not grow or be reordered from here on.
  std::vector<const Send*> usable;
  for (const Send& s : *sends) {
    if (!s.fault.empty()) {
      result.failed++;
      log->error().msgf("corrispettivo {} {} non registrato: {}", c.code, s.id, s.fault);
      continue;
    }
    // Added before the known check so that sends already recorded count in the takings too; a
    // detail that fails takes it out again.
    usable.push_back(&s);
    if (known.contains(s.id)) continue;
    auto path = detailPath(c, s.id);
    auto reply = path ? fetch(*path) : Result<Reply>(std::unexpected(path.error()));
    // A placeholder error: each of the three branches below replaces it, so a bad path, a failed
    // fetch, a refused reply and an unreadable detail all meet in one check.
    Result<std::vector<DetailRow>> rows = std::unexpected(Error(""));
    if (!reply) {
      rows = std::unexpected(reply.error());
    } else if (auto st = expectOk(*reply, "dettaglio"); !st) {
      rows = std::unexpected(st.error());
    } else {
      rows = parseDetail(c, reply->body);
    }
    if (!rows) {
      result.failed++;
      // The last entry is this send, pushed earlier in the same pass.
      usable.pop_back();
      log->error().err(rows.error()).msgf("corrispettivo {} {} non registrato", c.code, s.id);
      continue;
    }
    records.push_back(recordOf(c, req, s, *rows));
  }
  if (auto st = store.recordReceipts(records, std::time(nullptr)); !st) return std::unexpected(st.error());
  result.recorded = static_cast<int64_t>(records.size());

  // The takings, once every reading is in the register: a counter's
  // previous reading may lie before the range.
  for (const Send* s : usable) {
    registro::ReceiptsSendRecord r = recordOf(c, req, *s, {});
    std::optional<registro::ReceiptsSendRecord> previous;
    if (r.counter) {
      // Readings stored just above can serve as previous ones: with 90 recorded before the range,
      // readings of 100, 150 and 180 add 10, 50 and 30.
      auto p = store.previousReading(req.piva, r.device, r.readAt);
      if (!p) return std::unexpected(p.error());
      previous = std::move(*p);
    }
    auto t = sendTakings(r, previous);
    if (!t) return std::unexpected(t.error());
    if (!*t) continue;
    auto sum = result.takings.plus(**t);
    if (!sum) return failf("corrispettivi {}: incasso fuori dall'intervallo", c.code);
    result.takings = *sum;
  }
  return result;
}

}  // namespace

Result<std::vector<ChannelResult>> fetchShop(const Fetch& fetch, registro::Store& store, const ShopRequest& req,
                                             const logger::LoggerPtr& log) {
  std::set<std::string> codes;
  if (req.channels.empty()) {
    auto found = channelsWithSends(fetch, req, log);
    if (!found) return std::unexpected(found.error());
    codes = std::move(*found);
  } else {
    for (const std::string& c : req.channels) {
      const Channel* ch = findChannel(c);
      if (ch == nullptr) return failf("canale {} sconosciuto: i canali sono RT, MC, DA, CA, DC", quote(c));
      // The table's own spelling goes in, not the caller's, because the loop below looks codes up
      // by it; a channel asked for twice runs once.
      codes.insert(std::string(ch->code));
    }
  }
  std::vector<ChannelResult> out;
  // Walking the table rather than the set gives the results its order.
  for (const Channel& c : channels()) {
    if (!codes.contains(std::string(c.code))) continue;
    auto r = fetchChannel(fetch, store, c, req, log);
    if (!r) return std::unexpected(r.error());
    // `sends` counts failed sends too, so a channel whose sends all failed is still reported.
    if (r->sends > 0) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace vesmo::receipts
