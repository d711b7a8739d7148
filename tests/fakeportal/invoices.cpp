// The invoice consultation pages of the practice portal: the page, its data
// addresses and the invoice and metadata files.
#include "invoices.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakeportal.h"

namespace vesmo::fakeportal {

namespace {

// Data of the pages (the real portal's REST paths are left to the API pages).
constexpr const char* kListPath = "/cons/cons-web/dati/elenco";
// The id's character class holds no slash, so this pattern can't take an address ending in /file
// or /metadati: those fall to kInvoiceFilePath alone, whichever route is registered first.
constexpr const char* kInvoicePath = R"(/cons/cons-web/dati/fattura/([A-Za-z0-9_.-]+))";
constexpr const char* kInvoiceFilePath = R"(/cons/cons-web/dati/fattura/([A-Za-z0-9_.-]+)/(file|metadati))";
// The most bytes the file route hands to the connection in one call of its content provider.
constexpr size_t kChunk = 16 << 10;

// Ties an invoice set to the text the page sends for it and to the cross-border flag of the detail
// answer. A new InvoiceSet value needs a row in kSets: without one, setByRoute can't reach it and
// setInfo takes it for the first row.
struct SetInfo {
  InvoiceSet set;
  const char* route;  // the search route and the value of "insieme"
  bool crossBorder;
};

constexpr SetInfo kSets[] = {
    {InvoiceSet::Emesse, "fatture/emesse", false},
    {InvoiceSet::Ricevute, "fatture/ricevute", false},
    {InvoiceSet::MessiADisposizione, "fatture/mc", false},
    {InvoiceSet::TransfrontaliereEmesse, "transfrontaliere/emesse", true},
    {InvoiceSet::TransfrontaliereRicevute, "transfrontaliere/ricevute", true},
};

// The pointer leads into the constant table, so it stays valid for the whole run. An unknown or
// absent route gives nullptr, which the list route answers with 400.
const SetInfo* setByRoute(const std::string& route) {
  for (const auto& s : kSets)
    if (route == s.route) return &s;
  return nullptr;
}

const SetInfo& setInfo(InvoiceSet set) {
  for (const auto& s : kSets)
    if (s.set == set) return s;
  return kSets[0];
}

std::string xmlEscape(const std::string& s) { return htmlEscape(s); }

void sendJson(httplib::Response& res, int status, const nlohmann::json& j) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(j.dump(), "application/json; charset=utf-8");
}

// The invoice `id` and the set holding it, when the working user sees it.
std::optional<std::pair<Invoice, InvoiceSet>> findInvoice(const InvoiceKnobs& k, const std::string& id,
                                                          const std::string& workingUser) {
  // An invoice of another working user is passed over just like one that does not exist, so the
  // routes answer 404 for both. The result is a copy and does not depend on how long the knobs
  // passed in live.
  for (const auto& [set, list] : k.sets)
    for (const auto& inv : list)
      if (inv.id == id && visibleTo(inv, workingUser)) return std::pair{inv, set};
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::sys_days> parseDate(const std::string& s) {
  // The length is tested first, so the fixed positions can be read; with the digit check that
  // follows, std::stoi below gets nothing but digits and can't throw.
  if (s.size() != 10 || s[2] != '/' || s[5] != '/') return std::nullopt;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != 2 && i != 5 && (s[i] < '0' || s[i] > '9')) return std::nullopt;
  int d = std::stoi(s.substr(0, 2)), m = std::stoi(s.substr(3, 2)), y = std::stoi(s.substr(6, 4));
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  // Turns down well-formed dates that the calendar lacks: 31/02/2024 passes the checks above and
  // ends here.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

std::string formatDate(std::chrono::sys_days t) {
  std::chrono::year_month_day ymd{t};
  return fmt::format("{:02}/{:02}/{:04}", static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                     static_cast<int>(ymd.year()));
}

// With the slashes dropped, 05/03/2024 becomes 05032024, whose parts are put back as year, month,
// day: 20240305.
std::string sortable(const std::string& d) {
  std::string digits;
  for (char c : d)
    if (c != '/') digits.push_back(c);
  if (digits.size() != 8) return "";
  return digits.substr(4, 4) + digits.substr(2, 2) + digits.substr(0, 2);
}

// The limit is the first refused day: from 15/01/2024 it is 15/04/2024, so a search up to
// 14/04/2024 passes. Dates that can't be read give false, so a caller has to check them itself, as
// the list route does before it calls this.
bool searchTooLong(const std::string& dal, const std::string& al) {
  auto a = parseDate(dal), b = parseDate(al);
  if (!a || !b) return false;
  const std::chrono::year_month_day start{*a};
  // Adding months keeps the day number even where the month has no such day: 30/11/2023 gives
  // 30/02/2024, which is not ok(), and the limit becomes that month's last day, 29/02/2024.
  const std::chrono::year_month_day same = start + std::chrono::months{3};
  const std::chrono::sys_days limit = same.ok() ? std::chrono::sys_days{same}
                                                : std::chrono::sys_days{std::chrono::year_month_day_last{
                                                      same.year(), same.month() / std::chrono::last}};
  return *b >= limit;
}

std::vector<Invoice> makeInvoices(int n, const std::string& from, const std::string& to, int first) {
  std::vector<Invoice> out;
  auto a = parseDate(from), b = parseDate(to);
  // An unreadable date, a reversed range or a count below one gives an empty list, not an error.
  if (!a || !b || *b < *a || n <= 0) return out;
  long span = (*b - *a).count();
  for (int i = 0; i < n; ++i) {
    int num = first + i;
    // Whole-day division puts the first invoice on the first day and the last on the last day:
    // four invoices over a span of 10 days fall on days 0, 3, 6 and 10. A single invoice takes the
    // first day, which also avoids dividing by zero.
    auto issued = *a + std::chrono::days{n > 1 ? span * i / (n - 1) : 0};
    // Held back to the end of the range, so the last invoices may be received on their day of
    // issue and a search by date of receipt still finds them.
    auto received = std::min(issued + std::chrono::days{1}, *b);
    Invoice inv;
    inv.id = std::to_string(num);
    inv.numero = fmt::format("FT-{:05}", num);
    inv.dataEmissione = formatDate(issued);
    inv.dataRicezione = formatDate(received);
    inv.fileName = fmt::format("IT01234567890_{:05}.xml.p7m", num);
    out.push_back(std::move(inv));
  }
  return out;
}

std::string invoiceBytes(const Invoice& inv, size_t fileSize) {
  // A body given by the test wins, and fileSize then has no effect.
  if (!inv.fileBody.empty()) return inv.fileBody;
  return downloadBytes(inv.id + "/" + inv.fileName, fileSize);
}

std::string invoiceFileType(const Invoice& inv) {
  return inv.fileType.empty() ? "application/octet-stream" : inv.fileType;
}

std::string metadataXml(const Invoice& inv) {
  // Only the content changes: the file route still sends this text as application/xml under the
  // usual metadata name.
  if (inv.metadataNotXml) return "metadati non disponibili\n";
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadatiFattura>\n";
  auto field = [&](const char* name, const std::string& value) {
    out += fmt::format("  <metadato>\n    <nome>{}</nome>\n    <valore>{}</valore>\n  </metadato>\n", name,
                       xmlEscape(value));
  };
  field("idFattura", inv.id);
  field("numeroFattura", inv.numero);
  field("nomefile", inv.fileName);
  field("dataEmissione", inv.dataEmissione);
  field("dataRicezione", inv.dataRicezione);
  out += "</metadatiFattura>\n";
  return out;
}

std::vector<SearchRecord> Server::searches() const {
  // Request handlers append to the list on the server's threads, so the caller gets a copy made
  // under the lock.
  std::lock_guard lock(mu_);
  return searches_;
}

InvoiceCounts Server::invoiceCounts(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = invoiceCounts_.find(id);
  // An invoice nobody has downloaded reads as all zeros, and asking does not add an entry for it.
  return it == invoiceCounts_.end() ? InvoiceCounts{} : it->second;
}

// The handlers run on the server's worker threads: each works on its own copy of what it needs
// from the scenario, and the search records, counts and failed attempts are touched only while mu_
// is held.
void Server::invoiceRoutes() {
  auto& h = *http_;
  auto page = [this](const httplib::Request& req, httplib::Response& res) {
    if (!signedIn(req)) {
      res.set_redirect("/sam/UI/Login?realm=/agenziaentrate");
      return;
    }
    const Scenario s = scenario();
    if (s.invoices.frontend == Frontend::Nuova) {
      sendPage(res, "fatture_nuova.html",
               {{"CHIAVE_TOKEN", htmlEscape(s.rest.tokenKey)},
                {"COOKIE_B2B", htmlEscape(s.rest.b2bCookieName)},
                {"RIGHE", std::to_string(s.invoices.pageSize)}});
      return;
    }
    sendPage(res, "fatture.html",
             {{"TIPO_DATA", s.invoices.dateInputs ? "date" : "text"},
              {"FORMATO_DATA", s.invoices.dateInputs ? "" : " (gg/mm/aaaa)"}});
  };
  h.Get(kInvoicePagesPath, page);
  h.Get("/cons/cons-web", [](const httplib::Request&, httplib::Response& res) { res.set_redirect(kInvoicePagesPath); });

  // ?insieme=<search route>&dal=&al=&tipoData=E|R&pagina=N&origine=cerca|pager
  h.Get(kListPath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!signedIn(req)) return sendJson(res, 401, {{"errore", "sessione non valida"}});
    const SetInfo* info = setByRoute(req.get_param_value("insieme"));
    std::string dal = req.get_param_value("dal"), al = req.get_param_value("al");
    auto a = parseDate(dal), b = parseDate(al);
    std::string kind = req.get_param_value("tipoData");
    std::string pageText = req.get_param_value("pagina");
    // Zero stands for a missing or malformed page number and is refused below. At most six digits
    // are accepted, so std::stoi can't overflow.
    int pageNo = 0;
    if (!pageText.empty() && pageText.size() < 7 &&
        std::all_of(pageText.begin(), pageText.end(), [](char c) { return c >= '0' && c <= '9'; }))
      pageNo = std::stoi(pageText);
    if (!info || !a || !b || *b < *a || (kind != "E" && kind != "R") || pageNo < 1) {
      return sendJson(res, 400, {{"errore", "parametri di ricerca non validi"}});
    }
    // Comes after the check of both dates, because searchTooLong says false for dates it can't
    // read.
    if (searchTooLong(dal, al)) return sendJson(res, 400, {{"errore", kSearchTooLong}});
    // Only the domestic received search lets the user pick the date kind.
    char dateKind = info->set == InvoiceSet::Ricevute ? kind[0] : 'E';
    Scenario s;
    {
      // Only searches that passed the checks are recorded, with the page number as asked for,
      // before it is brought down to the last page.
      std::lock_guard lock(mu_);
      s = scenario_;
      searches_.push_back({info->set, dal, al, dateKind, pageNo});
    }
    const InvoiceKnobs& k = s.invoices;
    auto wait = req.get_param_value("origine") == "pager" ? k.pageLatency : k.searchLatency;
    // Sleeps after the lock is released, so a slow search does not hold up other requests that
    // need mu_.
    if (wait.count() > 0) std::this_thread::sleep_for(wait);

    // Points into the scenario copy s, which lives until the handler returns.
    std::vector<const Invoice*> found;
    const std::string user = workingUser(req);
    if (auto it = k.sets.find(info->set); it != k.sets.end()) {
      for (const auto& inv : it->second) {
        if (!visibleTo(inv, user)) continue;
        auto d = parseDate(dateKind == 'R' ? inv.dataRicezione : inv.dataEmissione);
        // Both ends count. An invoice whose date can't be read is left out of the results.
        if (d && *a <= *d && *d <= *b) found.push_back(&inv);
      }
    }
    // Taken before the cap, so a shortened list still reports how many invoices were found.
    const auto foundTotal = static_cast<int64_t>(found.size());
    if (k.listCap > 0 && found.size() > static_cast<size_t>(k.listCap)) found.resize(k.listCap);
    int size = std::max(1, k.pageSize);
    // Rounds up: 23 invoices at 10 a page make (23 + 9) / 10 = 3 pages. An empty result still has
    // one page, so the page number below never falls under 1.
    int pages = std::max<int>(1, (static_cast<int>(found.size()) + size - 1) / size);
    pageNo = std::min(pageNo, pages);
    nlohmann::json rows = nlohmann::json::array();
    // Page 3 of those 23 invoices starts at index 20 and stops at 22, where the list ends before
    // the page is full.
    for (size_t i = static_cast<size_t>(pageNo - 1) * size; i < found.size() && i < static_cast<size_t>(pageNo) * size;
         ++i) {
      const Invoice& inv = *found[i];
      rows.push_back({{"id", inv.id},
                      {"numero", inv.numero},
                      {"dataEmissione", inv.dataEmissione},
                      {"dataRicezione", inv.dataRicezione},
                      {"nomeFile", inv.fileName}});
    }
    // The total is null unless a knob asks for it, and a reportedTotal of 0 or more replaces the
    // number found. "successiva" stays true on the last page of several: it tells whether the page
    // has a next link at all, not whether another page follows.
    sendJson(res, 200,
             {{"pagina", pageNo},
              {"pagine", pages},
              {"totale", k.showTotal || k.reportedTotal >= 0
                             ? nlohmann::json(k.reportedTotal >= 0 ? k.reportedTotal : foundTotal)
                             : nlohmann::json()},
              {"successiva", pages > 1 && pageNo != k.missingNextOnPage},
              {"righe", rows}});
  });

