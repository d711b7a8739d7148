// Bulk requests end to end: a real browser against the practice portal's
// request form and list of responses; the exports read back by Python's csv
// and json modules, the produced file by its zipfile module.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "bulk/massivi.h"
#include "common/shell.h"
#include "fatture_support.h"
#include "massivi.h"
#include "portal/session.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::has;
using fakeportal::MassivoRow;

// Each test shapes the portal's scenario, sets its input in v_, drives m_, then checks
// m_.Risposte, the log and the folders under work_. m_ is built on v_, which as a base member
// exists first; parameters changed in v_ later still reach it, and a new request's identifier is
// read back from there.
class MassiviE2E : public e2e::FattureTest {
 protected:
  vesmo::Massivi m_{v_};
  // Works on a copy of the current scenario and puts it back, so knobs that f leaves alone keep
  // their values from earlier calls. The portal sees nothing of the change before setScenario.
  void massivi(const std::function<void(fakeportal::MassiviKnobs&)>& f) {
    auto s = portal_.scenario();
    f(s.massivi);
    portal_.setScenario(s);
  }
  // Replaces the whole list of responses; the other bulk knobs stay as they were.
  void rows(std::vector<MassivoRow> r) {
    massivi([&](auto& k) { k.rows = std::move(r); });
  }
  // Where a test is not about the time limits it gives the page all the
  // time a busy machine may need.
  static constexpr rispostaLimits kPatient{kMassiviTimeout, std::chrono::seconds{60}, kBulkDownloadTimeout};
  static constexpr richiestaLimits kPatientRequest{kMassiviTimeout, std::chrono::seconds{60}, std::chrono::seconds{60}};

  // The identifier travels through v_, not as an argument, so it must be set before the call. An
  // empty one asks for the whole list of invoice requests; with download set, the same identifier
  // also names the file to fetch.
  Status risposta(const std::string& id, bool download = false, rispostaLimits lim = kPatient) {
    v_.DownloadParams.IdRichiesta = id;
    return m_.rispostaWithin(download, lim);
  }
  // The log lines of one module.
  std::string moduleLines(const std::string& module) {
    // Matches the module name with its brackets, so a message that merely contains the word
    // "richiesta" is not taken for a line of that module. The result is "" when the module logged
    // nothing, which some tests rely on.
    std::string all = log(), out;
    size_t b = 0;
    while (b < all.size()) {
      size_t e = all.find('\n', b);
      // A last line without a line break runs to the end of the text; b then lands one past the
      // size and the loop stops.
      if (e == std::string::npos) e = all.size();
      std::string line = all.substr(b, e - b);
      if (has(line, "[" + module + "]")) out += line + "\n";
      b = e + 1;
    }
    return out;
  }
  // An export creates this folder only when it has rows to write, so its absence is itself a
  // check.
  fs::path exports() const { return work_ / "VESMO" / "temp" / "massivi"; }
  fs::path bulk() const { return work_ / "VESMO" / "massivi"; }
};

// Rows that every listing test starts from: two invoice requests, one of
// receipts (not of kind "F"), cell texts that need quoting and escaping.
std::vector<MassivoRow> sampleRows() {
  // Cells in page order: identifier, kind, date of entry, state.
  MassivoRow a{"2401150000011", "FATTURE", "15/01/2024", "Elaborata"};
  MassivoRow b{"2401150000012", "FATTURE; \"emesse\" <&>", "16/01/2024", "In elaborazione"};
  MassivoRow c{"2401150000013", "CORRISPETTIVI", "17/01/2024", "Elaborata"};
  // Drops this row from a listing without identifier: of the four rows three remain.
  c.fatture = false;
  // The leading blank must be gone once read ("spazio"), and the empty date must stay an empty
  // cell. The lowest identifier stands last, so a listing that sorted its rows would show.
  MassivoRow d{"2401150000001", " spazio", "", "Elaborata"};
  return {a, b, c, d};
}

