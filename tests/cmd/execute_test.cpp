// The command layer in-process: what each command line copies into the
// session record, which operation it calls, what it prints and logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "build_info.h"
#include "cmd/commands.h"
#include "common/temp_stream.h"
#include "logger/logger.h"
#include "logger/secrets.h"
#include "platform/os.h"
#include "platform/process.h"

namespace vesmo::cmd {
namespace {

class MemorySink : public logger::Sink {
 public:
  Status write(std::string_view line) override {
    lines.emplace_back(line);
    return {};
  }
  std::vector<std::string> lines;
};

std::string readAll(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

struct Outcome {
  int status = -1;
  std::string out, err;
  std::vector<std::string> log;
  std::vector<std::string> calls;  // operations called, in order
  Vesmo seen;                      // the session record as the first operation saw it
};

// Password and PIN for every portal command, from the environment source,
// unless the command line gives its own; the store is never needed.
CredentialSources environmentCredentials() {
  CredentialSources s;
  s.env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == kPasswordEnv) return "env-password";
    if (std::string(name) == kPinEnv) return "env-pin";
    return std::nullopt;
  };
  s.store = []() -> std::unique_ptr<os::CredentialStore> {
    ADD_FAILURE() << "credential store consulted";
    return nullptr;
  };
  return s;
}

// Runs `vesmo <args>` in-process with recording operations that succeed
// unless `failing` names them, and with `sources` for password and PIN.
Outcome run(std::vector<std::string> args, const std::string& failing = "",
            const CredentialSources& sources = environmentCredentials()) {
  Outcome o;
  auto sink = std::make_shared<MemorySink>();
  Vesmo session;
  session.Logme = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink, false}});

  auto record = [&o](const Vesmo& s, std::string call) -> Status {
    if (o.calls.empty()) {
      o.seen = s;
      o.seen.Logme = nullptr;
    }
    o.calls.push_back(std::move(call));
    return {};
  };
  auto result = [&failing](const std::string& name) -> Status {
    if (name == failing) return fail("errore di prova");
    return {};
  };
  Operations ops;
  ops.credentialSources = sources;
  auto simple = [&](const char* name) {
    return [&, name](Vesmo& s) -> Status {
      record(s, name);
      return result(name);
    };
  };
  ops.CheckLogin = simple("CheckLogin");
  ops.CheckUtenza = simple("CheckUtenza");
  auto bulk = [&](const char* name) {
    return [&, name](Massivi& m) -> Status {
      record(m.session, name);
      return result(name);
    };
  };
  ops.PrintTable = bulk("PrintTable");
  ops.ExportCSV = bulk("ExportCSV");
  ops.ExportJSON = bulk("ExportJSON");
  ops.Richiesta = [&](Massivi& m) -> Result<std::string> {
    record(m.session, "Richiesta");
    if (auto st = result("Richiesta"); !st) return std::unexpected(st.error());
    return std::string("ID-0042");
  };
  ops.Risposta = [&](Massivi& m, bool download) {
    record(m.session, fmt::format("Risposta({})", download));
    return result("Risposta");
  };
  ops.ScaricaFatture = [&](Vesmo& s, bool api) {
    record(s, fmt::format("ScaricaFatture({})", api));
    return result("ScaricaFatture");
  };
  ops.Corrispettivi = [&](Vesmo& s, const receipts::ShopRequest& r, std::FILE*) {
    record(s, fmt::format("Corrispettivi({},{},{})", r.piva, fmt::join(r.channels, "+"), r.onlyNew));
    return result("Corrispettivi");
  };
  // Every client after the first ends in error.
  ops.RunClients = [&](Vesmo& s, const std::vector<Cliente>& clients, const ClientsRunLimits&, const ClientJob&,
                       const ClientEnded& ended) {
    record(s, fmt::format("RunClients({})", clients.size()));
    for (size_t i = 0; i < clients.size(); i++) {
      if (i == 0) {
        ended(clients[i], {ClientEsito::Ok, 3, "/z/" + clients[i].key + ".zip", {}});
      } else {
        ended(clients[i], {ClientEsito::Errore, 0, "", Error("incaricante non trovato")});
      }
    }
    return result("RunClients");
  };
  ops.runSelfUpdate = [&](const ContextPtr& ctx, const std::string& output) {
    EXPECT_NE(ctx, nullptr);
    record(session, fmt::format("runSelfUpdate({})", output));
    return result("runSelfUpdate");
  };
  ops.runLog = [&](bool gui, bool pretty, std::FILE*) {
    record(session, fmt::format("runLog({},{})", gui, pretty));
    return result("runLog");
  };

  std::FILE* out = vesmo::testing::tempStream();
  std::FILE* err = vesmo::testing::tempStream();
  args.insert(args.begin(), "/opt/vesmo/vesmo");
  o.status = execute(session, args, Io{out, err}, ops);
  o.out = readAll(out);
  o.err = readAll(err);
  o.log = sink->lines;
  logger::setGlobalLevel(logger::Level::Info);
  logger::forgetSecrets();
  return o;
}

