// Bulk requests: Richiesta submits one through the request form, Risposta
// reads the list of responses (narrowed to one identifier, or to the
// invoice requests), DownloadRisposta fetches the file of a processed one.
#include "bulk/massivi.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/json.h"
#include "base/unicode.h"
#include "browser/actions.h"
#include "files/browser_download.h"
#include "files/downloads.h"
#include "files/file_walk.h"
#include "platform/paths.h"
#include "portal/portal.h"
#include "portal/session.h"

namespace vesmo {

namespace act = browser::act;
using browser::Json;

// The placeholder test needs both a lone cell and a colSpan above 1; a lone cell with colSpan 1
// falls through to the count check and throws. The message counts rows from 1, so index 2 is
// reported as riga 3.
const char* const kLeggiRisposteScript = R"JS((() => {
  const rows = [...document.querySelectorAll('#table-elenco tbody tr')];
  if (rows.length === 1) {
    const only = rows[0].querySelectorAll('td');
    if (only.length === 1 && only[0].colSpan > 1) return [];
  }
  return rows.map((tr, i) => {
    const c = tr.querySelectorAll('td');
    if (c.length < 4) throw new Error('riga ' + (i + 1) + ' dell\'elenco risposte con ' + c.length + ' celle invece di almeno 4');
    return {id: c[0].textContent.trim(), tipo: c[1].textContent.trim(),
            dataInserimento: c[2].textContent.trim(), stato: c[3].textContent.trim()};
  });
})())JS";

// All or nothing: the first bad row gives an error and the rows already read are dropped. An empty
// array is valid and gives an empty vector.
Result<std::vector<Risposta>> parseRisposte(const Json& v) {
  if (!v.is_array()) return failf("elenco risposte non valido: atteso un elenco, ricevuto {}", v.type_name());
  std::vector<Risposta> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto text = [&](const char* key, std::string* dst) {
      if (!e.is_object()) return false;
      auto it = e.find(key);
      if (it == e.end() || !it->is_string()) return false;
      *dst = it->get<std::string>();
      return true;
    };
    Risposta r;
    if (!text("id", &r.IdRichiesta) || !text("tipo", &r.Tipo) || !text("dataInserimento", &r.DataInserimento) ||
        !text("stato", &r.Stato)) {
      return fail("elenco risposte non valido: riga senza i quattro campi");
    }
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// A missing button makes this throw inside the page, whereas kUploadScript passes over a missing
// link in silence.
constexpr const char* kGeneraScript = "document.querySelector('button[title=\"genera richiesta\"]').click();";
constexpr const char* kXmlGeneratoScript = "document.body.innerText.includes(\"XML generato\")";
constexpr const char* kUploadScript = "document.querySelector('a[data-ng-click=\"vm.uploadXML()\"]')?.click();";
// Gives an empty string until the upload result shows its strong element. That is falsy, so the
// poll goes on; the first non-empty text ends it.
constexpr const char* kIdentificativoScript = R"JS((() => {
  const box = document.querySelector('div[data-ng-if="vm.risultatoUploadXML.uploadEffettuato"]');
  const s = box ? box.querySelector('strong') : null;
  return s ? s.textContent.trim() : '';
})())JS";

constexpr const char* kSearchBox = "input[data-ng-model=\"vm.searchKeyword\"]";
constexpr const char* kTipoSelect = "#tipo-select";
constexpr const char* kRows = "#table-elenco tbody tr";
constexpr const char* kDettaglioView = "div[data-ng-show=\"vm.dettaglio != null\"]";

// Setting value from a script fires no change event, so one is dispatched by hand; it bubbles so
// that listeners on ancestors get it too.
constexpr const char* kTipoFScript = R"JS((() => {
  const s = document.querySelector('#tipo-select');
  s.value = 'F';
  s.dispatchEvent(new Event('change', {bubbles: true}));
  return true;
})())JS";

// Opens the first detail link in the table, so the list must already be narrowed to the wanted
// request. The *= operator matches part of the attribute, whatever else the handler's text holds.
constexpr const char* kDettaglioScript = R"JS((() => {
  const a = document.querySelector('#table-elenco tbody tr a[data-ng-click*="vm.visualizzaDettaglio"]');
  if (!a) throw new Error('bottone dettaglio risposta non trovato');
  a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
  return true;
})())JS";

// Tells an absent or disabled button (false) from a click that was sent (true); DownloadRisposta
// turns false into an error. The selector compares the whole title, so its trailing space must
// stay.
constexpr const char* kAvviaDownloadScript = R"JS((() => {
  const b = document.querySelector('button[title="download file prodotto "]');
  if (!b || b.disabled) return false;
  b.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
  return true;
})())JS";

