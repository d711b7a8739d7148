/*
 * Reads the JSON replies of the portal's takings services into counts per channel, lists of sends
 * and rows of detail. The parsers share one path: the body must be an object, its values are found
 * whatever the case of their key, then converted to text, integer or amount. Faults have two
 * weights. A wrong shape fails the whole reply, while a listed send with an unreadable time or
 * amount, or without an identifier, stays in the list with its fault noted, so that it does not
 * hide the others. A detail has no such middle way: a row that cannot be read fails it.
 */
#include "receipts/replies.h"

#include <fmt/format.h>

#include "base/json_parse.h"
#include "base/unicode.h"

namespace vesmo::receipts {

namespace {

using J = nlohmann::json;

// The value of `key` in `obj`, the exact key first, then one that differs
// only in case; null when absent.
const J* field(const J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // A null counts as absent, and an exact key that holds null ends the search without trying other
  // spellings. firstField relies on this to move on to its next name.
  if (auto it = obj.find(std::string(key)); it != obj.end()) return it->is_null() ? nullptr : &*it;
  for (const auto& [k, v] : obj.items()) {
    if (unicode::equalFold(k, key)) return v.is_null() ? nullptr : &v;
  }
  return nullptr;
}

// The first of `keys` that is present.
const J* firstField(const J& obj, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    if (const J* v = field(obj, k)) return v;
  }
  return nullptr;
}

std::string shown(const J& v) {
  std::string text = v.dump();
  return text.size() > 60 ? text.substr(0, 57) + "..." : text;
}

// A text field: a string, or a number written as the reply has it.
Result<std::string> text(const J& obj, std::initializer_list<std::string_view> keys, std::string_view where) {
  const J* v = firstField(obj, keys);
  // An absent field gives an empty text and no error, so a caller that needs it must check. Only a
  // value of another kind, such as a list or a boolean, fails.
  if (v == nullptr) return std::string();
  if (v->is_string()) return std::string(unicode::trimSpace(v->get<std::string>()));
  if (v->is_number()) return v->dump();
  return failf("campo {}.{}: atteso un testo, trovato {}", where, *keys.begin(), shown(*v));
}

Result<std::optional<int64_t>> integer(const J& obj, std::string_view key, std::string_view where) {
  const J* v = field(obj, key);
  if (v == nullptr) return std::optional<int64_t>();
  if (v->is_number_integer()) return std::optional<int64_t>(v->get<int64_t>());
  if (v->is_string()) {
    const std::string s(unicode::trimSpace(v->get<std::string>()));
    int64_t n = 0;
    // Eighteen digits at most keep `n` within int64_t, whose largest value has nineteen. The text
    // 42 gives 42, while -1, 4.2 and an empty text end in the error below. Once `ok` is false it
    // stays so, and `n` takes no more digits.
    bool ok = !s.empty() && s.size() <= 18;
    for (char c : s) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) n = n * 10 + (c - '0');
    }
    if (ok) return std::optional<int64_t>(n);
  }
  return failf("campo {}.{}: atteso un intero, trovato {}", where, key, shown(*v));
}

// An amount field into `out`; a value that cannot be read gives its fault.
std::string amountInto(const J& obj, std::initializer_list<std::string_view> keys, std::optional<Decimal>& out) {
  const J* v = firstField(obj, keys);
  // `out` is left alone when the field is absent, so an optional still empty after the call means
  // not given. The text returned is empty on success; readSend keeps it as the send's fault,
  // parseDetail turns it into a failure.
  if (v == nullptr) return "";
  auto d = replyAmount(*v);
  if (!d) return fmt::format("{}: {}", *keys.begin(), d.error().message());
  out = *d;
  return "";
}

// The portal's messages at WARNING or worse.
std::vector<std::string> troubles(const J& reply) {
  std::vector<std::string> out;
  const J* messages = field(reply, "messages");
  if (messages == nullptr || !messages->is_array()) return out;
  for (const J& m : *messages) {
    auto t = [&](std::string_view k) {
      const J* v = field(m, k);
      return v != nullptr && v->is_string() ? std::string(unicode::trimSpace(v->get<std::string>())) : "";
    };
    const std::string severity = unicode::toLower(t("severity"));
    // A message without a severity is passed over like the harmless ones named here; a severity
    // not in this list is reported, even an unknown one.
    if (severity.empty() || severity == "info" || severity == "debug" || severity == "trace") continue;
    const std::string message = t("message");
    out.push_back(message.empty() ? fmt::format("messaggio {} senza testo", t("severity")) : message);
  }
  return out;
}

Result<J> object(std::string_view body) {
  auto v = json::parse<J>(body);
  if (!v) return failf("json non valido: {}", v.error().message());
  if (!v->is_object()) return failf("risposta: atteso un oggetto, trovato {}", shown(*v));
  return std::move(*v);
}

