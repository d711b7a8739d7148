#include "documents/invoice.h"
#include "documents/xml_tree.h"

namespace vesmo::documents {
namespace {

using xml::at;
using xml::child;
using xml::eachChild;
using xml::localName;
using xml::textOf;

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// YYYY-MM-DD, a real day of the calendar.
bool validDate(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  auto num = [&](size_t from, size_t len) {
    int v = 0;
    for (size_t i = from; i < from + len; ++i) v = v * 10 + (d[i] - '0');
    return v;
  };
  int y = num(0, 4), m = num(5, 2), day = num(8, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || day < 1) return false;
  return day <= kDays[m - 1] + (m == 2 && isLeap(y) ? 1 : 0);
}

// TD and two digits.
bool validDocumentType(std::string_view t) {
  return t.size() == 4 && t.starts_with("TD") && t[2] >= '0' && t[2] <= '9' && t[3] >= '0' && t[3] <= '9';
}

class Reader {
 public:
  Reader(const std::string& name, ReadOptions options) : name_(name), options_(options) {}

  Result<Invoice> read(const pugi::xml_node root) {
    std::string_view rootName = localName(root.name());
    bool simplified = rootName == "FatturaElettronicaSemplificata";
    if (!simplified && rootName != "FatturaElettronica") {
      return failf("{}: non è una fattura elettronica (elemento radice {})", name_, quote(rootName));
    }
    Invoice inv;
    if (auto f = format(root, simplified); f) {
      inv.format = *f;
    } else {
      return fail(f.error());
    }
    pugi::xml_node header = child(root, "FatturaElettronicaHeader");
    if (!header) return missing("FatturaElettronicaHeader");
    pugi::xml_node seller = child(header, "CedentePrestatore");
    pugi::xml_node buyer = child(header, "CessionarioCommittente");
    if (!seller) return missing("FatturaElettronicaHeader/CedentePrestatore");
    if (!buyer) return missing("FatturaElettronicaHeader/CessionarioCommittente");
    if (simplified) {
      inv.seller = party(seller, seller);
      inv.seller.address = address(child(seller, "Sede"));
      inv.seller.taxRegime = textOf(child(seller, "RegimeFiscale"));
      pugi::xml_node others = child(buyer, "AltriDatiIdentificativi");
      inv.buyer = party(child(buyer, "IdentificativiFiscali"), others);
      inv.buyer.address = address(child(others, "Sede"));
    } else {
      pugi::xml_node s = child(seller, "DatiAnagrafici"), b = child(buyer, "DatiAnagrafici");
      inv.seller = party(s, child(s, "Anagrafica"));
      inv.seller.address = address(child(seller, "Sede"));
      inv.seller.taxRegime = textOf(child(s, "RegimeFiscale"));
      inv.buyer = party(b, child(b, "Anagrafica"));
      inv.buyer.address = address(child(buyer, "Sede"));
      if (pugi::xml_node t = at(header, {"TerzoIntermediarioOSoggettoEmittente", "DatiAnagrafici"})) {
        inv.intermediary = party(t, child(t, "Anagrafica"));
      }
    }
    pugi::xml_node transmission = child(header, "DatiTrasmissione");
    std::string country = textOf(at(transmission, {"IdTrasmittente", "IdPaese"}));
    inv.transmitter = country + textOf(at(transmission, {"IdTrasmittente", "IdCodice"}));
    inv.recipientCode = textOf(child(transmission, "CodiceDestinatario"));
    Status st;
    eachChild(root, "FatturaElettronicaBody", [&](pugi::xml_node b) {
      if (!st) return;
      auto body = readBody(b, simplified, inv.bodies.size() + 1);
      if (body) {
        inv.bodies.push_back(std::move(*body));
      } else {
        st = fail(body.error());
      }
    });
    if (!st) return fail(st.error());
    if (inv.bodies.empty()) return missing("FatturaElettronicaBody");
    inv.detailErrors = std::move(detailErrors_);
    return inv;
  }

 private:
  std::unexpected<Error> missing(std::string_view what) { return failf("{}: manca l'elemento {}", name_, what); }

  Result<Format> format(pugi::xml_node root, bool simplified) {
    std::string v = root.attribute("versione").value();
    if (v.empty()) v = textOf(at(root, {"FatturaElettronicaHeader", "DatiTrasmissione", "FormatoTrasmissione"}));
    if (simplified && v == "FSM10") return Format::FSM10;
    if (!simplified && v == "FPR12") return Format::FPR12;
    if (!simplified && v == "FPA12") return Format::FPA12;
    return failf("{}: versione {} non riconosciuta per {}", name_, quote(v), localName(root.name()));
  }