// Types the identifier into the search box as a person would, so that the
// page filters its table.
std::string cercaScript(const std::string& id) {
  // Only the lone {} is filled in; doubled braces come out as single ones. quoteString supplies
  // the quotation marks too, so the {} must stay unquoted.
  return fmt::format(R"JS((() => {{
  const el = document.querySelector('input[data-ng-model="vm.searchKeyword"]');
  el.value = {};
  el.dispatchEvent(new Event('input', {{bubbles: true}}));
  return true;
}})())JS",
                     json::quoteString(id));
}

// Meant for polling: false while the table has no cell or its first row is another request. Only
// the first row is compared, the same one whose state DownloadRisposta checks later.
std::string primaCellaScript(const std::string& id) {
  return fmt::format(R"JS((() => {{
  const td = document.querySelector('#table-elenco tbody tr td:first-child');
  return td !== null && td.textContent.trim() === {};
}})())JS",
                     json::quoteString(id));
}

std::FILE* outOr(std::FILE* out) { return out != nullptr ? out : stdout; }

// The steps of reading the list of responses that a snapshot names.
constexpr const char* kLetturaRisposteStep = "lettura dell'elenco delle risposte";
constexpr const char* kRicercaRichiestaStep = "ricerca della richiesta nell'elenco delle risposte";

}  // namespace

Result<std::string> Massivi::Richiesta() { return richiestaWithin(richiestaLimits{}); }

Status checkRichiestaSearch(const logger::LoggerPtr& log, const searchParams& sp) {
  if (tipologie.contains(sp.Tipologia)) return {};
  Error e(fmt::format("errore parametro tipologia: {}", sp.Tipologia));
  log->error().err(e).msg("parametri della richiesta non validi");
  return fail(std::move(e));
}

ClientOutcome richiestaForClient(Vesmo& session) {
  Massivi m(session);
  auto id = m.Richiesta();
  if (!id) return {ClientEsito::Errore, 0, "", id.error()};
  return {ClientEsito::Ok, 0, *id, {}};
}

// Goes through the form in stages: fill in and generate, wait for the XML, upload, wait for the
// identifier. The two polls have limits of their own, 10 and 15 seconds by default, and also end
// with the session's context.
Result<std::string> Massivi::richiestaWithin(const richiestaLimits& lim) {
  auto log = logger::Module(session.Logme, "richiesta");
  if (auto s = session.checkUtenzaParams(); !s) return std::unexpected(s.error());
  if (auto s = checkRichiestaSearch(log, session.SearchParams); !s) return std::unexpected(s.error());
  // The browser of a run over several clients stays open.
  if (!session.SignedIn) session.newBrowserWithTimeout(lim.session);
  // With SignedIn set no browser was started here, so the guard gets a function that does nothing.
  // Otherwise it runs session.cancel on every way out.
  CancelFunc close = session.SignedIn ? CancelFunc([] {}) : session.cancel;
  CancelOnExit closeOnExit(close);
  // The lambda is called right here, so snapshotOnFailure receives its finished result.
  // closeOnExit is destroyed only after that call, so the guard has not yet closed the browser
  // when a failure is handled.
  return session.snapshotOnFailure("richiesta", [&]() -> Result<std::string> {
    const ContextPtr c = session.ctx;
    browser::Tab& t = *session.tab;

    if (auto s = session.cambiaUtenza(); !s) return std::unexpected(s.error());
    const searchParams sp = session.SearchParams;
    auto label = tipologie.find(sp.Tipologia);
    if (label == tipologie.end()) return failf("errore parametro tipologia: {}", sp.Tipologia);
    log->info().msgf("compilo modulo per richieste fatture {} dal {} al {}", label->second, sp.DallaData, sp.AllaData);

    auto origin = portal::servicesOrigin();
    const std::string radio = fmt::format("input[name=\"tipologia\"][value=\"{}\"]", sp.Tipologia);
    // Only kind R has a choice between two dates: with TipoData E the step below clicks #data_em,
    // with TipoData R #data_ric. For other kinds, or another TipoData, this stays empty and
    // neither is clicked.
    std::string dateKind;
    if (sp.Tipologia == "R" && sp.TipoData == "E") dateKind = "#data_em";
    if (sp.Tipologia == "R" && sp.TipoData == "R") dateKind = "#data_ric";
    // The steps are built and run only when origin holds a value, because they read *origin. Its
    // error still reaches the log branch below, but without a step label.
    Status s =
        !origin
            ? Status(std::unexpected(origin.error()))
            : browser::step(
                  t, "compilazione del modulo di richiesta",
                  browser::run(c, t,
                               {
                                   act::Navigate(*origin + kRichiestePath),
                                   act::WaitReady("body"),
                                   act::SetTextInput("#dal", sp.DallaData),
                                   act::SetTextInput("#al", sp.AllaData),
                                   act::WaitVisible(radio),
                                   act::Click(radio),
                                   [&](const ContextPtr& cc, browser::Tab& tt) -> Status {
                                     // The list of steps is fixed, so the optional click is a step
                                     // that succeeds at once when there is no date to choose.
                                     if (dateKind.empty()) return {};
                                     return browser::run(cc, tt, {act::WaitVisible(dateKind), act::Click(dateKind)});
                                   },
                                   act::Evaluate(kGeneraScript, nullptr),
                               }));
    if (!s) {
      log->error().err(s.error()).msg("errore compilazione modulo richiesta");
      return std::unexpected(s.error());
    }
    if (auto p = browser::poll(c, t, kXmlGeneratoScript, lim.xml); !p) {
      (void)browser::step(t, "attesa di \"XML generato\"", fail(p.error()));
      log->error().err(p.error()).msg("errore generazione richiesta");
      return std::unexpected(p.error());
    }
    if (auto u = browser::evaluate(c, t, kUploadScript); !u) {
      (void)browser::step(t, "caricamento del file della richiesta", fail(u.error()));
      log->error().err(u.error()).msg("errore upload modulo richiesta");
      return std::unexpected(u.error());
    }
    auto p = browser::poll(c, t, kIdentificativoScript, lim.identificativo);
    // A poll ends on the first truthy value of whatever type, while get<std::string>() below needs
    // a string. Replacing p with an error sends a number, say, through the same failure branch as
    // a timeout.
    if (p && !p->is_string()) p = failf("identificativo non valido: {}", p->dump());
    if (!p) {
      (void)browser::step(t, "attesa dell'identificativo della richiesta", fail(p.error()));
      log->error().err(p.error()).msg("errore acquisizione upload xml richiesta");
      return std::unexpected(p.error());
    }
    std::string id(unicode::trimSpace(p->get<std::string>()));
    // Kept in the session so that a later Risposta on it narrows the list to this request.
    session.DownloadParams.IdRichiesta = id;
    log->info().msgf("richiesta per fatture {} effettuata con identificativo: {}", label->second, id);
    return id;
  }());
}