Result<Send> readSend(const Channel& c, const J& item, const std::string& where) {
  if (!item.is_object()) return failf("{}: atteso un oggetto, trovato {}", where, shown(item));
  Send s;
  auto textInto = [&](std::string& out, std::initializer_list<std::string_view> keys) -> Status {
    auto t = text(item, keys, where);
    if (!t) return fail(t.error());
    out = std::move(*t);
    return {};
  };
  for (const Status& st :
       {textInto(s.id, {"idInvio", "idDocumento", "id"}), textInto(s.receivedAt, {"dataAccoglienzaFile"}),
        textInto(s.device, {"matricolaDispositivo"}), textInto(s.deviceType, {"tipoDispositivo"}),
        textInto(s.readingMode, {"modalitaRilevazione"})}) {
    if (!st) return std::unexpected(st.error());
  }
  auto when = text(item, {"timeRilevazione", "dataOra", "dataDocumento"}, where);
  if (!when) return std::unexpected(when.error());
  // A missing time arrives as an empty text, which isoTime refuses, so it too becomes a fault of
  // this send and not of the list.
  if (auto iso = isoTime(*when)) {
    s.readAt = *iso;
  } else {
    s.fault = fmt::format("ora di rilevazione non valida: {}", quote(*when));
  }
  for (const std::string& f :
       {amountInto(item, {"importo", "ammontare"}, s.amount), amountInto(item, {"ammontareTotale"}, s.taxable),
        amountInto(item, {"impostaTotale"}, s.tax), amountInto(item, {"totaleIncassato"}, s.collected)}) {
    // The first fault is kept: a bad time hides a bad amount in the message. The amounts that can
    // be read are filled in all the same.
    if (s.fault.empty()) s.fault = f;
  }
  if (c.code == "CA") {
    auto state = integer(item, "statoIdInvio", where);
    if (!state) return std::unexpected(state.error());
    // An empty optional is not equal to 1, so a send without this state is taken as not cancelled.
    s.cancelled = *state == 1;
  }
  if (s.id.empty() && s.fault.empty()) s.fault = "invio senza identificativo";
  return s;
}

}  // namespace

std::optional<std::string> isoTime(std::string_view t) {
  t = unicode::trimSpace(t);
  auto digits = [&](size_t from, size_t n) {
    if (t.size() < from + n) return false;
    for (size_t i = from; i < from + n; ++i)
      if (t[i] < '0' || t[i] > '9') return false;
    return true;
  };
  // 30/03/2025 20:00[:ss]
  if (t.size() >= 16 && t[2] == '/' && t[5] == '/' && t[10] == ' ' && t[13] == ':' && digits(0, 2) && digits(3, 2) &&
      digits(6, 4) && digits(11, 2) && digits(14, 2)) {
    std::string seconds = "00";
    if (t.size() == 19 && t[16] == ':' && digits(17, 2)) {
      seconds = std::string(t.substr(17, 2));
    } else if (t.size() != 16) {
      return std::nullopt;
    }
    // 30/03/2025 20:00 gives 2025-03-30T20:00:00. With the year first and a fixed width, the texts
    // sort in order of time.
    return fmt::format("{}-{}-{}T{}:{}:{}", t.substr(6, 4), t.substr(3, 2), t.substr(0, 2), t.substr(11, 2),
                       t.substr(14, 2), seconds);
  }
  // 2025-03-30T20:00:00, with a fraction or a zone after it
  if (t.size() >= 19 && t[4] == '-' && t[7] == '-' && (t[10] == 'T' || t[10] == ' ') && t[13] == ':' && t[16] == ':' &&
      digits(0, 4) && digits(5, 2) && digits(8, 2) && digits(11, 2) && digits(14, 2) && digits(17, 2)) {
    // What follows the seconds is cut off, not converted: 2025-03-30T20:00:00.000+02:00 gives
    // 2025-03-30T20:00:00, the hour as the portal wrote it. Both formats thus end in the same
    // nineteen characters, which the exports split by position.
    return fmt::format("{}T{}", t.substr(0, 10), t.substr(11, 8));
  }
  return std::nullopt;
}

Result<Decimal> replyAmount(const nlohmann::json& v) {
  if (v.is_string()) {
    const std::string_view s = unicode::trimSpace(v.get_ref<const std::string&>());
    // A comma marks the Italian form, as in 12,50; without one the text is read with a decimal
    // point, as in 12.50.
    return s.find(',') != std::string_view::npos ? Decimal::parseComma(s) : Decimal::parse(s);
  }
  if (v.is_number_integer() || v.is_number_unsigned()) return Decimal::parse(v.dump());
  if (v.is_number_float()) {
    // The shortest text that reads back as the same double: the amount as
    // the portal wrote it, for amounts of a few decimals.
    return Decimal::parse(v.dump());
  }
  return failf("importo non valido {}", shown(v));
}

