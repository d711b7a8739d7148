// The command tree of vesmo: the flag variables, the operations the run
// steps call, and the tree itself (command.h holds one command of it).
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "bulk/massivi.h"
#include "cmd/command.h"
#include "cmd/credentials.h"
#include "documents/estrai.h"
#include "invoices/fatture.h"
#include "platform/paths.h"
#include "portal/clients_run.h"
#include "portal/session.h"
#include "print/stampa.h"
#include "receipts/corrispettivi.h"
#include "receipts/export.h"
#include "receipts/originals.h"
#include "register/registro.h"

namespace vesmo::cmd {

// One variable per flag name: whichever command declares a flag of that
// name, its value lands here, and the run steps read it from here.
struct FlagValues {
  // root, persistent
  std::string username, password, pin;
  bool credenzialiStdin = false;
  // every portal command: the session kept between runs
  bool sessione = false;
  bool debug = false, tarvik = false, headless = true;
  // how the portal commands sign in, and the person's time for SPID / CIE
  std::string accesso = "credenziali", attesaAccesso = "180";
  // working-user group
  std::string tipoutenza, incaricante, opera, delegante;
  // search group
  std::string dalladata, alladata, tipologia = "E", tipodata = "R";
  // download group
  std::string workdir, idrichiesta;
  // fatture, massivi richiesta: the clients file of a run over many clients
  std::string clienti;
  // fatture
  bool transfrontaliere = false, pbar = false, api = false, xml = false, pdf = false, soloNuove = false;
  // fatture, estrai
  bool allegati = false;
  // corrispettivi
  std::string piva, canale;
  // registro: its filters (its --tipologia selects nothing by default,
  // unlike the search group's) and its rows
  std::string cliente, filtroTipologia, righe;
  bool corrispettivi = false, totali = false;
  // listings, risposta, registro, self-update
  std::string output;
  bool download = false;
  // log
  bool gui = false, pretty = false;
};

// The operations the run steps call. By default the session record's own
// operations, the log viewer and the self-update; tests put recorders in
// their place to watch what a command line leads to.
struct Operations {
  std::function<Status(Vesmo&)> CheckLogin = &Vesmo::CheckLogin;
  std::function<Status(Vesmo&)> CheckUtenza = &Vesmo::CheckUtenza;
  std::function<Status(Vesmo&)> Logout = &Vesmo::Logout;
  std::function<Result<std::string>(Massivi&)> Richiesta = &Massivi::Richiesta;
  std::function<Status(Massivi&, bool)> Risposta = &Massivi::Risposta;
  std::function<Status(Massivi&)> PrintTable = &Massivi::PrintTable;
  std::function<Status(Massivi&)> ExportCSV = &Massivi::ExportCSV;
  std::function<Status(Massivi&)> ExportJSON = &Massivi::ExportJSON;
  std::function<Status(Vesmo&, bool)> ScaricaFatture = [](Vesmo& s, bool api) {
    return FattureDownload(s).ScaricaFatture(api);
  };
  std::function<Status(Vesmo&, const receipts::ShopRequest&, std::FILE*)> Corrispettivi =
      [](Vesmo& s, const receipts::ShopRequest& r, std::FILE* out) { return receipts::Corrispettivi(s, r, out); };
  std::function<Status(Vesmo&, const std::vector<std::string>&, std::FILE*, bool)> Estrai =
      [](Vesmo& s, const auto& paths, std::FILE* out, bool attachments) {
        return documents::Estrai(paths, out, logger::Module(s.Logme, "estrai"), attachments);
      };
  std::function<Status(Vesmo&, const std::vector<std::string>&, std::FILE*)> Stampa = [](Vesmo& s, const auto& paths,
                                                                                         std::FILE* out) {
    return print::Stampa(paths, out, logger::Module(s.Logme, "stampa"));
  };
  std::function<Status(Vesmo&, const registro::RegistroRequest&, std::FILE*)> Registro =
      [](Vesmo& s, const registro::RegistroRequest& r, std::FILE* out) {
        return registro::Registro(r, out, logger::Module(s.Logme, "registro"));
      };
  std::function<Status(Vesmo&, const registro::RegistroRequest&, bool, std::FILE*)> RegistroCorrispettivi =
      [](Vesmo& s, const registro::RegistroRequest& r, bool totals, std::FILE* out) {
        return receipts::RegistroCorrispettivi(r, totals, out, logger::Module(s.Logme, "registro"));
      };
  // A run over the clients of a clients file, and the job of one client of
  // each command that has such runs.
  std::function<Status(Vesmo&, const std::vector<Cliente>&, const ClientsRunLimits&, const ClientJob&,
                       const ClientEnded&)>
      RunClients = &runClients;
  std::function<ClientOutcome(Vesmo&, bool)> FattureForClient = &fattureForClient;
  std::function<ClientOutcome(Vesmo&)> RichiestaForClient = &richiestaForClient;
  std::function<Result<std::string>(Vesmo&, const std::vector<std::string>&, const std::string&)>
      RichiestaCorrispettivi = &receipts::RichiestaCorrispettivi;
  std::function<ClientOutcome(Vesmo&, const receipts::ShopRequest&, const Cliente&)> CorrispettiviForClient =
      [](Vesmo& s, const receipts::ShopRequest& r, const Cliente& c) {
        return receipts::corrispettiviForClient(s, r, c);
      };
  std::function<Status(const ContextPtr&, const std::string&)> runSelfUpdate;
  std::function<Status(bool gui, bool pretty, std::FILE* out)> runLog;
  // Where the portal commands look for password and PIN after the command
  // line, and where `credenziali` keeps them.
  CredentialSources credentialSources;

  Operations();
};

// The whole tree, bound to the flag variables, the session record and the
// output streams. The run steps copy flag values into `session` and call
// its operations.
std::unique_ptr<Command> buildTree(FlagValues& v, Vesmo& session, Io io, const Operations& ops);

// Runs the command line `argv` (program path first) against a fresh tree:
// parse, pre-run, run step. Returns the exit status, 0 or 1. Execute() is
// this with a session record whose logger writes to the log file.
int execute(Vesmo& session, const std::vector<std::string>& argv, Io io = {}, const Operations& ops = {});

// What `utenza` prints after "utenza OK: ": the kind of working user, then
// each non-empty detail as "incaricante: ...", "opera: ...", "delegante: ...",
// joined by ", ".
std::string workingUserSummary(const utenzaParams& u);

// The default work directory when started by the calling host program:
// the root of the default paths joined with "TARVIK".
std::string setPathTARVIKWork(path::Flavor flavor, const std::string& root);
std::string setPathTARVIKWork();

}  // namespace vesmo::cmd