TEST_F(MassiviE2E, RequestOfEachKindIsRecordedAsTypedAndListed) {
  struct Case {
    const char* tipologia;
    const char* tipoData;
    const char* dal;
    const char* al;
    const char* label;
    // What the portal must receive, not what was typed: the date type counts only for kind "R",
    // and only as "E" or "R". So "E" with "R", "MD" with "E", and "R" with "RR" all arrive empty.
    const char* recordedTipoData;
  };
  const Case cases[] = {
      {"E", "R", "01/01/2024", "31/01/2024", "emesse", ""},
      {"R", "E", "01/02/2024", "29/02/2024", "ricevute", "E"},
      {"R", "R", "1/3/2024", "31/03/24", "ricevute", "R"},
      {"R", "", "01/04/2024", "30/04/2024", "ricevute", ""},
      {"R", "RR", "01/05/2024", "31/05/2024", "ricevute", ""},
      {"MD", "E", "01/06/2024", "30/06/2024", "messe a disposizione", ""},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.tipologia, c.tipoData));
    sink_->clear();
    v_.SearchParams = {c.dal, c.al, c.tipologia, c.tipoData, false};
    // Emptied so that the identifier found in v_ afterwards can only come from this request.
    v_.DownloadParams.IdRichiesta.clear();
    auto id = m_.richiestaWithin(kPatientRequest);
    ASSERT_TRUE(id.has_value()) << id.error().message() << "\n" << log();
    auto recorded = portal_.massiviRequests();
    // The portal keeps the requests of earlier cases, so each case must add exactly one: a request
    // sent twice would fail here.
    ASSERT_EQ(recorded.size(), ++n);
    const auto& r = recorded.back();
    EXPECT_EQ(*id, r.id);  // trimmed: the page shows it between blanks and a line break
    EXPECT_EQ(v_.DownloadParams.IdRichiesta, r.id);
    // Dates arrive as typed, without being normalised: "1/3/2024" and "31/03/24" keep their short
    // forms.
    EXPECT_EQ(r.dal, c.dal);
    EXPECT_EQ(r.al, c.al);
    EXPECT_EQ(r.tipologia, c.tipologia);
    EXPECT_EQ(r.tipoData, c.recordedTipoData);
    std::string lines = moduleLines("richiesta");
    EXPECT_TRUE(has(lines,
                    fmt::format("[INFO] compilo modulo per richieste fatture {} dal {} al {}", c.label, c.dal, c.al)))
        << lines;
    EXPECT_TRUE(has(lines, fmt::format("richiesta per fatture {} effettuata con identificativo: {}", c.label, r.id)))
        << lines;
  }
  // The last request shows up on the list, still being processed.
  ASSERT_TRUE(risposta(v_.DownloadParams.IdRichiesta).has_value()) << log();
  // Six requests have been recorded by now; the identifier narrows the list to one.
  ASSERT_EQ(m_.Risposte.size(), 1u);
  EXPECT_EQ(m_.Risposte[0].IdRichiesta, portal_.massiviRequests().back().id);
  EXPECT_EQ(m_.Risposte[0].Stato, "In elaborazione");
}

TEST_F(MassiviE2E, UnknownKindIsRefusedBeforeTheBrowser) {
  // Kinds are case-sensitive: "e" is not "E".
  v_.SearchParams = {"01/01/2024", "31/01/2024", "e", "R", false};
  auto id = m_.Richiesta();
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message(), "errore parametro tipologia: e");
  EXPECT_TRUE(portal_.confirmations().empty());  // never signed in
  EXPECT_FALSE(v_.tab);                          // no browser prepared
  EXPECT_TRUE(has(moduleLines("richiesta"),
                  "parametri della richiesta non validi error=\"errore parametro tipologia: e\""))
      << log();
  EXPECT_TRUE(portal_.massiviRequests().empty());
  EXPECT_TRUE(v_.DownloadParams.IdRichiesta.empty());
}