Result<std::map<std::string, int64_t>> parseSummary(std::string_view body) {
  auto reply = object(body);
  if (!reply) return std::unexpected(reply.error());
  std::map<std::string, int64_t> out;
  for (const Channel& c : channels()) {
    auto n = integer(*reply, c.summaryKey, "risposta");
    if (!n) return std::unexpected(n.error());
    // A channel that is absent or has a count of zero gets no entry, so the map names only
    // channels with sends: counts of 3, 0 and none leave one entry.
    if (*n && **n > 0) out[std::string(c.code)] = **n;
  }
  return out;
}

Result<SendList> parseList(const Channel& c, std::string_view body) {
  auto reply = object(body);
  if (!reply) return std::unexpected(reply.error());
  SendList list;
  list.troubles = troubles(*reply);
  const std::string_view itemsKey = c.listedByType ? "corrispettivi" : "elenco";
  auto total = integer(*reply, c.listedByType ? "totaleCorrispettivi" : "totaleElementi", "risposta");
  if (!total) return std::unexpected(total.error());
  list.total = *total;
  const J* items = field(*reply, itemsKey);
  // A reply without the list gives no sends and no error, but keeps the messages and the total, by
  // which the caller can tell why it is empty.
  if (items == nullptr) return list;
  if (!items->is_array()) return failf("campo {}: attesa una lista, trovato {}", itemsKey, shown(*items));
  for (size_t i = 0; i < items->size(); ++i) {
    auto s = readSend(c, (*items)[i], fmt::format("{}[{}]", itemsKey, i));
    if (!s) return std::unexpected(s.error());
    list.sends.push_back(std::move(*s));
  }
  return list;
}

Result<std::vector<DetailRow>> parseDetail(const Channel& c, std::string_view body) {
  auto reply = object(body);
  if (!reply) return std::unexpected(reply.error());
  const J* rows = c.code == "DC"   ? field(*reply, "listaAliquota")
                  : c.code == "DA" ? field(*reply, "datiContabiliDA")
                                   : firstField(*reply, {"datiContabiliRT_MC", "datiContabiliCA", "datiContabili"});
  std::vector<DetailRow> out;
  if (rows == nullptr) return out;
  std::vector<const J*> each;
  // A single object is taken as a list of one row. The pointers lead into `reply`, which must stay
  // alive until the loop below is done.
  if (rows->is_object()) {
    each.push_back(rows);
  } else if (rows->is_array()) {
    for (const J& r : *rows) each.push_back(&r);
  } else {
    return failf("dettaglio: attesa una lista, trovato {}", shown(*rows));
  }
  for (size_t i = 0; i < each.size(); ++i) {
    const J& r = *each[i];
    const std::string where = fmt::format("dettaglio, riga {}", i + 1);
    if (!r.is_object()) return failf("{}: atteso un oggetto, trovato {}", where, shown(r));
    DetailRow row;
    auto nature = text(r, {"natura"}, where);
    if (!nature) return std::unexpected(nature.error());
    row.nature = *nature;
    if (const J* v = field(r, "ventilazione")) {
      row.ventilation = v->is_boolean() ? v->get<bool>()
                                        : v->is_string() && (unicode::equalFold(v->get<std::string>(), "SI") ||
                                                             unicode::equalFold(v->get<std::string>(), "S") ||
                                                             unicode::equalFold(v->get<std::string>(), "true"));
    }
    std::optional<Decimal> rate, taxable, tax, returns, voided;
    for (const std::string& f :
         {amountInto(r, {"aliquota"}, rate), amountInto(r, {"imponibile"}, taxable), amountInto(r, {"imposta"}, tax),
          amountInto(r, {"resi"}, returns), amountInto(r, {"annullato"}, voided)}) {
      if (!f.empty()) return failf("{}: {}", where, f);
    }
    // One of the three must be there, since it is what a row is compared and shown by; amounts
    // alone could not be told apart from those of another row.
    if (!rate && row.nature.empty() && !row.ventilation) {
      return failf("{}: né aliquota, né natura, né ventilazione", where);
    }
    // The taxable amount is the one figure a row must have. Tax, returns and voided amounts become
    // zero when absent, so a row by nature may leave its tax out.
    if (!taxable) return failf("{}: manca l'imponibile", where);
    row.rate = rate;
    row.taxable = *taxable;
    row.tax = tax.value_or(Decimal());
    row.returns = returns.value_or(Decimal());
    row.voided = voided.value_or(Decimal());
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace vesmo::receipts
