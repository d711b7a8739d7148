/*
 * Asks the portal for the original XML files of a date range, and reads the archive it produces
 * into the register. The two halves run apart: RichiestaCorrispettivi posts the body and ends with
 * the request's identifier, while recordOriginals works on a zip already on disk and needs no
 * session. The second collects the sends of the whole archive, completes and compares each with
 * what the register holds, and writes last, so a failure on the way leaves the register as it was.
 */
#include "receipts/originals.h"

#include <ctime>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "documents/html_text.h"
#include "documents/receipts.h"
#include "files/zip_reader.h"
#include "invoices/fatture.h"
#include "receipts/channels.h"
#include "receipts/corrispettivi.h"
#include "register/registro.h"

namespace vesmo::receipts {

namespace {

// The most a COR10 file of the archive may weigh.
constexpr size_t kMaxOriginalBytes = documents::kMaxReceiptsBytes;

// A rate wins over ventilation, and ventilation over nature. The detail's rows and the XML's meet
// only under equal keys, so both sides must build them here. The key is also the text that names
// the row in the warning.
std::string rowKey(const registro::ReceiptsRowRecord& r) {
  if (r.rate) return "aliquota " + r.rate->str();
  if (r.ventilation) return "ventilazione";
  return "natura " + r.nature;
}

// The figures of a send, by rate or nature.
using Figures = std::map<std::string, const registro::ReceiptsRowRecord*>;
// The map points into the rows of `s`, so the send must outlive it and its rows must not change
// meanwhile.
Figures figures(const registro::ReceiptsSendRecord& s) {
  Figures out;
  for (const auto& r : s.rows) out[rowKey(r)] = &r;
  return out;
}

bool sameFigures(const registro::ReceiptsRowRecord* a, const registro::ReceiptsRowRecord* b) {
  // A row missing on one side is a difference; the pointers are equal here only when both are
  // null.
  if (a == nullptr || b == nullptr) return a == b;
  return a->taxable == b->taxable && a->tax == b->tax && a->returns == b->returns && a->voided == b->voided;
}

// A row's figures as messages show them.
std::string shown(const registro::ReceiptsRowRecord* r) {
  if (r == nullptr) return "assente";
  return fmt::format("imponibile {} imposta {} resi {} annulli {}", r->taxable.str(), r->tax.str(), r->returns.str(),
                     r->voided.str());
}

// A COR10 send as the register keeps it: the entry's name is the send's
// identifier ("<idInvio>.xml").
Result<registro::ReceiptsSendRecord> recordOf(const ZipFile& f) {
  if (!f.bytes) return std::unexpected(f.bytes.error());
  auto send = documents::readReceipts(*f.bytes, f.name);
  if (!send) return std::unexpected(send.error());
  registro::ReceiptsSendRecord r;
  std::string vat = send->vatNumber;
  // IT01234567890 becomes 01234567890, while a number that starts with a digit stays whole.
  // Earlier sends are looked up by clientCode, so a country code left on would keep this send from
  // meeting its recorded detail.
  if (vat.size() > 2 && !(vat[0] >= '0' && vat[0] <= '9')) vat = vat.substr(2);  // IdPaese, then IdCodice
  r.clientCode = vat.empty() ? send->taxCode : vat;
  r.channel = send->deviceType;
  // Without a folder in the name find_last_of gives npos, and npos + 1 wraps to 0, so the whole
  // name is kept.
  std::string id = f.name.substr(f.name.find_last_of('/') + 1);
  if (id.size() > 4 && id.ends_with(".xml")) id.resize(id.size() - 4);
  r.portalId = id;
  r.device = send->deviceId;
  r.readAt = send->readAt;
  r.source = "xml";
  if (send->vending) r.counter = send->vending->collected;
  for (const auto& row : send->rows) {
    // Tax, returns and voided amounts that the file leaves out count as zero, as they do when a
    // detail is parsed, so an omission on one side and a zero on the other are no difference.
    r.rows.push_back({row.rate, row.nature, row.ventilation, row.amount, row.tax.value_or(documents::Decimal()),
                      row.returns.value_or(documents::Decimal()), row.voided.value_or(documents::Decimal())});
  }
  // Client, channel and identifier are what a later run matches a send by, and the reading's time
  // gives its day in the exports, so a send that lacks one is refused.
  if (r.clientCode.empty() || r.channel.empty() || r.portalId.empty() || r.readAt.empty()) {
    return failf("{}: invio senza partita IVA, dispositivo, identificativo o data di rilevazione", f.name);
  }
  return r;
}

}  // namespace

std::string inputMassivo(const std::string& fromIso, const std::string& toIso, const std::string& channel,
                         const std::vector<std::string>& vatNumbers) {
  std::string vats;
  // Values escaped as markup text (the same rules hold in XML).
  for (const auto& v : vatNumbers) vats += fmt::format("<PartitaIva>{}</PartitaIva>", documents::escapeHtml(v));
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InputMassivo><TipoRichiesta>{}</TipoRichiesta>"
      "<DataInizio>{}</DataInizio><DataFine>{}</DataFine><Canale>{}</Canale><PartiteIva>{}</PartiteIva>"
      "</InputMassivo>\n",
      kBulkKind, documents::escapeHtml(fromIso), documents::escapeHtml(toIso), documents::escapeHtml(channel), vats);
}

Result<std::string> bulkChannel(const std::string& canale) {
  auto codes = parseChannels(canale);
  if (!codes) return std::unexpected(codes.error());
  // No channel given means RT. More than one is refused, as the request's body has room for a
  // single Canale.
  if (codes->empty()) return std::string("RT");
  if (codes->size() != 1 || (codes->front() != "RT" && codes->front() != "MC" && codes->front() != "DA")) {
    return failf("--canale {}: la richiesta dei file originali vale per un canale, RT, MC o DA", quote(canale));
  }
  return codes->front();
}