bool logHas(const Outcome& o, const std::string& text) {
  for (const auto& l : o.log) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

const std::string kVersionLine = fmt::format("vesmo {} compiled with {} on {}/{}", build::kVersion, build::kCompiler,
                                             os::osName(), os::archName());

TEST(RunSteps, CopyTheirFlagsAndCallTheirOperation) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
    std::function<void(const Vesmo&)> check;
  } cases[] = {
      {{"fatture",
        "-u",
        "U",
        "-p",
        "P",
        "-c",
        "C",
        "--tipoutenza",
        "incaricato",
        "--incaricante",
        "INC",
        "--opera",
        "incaricoDiretto",
        "--delegante",
        "DEL",
        "--dalladata",
        "01/01/2024",
        "--alladata",
        "31/01/2024",
        "--tipologia",
        "R",
        "--tipodata",
        "E",
        "-t",
        "--pbar",
        "--api",
        "--tarvik",
        "--workdir",
        "W",
        "--idrichiesta",
        "ID"},
       {"ScaricaFatture(true)"},
       [](const Vesmo& s) {
         EXPECT_EQ(s.Credentials.Username, "U");
         EXPECT_EQ(s.Credentials.Password, "P");
         EXPECT_EQ(s.Credentials.Pin, "C");
         EXPECT_EQ(s.Utenza.TipoUtenza, "incaricato");
         EXPECT_EQ(s.Utenza.Incaricante, "INC");
         EXPECT_EQ(s.Utenza.Opera, "incaricoDiretto");
         EXPECT_EQ(s.Utenza.CfDelegante, "DEL");
         EXPECT_EQ(s.SearchParams.DallaData, "01/01/2024");
         EXPECT_EQ(s.SearchParams.AllaData, "31/01/2024");
         EXPECT_EQ(s.SearchParams.Tipologia, "R");
         EXPECT_EQ(s.SearchParams.TipoData, "E");
         EXPECT_TRUE(s.SearchParams.Transfrontaliere);
         EXPECT_TRUE(s.Config.ProgressBar);
         EXPECT_TRUE(s.Config.Tarvik);
         EXPECT_TRUE(s.Config.Headless);
         EXPECT_EQ(s.DownloadParams.WorkDir, "W");  // the given directory wins over --tarvik
         EXPECT_EQ(s.DownloadParams.IdRichiesta, "");
       }},
      {{"fatture", "--tarvik"},
       {"ScaricaFatture(false)"},
       [](const Vesmo& s) {
         EXPECT_EQ(s.DownloadParams.WorkDir, setPathTARVIKWork());
         EXPECT_EQ(s.SearchParams.Tipologia, "E");
         EXPECT_EQ(s.SearchParams.TipoData, "R");
         EXPECT_FALSE(s.SearchParams.Transfrontaliere);
       }},
      {{"fatture"},
       {"ScaricaFatture(false)"},
       [](const Vesmo& s) {
         EXPECT_EQ(s.DownloadParams.WorkDir, "");
         EXPECT_FALSE(s.Config.Tarvik);
       }},
      {{"massivi", "risposta", "--tarvik", "--idrichiesta", "ID", "--workdir", "", "--tipoutenza", "meStesso",
        "--dalladata", "d", "--pbar"},
       {},  // --pbar belongs to fatture only
       nullptr},
      {{"massivi", "risposta", "--tarvik", "--idrichiesta", "ID", "--workdir=", "--tipoutenza", "meStesso",
        "--dalladata", "d"},
       {"Risposta(false)", "PrintTable"},
       [](const Vesmo& s) {
         EXPECT_FALSE(s.Config.Tarvik);
         EXPECT_EQ(s.DownloadParams.WorkDir, setPathTARVIKWork());
         EXPECT_EQ(s.DownloadParams.IdRichiesta, "ID");
         EXPECT_EQ(s.Utenza.TipoUtenza, "meStesso");
         EXPECT_EQ(s.SearchParams.DallaData, "d");
       }},
      {{"massivi", "risposta", "--output", "csv"}, {"Risposta(false)", "ExportCSV"}, nullptr},
      {{"massivi", "risposta", "--output", "json"}, {"Risposta(false)", "ExportJSON"}, nullptr},
      {{"massivi", "risposta", "--output", "JSON"}, {"Risposta(false)", "PrintTable"}, nullptr},
      {{"massivi", "risposta", "--download", "--output", "csv"}, {"Risposta(true)"}, nullptr},
      {{"massivi", "--tipoutenza", "delegaDiretta", "richiesta", "--alladata", "a", "--delegante", "CF"},
       {"Richiesta"},
       [](const Vesmo& s) {
         EXPECT_EQ(s.Utenza.TipoUtenza, "delegaDiretta");
         EXPECT_EQ(s.Utenza.CfDelegante, "CF");
         EXPECT_EQ(s.SearchParams.AllaData, "a");
         EXPECT_EQ(s.DownloadParams.WorkDir, "");
       }},
      {{"utenza", "lista-utenze", "-u", "X", "--output", "JSON", "--tipoutenza", "meStesso"},
       {"CheckUtenza"},
       [](const Vesmo& s) {
         EXPECT_FALSE(s.Config.OutputJSON);  // only the exact "json" selects JSON
         EXPECT_TRUE(s.Config.ListaUtenze);
         EXPECT_EQ(s.Utenza.TipoUtenza, "");
         EXPECT_EQ(s.Credentials.Username, "X");
       }},
      {{"utenza", "lista-utenze", "--output", "json"},
       {"CheckUtenza"},
       [](const Vesmo& s) { EXPECT_TRUE(s.Config.OutputJSON); }},
      {{"utenza", "lista-incaricanti", "--tipoutenza", "meStesso", "--output=json"},
       {"CheckUtenza"},
       [](const Vesmo& s) {
         EXPECT_EQ(s.Utenza.TipoUtenza, "incaricato");
         EXPECT_TRUE(s.Config.ListaIncaricanti);
         EXPECT_TRUE(s.Config.OutputJSON);
         EXPECT_FALSE(s.Config.ListaUtenze);
       }},
      {{"utenza", "operacome", "--incaricante", "INC", "--opera", "incaricoDiretto"},
       {"CheckUtenza"},
       [](const Vesmo& s) {
         EXPECT_EQ(s.Utenza.Incaricante, "INC");
         EXPECT_EQ(s.Utenza.TipoUtenza, "incaricato");
         EXPECT_EQ(s.Utenza.Opera, "");
         EXPECT_TRUE(s.Config.OperaCome);
       }},
      {{"login", "--headless=false"}, {"CheckLogin"}, [](const Vesmo& s) { EXPECT_FALSE(s.Config.Headless); }},
      {{"login", "--headless"}, {"CheckLogin"}, [](const Vesmo& s) { EXPECT_TRUE(s.Config.Headless); }},
      {{"-u", "A", "login", "-u", "B"}, {"CheckLogin"}, [](const Vesmo& s) { EXPECT_EQ(s.Credentials.Username, "B"); }},
      {{"self-update", "--output", "/tmp/vesmo.new"}, {"runSelfUpdate(/tmp/vesmo.new)"}, nullptr},
      {{"self-update"}, {"runSelfUpdate()"}, nullptr},
      {{"log", "--gui", "--pretty"}, {"runLog(true,true)"}, nullptr},
      {{"log"}, {"runLog(false,false)"}, nullptr},
      {{"version"}, {}, nullptr},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    auto o = run(c.args);
    EXPECT_EQ(o.calls, c.calls);
    EXPECT_EQ(o.status, c.calls.empty() && c.args.front() != "version" ? 1 : 0);
    if (c.check) c.check(o.seen);
  }
}

