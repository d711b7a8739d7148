// The invoice-list reply of the portal's REST services, and the pure pieces
// of the API client: dates, addresses, base64.
#include <array>
#include <span>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "base/json_parse.h"
#include "base/unicode.h"
#include "invoices/api_reply.h"
#include "portal/session.h"

namespace vesmo {

namespace {

using J = nlohmann::ordered_json;

// The words are Italian because they go straight into the message of wrongType. The three number
// kinds share one word, so a fraction refused for an integer field reads "trovato numero" followed
// by the value itself.
const char* typeName(const J& v) {
  switch (v.type()) {
    case J::value_t::null: return "null";
    case J::value_t::object: return "oggetto";
    case J::value_t::array: return "lista";
    case J::value_t::string: return "stringa";
    case J::value_t::boolean: return "booleano";
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float: return "numero";
    default: return "valore";
  }
}

Error wrongType(const std::string& where, const J& v, const char* want) {
  std::string text = v.dump();
  // Long values are cut to 57 bytes plus the three dots, so at most 60 bytes of the reply end up
  // in the message.
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return Error(fmt::format("campo {}: atteso {}, trovato {} {}", where, want, typeName(v), text));
}

// One declared field of record T: its key and where the value goes.
template <class T>
struct Member {
  const char* key;
  // The alternative held here decides which decodeInto overload reads the value. A field of a new
  // type needs both an alternative in this list and an overload.
  std::variant<std::string T::*, int64_t T::*, bool T::*, Label T::*, FileDownload T::*, std::vector<Fatture> T::*,
               std::vector<nlohmann::json> T::*>
      ptr;
};

// There is no general body, so a record type can be decoded only once it has its own
// specialization. Each one returns a view of a function-local static array, which stays valid
// after the call.
template <class T>
std::span<const Member<T>> members();

template <>
std::span<const Member<FileDownload>> members() {
  using T = FileDownload;
  static const std::array<Member<T>, 6> m{{
      {"revocaDownload", &T::RevocaDownload},
      {"statoDiConsegna", &T::StatoDiConsegna},
      {"statoFile", &T::StatoFile},
      {"fileDownload", &T::FileDownload},
      {"idInvio", &T::IDInvio},
      {"presaVisione", &T::PresaVisione},
  }};
  return m;
}

template <>
std::span<const Member<Label>> members() {
  using T = Label;
  static const std::array<Member<T>, 5> m{{
      {"statoVisto", &T::StatoVisto},
      {"dettaglio", &T::Dettaglio},
      {"disclaimer", &T::Disclaimer},
      {"disabilitato", &T::Disabilitato},
      {"profiloDownload", &T::ProfiloDownload},
  }};
  return m;
}

template <>
std::span<const Member<Fatture>> members() {
  using T = Fatture;
  // The size must match the number of entries: a larger one would leave entries with a null key,
  // which findMember would then compare with. The same holds for the other tables.
  static const std::array<Member<T>, 29> m{{
      {"variazioni", &T::Variazioni},
      {"fatturePrecedenti", &T::FatturePrecedenti},
      {"denominazioneEmittente", &T::DenominazioneEmittente},
      {"denominazioneCliente", &T::DenominazioneCliente},
      {"pivaCliente", &T::PivaCliente},
      {"dataAccoglienzaFile", &T::DataAccoglienzaFile},
      {"identificativoCliente", &T::IdentificativoCliente},
      {"pivaEmittente", &T::PivaEmittente},
      {"dataUnificata", &T::DataUnificata},
      {"decodificaTipoInvio", &T::DecodificaTipoInvio},
      {"fileDownload", &T::FileDownload},
      {"clienteFornitore", &T::ClienteFornitore},
      {"idFattura", &T::IDFattura},
      {"tipoInvio", &T::TipoInvio},
      {"tipoDocumento", &T::TipoDocumento},
      {"numeroFattura", &T::NumeroFattura},
      {"dataFattura", &T::DataFattura},
      {"imponibile", &T::Imponibile},
      {"imposta", &T::Imposta},
      {"stato", &T::Stato},
      {"statoVisto", &T::StatoVisto},
      {"dettaglio", &T::Dettaglio},
      {"dataConsegna", &T::DataConsegna},
      {"testoFattureConsegnate", &T::TestoFattureConsegnate},
      {"idPaeseCedente", &T::IDPaeseCedente},
      {"idPaeseCessionario", &T::IDPaeseCessionario},
      {"disclaimer", &T::Disclaimer},
      {"disabilitato", &T::Disabilitato},
      {"profiloDownload", &T::ProfiloDownload},
  }};
  return m;
}

template <>
std::span<const Member<RespFattureAPI>> members() {
  using T = RespFattureAPI;
  // "messages" goes into raw JSON values, so an element of an unexpected shape does not fail the
  // reply here; listTroubles sorts them out later.
  static const std::array<Member<T>, 10> m{{
      {"fatture", &T::Fatture},
      {"messages", &T::Messages},
      {"totaleFatture", &T::TotaleFatture},
      {"limiteBloccoTotaleFatture", &T::LimiteBloccoTotaleFatture},
      {"dataRicercaDa", &T::DataRicercaDa},
      {"dataRicercaA", &T::DataRicercaA},
      {"label", &T::Label},
      {"disclaimer", &T::Disclaimer},
      {"disabilitato", &T::Disabilitato},
      {"profiloDownload", &T::ProfiloDownload},
  }};
  return m;
}

// Declared ahead because the overloads for nested records call it, while its own body calls them
// back: the recursion follows the nesting of the reply.
template <class T>
Status decode(const J& v, T& out, const std::string& where);

Status decodeInto(const J& v, std::string& out, const std::string& where) {
  if (!v.is_string()) return fail(wrongType(where, v, "una stringa"));
  out = v.get<std::string>();
  return {};
}

Status decodeInto(const J& v, int64_t& out, const std::string& where) {
  // Unsigned is tested first because the library's is_number_integer is also true for unsigned
  // values. One above INT64_MAX, such as 9223372036854775808, falls through to the error instead
  // of wrapping to a negative number. A float is refused even when it has no fraction, as in 12.0.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) {
      out = static_cast<int64_t>(u);
      return {};
    }
  } else if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return {};
  }
  return fail(wrongType(where, v, "un intero a 64 bit"));
}