Status Massivi::Risposta(bool download) { return rispostaWithin(download, rispostaLimits{}); }

Status Massivi::rispostaWithin(bool download, const rispostaLimits& lim) {
  auto log = logger::Module(session.Logme, "risposta");
  // Emptied before the checks, so that a call that fails early leaves no rows of an earlier one
  // for DownloadRisposta to act on.
  Risposte.clear();
  // A download needs the identifier: without one, DownloadRisposta refuses
  // at once, before any browser or sign-in.
  if (download && unicode::trimSpace(session.DownloadParams.IdRichiesta).empty()) return DownloadRisposta(lim.download);
  if (auto s = session.checkUtenzaParams(); !s) return s;
  session.newBrowserWithTimeout(lim.session);
  CancelFunc close = session.cancel;
  // Lives until the return below is complete, so the download that runs inside the lambda still
  // finds the browser open.
  CancelOnExit closeOnExit(close);
  return session.snapshotOnFailure("risposta", [&]() -> Status {
    const ContextPtr c = session.ctx;
    browser::Tab& t = *session.tab;

    if (auto s = session.cambiaUtenza(); !s) return s;
    const std::string id = session.DownloadParams.IdRichiesta;
    auto origin = portal::servicesOrigin();
    Json raw;
    // Which of the two steps failed, for whoever reads the snapshot.
    const char* failedStep = kLetturaRisposteStep;
    Status s = !origin ? Status(std::unexpected(origin.error()))
                       : browser::run(c, t,
                                      {
                                          act::Navigate(*origin + kRispostePath),
                                          act::WaitReady("body"),
                                          [&](const ContextPtr& cc, browser::Tab& tt) -> Status {
                                            // With an identifier, the list is filtered through the
                                            // search box and polled until its first row is that
                                            // request. Without one, kind F is chosen and the
                                            // disappearance of the search box is taken as the sign
                                            // that the page has reacted.
                                            if (!id.empty()) {
                                              Status found = browser::run(cc, tt,
                                                                          {
                                                                              act::WaitVisible(kSearchBox),
                                                                              act::Evaluate(cercaScript(id), nullptr),
                                                                              act::Poll(primaCellaScript(id), nullptr,
                                                                                        lim.filtro),
                                                                          });
                                              if (!found) failedStep = kRicercaRichiestaStep;
                                              return found;
                                            }
                                            return browser::run(cc, tt,
                                                                {
                                                                    act::WaitVisible(kTipoSelect),
                                                                    act::Evaluate(kTipoFScript, nullptr),
                                                                    act::WaitNotVisible(kSearchBox),
                                                                });
                                          },
                                          act::WaitVisible(kRows),
                                          act::Evaluate(kLeggiRisposteScript, &raw),
                                      });
    // An error of the steps is carried over into rows, so that failed steps and malformed rows
    // share one branch for label, log and return. raw is parsed only after the steps succeeded.
    auto rows = s ? parseRisposte(raw) : Result<std::vector<vesmo::Risposta>>(std::unexpected(s.error()));
    if (!rows) {
      (void)browser::step(t, failedStep, fail(rows.error()));
      log->error().err(rows.error()).msg("errore risposta");
      return std::unexpected(rows.error());
    }
    Risposte = std::move(*rows);
    log->info().msgf("Estratte {} risposte", Risposte.size());
    if (download) return DownloadRisposta(lim.download);
    return {};
  }());
}

