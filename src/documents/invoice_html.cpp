#include "documents/invoice_html.h"

#include <fmt/format.h>

#include "documents/html_text.h"
#include "documents/invoice_codes.h"

namespace vesmo::documents {

namespace {

// The style of the page. Tables have a fixed layout so that a long word
// breaks inside its cell instead of widening the table past the paper.
constexpr const char* kStyle = R"(
@page { size: A4; margin: 12mm 11mm 15mm 11mm; }
* { box-sizing: border-box; }
body { margin: 0; font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 8.5pt;
  color: #111; line-height: 1.3; overflow-wrap: anywhere; }
.doc + .doc { break-before: page; }
h1 { font-size: 14pt; margin: 0 0 2mm 0; }
h2 { font-size: 9.5pt; margin: 4mm 0 1.5mm 0; padding-bottom: 0.5mm; border-bottom: 0.4mm solid #2b4a6f;
  color: #2b4a6f; break-after: avoid; }
h3 { font-size: 8.5pt; margin: 0 0 1mm 0; color: #2b4a6f; }
p { margin: 0 0 1mm 0; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; margin-bottom: 1mm; }
thead { display: table-header-group; }
tr { break-inside: avoid; }
th { background: #e6ecf3; text-align: left; font-weight: bold; }
th, td { border: 0.2mm solid #9aa9ba; padding: 0.8mm 1.2mm; vertical-align: top; overflow-wrap: anywhere;
  word-break: break-word; white-space: pre-line; }
.num { text-align: right; }
table.dense { font-size: 7.5pt; }
.parties { display: flex; gap: 4mm; }
.party { flex: 1; min-width: 0; border: 0.3mm solid #9aa9ba; padding: 2mm; }
.party p { white-space: pre-line; }
.small { font-size: 7.5pt; color: #333; }
.meta td { border: none; padding: 0.3mm 2mm 0.3mm 0; }
.meta td:first-child { color: #555; width: 32mm; }
.totals { width: 45%; margin-left: 55%; }
.totals td:first-child { font-weight: bold; }
)";

std::string esc(std::string_view s) { return escapeHtml(s); }

std::string amount(const std::optional<Decimal>& d) { return d ? italianNumber(*d, 2) : ""; }
std::string figure(const std::optional<Decimal>& d) { return d ? italianNumber(*d, 0) : ""; }
std::string percent(const std::optional<Decimal>& d) { return d ? italianNumber(*d, 2) + "%" : ""; }

// "MP05 Bonifico", or the code alone when its name is unknown.
std::string coded(std::string_view code, std::string_view name) {
  if (name.empty()) return std::string(code);
  return fmt::format("{} {}", code, name);
}

// The rate, or the nature and its name, of a line or a row.
std::string vatText(const std::optional<Decimal>& rate, const std::string& nature) {
  if (!nature.empty()) {
    std::string n = coded(nature, natureName(nature));
    return rate && rate->units() != 0 ? percent(rate) + "\n" + n : n;
  }
  return percent(rate);
}

std::string discountText(const std::vector<Discount>& ds) {
  std::string out;
  for (const auto& d : ds) {
    if (!out.empty()) out += "\n";
    out += d.type == "SC" ? "Sconto" : (d.type == "MG" ? "Maggiorazione" : d.type);
    if (d.percent) out += " " + percent(d.percent);
    if (d.amount) out += " " + amount(d.amount);
  }
  return out;
}

class Page {
 public:
  explicit Page(const Invoice& inv) : inv_(inv) {}

  std::string render() {
    const Body& first = inv_.bodies.front();
    out_ += "<!DOCTYPE html>\n<html lang=\"it\"><head><meta charset=\"utf-8\">";
    out_ += fmt::format("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">", esc(kInvoicePagePolicy));
    out_ += fmt::format("<title>{}</title><style>{}</style></head><body>\n",
                        esc(fmt::format("{} {} del {}", first.documentType, first.number, italianDate(first.date))),
                        kStyle);
    for (size_t i = 0; i < inv_.bodies.size(); ++i) body(inv_.bodies[i], i);
    out_ += "</body></html>\n";
    return std::move(out_);
  }

 private:
  // --- pieces ---------------------------------------------------------
  void h2(std::string_view title) { out_ += fmt::format("<h2>{}</h2>\n", esc(title)); }

  // A table: its header, then rows of cells; a column whose name starts
  // with '#' holds figures (right-aligned), the '#' not shown. `widths` in
  // percent, one per column.
  struct Column {
    std::string_view name;
    int width;
  };
  void tableStart(std::initializer_list<Column> cols, bool dense = false) {
    out_ += dense ? "<table class=\"dense\"><colgroup>" : "<table><colgroup>";
    for (const auto& c : cols) out_ += fmt::format("<col style=\"width:{}%\">", c.width);
    out_ += "</colgroup><thead><tr>";
    numeric_.clear();
    for (const auto& c : cols) {
      bool num = c.name.starts_with('#');
      numeric_.push_back(num);
      out_ += fmt::format("<th{}>{}</th>", num ? " class=\"num\"" : "", esc(num ? c.name.substr(1) : c.name));
    }
    out_ += "</tr></thead><tbody>\n";
  }
  void row(std::initializer_list<std::string> cells) {
    out_ += "<tr>";
    size_t i = 0;
    for (const auto& c : cells) {
      bool num = i < numeric_.size() && numeric_[i];
      out_ += fmt::format("<td{}>{}</td>", num ? " class=\"num\"" : "", esc(c));
      ++i;
    }
    out_ += "</tr>\n";
  }
  void tableEnd() { out_ += "</tbody></table>\n"; }

  void metaRow(std::string_view label, std::string_view value) {
    if (value.empty()) return;
    out_ += fmt::format("<tr><td>{}</td><td>{}</td></tr>", esc(label), esc(value));
  }

  // --- the document ---------------------------------------------------
  void body(const Body& b, size_t index) {
    out_ += "<section class=\"doc\">\n";
    std::string title = coded(b.documentType, documentTypeName(b.documentType));
    out_ += fmt::format("<h1>{}</h1>\n", esc(title));
    out_ += "<table class=\"meta\"><tbody>";
    metaRow("Numero", b.number);
    metaRow("Data", italianDate(b.date));
    metaRow("Divisa", b.currency);
    metaRow("Totale documento", b.total ? amount(b.total) + (b.currency.empty() ? "" : " " + b.currency) : "");
    metaRow("Formato", std::string(formatName(inv_.format)));
    if (inv_.bodies.size() > 1) metaRow("Documento", fmt::format("{} di {} del file", index + 1, inv_.bodies.size()));
    out_ += "</tbody></table>\n";
    parties();
    reasons(b);
    references(b);
    lines(b);
    documentDiscounts(b);
    vatSummary(b);
    funds(b);
    withholdings(b);
    stamp(b);
    totals(b);
    payments(b);
    attachments(b);
    out_ += "</section>\n";
  }

  static std::string addressText(const Address& a) {
    std::string line1 = a.street;
    if (!a.number.empty()) line1 += (line1.empty() ? "" : " ") + a.number;
    std::string line2 = a.zip;
    if (!a.town.empty()) line2 += (line2.empty() ? "" : " ") + a.town;
    if (!a.province.empty()) line2 += " (" + a.province + ")";
    if (!a.country.empty()) line2 += (line2.empty() ? "" : " ") + a.country;
    if (line1.empty()) return line2;
    return line2.empty() ? line1 : line1 + "\n" + line2;
  }

  void party(std::string_view title, const Party& p) {
    out_ += fmt::format("<div class=\"party\"><h3>{}</h3>", esc(title));
    out_ += fmt::format("<p><b>{}</b></p>", esc(p.name));
    if (!p.vatNumber.empty()) out_ += fmt::format("<p>Partita IVA: {}</p>", esc(p.vatCountry + p.vatNumber));
    if (!p.taxCode.empty()) out_ += fmt::format("<p>Codice fiscale: {}</p>", esc(p.taxCode));
    if (!p.address.empty()) out_ += fmt::format("<p>{}</p>", esc(addressText(p.address)));
    if (!p.taxRegime.empty()) {
      out_ += fmt::format("<p class=\"small\">Regime fiscale: {}</p>",
                          esc(coded(p.taxRegime, taxRegimeName(p.taxRegime))));
    }
    out_ += "</div>";
  }

  void parties() {
    out_ += "<div class=\"parties\">";
    party("Cedente/prestatore", inv_.seller);
    party("Cessionario/committente", inv_.buyer);
    out_ += "</div>\n";
    const Party& t = inv_.intermediary;
    if (!t.name.empty() || !t.vatNumber.empty() || !t.taxCode.empty()) {
      out_ += "<div class=\"parties\">";
      party("Terzo intermediario o soggetto emittente", t);
      out_ += "</div>\n";
    }
    std::string line;
    if (!inv_.transmitter.empty()) line = "Trasmittente: " + inv_.transmitter;
    if (!inv_.recipientCode.empty()) {
      line += (line.empty() ? "" : " - ") + std::string("Codice destinatario: ") + inv_.recipientCode;
    }
    if (!line.empty()) out_ += fmt::format("<p class=\"small\">{}</p>\n", esc(line));
  }

  void reasons(const Body& b) {
    if (b.reasons.empty()) return;
    h2("Causale");
    for (const auto& r : b.reasons) out_ += fmt::format("<p>{}</p>\n", esc(r));
  }

  void references(const Body& b) {
    if (b.references.empty()) return;
    h2("Documenti collegati");
    tableStart({{"Tipo", 22}, {"Numero", 20}, {"Data", 11}, {"Linee", 10}, {"CUP", 20}, {"CIG", 17}});
    for (const auto& r : b.references) {
      std::string kind;
      switch (r.kind) {
        case Reference::Kind::Order: kind = "Ordine di acquisto"; break;
        case Reference::Kind::Contract: kind = "Contratto"; break;
        case Reference::Kind::Agreement: kind = "Convenzione"; break;
        case Reference::Kind::Receipt: kind = "Ricezione"; break;
        case Reference::Kind::LinkedInvoice: kind = "Fattura collegata"; break;
        case Reference::Kind::DeliveryNote: kind = "Documento di trasporto (DDT)"; break;
      }
      std::string lines;
      for (const auto& l : r.lines) lines += (lines.empty() ? "" : ", ") + l;
      row({kind, r.id, italianDate(r.date), lines, r.cup, r.cig});
    }
    tableEnd();
  }

  void lines(const Body& b) {
    if (b.lines.empty()) return;
    h2("Dettaglio beni e servizi");
    tableStart({{"#N.", 4},
                {"Descrizione", 28},
                {"#Quantità", 9},
                {"U.M.", 5},
                {"#Prezzo unitario", 14},
                {"Sconti / magg.", 11},
                {"#Importo", 14},
                {"IVA", 15}},
               true);
    for (const auto& l : b.lines) {
      std::string text = l.description;
      if (!l.code.empty()) text = "Cod. " + l.code + "\n" + text;
      if (!l.periodStart.empty() || !l.periodEnd.empty()) {
        text += fmt::format("\nPeriodo: {} - {}", italianDate(l.periodStart), italianDate(l.periodEnd));
      }
      if (l.withholding) text += "\nSoggetta a ritenuta";
      std::string vat = vatText(l.rate, l.nature);
      if (l.tax) vat += (vat.empty() ? "" : "\n") + std::string("Imposta ") + amount(l.tax);
      row({l.number, text, figure(l.quantity), l.unit, figure(l.unitPrice), discountText(l.discounts), amount(l.amount),
           vat});
    }
    tableEnd();
  }

  void documentDiscounts(const Body& b) {
    if (b.discounts.empty()) return;
    h2("Sconti e maggiorazioni sul documento");
    tableStart({{"Tipo", 40}, {"#Percentuale", 30}, {"#Importo", 30}});
    for (const auto& d : b.discounts) {
      row({d.type == "SC" ? "Sconto" : (d.type == "MG" ? "Maggiorazione" : d.type), percent(d.percent),
           amount(d.amount)});
    }
    tableEnd();
  }

  void vatSummary(const Body& b) {
    if (b.vat.empty()) return;
    h2("Riepilogo IVA");
    if (inv_.format == Format::FSM10) {
      tableStart({{"Aliquota o natura", 50}, {"#Importo", 25}, {"#Imposta", 25}});
      for (const auto& r : b.vat) row({vatText(r.rate, r.nature), amount(r.amount), amount(r.tax)});
    } else {
      tableStart({{"Aliquota o natura", 50}, {"#Imponibile", 25}, {"#Imposta", 25}});
      for (const auto& r : b.vat) row({vatText(r.rate, r.nature), amount(r.taxable), amount(r.tax)});
    }
    tableEnd();
  }

  void funds(const Body& b) {
    if (b.funds.empty()) return;
    h2("Cassa previdenziale");
    tableStart(
        {{"Cassa", 34}, {"#Aliquota", 10}, {"#Imponibile", 14}, {"#Contributo", 14}, {"IVA", 18}, {"Ritenuta", 10}});
    for (const auto& f : b.funds) {
      row({coded(f.type, fundName(f.type)), percent(f.rate), amount(f.taxable), amount(f.amount),
           vatText(f.vatRate, f.nature), f.withholding ? "Sì" : ""});
    }
    tableEnd();
  }

  void withholdings(const Body& b) {
    if (b.withholdings.empty()) return;
    h2("Ritenute");
    tableStart({{"Tipo", 40}, {"#Aliquota", 15}, {"#Importo", 20}, {"Causale pagamento", 25}});
    for (const auto& w : b.withholdings) {
      row({coded(w.type, withholdingName(w.type)), percent(w.rate), amount(w.amount), w.reason});
    }
    tableEnd();
  }

  void stamp(const Body& b) {
    if (!b.stamp) return;
    h2("Bollo");
    std::string text = b.stamp->virtualStamp ? "Bollo virtuale" : "Bollo";
    if (b.stamp->amount) text += ": " + amount(b.stamp->amount);
    out_ += fmt::format("<p>{}</p>\n", esc(text));
  }

  void totals(const Body& b) {
    if (!b.total && !b.rounding) return;
    out_ += "<table class=\"totals\"><tbody>";
    if (b.rounding)
      out_ += fmt::format("<tr><td>Arrotondamento</td><td class=\"num\">{}</td></tr>", esc(amount(b.rounding)));
    if (b.total) {
      out_ += fmt::format("<tr><td>Totale documento</td><td class=\"num\">{}</td></tr>",
                          esc(amount(b.total) + (b.currency.empty() ? "" : " " + b.currency)));
    }
    out_ += "</tbody></table>\n";
  }

  void payments(const Body& b) {
    if (b.payments.empty()) return;
    h2("Pagamento");
    for (const auto& p : b.payments) {
      if (!p.terms.empty())
        out_ += fmt::format("<p>Condizioni: {}</p>\n", esc(coded(p.terms, paymentTermsName(p.terms))));
      if (p.installments.empty()) continue;
      tableStart({{"Modalità", 19},
                  {"Scadenza", 11},
                  {"#Importo", 13},
                  {"Beneficiario", 16},
                  {"Istituto", 14},
                  {"IBAN", 19},
                  {"BIC", 8}});
      for (const auto& i : p.installments) {
        row({coded(i.method, paymentMethodName(i.method)), italianDate(i.dueDate), amount(i.amount), i.beneficiary,
             i.bank, i.iban, i.bic});
      }
      tableEnd();
    }
  }

  void attachments(const Body& b) {
    if (b.attachments.empty()) return;
    h2("Allegati");
    tableStart({{"Nome", 40}, {"Formato", 15}, {"Compressione", 15}, {"Descrizione", 30}});
    for (const auto& a : b.attachments) row({a.name, a.format, a.compression, a.description});
    tableEnd();
  }

  const Invoice& inv_;
  std::string out_;
  std::vector<bool> numeric_;
};

}  // namespace

Result<std::string> invoiceHtml(const Invoice& inv) {
  if (!inv.detailErrors.empty()) {
    std::string all;
    for (const auto& e : inv.detailErrors) all += (all.empty() ? "" : "; ") + e;
    return failf("fattura non stampabile: {}", all);
  }
  if (inv.bodies.empty()) return fail("fattura non stampabile: nessun documento nel file");
  return Page(inv).render();
}

}  // namespace vesmo::documents