// Only a JSON true or false passes; 0, 1 or "true" in a string is an error.
Status decodeInto(const J& v, bool& out, const std::string& where) {
  if (!v.is_boolean()) return fail(wrongType(where, v, "un booleano"));
  out = v.get<bool>();
  return {};
}

Status decodeInto(const J& v, std::vector<nlohmann::json>& out, const std::string& where) {
  if (!v.is_array()) return fail(wrongType(where, v, "una lista"));
  out.clear();
  out.reserve(v.size());
  // The reply is parsed as ordered_json but the records hold plain json, a different type, so each
  // element is converted by writing it out and parsing it again.
  for (const auto& e : v) out.push_back(nlohmann::json::parse(e.dump()));
  return {};
}

Status decodeInto(const J& v, std::vector<Fatture>& out, const std::string& where) {
  if (!v.is_array()) return fail(wrongType(where, v, "una lista"));
  out.clear();
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); i++) {
    out.emplace_back();
    // A null element still takes its place as a record with default values, so positions in the
    // list match those in the reply.
    if (v[i].is_null()) continue;
    if (auto s = decode(v[i], out.back(), fmt::format("{}[{}]", where, i)); !s) return s;
  }
  return {};
}

// The constraint keeps this template to the two nested record types; without it, it would also be
// a candidate for field types that have no overload of their own.
template <class R>
Status decodeInto(const J& v, R& out,
                  const std::string& where) requires std::is_same_v<R, Label> || std::is_same_v<R, FileDownload> {
  return decode(v, out, where);
}

// Two passes, so that an exact key wins over an earlier table entry that differs only in case.
// Gives null for an unknown key, which decode skips.
template <class T>
const Member<T>* findMember(const std::string& key) {
  auto ms = members<T>();
  for (const auto& m : ms) {
    if (key == m.key) return &m;
  }
  for (const auto& m : ms) {
    if (unicode::equalFold(key, m.key)) return &m;
  }
  return nullptr;
}