// The refusals come first and touch no page. After them the order is folder, detail view, armed
// wait, click, end of download, listing. refuse logs a warning, failed logs an error.
Status Massivi::DownloadRisposta(Duration downloadLimit) {
  auto log = logger::Module(session.Logme, "downloadMassivo");
  const std::string id(unicode::trimSpace(session.DownloadParams.IdRichiesta));
  auto refuse = [&](const std::string& text) -> Status {
    log->warn().msg(text);
    return fail(text);
  };
  if (id.empty()) return refuse("identificativo richiesta non valorizzato");
  if (Risposte.empty()) return refuse(fmt::format("nessuna richiesta con identificativo: {}", id));
  // The state must match to the letter. Only the first row is checked, which is the wanted request
  // when the list was narrowed to its identifier.
  if (Risposte.front().Stato != "Elaborata") {
    return refuse(fmt::format("la richiesta con identificativo {} non e' stata ancora elaborata.", id));
  }
  if (!session.ctx || !session.tab) return fail("browser non avviato");
  const ContextPtr c = session.ctx;
  browser::Tab& t = *session.tab;
  auto failed = [&](const Error& e, const char* what) -> Status {
    log->error().err(e).msg(what);
    return fail(e);
  };

  const std::string folder = getPath({std::string(unicode::trimSpace(session.DownloadParams.WorkDir)), "massivi"});
  if (auto st = createDownloadDir(folder); !st) return failed(st.error(), "errore creazione cartella download");
  // The listing at the end takes the first file it meets, so files of earlier requests must be
  // gone before this download begins.
  if (auto st = clearDownloadDir(folder); !st) return failed(st.error(), "errore pulizia cartella download");
  // Set before anything is clicked, so that the browser already has the folder when the download
  // begins.
  if (auto st = allowDownloads(c, t, folder); !st) return failed(st.error(), "errore configurazione download browser");

  // The view must be showing before the button is looked for: kAvviaDownloadScript tries just
  // once, and a button not there yet would end the download as a failure.
  if (auto st = browser::run(c, t, {act::Evaluate(kDettaglioScript, nullptr), act::WaitVisible(kDettaglioView)}); !st) {
    (void)browser::step(t, "apertura del dettaglio della risposta", fail(st.error()));
    return failed(st.error(), "errore apertura dettaglio risposta");
  }
  // Armed before the click, so that a download that begins at once is seen.
  auto w = DownloadWait::arm(c, t, downloadLimit, folder);
  if (!w) return failed(w.error(), "errore avvio download file prodotto");
  auto started = browser::evaluate(c, t, kAvviaDownloadScript);
  if (!started) {
    (void)browser::step(t, "pulsante di download del file prodotto", fail(started.error()));
    return failed(started.error(), "errore avvio download file prodotto");
  }
  // The type is tested first, so get<bool>() runs only on a boolean. Any other value counts as a
  // button that was not clicked.
  if (!started->is_boolean() || !started->get<bool>()) {
    // Nothing can begin: say so now rather than wait out the download limit.
    return failed(Error(fmt::format("bottone download file prodotto assente o disabilitato per la richiesta {}", id)),
                  "errore avvio download file prodotto");
  }
  if (auto st = (*w)->wait(); !st) return failed(st.error(), "errore completamento download file prodotto");

  auto entries = listSorted(folder);
  if (!entries) return failed(entries.error(), "errore lettura cartella download");
  // Prints the path of the first entry that is not a directory, in the order of listSorted, and
  // stops there. The flush hands the line on at once even when out is buffered.
  for (const auto& e : *entries) {
    if (e.isDir) continue;
    std::FILE* out = outOr(session.Out);
    const std::string line = path::join({folder, e.name}) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    break;
  }
  log->info().msgf("download completato per la richiesta {} nella cartella {}", id, folder);
  return {};
}

}  // namespace vesmo