TEST(RunSteps, EveryWayOfGivingTheSecretsReachesTheRecordButNotTheLog) {
  struct Case {
    std::vector<std::string> args;
    const char *password, *pin;
  } cases[] = {
      {{"login", "-p", "S3cr3t", "-c", "98765"}, "S3cr3t", "98765"},
      {{"login", "-p=S3cr3t", "-c=98765"}, "S3cr3t", "98765"},
      {{"login", "-pS3cr3t", "-c98765"}, "S3cr3t", "98765"},
      {{"login", "--password", "S3cr3t", "--pin", "98765"}, "S3cr3t", "98765"},
      {{"login", "--password=S3cr3t", "--pin=98765"}, "S3cr3t", "98765"},
      {{"login", "-p", "-S3cr3t", "-c", "--98765"}, "-S3cr3t", "--98765"},
      {{"-p", "S3cr3t", "login", "-c", "98765"}, "S3cr3t", "98765"},
      {{"fatture", "-tpS3cr3t", "-tc98765"}, "S3cr3t", "98765"},
      {{"fatture", "-tp", "S3cr3t", "-tc", "98765"}, "S3cr3t", "98765"},
      {{"fatture", "-tp=S3cr3t", "-tc=98765"}, "S3cr3t", "98765"},
      {{"utenza", "lista-utenze", "-u", "X", "-pS3cr3t", "--pin", "98765"}, "S3cr3t", "98765"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back("--debug");
    SCOPED_TRACE(args.front() + " " + args[1]);
    auto o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.seen.Credentials.Password, c.password);
    EXPECT_EQ(o.seen.Credentials.Pin, c.pin);
    EXPECT_TRUE(logHas(o, "comando: /opt/vesmo/vesmo "));
    EXPECT_FALSE(logHas(o, "S3cr3t"));
    EXPECT_FALSE(logHas(o, "98765"));
  }
}

