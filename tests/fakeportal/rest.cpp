// The practice portal's REST services (rest.h) on the invoice store.
#include "rest.h"

#include <httplib.h>

#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakeportal.h"
#include "invoices.h"

namespace vesmo::fakeportal {

namespace {

using Clock = std::chrono::steady_clock;

// Serves the start script, the invoice lists and the invoice files. Loading the script gives the
// portal session a token and a B2B value, and the list and file routes, through restRefusal, want
// both back in request headers; so the script must run first, and again once its lifetime or its
// budget of files is used up. Requests are counted as they arrive, and these counts also decide
// which attempts at a file fail. Lists and files are then made from a copy of the scenario, so mu_
// is held only for short updates of the shared state.
constexpr const char* kListRoute =
    R"(/cons/cons-services/rs/(fe|ft)/(emesse|ricevute|mc)/dal/(\d{8})/al/(\d{8})(/ricerca/(emissione|ricezione))?)";
constexpr const char* kFileRoute = R"(/cons/cons-services/rs/fatture/file/(.+))";

// Relies on kListRoute to let through only known words: any kind but "fe" is taken as
// cross-border, and any other "fe" word as made available.
std::optional<InvoiceSet> setOf(const std::string& kind, const std::string& word) {
  if (kind == "fe") {
    if (word == "emesse") return InvoiceSet::Emesse;
    if (word == "ricevute") return InvoiceSet::Ricevute;
    return InvoiceSet::MessiADisposizione;
  }
  if (word == "emesse") return InvoiceSet::TransfrontaliereEmesse;
  if (word == "ricevute") return InvoiceSet::TransfrontaliereRicevute;
  return std::nullopt;  // no cross-border invoices are made available
}

// Keeps the characters that need no escaping in a URL and writes each other byte as % and two hex
// digits: a space becomes %20, a UTF-8 "à" becomes %C3%A0. The unsigned char matters, as
// std::isalnum must not be given a negative value.
std::string pctEncode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Only the id, the number and the two dates come from the invoice; the rest is fixed. withoutId
// blanks idFattura and tipoInvio, but fileDownload.idInvio still holds the id.
nlohmann::json invoiceJson(const Invoice& inv, bool withoutId) {
  return {
      {"variazioni", false},
      {"fatturePrecedenti", nlohmann::json::array()},
      {"denominazioneEmittente", "Fornitore di prova S.r.l."},
      {"denominazioneCliente", "Cliente di prova"},
      {"pivaCliente", "09876543210"},
      {"dataAccoglienzaFile", inv.dataRicezione},
      {"identificativoCliente", ""},
      {"pivaEmittente", "01234567890"},
      {"dataUnificata", inv.dataEmissione},
      {"decodificaTipoInvio", "Fattura ricevuta"},
      {"fileDownload",
       {{"revocaDownload", 0},
        {"statoDiConsegna", 1},
        {"statoFile", "DISPONIBILE"},
        {"fileDownload", 1},
        {"idInvio", inv.id},
        {"presaVisione", 0}}},
      {"clienteFornitore", "Fornitore di prova S.r.l."},
      {"idFattura", withoutId ? "" : inv.id},
      {"tipoInvio", withoutId ? "" : kTipoInvio},
      {"tipoDocumento", "TD01"},
      {"numeroFattura", inv.numero},
      {"dataFattura", inv.dataEmissione},
      {"imponibile", "100,00"},
      {"imposta", "22,00"},
      {"stato", "Consegnata"},
      {"statoVisto", 0},
      {"dettaglio", true},
      {"dataConsegna", inv.dataRicezione},
      {"testoFattureConsegnate", ""},
      {"idPaeseCedente", "IT"},
      {"idPaeseCessionario", "IT"},
      {"disclaimer", false},
      {"disabilitato", false},
      {"profiloDownload", true},
  };
}

}  // namespace

// What the handlers share between requests; its contents are read and written with mu_ held.
struct Server::RestState {
  struct Session {
    std::string token;
    std::string b2b;
    Clock::time_point lastLoad{};
    bool loaded = false;
    // File requests let through since the script was last loaded, held against filesPerLoad.
    int filesSinceLoad = 0;
  };
  std::map<std::string, Session> sessions;  // by portal session cookie
  RestCounts counts;
  std::vector<RestSearch> searches;
  // The identifier is the one in the URL, type prefix included, and the kind is the raw tipoFile
  // value, even an invalid one.
  std::map<std::pair<std::string, std::string>, RestFileCounts> files;  // by (identifier, kind)
  // Grows with every load of the script in any session, so no two tokens are equal.
  int minted = 0;
};

RestCounts Server::restCounts() const {
  std::lock_guard lock(mu_);
  return rest_->counts;
}

std::vector<RestSearch> Server::restSearches() const {
  std::lock_guard lock(mu_);
  return rest_->searches;
}

// Looks up with find, so asking about a file never requested gives zero counts and adds no entry.
RestFileCounts Server::restFileCounts(const std::string& identifier, const std::string& kind) const {
  std::lock_guard lock(mu_);
  auto it = rest_->files.find({identifier, kind});
  return it == rest_->files.end() ? RestFileCounts{} : it->second;
}

// 0 when the request may use the services, else the status of the refusal.
int Server::restRefusal(const httplib::Request& req) const {
  // A request without a portal session is refused without touching either refusal counter.
  if (!signedIn(req)) return 401;
  const std::string session = cookieValue(req, kSessionCookie);
  std::lock_guard lock(mu_);
  auto it = rest_->sessions.find(session);
  if (it == rest_->sessions.end() || !it->second.loaded) {
    rest_->counts.authRefusals++;
    return 401;
  }
  // A life of 0 means no expiry. With 1000 ms, a request is refused once more than 1000 ms have
  // passed since the last load. This comes before the token check, so a stale session counts as
  // expired even if its token is wrong too.
  const auto life = scenario_.rest.sessionLife;
  if (life.count() > 0 && Clock::now() - it->second.lastLoad > life) {
    rest_->counts.expiredRefusals++;
    return 401;
  }
  // The B2B value is checked in its header, not in the cookie, so the client has to copy it over.
  // A missing header reads as "" and never matches.
  if (req.get_header_value("x-token") != it->second.token || req.get_header_value("x-b2bcookie") != it->second.b2b) {
    rest_->counts.authRefusals++;
    return 401;
  }
  return 0;
}

// Creates the state first, because the handlers and the counting methods all go through rest_.
void Server::restRoutes() {
  rest_ = std::make_shared<RestState>();
  auto& h = *http_;

  // The web application's start: a new token for the page, the B2B cookie,
  // and the portal session kept open.
  h.Get(kSessionScriptPath, [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    if (!signedIn(req)) {
      res.status = 401;
      res.set_content("// nessuna sessione", "text/javascript");
      return;
    }
    const std::string session = cookieValue(req, kSessionCookie);
    RestKnobs k;
    std::string token, b2b;
    {
      std::lock_guard lock(mu_);
      k = scenario_.rest;
      auto& s = rest_->sessions[session];
      // Each load replaces the token but keeps the B2B value. For a session "abcdefgh12345678" the
      // first load gives tok-1-abcdefgh and b2b-1-12345678, the second tok-2-abcdefgh, and a page
      // still holding tok-1 gets 401. The session id needs at least 8 characters, or the second
      // substr throws.
      s.token = fmt::format("tok-{}-{}", ++rest_->minted, session.substr(0, 8));
      if (s.b2b.empty()) s.b2b = fmt::format("b2b-{}-{}", rest_->minted, session.substr(8, 8));
      s.lastLoad = Clock::now();
      s.loaded = true;
      s.filesSinceLoad = 0;
      rest_->counts.appLoads++;
      // Copied out so the answer can be put together after the lock is released.
      token = s.token;
      b2b = s.b2b;
    }
    // With b2bHttpOnly the page's scripts cannot read the cookie, so they cannot take the header's
    // value from it.
    res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; SameSite=Lax{}", k.b2bCookieName, b2b,
                                             k.b2bHttpOnly ? "; HttpOnly" : ""));
    using nlohmann::json;
    // Doubled braces are fmt's escape for single ones, and dump() turns the strings into quoted
    // JavaScript literals. The script clears the key from both storages before anything else, so
    // during tokenDelay the page finds no token rather than an old one.
    res.set_content(fmt::format(R"JS((() => {{
  const key = {}, token = {}, delay = {};
  const store = {} === 'local' ? window.localStorage : window.sessionStorage;
  window.localStorage.removeItem(key);
  window.sessionStorage.removeItem(key);
  const put = () => store.setItem(key, token);
  if (delay > 0) setTimeout(put, delay); else put();
}})();
)JS",
                                json(k.tokenKey).dump(), json(token).dump(), k.tokenDelay.count(),
                                json(k.tokenStorage).dump()),
                    "text/javascript");
  });

  h.Get(kListRoute, [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    {
      std::lock_guard lock(mu_);
      // Recorded before any check, so refused and invalid searches are counted and listed as well.
      rest_->counts.listRequests++;
      rest_->searches.push_back({req.path});
    }
    if (int refusal = restRefusal(req); refusal != 0) {
      res.status = refusal;
      res.set_content("{\"errore\":\"non autorizzato\"}", "application/json");
      return;
    }
    const Scenario s = scenario();
    // Group 5 is the whole optional "/ricerca/..." part and is skipped; group 6 is its last word,
    // empty when the part is absent.
    const std::string kind = req.matches[1], word = req.matches[2], dal = req.matches[3], al = req.matches[4];
    const std::string dateKind = req.matches[6];
    // Only domestic received invoices are searched by a kind of date, and
    // there it must be said.
    if ((kind == "fe" && word == "ricevute") != !dateKind.empty()) {
      res.status = 400;
      res.set_content("{\"errore\":\"ricerca non valida\"}", "application/json");
      return;
    }
    // Turns 31012024 into 31/01/2024, the form handed to searchTooLong.
    const auto slashed = [](const std::string& d) { return d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4); };
    if (searchTooLong(slashed(dal), slashed(al))) {
      res.status = 400;
      res.set_content(nlohmann::json{{"errore", kSearchTooLong}}.dump(), "application/json");
      return;
    }
    // A forced status comes after the checks above, so an invalid search still gets its 400.
    if (s.rest.listStatus != 0) {
      res.status = s.rest.listStatus;
      res.set_content("  servizio non disponibile  \n", "text/plain");
      return;
    }
    // A flag of its own, so that an empty body can be asked for too.
    if (s.rest.listBodySet) {
      res.set_content(s.rest.listBody, "application/json");
      return;
    }
    bool warned = false;
    if (!s.rest.listWarning.empty()) {
      std::lock_guard lock(mu_);
      // A negative listWarningTimes warns every time; 2 warns on the first two searches that get
      // this far, whatever their session. Test and increment share one lock so that parallel
      // searches cannot exceed the number.
      if (s.rest.listWarningTimes < 0 || rest_->counts.listWarnings < s.rest.listWarningTimes) {
        rest_->counts.listWarnings++;
        warned = true;
      }
    }
    // Made an array from the start, so that "fatture" is [] and not null when nothing matches.
    nlohmann::json list = nlohmann::json::array();
    if (auto set = setOf(kind, word)) {
      auto it = s.invoices.sets.find(*set);
      if (it != s.invoices.sets.end()) {
        const std::string from = sortable(dal), to = sortable(al);
        const std::string user = workingUser(req);
        for (const auto& inv : it->second) {
          if (!visibleTo(inv, user)) continue;
          // Searches by "ricezione" go by the date received, all others, cross-border ones
          // included, by the date of issue.
          const std::string d = sortable(dateKind == "ricezione" ? inv.dataRicezione : inv.dataEmissione);
          // Compares strings, which is why the bounds and the invoice dates all pass through
          // sortable. Both end days are included, and a reversed period finds nothing.
          if (d < from || d > to) continue;
          list.push_back(invoiceJson(inv, s.rest.withoutId.count(inv.id) > 0));
        }
      }
    }
    // Unless asked otherwise, a warning takes the place of the invoices, and the total then holds
    // only the unlisted ones.
    if (warned && !s.rest.listWarningWithInvoices) list = nlohmann::json::array();
    auto listed = static_cast<int64_t>(list.size());
    int64_t unlisted = s.rest.unlisted;
    const int cap = s.invoices.listCap;
    // Invoices cut off stay in the total: with 30 found, a cap of 10 and 5 unlisted, 10 are
    // listed, unlisted becomes 25 and totaleFatture is 35. A cap of 0 sets no limit.
    if (cap > 0 && list.size() > static_cast<size_t>(cap)) {
      list.erase(list.begin() + cap, list.end());
      unlisted += listed - cap;
      listed = cap;
    }
    nlohmann::json reply = {
        {"fatture", std::move(list)},
        {"totaleFatture", listed + unlisted},
        {"limiteBloccoTotaleFatture", 5000},
        {"dataRicercaDa", dal},
        {"dataRicercaA", al},
        {"label",
         {{"statoVisto", 0},
          {"dettaglio", true},
          {"disclaimer", false},
          {"disabilitato", false},
          {"profiloDownload", true}}},
        {"disclaimer", false},
        {"disabilitato", false},
        {"profiloDownload", true},
    };
    // One message at most: the scenario's warning wins over "Documenti non trovati", even when the
    // list is empty.
    if (warned) {
      reply["messages"] = nlohmann::json::array({{{"severity", "WARNING"}, {"message", s.rest.listWarning}}});
    } else if (reply["fatture"].empty()) {
      reply["messages"] = nlohmann::json::array({{{"severity", "WARNING"}, {"message", "Documenti non trovati"}}});
    }
    res.set_content(reply.dump(), "application/json");
  });

  h.Get(kFileRoute, [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const std::string identifier = req.matches[1];
    const std::string fileKind = req.get_param_value("tipoFile");
    {
      std::lock_guard lock(mu_);
      // Counted before any refusal, so a request answered 401 or 400 also uses up an attempt in
      // the failure checks below.
      rest_->files[{identifier, fileKind}].requests++;
    }
    if (int refusal = restRefusal(req); refusal != 0) {
      res.status = refusal;
      return;
    }
    {
      std::lock_guard lock(mu_);
      const int budget = scenario_.rest.filesPerLoad;
      auto& session = rest_->sessions[cookieValue(req, kSessionCookie)];
      // With a budget of 3, the fourth request since the last load gets 401 until the script is
      // loaded again. Requests that later end in 400, 404 or 500 have spent their share too. Check
      // and increment stay under one lock, so parallel requests cannot overrun the budget.
      if (budget > 0 && session.filesSinceLoad >= budget) {
        rest_->counts.expiredRefusals++;
        res.status = 401;
        return;
      }
      session.filesSinceLoad++;
    }
    const Scenario s = scenario();
    // Slept without the lock, so other requests go on meanwhile.
    if (s.rest.fileLatency.count() > 0) std::this_thread::sleep_for(s.rest.fileLatency);
    // get_param_value reads just one value, hence the separate count that turns away a repeated
    // tipoFile.
    if ((fileKind != "FILE_FATTURA" && fileKind != "FILE_METADATI") || req.get_param_value("download") != "1" ||
        req.get_param_value_count("tipoFile") != 1) {
      res.status = 400;
      return;
    }
    // Will point into s, the handler's own copy, so it stays valid to the end of the handler. An
    // identifier without the type prefix, an unknown id and another user's invoice all leave it
    // null and get the same 404.
    const Invoice* inv = nullptr;
    if (identifier.starts_with(kTipoInvio)) {
      const std::string id = identifier.substr(std::string_view(kTipoInvio).size());
      const std::string user = workingUser(req);
      for (const auto& [set, list] : s.invoices.sets)
        for (const auto& i : list)
          if (i.id == id && visibleTo(i, user)) inv = &i;
    }
    if (inv == nullptr) {
      res.status = 404;
      return;
    }
    const bool invoice = fileKind == "FILE_FATTURA";
    int failures = invoice ? inv->invoiceFailures : inv->metadataFailures;
    int attempt;
    {
      std::lock_guard lock(mu_);
      // Read afresh after the wait, so requests for the same file that arrived meanwhile are
      // included.
      attempt = rest_->files[{identifier, fileKind}].requests;
    }
    // With 2 failures, attempts 1 and 2 get 500 and the third goes on.
    if (attempt <= failures) {
      res.status = 500;
      res.set_content("errore interno", "text/plain");
      return;
    }
    // Compared with the same attempt number, not counted after the failures: with 1 failure and
    // signInAttempts 3, attempt 1 gets 500, 2 and 3 are sent to the sign-in page and 4 gets the
    // file. Metadata requests are never redirected.
    if (invoice && attempt <= inv->signInAttempts) {
      res.set_redirect("/sam/UI/Login?realm=/agenziaentrate");
      return;
    }
    std::string body, name;
    if (invoice) {
      name = inv->fileName;
      // For ids in emptyFile the body stays empty, but the answer is still a 200 with the usual
      // name.
      if (s.rest.emptyFile.count(inv->id) == 0) body = invoiceBytes(*inv, s.invoices.fileSize);
    } else {
      name = kMetadataFileName;
      body = metadataXml(*inv);
    }
    const bool named = !invoice || !inv->fileUnnamed;
    // The real name goes only into filename*; a client that reads just the plain filename sees the
    // fixed fattura.p7m.
    if (named && invoice && s.rest.extendedNames) {
      res.set_header("Content-Disposition",
                     fmt::format("attachment; filename=\"fattura.p7m\"; filename*=UTF-8''{}", pctEncode(name)));
    } else if (named) {
      res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
    }
    // Announces the full length but sends half: of 1000 bytes, 500 go out, then holdConnection
    // runs and the provider gives up. The half is in a shared_ptr because the provider is called
    // after this handler has returned. Such an answer is not counted as served.
    if (invoice && s.rest.stalledFile.count(inv->id) > 0) {
      auto half = std::make_shared<std::string>(body.substr(0, body.size() / 2));
      res.set_content_provider(body.size(), invoiceFileType(*inv),
                               [this, half](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < half->size())
                                   return sink.write(half->data() + offset, half->size() - offset);
                                 holdConnection(sink);
                                 return false;
                               });
      return;
    }
    res.set_content(std::move(body), invoice ? invoiceFileType(*inv) : "application/octet-stream");
    std::lock_guard lock(mu_);
    // Counts the answer once it is prepared, not once the client has received it.
    // invoiceFileServed runs with mu_ held, and for invoices only.
    rest_->files[{identifier, fileKind}].served++;
    if (invoice) invoiceFileServed();
  });
}

}  // namespace vesmo::fakeportal
