#include "invoices/search_page.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "browser/actions.h"

namespace vesmo {

namespace act = browser::act;

namespace {

constexpr const char* kResetButton = "button[data-ng-click=\"vm.clean()\"]";
constexpr const char* kResultRows = "#table-elenco tbody tr";
constexpr const char* kResultTableStep = "attesa della tabella dei risultati";
// What the search page the flow knows is made of, as a list of the pieces
// that are not there (empty: the page is the known one).
constexpr const char* kProbeScript = R"JS((() => {
  const shown = (e) => !!e && !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length);
  const missing = [];
  if (!shown(document.querySelector('button[data-ng-click="vm.clean()"]'))) {
    missing.push('pulsante Pulisci (button[data-ng-click="vm.clean()"])');
  }
  if (!document.getElementById('dal')) missing.push('campo data iniziale (#dal)');
  if (!document.getElementById('al')) missing.push('campo data finale (#al)');
  return missing;
})())JS";
// The kind of a form field ("date", "text", ...), for whenVisible.
constexpr const char* kFieldTypeFunction = "function (e) { return String(e.type || ''); }";
// The number of invoices the result page says it found ("1.234 fatture
// trovate"), or null when it says none.
constexpr const char* kTotalScript = R"JS((() => {
  const e = document.querySelector('#totale');
  const m = e ? /\d{1,3}(?:\.\d{3})+|\d+/.exec(e.textContent) : null;
  return m ? Number(m[0].replace(/\./g, '')) : null;
})())JS";

constexpr const char* kSearchScript = R"JS((() => {
  for (const b of document.querySelectorAll('button[type="submit"]')) {
    if (b.textContent.trim() === 'Cerca') { b.click(); return true; }
  }
  return false;
})())JS";

// What the pager says: how many page links it shows ("pages", at least 1)
// and the state of its next link ("next": "none", "disabled" or "enabled").
// A pager shows links to a few pages around the current one, and keeps its
// next link on the last page, disabled.
constexpr const char* kPagerScript = R"JS((() => {
  const links = document.querySelectorAll('ul.pagination li[data-ng-repeat]').length;
  const a = document.querySelector('li a[data-ng-click="vm.setPage(vm.pager.currentPage + 1)"]');
  let next = 'none';
  if (a) {
    const li = a.closest('li');
    const off = (e) => !!e && (e.classList.contains('disabled') || e.hasAttribute('disabled') ||
                               e.getAttribute('aria-disabled') === 'true');
    next = off(a) || off(li) ? 'disabled' : 'enabled';
  }
  return {pages: Math.max(1, links), next};
})())JS";
constexpr const char* kNextPageScript = R"JS((() => {
  const a = document.querySelector('li a[data-ng-click="vm.setPage(vm.pager.currentPage + 1)"]');
  if (!a) throw new Error('bottone pagina successiva non trovato');
  a.click();
  return true;
})())JS";
// Result pages read at most when the page says no total.
constexpr int kMaxResultPages = 1000;

// The detail links of the rows in view, as the rows script reads them.
std::string rowsScript(const std::string& fragment) {
  return fmt::format(R"JS((() => {{
  const sel = 'a[href*=' + JSON.stringify({}) + ']';
  const out = [];
  for (const tr of document.querySelectorAll('#table-elenco tbody tr')) {{
    const a = tr.querySelector(sel);
    if (!a) continue;
    const cells = tr.querySelectorAll('th, td');
    out.push({{href: a.getAttribute('href') || '', numero: cells.length > 2 ? cells[2].textContent.trim() : ''}});
  }}
  return out;
}})())JS",
                     json::quoteString(fragment));
}

// True once the table shows visible rows whose detail links differ from
// `before` (the links of the page that was in view when the pager was
// clicked, one per line).
std::string pageChangedScript(const std::string& fragment, const std::string& before) {
  return fmt::format(R"JS((() => {{
  const rows = [...document.querySelectorAll('#table-elenco tbody tr')];
  if (!rows.some((r) => r.offsetWidth || r.offsetHeight || r.getClientRects().length)) return false;
  const sel = 'a[href*=' + JSON.stringify({}) + ']';
  const now = rows.map((r) => r.querySelector(sel)).filter((a) => a).map((a) => a.getAttribute('href') || '').join('\n');
  return now !== '' && now !== {};
}})())JS",
                     json::quoteString(fragment), json::quoteString(before));
}