// What vesmo corrispettivi can tell without the portal it tells before
// its operation (which starts the browser) is called.
TEST(RunSteps, CorrispettiviChecksItsValuesBeforeThePortal) {
  const std::vector<std::string> base = {"corrispettivi", "-u",         "U",          "-p",        "P", "-c", "C",
                                         "--dalladata",   "01/01/2025", "--alladata", "31/03/2025"};
  struct Case {
    std::vector<std::string> more;
    std::string call;   // "" when nothing is called
    std::string error;  // on standard error
  } cases[] = {
      {{"--piva", "01234567890", "--canale", "da, rt,RT", "--solo-nuove"}, "Corrispettivi(01234567890,RT+DA,true)", ""},
      {{"--tipoutenza", "delegaDiretta", "--delegante", "09876543210"}, "Corrispettivi(09876543210,,false)", ""},
      {{}, "", "indicare --piva: il codice dell'utenza di lavoro non è una partita IVA"},
      {{"--piva", "0123456789"}, "", "--piva \"0123456789\": una partita IVA ha 11 cifre"},
      {{"--piva", "01234567890", "--canale", "RT,XX"}, "", "canale \"XX\" sconosciuto"},
      {{"--piva", "01234567890", "--dalladata", "31/02/2025"}, "", "31/02/2025"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.more.begin(), c.more.end());
    SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
    Outcome o = run(args);
    if (c.call.empty()) {
      EXPECT_EQ(o.status, 1);
      EXPECT_TRUE(o.calls.empty());
      EXPECT_TRUE(logHas(o, c.error)) << fmt::format("{}", fmt::join(o.log, "\n"));
    } else {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.calls, std::vector<std::string>{c.call});
    }
  }
}

TEST(RunSteps, EveryPortalCommandFindsItsCredentialsFirstAndNoOtherLooks) {
  int looked = 0;
  CredentialSources none;
  none.env = [&looked](const char*) -> std::optional<std::string> {
    looked++;
    return std::nullopt;
  };
  none.store = []() -> std::unique_ptr<os::CredentialStore> {
    ADD_FAILURE() << "credential store consulted without a user name";
    return nullptr;
  };
  for (auto args : std::vector<std::vector<std::string>>{{"login"},
                                                         {"utenza", "--tipoutenza", "meStesso"},
                                                         {"utenza", "lista-utenze"},
                                                         {"utenza", "lista-incaricanti"},
                                                         {"utenza", "operacome"},
                                                         {"fatture"},
                                                         {"fatture", "--clienti", "clienti.csv"},
                                                         {"corrispettivi", "--piva", "01234567890"},
                                                         {"massivi", "richiesta"},
                                                         {"massivi", "risposta", "--output", "csv"}}) {
    SCOPED_TRACE(args.front() + " " + args.back());
    auto o = run(args, "", none);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.calls.empty());
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("Errore: mancano password e PIN; cercati in: -p/--password e -c/--pin, ", 0), 0u) << o.err;
    EXPECT_TRUE(logHas(o, "credenziali non trovate")) << o.log.back();
  }
  EXPECT_GT(looked, 0);
  looked = 0;
  for (auto args : std::vector<std::vector<std::string>>{
           {"version"}, {"log"}, {"massivi"}, {"self-update"}, {"help"}, {"credenziali"}}) {
    auto o = run(args, "", none);
    EXPECT_EQ(o.status, 0) << args.front() << o.err;
  }
  EXPECT_EQ(looked, 0);
}