TEST_F(MassiviE2E, RequestFailuresNameTheirStep) {
  struct Case {
    const char* name;
    std::function<void(fakeportal::MassiviKnobs&)> knobs;
    const char* logText;
    int recorded;  // requests the portal has received (-1: a race with the closing browser)
  };
  // The delays of 30s lie far beyond the 1.5s allowed below. A missing link and a late identifier
  // give the same log text, since both belong to the upload step; slow XML fails one step earlier.
  const Case cases[] = {
      {"no upload link", [](auto& k) { k.noUploadLink = true; }, "errore acquisizione upload xml richiesta", 0},
      {"slow xml", [](auto& k) { k.xmlDelay = 30s; }, "errore generazione richiesta", 0},
      {"slow identifier", [](auto& k) { k.uploadDelay = 30s; }, "errore acquisizione upload xml richiesta", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->clear();
    massivi([&](auto& k) {
      // Back to the defaults first, or the knob of the previous case would still be on and hide
      // which step failed.
      k = {};
      c.knobs(k);
    });
    v_.SearchParams = {"01/01/2024", "31/01/2024", "E", "", false};
    // Only the two step limits are short. The overall limit stays as in production use, so the
    // error must be a step's own "within 1.5s".
    auto id = m_.richiestaWithin({kMassiviTimeout, 1500ms, 1500ms});
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message(), "poll: no result within 1.5s");
    std::string lines = moduleLines("richiesta");
    EXPECT_TRUE(has(lines, "[ERROR]")) << lines;
    EXPECT_TRUE(has(lines, c.logText)) << lines;
    EXPECT_FALSE(has(lines, "effettuata con identificativo")) << lines;
    // Requests add up within a test, so the case that may or may not leave one stands last, where
    // it cannot upset the zero expected by the others.
    if (c.recorded >= 0) {
      EXPECT_EQ(portal_.massiviRequests().size(), static_cast<size_t>(c.recorded));
    }
  }
}

TEST_F(MassiviE2E, ListNarrowedByIdentifierOrByKind) {
  rows(sampleRows());
  ASSERT_TRUE(risposta("2401150000001").has_value()) << log();
  ASSERT_EQ(m_.Risposte.size(), 1u);
  EXPECT_EQ(m_.Risposte[0].IdRichiesta, "2401150000001");
  EXPECT_EQ(m_.Risposte[0].Tipo, "spazio");
  EXPECT_TRUE(has(moduleLines("risposta"), "[INFO] Estratte 1 risposte")) << log();

  sink_->clear();
  ASSERT_TRUE(risposta("").has_value()) << log();
  // The receipts row is left out and the rest keeps the portal's order.
  ASSERT_EQ(m_.Risposte.size(), 3u);
  EXPECT_EQ(m_.Risposte[0].IdRichiesta, "2401150000011");
  EXPECT_EQ(m_.Risposte[1].Tipo, "FATTURE; \"emesse\" <&>");
  EXPECT_EQ(m_.Risposte[1].Stato, "In elaborazione");
  EXPECT_EQ(m_.Risposte[2].IdRichiesta, "2401150000001");
  EXPECT_TRUE(has(moduleLines("risposta"), "[INFO] Estratte 3 risposte")) << log();
}

TEST_F(MassiviE2E, ListReadingFailures) {
  auto broken = sampleRows();
  // Index 1 is reported as "riga 2": the message counts rows from one.
  broken[1].cells = 3;
  struct Case {
    const char* name;
    std::vector<MassivoRow> rows;
    const char* id;
    // Bounds the search for the identifier's row. The first case passes the real constant, so its
    // message also pins that constant to 5s.
    Duration filtro;
    const char* error;
    const char* step;  // named by the snapshot
  };
  // The second identifier is on the list but for its leading blank, and still is not found: the
  // search compares it exactly.
  const Case cases[] = {
      {"not on the list", sampleRows(), "2401159999999", kFiltroRispostaTimeout, "poll: no result within 5s",
       "ricerca della richiesta nell'elenco delle risposte"},
      {"blanks around", sampleRows(), " 2401150000011", 1s, "poll: no result within 1s",
       "ricerca della richiesta nell'elenco delle risposte"},
      {"three cells", broken, "", 1s, "riga 2 dell'elenco risposte con 3 celle invece di almeno 4",
       "lettura dell'elenco delle risposte"},
  };
  // The snapshot whose log line is checked below goes to this folder.
  v_.DiagnosticaDir = (work_ / "log" / "diagnostica").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->clear();
    rows(c.rows);
    // A leftover from an earlier listing: a failed reading must empty it rather than leave old
    // rows to be printed or exported.
    m_.Risposte = {{"vecchia", "", "", ""}};
    // A download is asked for wherever there is an identifier to ask it for.
    const bool download = *c.id != '\0';
    auto st = risposta(c.id, download, {kMassiviTimeout, c.filtro, kBulkDownloadTimeout});
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(has(st.error().message(), c.error)) << st.error().message();
    std::string lines = moduleLines("risposta");
    EXPECT_TRUE(has(lines, "[ERROR] errore risposta")) << lines;
    std::string snapshot = e2e::lineWith(log(), "istantanea della pagina salvata in");
    EXPECT_TRUE(has(snapshot, std::string("(operazione risposta, passo: ") + c.step + ")")) << log();
    EXPECT_TRUE(m_.Risposte.empty());
    // The failed search must end the run before the download step: no log line from it and no
    // folder made.
    EXPECT_EQ(moduleLines("downloadMassivo"), "");
    EXPECT_FALSE(fs::exists(bulk()));
  }
}