std::string joinHrefs(const std::vector<dettaglioLink>& links) {
  std::string s;
  for (size_t i = 0; i < links.size(); i++) {
    if (i > 0) s += '\n';
    s += links[i].Href;
  }
  return s;
}

// A date field of the search form (by id, without "#"): a date input takes
// the ISO value, with the events a person's choice would fire; any other
// field is typed into as gg/mm/aaaa.
browser::Action DateField(std::string id, std::string date) {
  return [id = std::move(id), date = std::move(date)](const ContextPtr& c, browser::Tab& t) -> Status {
    auto type = browser::whenVisible(c, t, "#" + id, kFieldTypeFunction, browser::By::Query);
    if (!type) return std::unexpected(type.error());
    if (!type->is_string() || type->get<std::string>() != "date") return browser::setTextInput(c, t, id, date);
    auto iso = isoDate(date);
    if (!iso) return failf("data non valida per il campo {}: {} (atteso gg/mm/aaaa)", id, date);
    return browser::setValue(c, t, "#" + id, *iso, browser::By::Query);
  };
}

// The names of what the known search page lacks, comma separated.
std::string missingPieces(const ContextPtr& c, browser::Tab& t) {
  auto v = browser::evaluate(c, t, kProbeScript);
  std::string out;
  if (v && v->is_array()) {
    for (const auto& m : *v) {
      if (!m.is_string()) continue;
      if (!out.empty()) out += ", ";
      out += m.get<std::string>();
    }
  }
  return out.empty() ? "la pagina non risponde" : out;
}

}  // namespace

std::optional<std::string> isoDate(std::string_view d) {
  if (!parseSearchDate(d)) return std::nullopt;
  return fmt::format("{}-{}-{}", d.substr(6, 4), d.substr(3, 2), d.substr(0, 2));
}

Result<std::string> fattureSearchPath(const std::string& tipologia, bool transfrontaliere) {
  auto word = tipologieURL.find(tipologia);
  if (word == tipologieURL.end()) return failf("errore parametro tipologia: {}", tipologia);
  if (transfrontaliere) {
    return fmt::format("{}#/transfrontaliere/{}", kConsWebPath, tipologieURL.at(tipologia == "E" ? "E" : "R"));
  }
  return fmt::format("{}#/fatture/{}", kConsWebPath, word->second);
}

std::string dettaglioFragment(bool transfrontaliere) {
  return transfrontaliere ? "#/transfrontaliere/dettaglio/" : "#/fatture/dettaglio/";
}

Result<std::vector<dettaglioLink>> parseDettaglioLinks(const nlohmann::json& v) {
  if (!v.is_array()) return fail("elenco fatture non valido: non è una lista");
  std::vector<dettaglioLink> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto href = e.is_object() ? e.find("href") : e.end();
    auto numero = e.is_object() ? e.find("numero") : e.end();
    if (!e.is_object() || href == e.end() || !href->is_string() || (numero != e.end() && !numero->is_string())) {
      return fail("elenco fatture non valido: voce senza link");
    }
    out.push_back({href->get<std::string>(), numero == e.end() ? "" : numero->get<std::string>()});
  }
  return out;
}

Result<std::string> probeSearchPage(const ContextPtr& c, browser::Tab& t, Duration probeLimit) {
  auto known = browser::poll(c, t, fmt::format("{}.length === 0", kProbeScript), probeLimit);
  if (known) return std::string();
  if (runEnded(c, known.error())) return std::unexpected(known.error());
  return missingPieces(c, t);
}

Status reopenSearchPage(const ContextPtr& c, browser::Tab& t, Duration stepLimit) {
  return browser::step(t, "apertura della ricerca fatture", [&]() -> Status {
    if (auto s = browser::reload(c, t); !s) return s;
    return withinStepLimit(c, "apertura della ricerca fatture", stepLimit,
                           [&](const ContextPtr& sc) { return browser::waitVisible(sc, t, kResetButton); });
  }());
}

