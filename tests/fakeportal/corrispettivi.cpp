// The practice portal's REST services for daily takings (corrispettivi.h).
#include "corrispettivi.h"

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakeportal.h"
#include "invoices.h"

namespace vesmo::fakeportal {

namespace {

using nlohmann::json;

// Captures the first day, the last day and the VAT number as groups 1 to 3, so a group that a
// route adds behind it is number 4. Both days are eight digits without separators.
constexpr const char* kRange = R"(/dal/(\d{8})/al/(\d{8})/piva/([A-Za-z0-9]+))";

// "31012025" becomes "31/01/2025". The eight digits are ensured by kRange, from which the argument
// comes.
std::string slashed(const std::string& d) { return d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4); }

// "1027,91" in cents; the tests' amounts always have two decimals.
int64_t cents(const std::string& a) {
  // An empty amount counts as zero. The comma is dropped with everything else that is not a digit,
  // so "1027,91" gives 102791 and "+000000001254,00" gives 125400; without two decimals the result
  // would be off by a power of ten.
  if (a.empty()) return 0;
  const bool negative = a[0] == '-';
  std::string digits;
  for (char c : a)
    if (c >= '0' && c <= '9') digits.push_back(c);
  const int64_t v = std::atoll(digits.c_str());
  return negative ? -v : v;
}

// As the portal's lists write an amount: "+000000001254,00".
std::string padded(int64_t c) {
  // The sign is written apart from the digits, because dividing a small negative amount would lose
  // it: -50 cents becomes 0 and 50, printed as "-000000000000,50".
  const char sign = c < 0 ? '-' : '+';
  const int64_t a = c < 0 ? -c : c;
  return fmt::format("{}{:012},{:02}", sign, a / 100, a % 100);
}

std::string listedAmount(const ReceiptsSend& s) {
  // An amount set in the scenario is used as it stands, even if it disagrees with the rows.
  // Otherwise the rows are added up: taxable 100,00 plus tax 22,00 less returns 10,00 gives 11200
  // cents, listed as "+000000000112,00".
  if (!s.amount.empty()) return s.amount;
  int64_t total = 0;
  for (const auto& r : s.rows) total += cents(r.taxable) + cents(r.tax) - cents(r.returns) - cents(r.voided);
  return padded(total);
}

// Builds one entry of a list reply. The common fields come first and the channel then adds its
// own; for DC the identifier moves to another key, so idInvio has to be erased again.
json sendJson(const ReceiptsSend& s) {
  json item = {
      {"idInvio", s.id},
      {"timeRilevazione", s.day + " " + s.time},
      {"dataAccoglienzaFile", s.day},
      {"matricolaDispositivo", s.device},
      {"tipoDispositivo", s.channel},
      {"importo", listedAmount(s)},
      {"dettaglio", true},
  };
  if (s.channel == "DA") {
    item["modalitaRilevazione"] = "P";
    item["totaleIncassato"] = padded(cents(s.collected));
  }
  if (s.channel == "CA") item["statoIdInvio"] = s.cancelled ? 1 : 0;
  if (s.channel == "DC") {
    item.erase("idInvio");
    item["idDocumento"] = s.id;
  }
  return item;
}

// A rate, nature or ventilation that is not set has no key at all, so a client has to cope with
// its absence and not with an empty value.
json rowJson(const ReceiptsRow& r) {
  json row = {{"imponibile", r.taxable}, {"imposta", r.tax}, {"resi", r.returns}, {"annullato", r.voided}};
  if (!r.rate.empty()) row["aliquota"] = r.rate;
  if (!r.nature.empty()) row["natura"] = r.nature;
  if (r.ventilation) row["ventilazione"] = "SI";
  return row;
}

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// "1027,91" as XML writes it: "1027.91".
std::string pointed(const std::string& a) {
  std::string out = a;
  for (char& c : out)
    if (c == ',') c = '.';
  return out;
}

// The text of the first element `tag` in `xml`, "" when there is none.
std::string element(const std::string& xml, const std::string& tag) {
  // Matches only a tag without attributes whose content is plain text, since [^<]* stops at the
  // next tag.
  std::smatch m;
  if (std::regex_search(xml, m, std::regex("<" + tag + ">([^<]*)</" + tag + ">"))) return m[1];
  return "";
}

// Checks the shape only, not whether the day exists. That is enough for cutting the text at fixed
// places and for comparing two days as strings.
bool isoDay(const std::string& d) { return std::regex_match(d, std::regex(R"(\d{4}-\d{2}-\d{2})")); }

}  // namespace