  // Identifiers under `ids`, the name under `names`.
  static Party party(pugi::xml_node ids, pugi::xml_node names) {
    Party p;
    p.vatCountry = textOf(at(ids, {"IdFiscaleIVA", "IdPaese"}));
    p.vatNumber = textOf(at(ids, {"IdFiscaleIVA", "IdCodice"}));
    p.taxCode = textOf(child(ids, "CodiceFiscale"));
    p.name = textOf(child(names, "Denominazione"));
    if (p.name.empty()) {
      std::string first = textOf(child(names, "Nome")), last = textOf(child(names, "Cognome"));
      p.name = first.empty() || last.empty() ? first + last : first + " " + last;
    }
    return p;
  }

  static Address address(pugi::xml_node n) {
    return Address{textOf(child(n, "Indirizzo")), textOf(child(n, "NumeroCivico")), textOf(child(n, "CAP")),
                   textOf(child(n, "Comune")),    textOf(child(n, "Provincia")),    textOf(child(n, "Nazione"))};
  }

  // The amount in element `local` of `n`; nullopt when absent.
  Result<std::optional<Decimal>> amount(pugi::xml_node n, std::string_view local, std::string_view where) {
    pugi::xml_node e = child(n, local);
    if (!e) return std::optional<Decimal>();
    auto d = Decimal::parse(textOf(e));
    if (!d) return failf("{}: {}, {}: {}", name_, where, local, d.error().message());
    return std::optional<Decimal>(std::move(*d));
  }

  Result<VatRow> vatRow(pugi::xml_node n, bool simplified, std::string_view where) {
    VatRow row;
    row.nature = textOf(child(n, "Natura"));
    pugi::xml_node vat = simplified ? child(n, "DatiIVA") : n;
    struct Field {
      pugi::xml_node from;
      std::string_view local;
      std::optional<Decimal>* into;
    };
    const Field fields[] = {{vat, simplified ? "Aliquota" : "AliquotaIVA", &row.rate},
                            {vat, "Imposta", &row.tax},
                            {n, simplified ? "Importo" : "ImponibileImporto", simplified ? &row.amount : &row.taxable}};
    for (const Field& f : fields) {
      auto v = amount(f.from, f.local, where);
      if (!v) return fail(v.error());
      *f.into = std::move(*v);
    }
    return row;
  }

  Result<Body> readBody(pugi::xml_node b, bool simplified, size_t index) {
    std::string where = fmt::format("corpo {}", index);
    pugi::xml_node doc = at(b, {"DatiGenerali", "DatiGeneraliDocumento"});
    if (!doc) return failf("{}: {}: manca l'elemento DatiGenerali/DatiGeneraliDocumento", name_, where);
    Body body;
    body.documentType = textOf(child(doc, "TipoDocumento"));
    body.currency = textOf(child(doc, "Divisa"));
    body.date = textOf(child(doc, "Data"));
    body.number = textOf(child(doc, "Numero"));
    if (!validDocumentType(body.documentType)) {
      return failf("{}: {}: TipoDocumento non valido: {}", name_, where, quote(body.documentType));
    }
    if (!validDate(body.date)) return failf("{}: {}: Data non valida: {}", name_, where, quote(body.date));
    if (body.number.empty()) return failf("{}: {}: manca il Numero del documento", name_, where);
    auto total = amount(doc, "ImportoTotaleDocumento", where);
    if (!total) return fail(total.error());
    body.total = std::move(*total);

    // Ordinary: the DatiRiepilogo rows of the one DatiBeniServizi;
    // simplified: each DatiBeniServizi is a row.
    pugi::xml_node rowsParent = simplified ? b : child(b, "DatiBeniServizi");
    std::string_view rowName = simplified ? "DatiBeniServizi" : "DatiRiepilogo";
    Status st;
    eachChild(rowsParent, rowName, [&](pugi::xml_node r) {
      if (!st) return;
      auto row = vatRow(r, simplified, fmt::format("{}, {} {}", where, rowName, body.vat.size() + 1));
      if (row) {
        body.vat.push_back(std::move(*row));
      } else {
        st = fail(row.error());
      }
    });
    if (!st) return fail(st.error());
    readDetail(b, doc, simplified, where, body);
    return body;
  }