Result<WindowList<dettaglioLink>> searchOnPage(const logger::LoggerPtr& log, const ContextPtr& c, browser::Tab& t,
                                               const searchParams& sp, const DateWindow& w, Duration stepLimit) {
  const bool dateKind = sp.Tipologia == "R" && !sp.Transfrontaliere && (sp.TipoData == "E" || sp.TipoData == "R");
  const std::string dateKindButton = sp.TipoData == "E" ? "#data_em" : "#data_ric";
  // The result rows, within a limit of their own.
  auto resultTable = [&](const ContextPtr& cc, browser::Tab& tt) {
    return withinStepLimit(cc, kResultTableStep, stepLimit,
                           [&](const ContextPtr& sc) { return browser::waitVisible(sc, tt, kResultRows); });
  };
  auto s = browser::run(
      c, t,
      {
          act::Step("azzeramento della ricerca", {act::Click(kResetButton)}),
          act::Step("scelta del tipo di data", {[&](const ContextPtr& cc, browser::Tab& tt) -> Status {
                      if (!dateKind) return {};
                      return browser::run(cc, tt, {act::WaitVisible(dateKindButton), act::Click(dateKindButton)});
                    }}),
          act::Step("inserimento delle date della ricerca", {DateField("dal", w.from), DateField("al", w.to)}),
          act::Step("avvio della ricerca", {act::Evaluate(kSearchScript, nullptr)}),
          act::Step(kResultTableStep, {resultTable}),
      });
  if (!s) return std::unexpected(s.error());

  // Collecting the list. The pager shows links to a few pages around the
  // current one, not to all of them: the pages are followed through its
  // next link while that is enabled, and no further than the total the page
  // may show needs. A next link missing or disabled before the pages the
  // pager counts, or before that total, is a navigation failure: what was
  // read so far is kept, and a total then tells that the list is short.
  WindowList<dettaglioLink> out;
  std::optional<int64_t>& total = out.total;
  std::vector<dettaglioLink>& entries = out.entries;
  if (auto v = browser::evaluate(c, t, kTotalScript); v && v->is_number_integer()) total = v->get<int64_t>();
  if (!total) log->info().msg("totale delle fatture non indicato nella pagina dei risultati");
  const std::string fragment = dettaglioFragment(sp.Transfrontaliere);
  const std::string readRows = rowsScript(fragment);
  int64_t maxPages = kMaxResultPages;
  int64_t pages = 1;
  for (int p = 1;; p++) {
    auto v = browser::evaluate(c, t, readRows);
    auto links = v ? parseDettaglioLinks(*v) : Result<std::vector<dettaglioLink>>(std::unexpected(v.error()));
    if (!links) {
      log->error().err(links.error()).msgf("errore lettura elenco fatture pagina {}", p);
      return std::unexpected(links.error());
    }
    const std::string before = joinHrefs(*links);
    entries.insert(entries.end(), links->begin(), links->end());
    // Never more pages than the total needs at the first page's size.
    if (p == 1 && total) maxPages = links->empty() ? 1 : *total / static_cast<int64_t>(links->size()) + 1;
    if (p >= maxPages) break;
    if (total && static_cast<int64_t>(entries.size()) >= *total) break;

    std::string next = "none";
    auto pager = browser::evaluate(c, t, kPagerScript);
    if (!pager && runEnded(c, pager.error())) return std::unexpected(pager.error());
    if (pager && pager->is_object()) {
      if (auto n = pager->find("pages"); n != pager->end() && n->is_number_integer()) {
        pages = std::max(pages, n->get<int64_t>());
      }
      if (auto n = pager->find("next"); n != pager->end() && n->is_string()) next = n->get<std::string>();
    }
    if (next != "enabled") {
      const bool moreExpected = p < pages || (total && static_cast<int64_t>(entries.size()) < *total);
      if (moreExpected) {
        Error e(next == "disabled" ? "bottone pagina successiva disabilitato"
                                   : "bottone pagina successiva non trovato");
        log->warn().err(e).msgf("errore navigazione pagina {}->{}", p, p + 1);
      }
      break;
    }
    // The table keeps showing this page until the next one has arrived:
    // wait until other rows are in view, not just until some are.
    auto moved = browser::run(c, t,
                              {
                                  act::Evaluate(kNextPageScript, nullptr),
                                  act::Poll(pageChangedScript(fragment, before), nullptr, kNextPageTimeout),
                              });
    if (!moved) {
      if (runEnded(c, moved.error())) return std::unexpected(moved.error());
      log->warn().err(moved.error()).msgf("errore navigazione pagina {}->{}", p, p + 1);
      break;
    }
  }
  return out;
}

}  // namespace vesmo