TEST_F(MassiviE2E, TableCsvAndJsonOfTheList) {
  rows(sampleRows());
  ASSERT_TRUE(risposta("").has_value()) << log();

  ASSERT_TRUE(m_.PrintTable().has_value());
  std::string table = printed();
  for (const char* cell :
       {"IdRichiesta", "DataInserimento", "2401150000011", "FATTURE; \"emesse\" <&>", "In elaborazione", "spazio"}) {
    EXPECT_TRUE(has(table, cell)) << cell << "\n" << table;
  }
  EXPECT_FALSE(has(table, "CORRISPETTIVI"));

  // Quotes appear only around the cell that holds the separator and quotes, and the inner quotes
  // are doubled.
  const std::string csv =
      "IdRichiesta;Tipo;DataInserimento;Stato\n"
      "2401150000011;FATTURE;15/01/2024;Elaborata\n"
      "2401150000012;\"FATTURE; \"\"emesse\"\" <&>\";16/01/2024;In elaborazione\n"
      "2401150000001;spazio;;Elaborata\n";
  const std::string json =
      "[\n"
      "  {\n    \"id\": \"2401150000011\",\n    \"tipo\": \"FATTURE\",\n    \"dataInserimento\": \"15/01/2024\",\n"
      "    \"stato\": \"Elaborata\"\n  },\n"
      "  {\n    \"id\": \"2401150000012\",\n    \"tipo\": \"FATTURE; \\\"emesse\\\" \\u003c\\u0026\\u003e\",\n"
      "    \"dataInserimento\": \"16/01/2024\",\n    \"stato\": \"In elaborazione\"\n  },\n"
      "  {\n    \"id\": \"2401150000001\",\n    \"tipo\": \"spazio\",\n    \"dataInserimento\": \"\",\n"
      "    \"stato\": \"Elaborata\"\n  }\n"
      "]\n";
  // What Python reads back: the same rows, whichever file.
  const std::string rowsText =
      "[['IdRichiesta', 'Tipo', 'DataInserimento', 'Stato'], "
      "['2401150000011', 'FATTURE', '15/01/2024', 'Elaborata'], "
      "['2401150000012', 'FATTURE; \"emesse\" <&>', '16/01/2024', 'In elaborazione'], "
      "['2401150000001', 'spazio', '', 'Elaborata']]\n";
  struct Case {
    const char* ext;
    std::function<Status()> op;
    // The exact bytes pin the format; the reader shows that an independent parser gets the same
    // rows from it.
    std::string bytes;
    const char* reader;
  };
  const Case cases[] = {
      {"csv", [&] { return m_.ExportCSV(); }, csv,
       "import csv,sys; print(list(csv.reader(open(sys.argv[1], newline=''), delimiter=';')))"},
      {"json", [&] { return m_.ExportJSON(); }, json,
       "import json,sys; d=json.load(open(sys.argv[1])); "
       "print([['IdRichiesta','Tipo','DataInserimento','Stato']]+[[r['id'],r['tipo'],r['dataInserimento'],r['stato']] "
       "for r in d])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    clearPrinted();
    ASSERT_TRUE(c.op().has_value()) << log();
    std::string out = printed();
    ASSERT_FALSE(out.empty());
    // The output is the path and one line break, cut off below. The checks stop the test first, as
    // back() needs a non-empty string.
    ASSERT_EQ(out.back(), '\n');
    fs::path file = out.substr(0, out.size() - 1);
    EXPECT_EQ(file.parent_path(), exports());
    EXPECT_EQ(file.extension(), std::string(".") + c.ext);
    EXPECT_EQ(e2e::readFile(file), c.bytes);
    // The script stands between double quotes in the shell, so the readers above may use only
    // single quotes.
    EXPECT_EQ(testing::runCommand(fmt::format("python3 -c \"{}\" '{}'", c.reader, file.string())).out, rowsText);
  }
}

TEST_F(MassiviE2E, ZeroRowsInEveryMode) {
  MassivoRow receipts{"2401150000013", "CORRISPETTIVI", "17/01/2024", "Elaborata"};
  receipts.fatture = false;
  // Zero rows in two ways: a list with nothing on it, and one whose only row is filtered out.
  const std::vector<std::vector<MassivoRow>> lists = {{}, {receipts}};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.size());
    sink_->clear();
    clearPrinted();
    rows(list);
    ASSERT_TRUE(risposta("").has_value()) << log();
    EXPECT_TRUE(m_.Risposte.empty());
    EXPECT_TRUE(has(moduleLines("risposta"), "Estratte 0 risposte")) << log();
    ASSERT_TRUE(m_.ExportCSV().has_value());
    ASSERT_TRUE(m_.ExportJSON().has_value());
    // With no rows an export succeeds but prints no path and makes no folder; only the table tells
    // the user, with a warning.
    EXPECT_EQ(printed(), "");
    EXPECT_FALSE(fs::exists(exports()));
    ASSERT_TRUE(m_.PrintTable().has_value());
    std::string table = printed();
    EXPECT_TRUE(has(table, "WARNING")) << table;
    EXPECT_TRUE(has(table, "Nessuna risposta da visualizzare")) << table;
  }
}