TEST(PreRun, LogsVersionAndMaskedCommandLine) {
  auto o = run({"login", "--debug", "-u", "U", "-p", "SECRET", "--pin=1234", "--headless=false"});
  ASSERT_EQ(o.log.size(), 2u);
  EXPECT_NE(o.log[0].find("[INFO]"), std::string::npos);
  EXPECT_NE(o.log[0].find(kVersionLine), std::string::npos) << o.log[0];
  EXPECT_NE(o.log[1].find("[DEBUG]"), std::string::npos);
  EXPECT_NE(o.log[1].find("comando: /opt/vesmo/vesmo login -u U -p *** --pin=***\n"), std::string::npos) << o.log[1];

  // Without --debug the level is info, whatever DEBUG said at start-up.
  logger::setGlobalLevel(logger::Level::Debug);
  o = run({"login", "-u", "U", "-p", "SECRET"});
  ASSERT_EQ(o.log.size(), 1u);
  EXPECT_NE(o.log[0].find(kVersionLine), std::string::npos);
  EXPECT_EQ(o.log[0].find("execute.cpp"), std::string::npos);  // no caller part
}

TEST(PreRun, StopsEarlyForLogVersionAndSelfUpdate) {
  for (auto args : std::vector<std::vector<std::string>>{
           {"version", "--debug"}, {"log", "--debug"}, {"self-update", "--debug", "-u", "U"}}) {
    auto o = run(args);
    EXPECT_TRUE(o.log.empty()) << args.front();
    EXPECT_EQ(o.seen.Credentials.Username, "") << args.front();
  }
  auto o = run({"version"});
  EXPECT_EQ(o.out, kVersionLine + "\n");
  EXPECT_EQ(o.err, "");
}

TEST(RunSteps, PrintWhatTheirOperationGave) {
  auto o = run({"login", "-u", "mario"});
  EXPECT_EQ(o.out, "login OK: mario\n");
  o = run({"utenza", "--tipoutenza", "incaricato", "--incaricante", "ROSSI MARIO", "--opera", "incaricoDiretto"});
  EXPECT_EQ(o.out, "utenza OK: incaricato, incaricante: ROSSI MARIO, opera: incaricoDiretto\n");
  o = run({"massivi", "richiesta"});
  EXPECT_EQ(o.out, "ID-0042");  // unchanged, nothing added

  // A failing operation: status 1, nothing printed by the command layer.
  for (auto [args, op] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"login", "-u", "mario"}, "CheckLogin"},
           {{"utenza"}, "CheckUtenza"},
           {{"massivi", "richiesta"}, "Richiesta"},
           {{"massivi", "risposta", "--output", "csv"}, "Risposta"},
           {{"massivi", "risposta", "--output", "csv"}, "ExportCSV"},
           {{"fatture"}, "ScaricaFatture"},
           {{"log"}, "runLog"},
           {{"self-update"}, "runSelfUpdate"},
       }) {
    auto f = run(args, op);
    EXPECT_EQ(f.status, 1) << op;
    EXPECT_EQ(f.out, "") << op;
    EXPECT_EQ(f.err, "") << op;
  }
  // The export is not tried when the list could not be read.
  o = run({"massivi", "risposta", "--output", "csv"}, "Risposta");
  EXPECT_EQ(o.calls, std::vector<std::string>{"Risposta(false)"});
}