  // --- what only a reader of the document sees -------------------------
  // A fault here is noted in detailErrors_, never fails the reading.

  std::optional<Decimal> detailAmount(pugi::xml_node n, std::string_view local, std::string_view where) {
    pugi::xml_node e = child(n, local);
    if (!e) return std::nullopt;
    auto d = Decimal::parse(textOf(e));
    if (!d) {
      detailErrors_.push_back(fmt::format("{}: {}, {}: {}", name_, where, local, d.error().message()));
      return std::nullopt;
    }
    return std::move(*d);
  }

  bool detailYes(pugi::xml_node n, std::string_view local, std::string_view where) {
    std::string v = textOf(child(n, local));
    if (v.empty()) return false;
    if (v == "SI") return true;
    detailErrors_.push_back(fmt::format("{}: {}, {}: valore non valido {}", name_, where, local, quote(v)));
    return false;
  }

  std::vector<Discount> discounts(pugi::xml_node n, std::string_view where) {
    std::vector<Discount> out;
    eachChild(n, "ScontoMaggiorazione", [&](pugi::xml_node d) {
      std::string place = fmt::format("{}, ScontoMaggiorazione {}", where, out.size() + 1);
      out.push_back(Discount{textOf(child(d, "Tipo")), detailAmount(d, "Percentuale", place),
                             detailAmount(d, "Importo", place)});
    });
    return out;
  }