  h.Get(kInvoicePath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!signedIn(req)) return sendJson(res, 401, {{"errore", "sessione non valida"}});
    auto found = findInvoice(scenario().invoices, req.matches[1], workingUser(req));
    if (!found) return sendJson(res, 404, {{"errore", "fattura non trovata"}});
    const auto& [inv, set] = *found;
    if (inv.detailFails) return sendJson(res, 500, {{"errore", "Servizio momentaneamente non disponibile"}});
    // The cross-border flag comes from the set that holds the invoice, not from the route the
    // browser is on.
    sendJson(res, 200,
             {{"id", inv.id},
              {"numero", inv.numero},
              {"dataEmissione", inv.dataEmissione},
              {"dataRicezione", inv.dataRicezione},
              {"nomeFile", inv.fileName},
              {"transfrontaliera", setInfo(set).crossBorder},
              {"fileDisabilitato", inv.invoiceDisabled},
              {"metadatiDisabilitati", inv.metadataDisabled},
              {"metadatiAssenti", inv.metadataMissing}});
  });

  h.Get(kInvoiceFilePath, [this](const httplib::Request& req, httplib::Response& res) {
    if (!signedIn(req)) {
      res.status = 401;
      res.set_content("sessione non valida", "text/plain");
      return;
    }
    bool metadata = req.matches[2] == "metadati";
    Scenario s = scenario();
    auto found = findInvoice(s.invoices, req.matches[1], workingUser(req));
    if (!found) {
      res.status = 404;
      res.set_content("fattura non trovata", "text/plain");
      return;
    }
    const Invoice inv = found->first;
    // The browser takes a cut download up again by itself (a range of the
    // same address, or the whole file anew). Each click asks with an address
    // of its own (?n=), so the attempts of one click are told apart from a
    // new click: those of a failed click fail as well until the browser
    // gives up, and only a new click can bring the file.
    std::string key = fmt::format("{}/{}/{}", inv.id, metadata ? "m" : "f", req.get_param_value("n"));
    bool cut;
    int sequence;
    {
      std::lock_guard lock(mu_);
      // Counts every metadata request that finds its invoice, cut ones and the browser's retries
      // included, so each gets a different number in its file name.
      sequence = metadata ? ++metadataSequence_ : 0;
      // Without ?n= all requests for a file share one key, so a remembered failure is heeded only
      // when the parameter is there.
      cut = req.has_param("n") && failedAttempts_.count(key) > 0;
      if (!cut) {
        InvoiceCounts& c = invoiceCounts_[inv.id];
        int& starts = metadata ? c.metadataStarts : c.invoiceStarts;
        // With invoiceFailures at 1, the first click sees 0 starts and is cut, and its retries
        // match the stored key without adding to the count; the second click sees 1 start and gets
        // the whole file.
        cut = starts < (metadata ? inv.metadataFailures : inv.invoiceFailures);
        ++starts;
        if (cut) failedAttempts_.insert(key);
      }
    }
    // A browser resuming a cut download asks for the missing range; the refusal keeps that attempt
    // a failure.
    if (cut && req.has_header("Range")) {
      res.status = 403;
      res.set_content("ripresa non consentita", "text/plain");
      return;
    }
    // The provider runs after this handler has returned, so the body is shared with it and not
    // left on the stack.
    auto body = std::make_shared<std::string>(metadata ? metadataXml(inv) : invoiceBytes(inv, s.invoices.fileSize));
    std::string name = !metadata                     ? inv.fileName
                       : s.invoices.sameMetadataName ? std::string(kMetadataFileName)
                                                     : fmt::format("informazioni_associate_{}.xml", sequence);
    if (metadata || !inv.fileUnnamed) res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    res.set_header("Cache-Control", "no-store");
    res.set_header("ETag", fmt::format("\"{}-{}\"", inv.id, metadata ? "m" : "f"));
    // A download that fails is cut after its first half: the browser has
    // started it and sees the connection end early.
    size_t limit = cut ? body->size() / 2 : body->size();
    // Sends up to kChunk bytes a call and stops at the limit. For a cut body of 4096 bytes the
    // first call writes 2048, and the next returns false, which ends the connection.
    auto provide = [body, limit](size_t offset, size_t length, httplib::DataSink& sink) {
      if (offset >= limit) return false;
      size_t n = std::min({length, kChunk, limit - offset});
      return sink.write(body->data() + offset, n);
    };
    // Runs when the transfer is over, so it takes the lock anew and keeps its own copy of the id.
    // Only a complete, uncut transfer counts as a file; invoiceFileServed is called with mu_ held.
    auto done = [this, id = inv.id, metadata, cut](bool success) {
      if (!success || cut) return;
      std::lock_guard lock(mu_);
      InvoiceCounts& c = invoiceCounts_[id];
      ++(metadata ? c.metadataFiles : c.invoiceFiles);
      if (!metadata) invoiceFileServed();
    };
    // The full size is announced even for a cut download: that is how the browser can tell that
    // half of the file is missing.
    res.set_content_provider(body->size(), metadata ? "application/xml" : invoiceFileType(inv), provide, done);
  });
}

}  // namespace vesmo::fakeportal
