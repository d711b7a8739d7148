#include <fmt/format.h>

#include "documents/receipts.h"
#include "documents/xml_tree.h"

namespace vesmo::documents {
namespace {

using xml::at;
using xml::child;
using xml::eachChild;
using xml::localName;
using xml::textOf;

// The amounts a register counts as sold but not collected: together they
// are what the day's takings lack against its sales.
constexpr std::string_view kNotCollected[] = {"NonRiscossoServizi", "NonRiscossoFatture", "NonRiscossoDCRaSSN",
                                              "NonRiscossoOmaggio", "BeniInSospeso"};

// YYYY-MM-DDThh:mm:ss, blanks aside; a zone or fraction after the seconds
// is left out.
bool validDateTime(std::string_view t) {
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

class Reader {
 public:
  explicit Reader(const std::string& name) : name_(name) {}

  Result<ReceiptsSend> read(pugi::xml_node root) {
    if (localName(root.name()) != "DatiCorrispettivi") {
      return failf("{}: non è un file di corrispettivi (elemento radice {})", name_, quote(localName(root.name())));
    }
    std::string version = root.attribute("versione").value();
    if (version.empty()) version = textOf(at(root, {"Trasmissione", "Formato"}));
    if (version != "COR10")
      return failf("{}: versione {} non riconosciuta per DatiCorrispettivi", name_, quote(version));

    ReceiptsSend send;
    pugi::xml_node tx = child(root, "Trasmissione");
    if (!tx) return missing("Trasmissione");
    send.progressive = textOf(child(tx, "Progressivo"));
    send.deviceType = textOf(at(tx, {"Dispositivo", "Tipo"}));
    send.deviceId = textOf(at(tx, {"Dispositivo", "IdDispositivo"}));
    if (send.deviceId.empty()) return missing("Trasmissione/Dispositivo/IdDispositivo");
    if (pugi::xml_node piva = child(tx, "PIVAEsercente")) {
      send.vatNumber = textOf(child(piva, "IdPaese")) + textOf(child(piva, "IdCodice"));
    }
    send.taxCode = textOf(child(tx, "CodiceFiscaleEsercente"));
    send.readAt = textOf(child(root, "DataOraRilevazione"));
    if (send.readAt.empty()) return missing("DataOraRilevazione");
    if (!validDateTime(send.readAt)) {
      return failf("{}: DataOraRilevazione {} non è una data e ora (AAAA-MM-GGThh:mm:ss)", name_, quote(send.readAt));
    }
    send.readAt.resize(19);

    pugi::xml_node rt = child(root, "DatiRT");
    pugi::xml_node da = child(root, "DatiDA");
    if (!rt && !da) return missing("DatiRT o DatiDA");
    if (rt) {
      Status st;
      eachChild(rt, "Riepilogo", [&](pugi::xml_node r) {
        if (!st) return;
        auto row = readRow(r, send.rows.size() + 1);
        if (row) {
          send.rows.push_back(std::move(*row));
        } else {
          st = fail(row.error());
        }
      });
      if (!st) return fail(st.error());
      if (pugi::xml_node t = child(rt, "Totali")) {
        ReceiptsTotals totals;
        for (auto [field, local] :
             {std::pair{&totals.documents, "NumeroDocCommerciali"}, std::pair{&totals.cash, "PagatoContanti"},
              std::pair{&totals.electronic, "PagatoElettronico"}}) {
          auto v = amount(t, local, "Totali");
          if (!v) return std::unexpected(v.error());
          *field = *v;
        }
        send.totals = totals;
      }
    }
    if (da) {
      pugi::xml_node p = child(da, "Periodo");
      VendingPeriod period;
      auto sold = amount(p, "Venduto", "DatiDA/Periodo");
      if (!sold) return std::unexpected(sold.error());
      auto collected = amount(p, "Incassato", "DatiDA/Periodo");
      if (!collected) return std::unexpected(collected.error());
      period.sold = *sold;
      period.collected = *collected;
      period.previousReading = textOf(child(p, "DataOraPrelievoPrec"));
      send.vending = period;
    }
    return send;
  }

 private:
  std::unexpected<Error> missing(std::string_view what) { return failf("{}: manca l'elemento {}", name_, what); }

  // The amount in element `local` of `n`; nullopt when absent.
  Result<std::optional<Decimal>> amount(pugi::xml_node n, std::string_view local, std::string_view where) {
    pugi::xml_node e = child(n, local);
    if (!e) return std::optional<Decimal>();
    auto d = Decimal::parse(textOf(e));
    if (!d) return failf("{}: {}, {}: {}", name_, where, local, d.error().message());
    return std::optional<Decimal>(*d);
  }

  Result<ReceiptsRow> readRow(pugi::xml_node r, size_t index) {
    const std::string where = fmt::format("Riepilogo {}", index);
    ReceiptsRow row;
    if (pugi::xml_node iva = child(r, "IVA")) {
      auto rate = amount(iva, "AliquotaIVA", where);
      if (!rate) return std::unexpected(rate.error());
      auto tax = amount(iva, "Imposta", where);
      if (!tax) return std::unexpected(tax.error());
      row.rate = *rate;
      row.tax = *tax;
      if (!row.rate) return failf("{}: {}: IVA senza AliquotaIVA", name_, where);
    }
    row.nature = textOf(child(r, "Natura"));
    row.ventilation = textOf(child(r, "VentilazioneIVA")) == "SI";
    if (!row.rate && row.nature.empty() && !row.ventilation) {
      return failf("{}: {}: né IVA, né Natura, né VentilazioneIVA", name_, where);
    }
    auto total = amount(r, "Ammontare", where);
    if (!total) return std::unexpected(total.error());
    if (!*total) return failf("{}: {}: manca l'elemento Ammontare", name_, where);
    row.amount = **total;
    for (auto [field, local] :
         {std::pair{&row.partial, "ImportoParziale"}, std::pair{&row.returns, "TotaleAmmontareResi"},
          std::pair{&row.voided, "TotaleAmmontareAnnulli"}}) {
      auto v = amount(r, local, where);
      if (!v) return std::unexpected(v.error());
      *field = *v;
    }
    for (std::string_view local : kNotCollected) {
      auto v = amount(r, local, where);
      if (!v) return std::unexpected(v.error());
      if (!*v) continue;
      auto sum = row.notCollected ? row.notCollected->plus(**v) : std::optional<Decimal>(**v);
      if (!sum) return failf("{}: {}: importi non riscossi fuori dall'intervallo", name_, where);
      row.notCollected = *sum;
    }
    return row;
  }

  const std::string& name_;
};

}  // namespace

Result<ReceiptsSend> readReceipts(std::string_view xml, const std::string& name) {
  auto doc = xml::Document::parse(xml, name, {kMaxReceiptsBytes, kMaxReceiptsDepth, "nessun file di corrispettivi"});
  if (!doc) return std::unexpected(doc.error());
  return Reader(name).read((*doc)->root());
}

}  // namespace vesmo::documents
