#include <pugixml.hpp>

#include <initializer_list>

#include "documents/invoice.h"
#include "documents/xml_text.h"

namespace vesmo::documents {
namespace {

// pugixml's defaults without the whitespace-only text nodes, plus the
// document type declaration kept as a node: its presence alone is refused.
// pugixml defines no entity of its own; it replaces only the five
// predefined ones and character references.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                   pugi::parse_wconv_attribute | pugi::parse_doctype;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view localName(const char* qualified) {
  std::string_view s(qualified);
  size_t colon = s.rfind(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

// The first child element of that local name, or an empty node.
pugi::xml_node child(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c.name()) == local) return c;
  }
  return {};
}

pugi::xml_node at(pugi::xml_node n, std::initializer_list<std::string_view> steps) {
  for (auto step : steps) n = child(n, step);
  return n;
}

template <class F>
void eachChild(pugi::xml_node parent, std::string_view local, F&& f) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c.name()) == local) f(c);
  }
}

// The element's text (its text and CDATA children joined), blanks around
// it trimmed.
std::string textOf(pugi::xml_node n) {
  std::string s;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
  }
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The deepest element nesting, counted without recursion; stops counting
// once past `limit`.
int depthOf(const pugi::xml_document& doc, int limit) {
  int depth = 0, deepest = 0;
  pugi::xml_node n = doc.first_child();
  while (n && deepest <= limit) {
    if (n.type() == pugi::node_element) deepest = std::max(deepest, depth + 1);
    if (n.first_child()) {
      n = n.first_child();
      ++depth;
      continue;
    }
    while (n && n != doc && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (!n || n == doc) break;
    n = n.next_sibling();
  }
  return deepest;
}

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
  explicit Reader(const std::string& name) : name_(name) {}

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
      inv.buyer = party(child(buyer, "IdentificativiFiscali"), child(buyer, "AltriDatiIdentificativi"));
    } else {
      pugi::xml_node s = child(seller, "DatiAnagrafici"), b = child(buyer, "DatiAnagrafici");
      inv.seller = party(s, child(s, "Anagrafica"));
      inv.buyer = party(b, child(b, "Anagrafica"));
    }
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
    return body;
  }

  const std::string& name_;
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

Result<Invoice> readInvoice(std::string_view xml, const std::string& name) {
  if (xml.size() > kMaxInvoiceBytes) {
    return failf("{}: file XML troppo grande ({} byte, al massimo {})", name, xml.size(), kMaxInvoiceBytes);
  }
  auto text = xmlTextToUtf8(xml);
  if (!text) return failf("{}: {}", name, text.error().message());
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer_inplace(text->data(), text->size(), kParseOptions,
                                                          pugi::encoding_utf8);
  if (!parsed) return failf("{}: XML non valido: {} (byte {})", name, parsed.description(), parsed.offset + 1);
  pugi::xml_node root;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) {
      return failf("{}: il file contiene una dichiarazione DOCTYPE, che nessuna fattura ha: rifiutato", name);
    }
    if (n.type() == pugi::node_element && !root) root = n;
  }
  if (!root) return failf("{}: XML senza elemento radice", name);
  if (depthOf(doc, kMaxInvoiceDepth) > kMaxInvoiceDepth) {
    return failf("{}: elementi annidati oltre {} livelli", name, kMaxInvoiceDepth);
  }
  return Reader(name).read(root);
}

}  // namespace vesmo::documents