// The day must be written as DD/MM/YYYY, since it is cut at fixed places: "05/01/2025" becomes
// "2025-01-05".
std::string cor10Xml(const std::string& vatNumber, const ReceiptsSend& s, bool differs) {
  const std::string day = s.day.substr(6, 4) + "-" + s.day.substr(3, 2) + "-" + s.day.substr(0, 2);
  std::string rows;
  bool first = true;
  for (const auto& r : s.rows) {
    std::string taxable = pointed(r.taxable);
    // Makes the file disagree with the detail reply by one euro, in the first row's taxable amount
    // only: "150,00" is written as 151.00, while the tax stays as it was.
    if (differs && first)
      taxable = fmt::format("{}.{:02}", (cents(r.taxable) + 100) / 100, (cents(r.taxable) + 100) % 100);
    first = false;
    rows += "<Riepilogo>";
    // At most one of the three is written, the rate before the nature and the nature before the
    // ventilation. The tax stands inside the rate's element, so a row without a rate shows none.
    if (!r.rate.empty()) {
      rows += fmt::format("<IVA><AliquotaIVA>{}</AliquotaIVA><Imposta>{}</Imposta></IVA>", pointed(r.rate),
                          pointed(r.tax));
    } else if (!r.nature.empty()) {
      rows += fmt::format("<Natura>{}</Natura>", r.nature);
    } else if (r.ventilation) {
      rows += "<VentilazioneIVA>SI</VentilazioneIVA>";
    }
    rows += fmt::format(
        "<Ammontare>{}</Ammontare><TotaleAmmontareResi>{}</TotaleAmmontareResi>"
        "<TotaleAmmontareAnnulli>{}</TotaleAmmontareAnnulli></Riepilogo>",
        taxable, pointed(r.returns), pointed(r.voided));
  }
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ns3:DatiCorrispettivi xmlns:ns3=\"http://ivaservizi.agenziaentrate.gov.it/docs/xsd/corrispettivi/dati/v1.0\" "
      "versione=\"COR10\"><Trasmissione><Progressivo>1</Progressivo><Formato>COR10</Formato><Dispositivo>"
      "<Tipo>{}</Tipo><IdDispositivo>{}</IdDispositivo></Dispositivo>"
      "<PIVAEsercente><IdPaese>IT</IdPaese><IdCodice>{}</IdCodice></PIVAEsercente></Trasmissione>"
      "<DataOraRilevazione>{}T{}:00</DataOraRilevazione><DatiRT>{}</DatiRT></ns3:DatiCorrispettivi>\n",
      s.channel, s.device, vatNumber, day, s.time, rows);
}

// Makes one RT send for each day from `from` to `to`, both included, with consecutive ids starting
// at firstId. Dates that cannot be parsed, or that are in reverse order, give a shop without
// sends.
ReceiptsShop dailyRegister(const std::string& from, const std::string& to, int64_t firstId, const std::string& device) {
  ReceiptsShop shop;
  const auto a = parseDate(from), b = parseDate(to);
  if (!a || !b || *b < *a) return shop;
  auto amount = [](int64_t c) { return fmt::format("{},{:02}", c / 100, c % 100); };
  int64_t n = 0;
  for (auto day = *a; day <= *b; day += std::chrono::days{1}, n++) {
    ReceiptsSend s;
    s.channel = "RT";
    s.id = std::to_string(firstId + n);
    s.device = device;
    s.day = formatDate(day);
    struct {
      const char* rate;
      int percent;
      // The amounts change from day to day but are the same in each run. At 22% the first day has
      // 150,00 and the second 15000 + 137 cents, that is 151,37; the remainder keeps the added
      // part below 100,00.
      int64_t taxable;  // cents
    } rates[] = {
        {"22,00", 22, 15000 + n * 137 % 10000}, {"10,00", 10, 5000 + n * 53 % 3000}, {"4,00", 4, 2000 + n * 29 % 1000}};
    for (const auto& r : rates) {
      // Adding 50 before the division rounds the tax to the nearest cent: 15137 * 22 is 333014,
      // which gives 3330 cents, or "33,30".
      s.rows.push_back({r.rate, "", false, amount(r.taxable), amount((r.taxable * r.percent + 50) / 100)});
    }
    shop.sends.push_back(std::move(s));
  }
  return shop;
}