  void readDetail(pugi::xml_node b, pugi::xml_node doc, bool simplified, const std::string& where, Body& body) {
    eachChild(doc, "Causale", [&](pugi::xml_node c) { body.reasons.push_back(textOf(c)); });
    if (simplified) {
      if (textOf(child(doc, "BolloVirtuale")) == "SI") body.stamp = Stamp{true, std::nullopt};
      eachChild(b, "DatiBeniServizi", [&](pugi::xml_node r) {
        std::string place = fmt::format("{}, DatiBeniServizi {}", where, body.lines.size() + 1);
        Line l;
        l.number = std::to_string(body.lines.size() + 1);
        l.description = textOf(child(r, "Descrizione"));
        l.amount = detailAmount(r, "Importo", place);
        pugi::xml_node vat = child(r, "DatiIVA");
        l.rate = detailAmount(vat, "Aliquota", place);
        l.tax = detailAmount(vat, "Imposta", place);
        l.nature = textOf(child(r, "Natura"));
        body.lines.push_back(std::move(l));
      });
      readAttachments(b, body);
      return;
    }
    body.rounding = detailAmount(doc, "Arrotondamento", where);
    body.discounts = discounts(doc, where);
    eachChild(doc, "DatiRitenuta", [&](pugi::xml_node r) {
      std::string place = fmt::format("{}, DatiRitenuta {}", where, body.withholdings.size() + 1);
      body.withholdings.push_back(Withholding{
          textOf(child(r, "TipoRitenuta")), detailAmount(r, "ImportoRitenuta", place),
          detailAmount(r, "AliquotaRitenuta", place), textOf(child(r, "CausalePagamento"))});
    });
    if (pugi::xml_node st = child(doc, "DatiBollo")) {
      std::string place = where + ", DatiBollo";
      body.stamp = Stamp{detailYes(st, "BolloVirtuale", place), detailAmount(st, "ImportoBollo", place)};
    }
    eachChild(doc, "DatiCassaPrevidenziale", [&](pugi::xml_node c) {
      std::string place = fmt::format("{}, DatiCassaPrevidenziale {}", where, body.funds.size() + 1);
      body.funds.push_back(Fund{textOf(child(c, "TipoCassa")), detailAmount(c, "AlCassa", place),
                                detailAmount(c, "ImportoContributoCassa", place),
                                detailAmount(c, "ImponibileCassa", place), detailAmount(c, "AliquotaIVA", place),
                                textOf(child(c, "Natura")), detailYes(c, "Ritenuta", place)});
    });

    pugi::xml_node general = child(b, "DatiGenerali");
    static constexpr std::pair<std::string_view, Reference::Kind> kReferences[] = {
        {"DatiOrdineAcquisto", Reference::Kind::Order},
        {"DatiContratto", Reference::Kind::Contract},
        {"DatiConvenzione", Reference::Kind::Agreement},
        {"DatiRicezione", Reference::Kind::Receipt},
        {"DatiFattureCollegate", Reference::Kind::LinkedInvoice}};
    for (const auto& [local, kind] : kReferences) {
      eachChild(general, local, [&](pugi::xml_node r) {
        Reference ref;
        ref.kind = kind;
        ref.id = textOf(child(r, "IdDocumento"));
        ref.date = textOf(child(r, "Data"));
        eachChild(r, "RiferimentoNumeroLinea", [&](pugi::xml_node n) { ref.lines.push_back(textOf(n)); });
        ref.cup = textOf(child(r, "CodiceCUP"));
        ref.cig = textOf(child(r, "CodiceCIG"));
        body.references.push_back(std::move(ref));
      });
    }
    eachChild(general, "DatiDDT", [&](pugi::xml_node r) {
      Reference ref;
      ref.kind = Reference::Kind::DeliveryNote;
      ref.id = textOf(child(r, "NumeroDDT"));
      ref.date = textOf(child(r, "DataDDT"));
      eachChild(r, "RiferimentoNumeroLinea", [&](pugi::xml_node n) { ref.lines.push_back(textOf(n)); });
      body.references.push_back(std::move(ref));
    });

    eachChild(child(b, "DatiBeniServizi"), "DettaglioLinee", [&](pugi::xml_node r) {
      std::string place = fmt::format("{}, DettaglioLinee {}", where, body.lines.size() + 1);
      Line l;
      l.number = textOf(child(r, "NumeroLinea"));
      l.code = textOf(at(r, {"CodiceArticolo", "CodiceValore"}));
      l.description = textOf(child(r, "Descrizione"));
      l.quantity = detailAmount(r, "Quantita", place);
      l.unit = textOf(child(r, "UnitaMisura"));
      l.periodStart = textOf(child(r, "DataInizioPeriodo"));
      l.periodEnd = textOf(child(r, "DataFinePeriodo"));
      l.unitPrice = detailAmount(r, "PrezzoUnitario", place);
      l.discounts = discounts(r, place);
      l.amount = detailAmount(r, "PrezzoTotale", place);
      l.rate = detailAmount(r, "AliquotaIVA", place);
      l.nature = textOf(child(r, "Natura"));
      l.withholding = detailYes(r, "Ritenuta", place);
      body.lines.push_back(std::move(l));
    });

    eachChild(b, "DatiPagamento", [&](pugi::xml_node p) {
      Payment pay;
      pay.terms = textOf(child(p, "CondizioniPagamento"));
      eachChild(p, "DettaglioPagamento", [&](pugi::xml_node d) {
        std::string place = fmt::format("{}, DatiPagamento {}, DettaglioPagamento {}", where, body.payments.size() + 1,
                                        pay.installments.size() + 1);
        pay.installments.push_back(Installment{
            textOf(child(d, "ModalitaPagamento")), textOf(child(d, "Beneficiario")),
            textOf(child(d, "DataScadenzaPagamento")), detailAmount(d, "ImportoPagamento", place),
            textOf(child(d, "IstitutoFinanziario")), textOf(child(d, "IBAN")), textOf(child(d, "BIC"))});
      });
      body.payments.push_back(std::move(pay));
    });
    readAttachments(b, body);
  }

  void readAttachments(pugi::xml_node b, Body& body) {
    eachChild(b, "Allegati", [&](pugi::xml_node a) {
      Attachment att{textOf(child(a, "NomeAttachment")), textOf(child(a, "AlgoritmoCompressione")),
                     textOf(child(a, "FormatoAttachment")), textOf(child(a, "DescrizioneAttachment")), ""};
      if (options_.attachmentData) att.base64 = textOf(child(a, "Attachment"));
      body.attachments.push_back(std::move(att));
    });
  }

  const std::string& name_;
  ReadOptions options_;
  std::vector<std::string> detailErrors_;
};

}  // namespace

std::string_view formatName(Format f) {
  switch (f) {
    case Format::FPR12: return "FPR12";
    case Format::FPA12: return "FPA12";
    case Format::FSM10: return "FSM10";
  }
  return "";
}

Result<Invoice> readInvoice(std::string_view xml, const std::string& name, ReadOptions options) {
  auto doc = xml::Document::parse(xml, name, {kMaxInvoiceBytes, kMaxInvoiceDepth, "nessuna fattura"});
  if (!doc) return std::unexpected(doc.error());
  return Reader(name, options).read((*doc)->root());
}

}  // namespace vesmo::documents