const std::vector<std::string> kCommands = {
    "credenziali",
    "credenziali elenco",
    "credenziali elimina",
    "credenziali salva",
    "fatture",
    "log",
    "login",
    "massivi",
    "massivi richiesta",
    "massivi risposta",
    "self-update",
    "utenza",
    "utenza lista-incaricanti",
    "utenza lista-utenze",
    "utenza operacome",
    "version",
    "help",
};

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < s.size()) {
    auto j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    w.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return w;
}

TEST(Help, AnyCommandWithoutThePreRun) {
  for (const auto& cmd : kCommands) {
    for (const char* flag : {"-h", "--help"}) {
      auto args = words(cmd);
      args.push_back(flag);
      auto o = run(args);
      EXPECT_EQ(o.status, 0) << cmd;
      EXPECT_TRUE(o.calls.empty()) << cmd;
      EXPECT_TRUE(o.log.empty()) << cmd;
      EXPECT_EQ(o.err, "") << cmd;
      EXPECT_NE(o.out.find("Usage:\n  vesmo " + cmd), std::string::npos) << o.out;
      EXPECT_EQ(o.out.find('`'), std::string::npos) << o.out;
      for (const char* hidden : {"--debug", "--tarvik", "--headless"}) {
        EXPECT_EQ(o.out.find(hidden), std::string::npos) << cmd << " shows " << hidden;
      }
      EXPECT_NE(o.out.find("--username username"), std::string::npos) << cmd;
    }
  }
}

TEST(Help, TextsFilledFromTheCodeTables) {
  auto o = run({"fatture", "--help"});
  for (const char* text : {
           "scarica le fatture e i metadati\n",
           " --tipoutenza tipoutenza ",
           "   tipoutenza: delegaDiretta = Delega diretta, incaricato = Incaricato, intermediarioNonDelegato = "
           "Intermediario non delegato, meStesso = Me stesso \n",
           "   opera come: incaricoDelega = incarico delegato per singolo soggetto, incaricoDiretto = incarico "
           "diretto, incaricoIntermediario = intermediario \n",
           "   tipologia fatture: E = emesse, MD = messe a disposizione, R = ricevute (default \"E\")\n",
           "   filtro data per le fatture ricevute: E = emissione, R = ricezione (default \"R\")\n",
           " --dalladata gg/mm/aaaa ",
           "   gg/mm/aaaa dalla data\n",
           " --workdir path ",
           "   path di lavoro\n",
           "  -t, --transfrontaliere ",
       }) {
    EXPECT_NE(o.out.find(text), std::string::npos) << text;
  }
  o = run({"self-update", "-h"});
  EXPECT_NE(o.out.find("vesmo self-update [flags]\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Salva il file di aggiornamento come filename (default: se stesso)"), std::string::npos);
}

TEST(Help, RootAloneAndHelpCommand) {
  auto o = run({});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.log.empty());
  EXPECT_EQ(o.out.rfind("vesmo\n\nUsage:\n", 0), 0u) << o.out;
  for (const char* line :
       {"  fatture ", "  log ", "  login ", "  massivi ", "  self-update ", "  utenza ", "  version ", "  help "}) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(o.out.find("completion"), std::string::npos);
  EXPECT_EQ(run({"-u", "X"}).out, o.out);

  o = run({"help", "utenza", "operacome"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("lista opzioni opera come\n", 0), 0u) << o.out;
  o = run({"help", "--", "massivi"});
  EXPECT_EQ(o.out.rfind("operazioni su richieste e risposte massive\n", 0), 0u) << o.out;
  o = run({"help", "nulla"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");

  // massivi prints its own help after the pre-run.
  o = run({"massivi"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("operazioni su richieste e risposte massive\n", 0), 0u) << o.out;
  EXPECT_TRUE(logHas(o, kVersionLine));
}

TEST(FlagErrors, UsageOnlyWhenTheRootsOwnFlagsFail) {
  struct Case {
    std::vector<std::string> args;
    bool usage;
  } cases[] = {
      {{"--bogus"}, true},
      {{"-x"}, true},
      {{"-u"}, true},
      {{"--headless=forse"}, true},
      {{"login", "--bogus"}, false},
      {{"--bogus", "login"}, false},
      {{"login", "-u"}, false},
      {{"login", "--headless=forse"}, false},
      {{"login", "--tipoutenza", "meStesso"}, false},
      {{"utenza", "lista-utenze", "--dalladata", "x"}, false},
      {{"fatture", "--transfrontaliere=forse"}, false},
      {{"utenza", "lista-utenze", "-t"}, false},
      {{"bogus"}, false},
      {{"login", "extra"}, false},
      {{"utenza", "lista"}, false},
      {{"utenza", "login"}, false},
      {{"login", "--", "-p", "x"}, false},  // after "--" nothing is a flag
  };
  for (const auto& c : cases) {
    auto o = run(c.args);
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.calls.empty());
    EXPECT_TRUE(o.log.empty());
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("Error: "), std::string::npos);
    EXPECT_EQ(o.err.find("Usage:") != std::string::npos, c.usage) << o.err;
  }
}

TEST(WorkingUserSummary, Table) {
  struct Case {
    utenzaParams u;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{"meStesso", "", "", ""}, "meStesso"},
      {{"incaricato", "ROSSI MARIO", "incaricoDiretto", ""},
       "incaricato, incaricante: ROSSI MARIO, opera: incaricoDiretto"},
      {{"delegaDiretta", "", "", "RSSMRA80A01H501U"}, "delegaDiretta, delegante: RSSMRA80A01H501U"},
      {{"", "", "", "CF"}, ", delegante: CF"},
      {{"x", "I", "O", "D"}, "x, incaricante: I, opera: O, delegante: D"},
  };
  for (const auto& c : cases) EXPECT_EQ(workingUserSummary(c.u), c.want);
}