std::vector<ReceiptsBulkRequest> Server::receiptsBulkRequests() const {
  // Returns a copy made under the lock, so a test can read it while the server goes on answering
  // requests.
  std::lock_guard lock(mu_);
  return receiptsBulk_;
}

// Builds the archive from the scenario as it is now and not as it was when the request came in. An
// id that was never given out yields nullopt; a known request that matches no sends yields an
// archive without files.
std::optional<std::string> Server::receiptsBulkZip(const std::string& id) const {
  const Scenario s = scenario();
  std::optional<ReceiptsBulkRequest> asked;
  {
    std::lock_guard lock(mu_);
    for (const auto& r : receiptsBulk_)
      if (r.id == id) asked = r;
  }
  if (!asked) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& piva : asked->vatNumbers) {
    auto shop = s.receipts.shops.find(piva);
    // A number without a shop is passed over here, because the upload accepts it too.
    if (shop == s.receipts.shops.end()) continue;
    for (const auto& send : shop->second.sends) {
      const std::string day = send.day.substr(6, 4) + "-" + send.day.substr(3, 2) + "-" + send.day.substr(0, 2);
      // Year, month and day in this order compare correctly as text, and both ends of the range
      // are included.
      if (send.channel != asked->channel || day < asked->from || day > asked->to) continue;
      files.emplace_back(send.id + ".xml", cor10Xml(piva, send, send.id == s.receipts.xmlDiffers));
    }
  }
  return storedZip(files);
}

namespace {}  // namespace

ReceiptsCounts Server::receiptsCounts() const {
  std::lock_guard lock(mu_);
  return receiptsCounts_;
}

// The shop at `piva` that the session of `req` may see, or null (the reply
// is then sent).
const ReceiptsShop* Server::receiptsShop(const httplib::Request& req, httplib::Response& res, const Scenario& s,
                                         const std::string& dal, const std::string& al, const std::string& piva) const {
  // The checks run from the session to the length of the period, then to the shop and last to the
  // working user; the first that fails sends the reply. The pointer returned leads into `s`, so
  // the caller's scenario has to outlive it.
  if (int refusal = restRefusal(req); refusal != 0) {
    reply(res, refusal, {{"errore", "non autorizzato"}});
    return nullptr;
  }
  if (searchTooLong(slashed(dal), slashed(al))) {
    reply(res, 400, {{"errore", kSearchTooLong}});
    return nullptr;
  }
  auto it = s.receipts.shops.find(piva);
  if (it == s.receipts.shops.end()) {
    reply(res, 404, {{"errore", "Nessun dato trovato"}});
    return nullptr;
  }
  // A shop with an empty `cliente` is open to each working user.
  if (!it->second.cliente.empty() && it->second.cliente != workingUser(req)) {
    reply(res, 403, {{"errore", "Partita IVA non abilitata per l'utenza di lavoro"}});
    return nullptr;
  }
  return &it->second;
}