template <class T>
Status decode(const J& v, T& out, const std::string& where) {
  // A null record counts as success and leaves out untouched. Otherwise keys are taken in the
  // order of the reply, so the first bad value met is the one reported, and if two keys differ
  // only in case the later one overwrites the earlier.
  if (v.is_null()) return {};
  if (!v.is_object()) return fail(wrongType(where.empty() ? "risposta" : where, v, "un oggetto"));
  for (const auto& [key, value] : v.items()) {
    const Member<T>* m = findMember<T>(key);
    if (m == nullptr || value.is_null()) continue;
    // The path is built from the declared key, not the spelling received, and grows with the
    // nesting: a bad value deep in the third invoice is reported as
    // "fatture[2].fileDownload.idInvio".
    const std::string at = where.empty() ? std::string(m->key) : where + "." + m->key;
    Status s = std::visit([&](auto ptr) { return decodeInto(value, out.*ptr, at); }, m->ptr);
    if (!s) return s;
  }
  return {};
}

}  // namespace

// The whole reply is read or none of it: on any error the partly filled record is dropped and only
// the message is returned.
Result<RespFattureAPI> parseRespFattureAPI(std::string_view body) {
  auto v = json::parse<J>(body);
  if (!v) return failf("json non valido: {}", v.error().message());
  RespFattureAPI r;
  if (auto s = decode(*v, r, ""); !s) return std::unexpected(s.error());
  return r;
}

// Elements that are not objects, and those whose severity is absent, blank or not a string, are
// passed over. A severity that is not in the list of harmless ones counts as trouble, so an
// unfamiliar level is reported rather than lost.
std::vector<std::string> listTroubles(const RespFattureAPI& reply) {
  std::vector<std::string> out;
  for (const auto& m : reply.Messages) {
    if (!m.is_object()) continue;
    auto text = [&](const char* key) -> std::string {
      auto it = m.find(key);
      return it != m.end() && it->is_string() ? std::string(unicode::trimSpace(it->get<std::string>())) : "";
    };
    const std::string severity = unicode::toLower(text("severity"));
    // Below a warning: nothing wrong with the list.
    if (severity.empty() || severity == "info" || severity == "debug" || severity == "trace") continue;
    const std::string message = text("message");
    if (message == kNoDocumentsMessage) continue;
    // The severity is read again to show it in the portal's own case: an ERROR without a message
    // gives "messaggio ERROR senza testo".
    out.push_back(message.empty() ? fmt::format("messaggio {} senza testo", text("severity")) : message);
  }
  return out;
}

std::string downloadID(const Fatture& f) {
  return std::string(unicode::trimSpace(f.TipoInvio)) + std::string(unicode::trimSpace(f.IDFattura));
}

// Nothing is checked or padded: 1/3/2025 gives 132025, so the day and month must already have two
// digits.
std::string apiDate(std::string_view date) {
  std::string out;
  for (char c : unicode::trimSpace(date)) {
    if (c != '/' && c != '-') out.push_back(c);
  }
  return out;
}

std::string escapeComponent(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Without the cast, a byte above 0x7F could be negative and index kHex out of range. Bytes are
    // encoded one by one: C3 gives 12 and 3, so a UTF-8 "é" (C3 A9) becomes %C3%A9.
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

Result<std::string> fatturaFileURL(std::string_view origin, std::string_view id, std::string_view kind) {
  // escapeComponent leaves dots as they are, so these two ids have to be refused here. A slash
  // inside an id needs no such check, as it becomes %2F and stays within the segment.
  if (id == "." || id == "..") return failf("identificativo file non valido: {}", quote(id));
  return fmt::format("{}/cons/cons-services/rs/fatture/file/{}?tipoFile={}&download=1", origin, escapeComponent(id),
                     escapeComponent(kind));
}

Result<std::string> fattureListURL(std::string_view origin, const searchParams& sp) {
  // The type code is looked up before anything is built, and an unknown one ends in an error
  // rather than an incomplete address.
  auto word = tipologieURL.find(sp.Tipologia);
  if (word == tipologieURL.end()) return failf("errore parametro tipologia: {}", sp.Tipologia);
  std::string url = fmt::format("{}/cons/cons-services/rs/{}/{}/dal/{}/al/{}", origin,
                                sp.Transfrontaliere ? "ft" : "fe", word->second, escapeComponent(apiDate(sp.DallaData)),
                                escapeComponent(apiDate(sp.AllaData)));
  // Only a domestic search of type "R" carries the kind of date in its address. For the others
  // TipoData is not looked at, so an unknown value there is no error.
  if (!sp.Transfrontaliere && sp.Tipologia == "R") {
    auto kind = tipiData.find(sp.TipoData);
    if (kind == tipiData.end()) return failf("errore parametro tipoData: {}", sp.TipoData);
    url += "/ricerca/" + kind->second;
  }
  return url;
}

}  // namespace vesmo