TEST(SetPathTARVIKWork, SystemDriveOrHome) {
  EXPECT_EQ(setPathTARVIKWork(path::Flavor::Windows, "C:\\"), "C:\\TARVIK");
  EXPECT_EQ(setPathTARVIKWork(path::Flavor::Windows, "E:\\"), "E:\\TARVIK");
  EXPECT_EQ(setPathTARVIKWork(path::Flavor::Posix, "/home/anna"), "/home/anna/TARVIK");
  EXPECT_EQ(setPathTARVIKWork(path::Flavor::Posix, "/"), "/TARVIK");
}

// --clienti: the file read before the run, a line per client (or one JSON
// array), exit 1 when a client failed; refused flag combinations start
// nothing.
TEST(ClientsRun, LinesOrJsonFromEachClientsOutcome) {
  const auto file = std::filesystem::temp_directory_path() / fmt::format("vesmo-clienti-{}.csv", os::currentPid());
  std::ofstream(file) << "nome;tipoutenza;delegante\nUno;delegaDiretta;AAA\nDue;meStesso;\n";
  const std::vector<std::string> base{"fatture",    "--clienti",  file.string(), "--dalladata",
                                      "01/01/2024", "--alladata", "31/01/2024"};
  auto with = [&](std::vector<std::string> extra) {
    auto a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };

  auto lines = run(base);
  EXPECT_EQ(lines.status, 1);
  EXPECT_EQ(lines.calls, std::vector<std::string>{"RunClients(2)"});
  EXPECT_EQ(lines.out, "AAA\tok\t3\t/z/AAA.zip\nmeStesso\terrore\t0\t\n");
  EXPECT_TRUE(logHas(lines, "1 clienti su 2 con errori"));

  auto json = run(with({"--output", "json"}));
  EXPECT_EQ(json.status, 1);
  auto j = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(j.is_array() && j.size() == 2) << json.out;
  EXPECT_EQ(j[0], nlohmann::json({{"cliente", "AAA"},
                                  {"nome", "Uno"},
                                  {"esito", "ok"},
                                  {"fatture", 3},
                                  {"archivio", "/z/AAA.zip"},
                                  {"errore", ""}}));
  EXPECT_EQ(j[1]["errore"], "incaricante non trovato");

  auto bulk = run({"massivi", "richiesta", "--clienti", file.string()});
  EXPECT_EQ(bulk.out, "AAA\tok\t/z/AAA.zip\nmeStesso\terrore\t\n");

  for (const auto& refused : {with({"--tipoutenza", "meStesso"}), with({"--delegante", "X"}), with({"--output", "csv"}),
                              with({"--dalladata", "31/02/2024"})}) {
    auto r = run(refused);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(r.out, "");
  }
  auto single = run({"fatture", "--output", "json"});
  EXPECT_EQ(single.status, 1);
  EXPECT_TRUE(single.calls.empty());
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace vesmo::cmd