void Server::receiptsRoutes() {
  auto& h = *http_;
  const std::string base = std::string(kReceiptsPrefix);

  h.Get(base + "sintesi" + kRange, [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    {
      // Counted before the checks, so refused requests are included in the number.
      std::lock_guard lock(mu_);
      receiptsCounts_.summaries++;
    }
    const Scenario s = scenario();
    const std::string dal = req.matches[1], al = req.matches[2], piva = req.matches[3];
    const ReceiptsShop* shop = receiptsShop(req, res, s, dal, al, piva);
    if (shop == nullptr) return;
    std::map<std::string, int> counts;
    for (const auto& send : shop->sends) {
      // The send's day has slashes and the path's has none; both pass through sortable() so that
      // they can be compared.
      const std::string d = sortable(send.day);
      if (d >= sortable(dal) && d <= sortable(al)) counts[send.channel]++;
    }
    if (counts.empty()) return reply(res, 404, {{"errore", "Nessun dato trovato"}});
    // Reading a missing channel through [] yields 0, so the reply carries all five counts as long
    // as one channel has a send.
    reply(res, 200,
          {{"registratoriInvii", counts["RT"]},
           {"multicassaInvii", counts["MC"]},
           {"distributoriInvii", counts["DA"]},
           {"carburantiInvii", counts["CA"]},
           {"documentiCommerciali", counts["DC"]}});
  });

  // Shared by the routes of all five channels; DC differs only in the names of its keys.
  auto list = [this](const httplib::Request& req, httplib::Response& res, const std::string& channel) {
    res.set_header("Cache-Control", "no-store");
    int call = 0;
    {
      std::lock_guard lock(mu_);
      // Numbered from 1 and taken under the lock, so simultaneous requests get different numbers.
      // All channels share the count, and refused requests use up a number too.
      call = ++receiptsCounts_.lists;
      receiptsCounts_.listPaths.push_back(req.path);
    }
    const Scenario s = scenario();
    const std::string dal = req.matches[1], al = req.matches[2], piva = req.matches[3];
    const ReceiptsShop* shop = receiptsShop(req, res, s, dal, al, piva);
    if (shop == nullptr) return;
    const ReceiptsKnobs& k = s.receipts;
    // A negative listStatusTimes fails each call. With 2, calls 1 and 2 get the configured status
    // and call 3 gets the list.
    if (k.listStatus != 0 && (k.listStatusTimes < 0 || call <= k.listStatusTimes)) {
      res.status = k.listStatus;
      res.set_content("  servizio non disponibile  \n", "text/plain");
      return;
    }
    if (k.listHtml) {
      res.set_content("<!DOCTYPE html><html><body><h1>Accesso</h1></body></html>", "text/html");
      return;
    }
    const bool dc = channel == "DC";
    json sends = json::array();
    // The list is sent when no warning is configured or when its calls are used up: with
    // listWarningTimes 1, call 1 gets the warning and call 2 the sends. A negative value keeps the
    // warning for good.
    if (k.listWarning.empty() || (k.listWarningTimes >= 0 && call > k.listWarningTimes)) {
      for (const auto& send : shop->sends) {
        const std::string d = sortable(send.day);
        if (send.channel == channel && d >= sortable(dal) && d <= sortable(al)) sends.push_back(sendJson(send));
      }
    } else {
      json body = {{dc ? "elenco" : "corrispettivi", json::array()},
                   {dc ? "totaleElementi" : "totaleCorrispettivi", 0},
                   {"messages", json::array({{{"severity", "WARNING"}, {"message", k.listWarning}}})}};
      return reply(res, 200, body);
    }
    // Taken before the cut, so a capped list shows that entries are missing: five sends with a cap
    // of 3 give three entries and a total of 5.
    const auto total = static_cast<int64_t>(sends.size());
    if (k.listCap > 0 && sends.size() > static_cast<size_t>(k.listCap))
      sends.erase(sends.begin() + k.listCap, sends.end());
    json body = {{dc ? "elenco" : "corrispettivi", std::move(sends)},
                 {dc ? "totaleElementi" : "totaleCorrispettivi", total}};
    if (total == 0)
      body["messages"] = json::array({{{"severity", "INFO"}, {"message", "Nessun corrispettivo trovato"}}});
    reply(res, 200, body);
  };
  // The handler keeps its own copy of `list`, because it is called long after this function has
  // returned.
  h.Get(base + "sintesi/elenco" + kRange + "/tipoCorrispettivo/(RT|MC|DA|CA)",
        [list](const httplib::Request& req, httplib::Response& res) { list(req, res, req.matches[4]); });
  h.Get(base + "dc/ricerca" + kRange,
        [list](const httplib::Request& req, httplib::Response& res) { list(req, res, "DC"); });

  // The path names no VAT number, so all shops are searched for the channel and id. Shops of
  // another working user are skipped, which makes their sends look nonexistent: the answer is 404
  // and not 403.
  auto detail = [this](const httplib::Request& req, httplib::Response& res, const std::string& channel,
                       const std::string& id) {
    res.set_header("Cache-Control", "no-store");
    {
      std::lock_guard lock(mu_);
      receiptsCounts_.details++;
    }
    if (int refusal = restRefusal(req); refusal != 0) return reply(res, refusal, {{"errore", "non autorizzato"}});
    const Scenario s = scenario();
    const std::string user = workingUser(req);
    for (const auto& [piva, shop] : s.receipts.shops) {
      if (!shop.cliente.empty() && shop.cliente != user) continue;
      for (const auto& send : shop.sends) {
        if (send.channel != channel || send.id != id) continue;
        json rows = json::array();
        for (const auto& r : send.rows) rows.push_back(rowJson(r));
        if (channel == "DC") return reply(res, 200, {{"listaAliquota", rows}});
        // DA has a single object here and not an array: the first row, or an empty object when
        // there are none.
        if (channel == "DA") return reply(res, 200, {{"datiContabiliDA", rows.empty() ? json::object() : rows[0]}});
        // Reached by RT, MC and also CA.
        return reply(res, 200, {{"datiContabiliRT_MC", rows}});
      }
    }
    reply(res, 404, {{"errore", "Invio non trovato"}});
  };
  // Channel and id are written together in the path: "RT123" is split into RT and 123.
  h.Get(base + "dettaglio/(RT|MC|DA)([^/]+)", [detail](const httplib::Request& req, httplib::Response& res) {
    detail(req, res, req.matches[1], req.matches[2]);
  });
  h.Get(base + "dettagliocarburanti/CA([^/]+)",
        [detail](const httplib::Request& req, httplib::Response& res) { detail(req, res, "CA", req.matches[1]); });
  h.Get(base + "dc/dettaglio/([^/]+)",
        [detail](const httplib::Request& req, httplib::Response& res) { detail(req, res, "DC", req.matches[1]); });
  // The bulk request of the original files.
  h.Post("/cons/mass-services/rs/file/upload", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    if (int refusal = restRefusal(req); refusal != 0) return reply(res, refusal, {{"errore", "non autorizzato"}});
    const std::string& x = req.body;
    // The id stays empty until the request has passed its checks.
    ReceiptsBulkRequest r{"", element(x, "DataInizio"), element(x, "DataFine"), element(x, "Canale"), {}};
    const std::regex piva("<PartitaIva>([^<]*)</PartitaIva>");
    // element() finds only the first match, so the VAT numbers, which may be several, are
    // collected with an iterator.
    for (std::sregex_iterator it(x.begin(), x.end(), piva), end; it != end; ++it) r.vatNumbers.push_back((*it)[1]);
    if (req.get_param_value("tipoRichiesta") != "CORR" || element(x, "TipoRichiesta") != "CORR" ||
        x.find("<InputMassivo") == std::string::npos) {
      return reply(res, 400, {{"errore", "Tipo richiesta non valido"}});
    }
    // The shape is checked first, because the comparison as text and the cuts in slashedIso rely
    // on it.
    if (!isoDay(r.from) || !isoDay(r.to) || r.from > r.to) return reply(res, 400, {{"errore", "Date non valide"}});
    auto slashedIso = [](const std::string& d) { return d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4); };
    if (searchTooLong(slashedIso(r.from), slashedIso(r.to))) return reply(res, 400, {{"errore", kSearchTooLong}});
    // Fuel (CA) and commercial documents (DC) can be listed but not requested in bulk.
    if (r.channel != "RT" && r.channel != "MC" && r.channel != "DA") {
      return reply(res, 400, {{"errore", "Canale non valido"}});
    }
    if (r.vatNumbers.empty()) return reply(res, 400, {{"errore", "Nessuna partita IVA"}});
    const Scenario s = scenario();
    for (const auto& p : r.vatNumbers) {
      if (!std::regex_match(p, std::regex(R"(\d{11})"))) return reply(res, 400, {{"errore", "Partita IVA non valida"}});
      auto shop = s.receipts.shops.find(p);
      // One number that belongs to another working user refuses the whole request, while a number
      // without a shop is accepted and later adds no files.
      if (shop != s.receipts.shops.end() && !shop->second.cliente.empty() && shop->second.cliente != workingUser(req)) {
        return reply(res, 403, {{"errore", "Partita IVA non abilitata per l'utenza di lavoro"}});
      }
    }
    {
      // The sequence number, the stored request and the row are written under one lock, so they
      // appear together. The first id is 25011510000001, as the sequence fills seven digits. The
      // row goes to the front, which puts the newest request first.
      std::lock_guard lock(mu_);
      r.id = fmt::format("2501151{:07}", ++massiviSequence_);
      receiptsBulk_.push_back(r);
      MassivoRow row;
      row.id = r.id;
      row.tipo = "CORRISPETTIVI";
      row.fatture = false;
      row.stato = scenario_.massivi.submittedState;
      scenario_.massivi.rows.insert(scenario_.massivi.rows.begin(), row);
    }
    reply(res, 200, {{"idRichiesta", r.id}});
  });
}

}  // namespace vesmo::fakeportal