TEST_F(MassiviE2E, DownloadOfAProcessedRequest) {
  rows(sampleRows());
  fs::create_directories(bulk());
  // The temporary stream closes at the end of the statement, so the old file is on disk before the
  // download, which must clear it away.
  std::ofstream(bulk() / "0000_precedente.zip") << "di un'altra volta";
  ASSERT_TRUE(risposta("2401150000011", true).has_value()) << log();
  const fs::path file = bulk() / "2401150000011.zip";
  EXPECT_EQ(printed(), file.string() + "\n");
  EXPECT_EQ(e2e::readFile(file), fakeportal::massivoZip("2401150000011"));
  auto entries = e2e::readZip(file.string());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, fakeportal::massivoZipName("2401150000011"));
  EXPECT_FALSE(fs::exists(bulk() / "0000_precedente.zip"));
  EXPECT_TRUE(has(moduleLines("downloadMassivo"),
                  fmt::format("[INFO] download completato per la richiesta 2401150000011 nella cartella {}",
                              bulk().string())))
      << log();
}

TEST_F(MassiviE2E, DownloadRefusedOrImpossible) {
  auto list = sampleRows();
  // This request is processed, so it passes the state check and fails only at the button.
  list[0].downloadDisabled = true;
  rows(list);
  struct Case {
    const char* id;
    const char* error;
    const char* logText;
    // Whether the failure comes after the folder was emptied. A request not yet processed or an
    // identifier of nothing but blanks is refused before that; the disabled button is met after
    // it.
    bool folderTouched;
  };
  const Case cases[] = {
      {"2401150000012", "la richiesta con identificativo 2401150000012 non e' stata ancora elaborata.",
       "[WARN] la richiesta con identificativo 2401150000012 non e' stata ancora elaborata.", false},
      {"2401150000011", "bottone download file prodotto assente o disabilitato per la richiesta 2401150000011",
       "[ERROR] errore avvio download file prodotto", true},
      {"", "identificativo richiesta non valorizzato", "[WARN] identificativo richiesta non valorizzato", false},
      {" \t", "identificativo richiesta non valorizzato", "[WARN] identificativo richiesta non valorizzato", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    sink_->clear();
    clearPrinted();
    // Set up anew each round, since the disabled button case removes the old file.
    fs::create_directories(bulk());
    std::ofstream(bulk() / "precedente.zip") << "x";
    auto st = risposta(c.id, true);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_TRUE(has(moduleLines("downloadMassivo"), c.logText)) << log();
    EXPECT_EQ(fs::exists(bulk() / "precedente.zip"), !c.folderTouched);
    EXPECT_EQ(printed(), "");
  }
}

}  // namespace
}  // namespace vesmo