Result<std::string> RichiestaCorrispettivi(Vesmo& session, const std::vector<std::string>& vatNumbers,
                                           const std::string& channel) {
  auto log = logger::Module(session.Logme, "richiesta");
  // The dates are checked and converted before inServices, so a wrong range costs no browser
  // session.
  if (auto s = checkSearchDates(log, session.SearchParams); !s) return std::unexpected(s.error());
  auto from = registro::isoDate("dalladata", session.SearchParams.DallaData);
  auto to = registro::isoDate("alladata", session.SearchParams.AllaData);
  if (!from || !to) return std::unexpected(from ? to.error() : from.error());
  const std::string body = inputMassivo(*from, *to, channel, vatNumbers);

  std::string id;
  auto s = inServices(session, kBulkRequestTimeout, "richiesta",
                      [&](ApiClient& api, const authHeaders& auth, const std::string& origin) -> Status {
                        auto r = api.postByAPI(auth.XToken, auth.XB2BCookie, origin + kBulkUploadPath,
                                               "application/xml", body);
                        if (!r) return std::unexpected(r.error());
                        // Parsed without exceptions: a body that is not JSON gives a discarded
                        // value, for which is_object is false. This comes before the status check
                        // because a refusal may carry its reason in `errore`; without it the
                        // message shows the start of the body.
                        nlohmann::json reply = nlohmann::json::parse(r->Body, nullptr, false);
                        if (r->Status != 200) {
                          std::string text = reply.is_object() && reply.contains("errore") &&
                                                     reply["errore"].is_string()
                                                 ? reply["errore"].get<std::string>()
                                                 : std::string(unicode::trimSpace(r->Body.substr(0, 120)));
                          return failf("richiesta dei file dei corrispettivi: il portale ha risposto {} {}", r->Status,
                                       quote(text));
                        }
                        if (!reply.is_object() || !reply.contains("idRichiesta") || !reply["idRichiesta"].is_string() ||
                            reply["idRichiesta"].get<std::string>().empty()) {
                          return failf("richiesta dei file dei corrispettivi: risposta senza identificativo: {}",
                                       quote(r->Body.substr(0, 120)));
                        }
                        id = reply["idRichiesta"].get<std::string>();
                        return {};
                      });
  if (!s) {
    log->error().err(s.error()).msg("errore richiesta dei file dei corrispettivi");
    return std::unexpected(s.error());
  }
  log->info().msgf("richiesta dei file dei corrispettivi inviata: {}", id);
  return id;
}

Result<OriginalsResult> recordOriginals(const std::string& path, registro::Store& store, const logger::LoggerPtr& log) {
  std::vector<registro::ReceiptsSendRecord> sends;
  auto s = readZipFiles(path, kMaxOriginalBytes, [&](const ZipFile& f) -> Status {
    if (!f.name.ends_with(".xml") && !f.name.ends_with(".XML")) return {};
    auto r = recordOf(f);
    if (!r) return std::unexpected(r.error());
    sends.push_back(std::move(*r));
    return {};
  });
  if (!s) return std::unexpected(s.error());

  OriginalsResult result;
  // The sends recorded before from their detail, by client and channel.
  std::map<std::pair<std::string, std::string>, std::map<std::string, registro::ReceiptsSendRecord>> before;
  for (auto& send : sends) {
    auto key = std::pair(send.clientCode, send.channel);
    // The register is read once for each pair of client and channel, at the pair's first send: 500
    // RT sends of one shop cost one read.
    if (!before.contains(key)) {
      auto& known = before[key];
      auto k = store.receipts({send.clientCode, send.channel, "", ""},
                              [&](const registro::ReceiptsSendRecord& r) -> Status {
                                known.emplace(r.portalId, r);
                                return {};
                              });
      if (!k) return std::unexpected(k.error());
    }
    auto it = before[key].find(send.portalId);
    if (it == before[key].end()) continue;
    const registro::ReceiptsSendRecord& old = it->second;
    // recordOf does not fill these three from the XML, so they are carried over from the earlier
    // record. Without this a cancelled send would be handed to the store as a valid one.
    send.amount = old.amount;
    send.receivedAt = old.receivedAt;
    send.cancelled = old.cancelled;
    // Figures that came from an XML file are no detail to compare with. The test stands after the
    // carrying over, which such a send needs too.
    if (old.source == "xml") continue;
    Figures both = figures(old);
    const Figures fromDetail = both, fromXml = figures(send);
    // The union of the keys brings out rows missing on either side. With 22 and 10 in the detail
    // and 22 and 4 in the XML, three keys are compared: if 22 agrees, 10 and 4 each give a warning
    // with one side `assente`, and `differing` grows by one for the send.
    both.insert(fromXml.begin(), fromXml.end());
    bool differs = false;
    for (const auto& [k, _] : both) {
      auto d = fromDetail.find(k);
      auto x = fromXml.find(k);
      const auto* detail = d == fromDetail.end() ? nullptr : d->second;
      const auto* xml = x == fromXml.end() ? nullptr : x->second;
      if (sameFigures(detail, xml)) continue;
      differs = true;
      log->warn().msgf("corrispettivo {} {} {}: il dettaglio dice {}, il file XML {}", send.channel, send.portalId, k,
                       shown(detail), shown(xml));
    }
    if (differs) result.differing++;
  }
  if (auto st = store.recordReceipts(sends, std::time(nullptr)); !st) return std::unexpected(st.error());
  result.files = static_cast<int>(sends.size());
  log->info().msgf("{} file dei corrispettivi registrati da {}", result.files, path);
  return result;
}

}  // namespace vesmo::receipts
