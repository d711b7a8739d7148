/*
 * Turns recorded sends of daily takings into a screen table, an export file or totals per VAT rate
 * or nature. A request is checked, the register opened, and a line source built that reads it only
 * when the printer or the exporter runs it. That source wraps a send, one of its rows or a total
 * in a ReceiptsLine, from which the column getters take their cells. The getters of the sends'
 * columns need a send on the line, those of the totals only look at the row, so one flag must
 * choose both the columns and the lines.
 */
#include "receipts/export.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "receipts/takings.h"
#include "register/store.h"

namespace vesmo::receipts {

namespace {

using registro::Cell;
using registro::CellType;
using registro::Column;
using registro::Line;
using registro::ReceiptsLine;

Cell textCell(std::string s) { return Cell{CellType::Text, std::move(s), std::nullopt, std::nullopt, false}; }
Cell amountCell(const std::optional<Decimal>& d) { return Cell{CellType::Amount, {}, d, std::nullopt, false}; }
Cell flagCell(bool b) { return Cell{CellType::Flag, {}, std::nullopt, std::nullopt, b}; }

const registro::ReceiptsSendRecord* sendOf(const Line& l) { return l.receipt->send; }

// A field of the line's row, none without a row.
template <class F>
Cell rowAmount(const Line& l, F field) {
  // A line without a row gives an empty amount rather than zero, which would read as a declared
  // figure.
  return amountCell(l.receipt->row != nullptr ? std::optional<Decimal>(l.receipt->row->*field) : std::nullopt);
}

std::vector<Column> rateColumns() {
  return {
      {"Aliquota", "aliquota", CellType::Amount,
       [](const Line& l) { return amountCell(l.receipt->row != nullptr ? l.receipt->row->rate : std::nullopt); }, 8},
      {"Natura", "natura", CellType::Text,
       [](const Line& l) { return textCell(l.receipt->row != nullptr ? l.receipt->row->nature : ""); }, 7},
      {"Ventilazione", "ventilazione", CellType::Flag,
       [](const Line& l) { return flagCell(l.receipt->row != nullptr && l.receipt->row->ventilation); }, 12},
      {"Imponibile", "imponibile", CellType::Amount,
       [](const Line& l) { return rowAmount(l, &registro::ReceiptsRowRecord::taxable); }, 14},
      {"Imposta", "imposta", CellType::Amount,
       [](const Line& l) { return rowAmount(l, &registro::ReceiptsRowRecord::tax); }, 14},
  };
}

// These getters use the send unchecked, so they must not meet a line of the totals, where it is
// null. The keys are what the screen table looks its columns up by: renaming one here drops that
// column from the table without an error.
std::vector<Column> makeSendColumns() {
  std::vector<Column> c = {
      {"Cliente", "cliente", CellType::Text, [](const Line& l) { return textCell(sendOf(l)->clientCode); }, 14},
      {"Canale", "canale", CellType::Text, [](const Line& l) { return textCell(sendOf(l)->channel); }, 7},
      {"Dispositivo", "dispositivo", CellType::Text, [](const Line& l) { return textCell(sendOf(l)->device); }, 14},
      {"IdInvio", "idInvio", CellType::Text, [](const Line& l) { return textCell(sendOf(l)->portalId); }, 16},
      {"Data", "data", CellType::Date,
       [](const Line& l) {
         // readAt is cut by position: the first ten characters are the day, and the time starts
         // after the T. 2025-03-30T20:15:00 gives 2025-03-30 here and 20:15:00 under Ora, which
         // stays empty when nothing follows the day.
         return Cell{CellType::Date, sendOf(l)->readAt.substr(0, 10), std::nullopt, std::nullopt, false};
       },
       11},
      {"Ora", "ora", CellType::Text,
       [](const Line& l) { return textCell(sendOf(l)->readAt.size() > 11 ? sendOf(l)->readAt.substr(11) : ""); }, 9},
      {"Annullato", "annullato", CellType::Flag, [](const Line& l) { return flagCell(sendOf(l)->cancelled); }, 9},
      {"Incasso", "incasso", CellType::Amount, [](const Line& l) { return amountCell(l.receipt->takings); }, 14},
  };
  for (Column& r : rateColumns()) c.push_back(std::move(r));
  c.push_back({"Resi", "resi", CellType::Amount,
               [](const Line& l) { return rowAmount(l, &registro::ReceiptsRowRecord::returns); }, 12});
  c.push_back({"Annulli", "annulli", CellType::Amount,
               [](const Line& l) { return rowAmount(l, &registro::ReceiptsRowRecord::voided); }, 12});
  c.push_back({"Fonte", "fonte", CellType::Text, [](const Line& l) { return textCell(sendOf(l)->source); }, 8});
  return c;
}

// The pointers lead into `cols`, which must outlive the result; the static vectors of sendColumns
// and totalColumns do. The result follows the order of `keys`, and a key without a column is
// skipped.
std::vector<const Column*> pick(const std::vector<Column>& cols, const std::vector<std::string_view>& keys) {
  std::vector<const Column*> out;
  for (auto k : keys) {
    for (const auto& c : cols) {
      if (c.key == k) out.push_back(&c);
    }
  }
  return out;
}

std::string amountJson(const Decimal& d) { return registro::amountText(d, '.'); }

// A row's rate, nature or ventilation, then the figures of `figures`.
json::Value rowObject(const registro::ReceiptsRowRecord& r, bool withReturns) {
  json::Value o = json::Value::object();
  if (r.rate) o["aliquota"] = amountJson(*r.rate);
  if (!r.nature.empty()) o["natura"] = r.nature;
  if (r.ventilation) o["ventilazione"] = true;
  o["imponibile"] = amountJson(r.taxable);
  o["imposta"] = amountJson(r.tax);
  if (withReturns) {
    o["resi"] = amountJson(r.returns);
    o["annulli"] = amountJson(r.voided);
  }
  return o;
}

// The takings a send adds, for the exports: a cancelled one adds 0.
Result<std::optional<Decimal>> takingsOf(registro::Store& store, const registro::ReceiptsSendRecord& s) {
  std::optional<registro::ReceiptsSendRecord> previous;
  // Only a counter reading that is not cancelled costs a second look in the register; other sends
  // go to sendTakings without a previous reading.
  if (s.counter && !s.cancelled) {
    auto p = store.previousReading(s.clientCode, s.device, s.readAt);
    if (!p) return std::unexpected(p.error());
    previous = std::move(*p);
  }
  auto t = sendTakings(s, previous);
  // An empty amount means the takings are not known. A cancelled send without an amount becomes
  // zero instead, so the exports show a figure and not a blank or a null.
  if (t && !*t && s.cancelled) return std::optional<Decimal>(Decimal::fromUnits(0, 2));
  return t;
}

}  // namespace

const std::vector<Column>& sendColumns() {
  static const std::vector<Column> c = makeSendColumns();
  return c;
}

const std::vector<Column>& totalColumns() {
  static const std::vector<Column> c = rateColumns();
  return c;
}

json::Value sendObject(const registro::ReceiptsSendRecord& s, const std::optional<Decimal>& takings) {
  json::Value o = json::Value::object();
  o["cliente"] = s.clientCode;
  o["canale"] = s.channel;
  o["dispositivo"] = s.device;
  o["idInvio"] = s.portalId;
  o["data"] = registro::italianDate(s.readAt.substr(0, 10));
  o["ora"] = s.readAt.size() > 11 ? s.readAt.substr(11) : "";
  o["annullato"] = s.cancelled;
  o["incasso"] = takings ? json::Value(amountJson(*takings)) : json::Value(nullptr);
  o["fonte"] = s.source;
  json::Value rows = json::Value::array();
  for (const auto& r : s.rows) rows.push_back(rowObject(r, true));
  o["righe"] = std::move(rows);
  return o;
}

Status RegistroCorrispettivi(const registro::RegistroRequest& r, bool totals, std::FILE* out,
                             const logger::LoggerPtr& log) {
  auto failed = [&](const Error& e, std::string_view what) -> Status {
    log->error().err(e).msg(what);
    return fail(e);
  };
  // The request type is shared with the invoices, so their two options can arrive here. Ignoring
  // them would pass off an unfiltered export as a filtered one. A value of blanks counts as not
  // given.
  for (auto [flag, value] : {std::pair{"tipologia", &r.tipologia}, std::pair{"righe", &r.righe}}) {
    if (!unicode::trimSpace(*value).empty()) {
      return failed(Error(fmt::format("--{} vale per le fatture, non per i corrispettivi", flag)),
                    "richiesta non valida");
    }
  }
  auto q = registro::parseRegistroRequest(r);
  if (!q) return failed(q.error(), "richiesta non valida");
  registro::ReceiptsFilter filter{q->filter.clientCode, "", q->filter.fromDate, q->filter.toDate};

  const std::string file = registro::registerPath(r.workDir);
  auto store = registro::Store::open(file, false);
  if (!store) {
    // A register that does not exist yet is no failure: `store` keeps its error, the line source
    // sees that and gives no lines, and the run goes on as with an empty register. Other errors of
    // the opening end the run here.
    if (!isNotExist(store.error())) return failed(store.error(), "errore apertura registro");
    log->info().msgf("nessun registro in {}", file);
  }

  // The lines: one per row of each send (the send alone without rows), or
  // one per total; a JSON send is one line.
  const bool json = q->output == "json";
  // Runs later, inside printTable or exportLines, and captures by reference, so it must not
  // outlive this function. The lines it passes point to objects on the stack that last for one
  // call of `to`, which must not keep them. A failure of `to` ends the reading and is returned.
  registro::LineSource lines = [&](const std::function<Status(const Line&)>& to) -> Status {
    if (!store) return {};
    if (totals) {
      std::vector<registro::ReceiptsSendRecord> sends;
      auto s = store->receipts(filter, [&](const registro::ReceiptsSendRecord& send) -> Status {
        sends.push_back(send);
        return {};
      });
      if (!s) return s;
      auto t = rateTotals(sends);
      if (!t) return std::unexpected(t.error());
      for (const RateTotal& total : *t) {
        // The last two amounts, returns and voided, are only filler: neither the columns nor the
        // JSON of the totals show them.
        const registro::ReceiptsRowRecord row{total.rate, total.nature, total.ventilation, total.taxable,
                                              total.tax,  Decimal(),    Decimal()};
        const ReceiptsLine rl{nullptr, &row, std::nullopt, true};
        if (auto st = to(Line{nullptr, nullptr, &rl}); !st) return st;
      }
      return {};
    }
    return store->receipts(filter, [&](const registro::ReceiptsSendRecord& send) -> Status {
      auto takings = takingsOf(*store, send);
      if (!takings) return std::unexpected(takings.error());
      // JSON nests the rows inside their send, so one line is enough. A send without rows needs a
      // line as well, or its takings would be missing from the table and the files.
      if (json || send.rows.empty()) {
        const ReceiptsLine rl{&send, nullptr, *takings, true};
        return to(Line{nullptr, nullptr, &rl});
      }
      for (size_t i = 0; i < send.rows.size(); i++) {
        // The takings belong to the whole send, so only its first line carries them and a sum of
        // the column counts them once. A send with takings of 132.00 and rows at 22 and 10 gives
        // two lines: 132.00 on the first, an empty cell on the second.
        const ReceiptsLine rl{&send, &send.rows[i], i == 0 ? *takings : std::nullopt, i == 0};
        if (auto st = to(Line{nullptr, nullptr, &rl}); !st) return st;
      }
      return {};
    });
  };

  const auto& cols = totals ? totalColumns() : sendColumns();
  if (q->output.empty()) {
    const auto shown = totals ? pick(cols, {"aliquota", "natura", "ventilazione", "imponibile", "imposta"})
                              : pick(cols, {"cliente", "canale", "data", "idInvio", "annullato", "incasso", "aliquota",
                                            "natura", "imponibile", "imposta"});
    if (auto s = registro::printTable(out, lines, shown, "Nessun corrispettivo nel registro"); !s) {
      return failed(s.error(), "errore lettura registro");
    }
    return {};
  }
  auto s = registro::exportLines(
      r.workDir, q->output, lines,
      [&](const std::string& path) {
        if (!json) return registro::openExport(path, q->output, cols, log);
        return registro::openJsonExport(path, [totals](const Line& l) {
          return totals ? rowObject(*l.receipt->row, false) : sendObject(*l.receipt->send, l.receipt->takings);
        });
      },
      out, log, "nessun corrispettivo da esportare");
  if (!s) return failed(s.error(), "errore esportazione dei corrispettivi");
  return {};
}

}  // namespace vesmo::receipts
