// `vesmo massivi`: bulk requests, their list of responses and the download
// of a processed one.
#include "cmd/massivi_cmd.h"

#include "base/unicode.h"
#include "cmd/clients_cmd.h"
#include "cmd/corrispettivi_cmd.h"
#include "cmd/flag_groups.h"

namespace vesmo::cmd {

// The run steps execute long after this function returns and hold v, s and ops by reference, so
// those three must outlive the command tree; io is copied into the steps that print.
void addMassivi(Command& root, FlagValues& v, Vesmo& s, Io io, const Operations& ops) {
  auto c = command("massivi", "operazioni su richieste e risposte massive");
  // Registered as persistent, so both subcommands accept the working-user and search flags.
  addFlagsUtenza(c->persistent, v);
  addFlagsSearch(c->persistent, v);
  // Taken before the move below empties c. It stays usable for the help step and for adding the
  // subcommands because the command itself remains alive in the tree.
  Command* m = c.get();
  c->run = [m, io]() -> Status {
    say(io.out, helpText(*m));
    return {};
  };
  root.add(std::move(c));

  auto rq = command("richiesta", "genera e invia richiesta file massivi");
  rq->portal = true;
  addFlagsClienti(rq->local, v);
  addRichiestaCorrispettiviFlags(rq->local, v);
  rq->run = [&v, &s, io, &ops]() -> Status {
    copyUtenza(v, s);
    copySearch(v, s);
    // Decided first, since --piva and --canale, refused just below, are valid for this kind.
    // Blanks around the value are ignored in the comparison only.
    if (unicode::trimSpace(v.tipologia) == receipts::kBulkKind) return richiestaCorrispettivi(v, s, io, ops);
    if (!v.piva.empty() || !v.canale.empty()) return fail("--piva e --canale valgono solo con --tipologia CORR");
    if (!v.clienti.empty()) {
      // The operation works on the session it is handed for each client, while the check of the
      // search parameters reads the shared s, filled by copySearch above.
      ClientsCommand cc{v.clienti,
                        v.output,
                        anyWorkingUserFlag(v),
                        ClientsReport::Bulk,
                        {kMassiviTimeout},
                        [&ops](Vesmo& session, const Cliente&) { return ops.RichiestaForClient(session); },
                        [&s] { return checkRichiestaSearch(logger::Module(s.Logme, "clienti"), s.SearchParams); }};
      return runClientsCommand(s, cc, ops, io);
    }
    // Reached only without --clienti, where a single identifier is printed and there is no report
    // to format.
    if (!v.output.empty()) return fail("--output vale solo con --clienti");
    Massivi m(s);
    auto id = ops.Richiesta(m);
    if (!id) return std::unexpected(id.error());
    say(io.out, *id);  // a failed write changes nothing
    return {};
  };
  m->add(std::move(rq));

  auto rs = command("risposta", "risposta richiesta file massivi");
  rs->portal = true;
  addFlagsDownload(rs->local, v);
  // Shares v.output with the --output of `richiesta`, but here it selects a table or an export
  // file.
  rs->local.push_back(textFlag("output", 0,
                               "Formato output. Default visualizza tabella, 'csv' o 'json' crea un file nel "
                               "formato indicato e stampa il percorso.",
                               &v.output));
  rs->local.push_back(boolFlag("download", 0,
                               "effettua download del file massivo della richiesta con stato 'Elaborata'.",
                               &v.download));
  rs->run = [&v, &s, &ops]() -> Status {
    copyUtenza(v, s);
    copySearch(v, s);
    // The order matters: defaultWorkDir fills only an empty directory, so --workdir must be in
    // place first, and the session is complete before m is built from it.
    s.DownloadParams.WorkDir = v.workdir;
    s.DownloadParams.IdRichiesta = v.idrichiesta;
    defaultWorkDir(v, s);
    Massivi m(s);
    if (auto st = ops.Risposta(m, v.download); !st) return st;
    // --download wins over --output: after a download neither an export nor the table is produced.
    if (v.download) return recordDownloadedOriginals(m, s);
    if (v.output == "csv") return ops.ExportCSV(m);
    if (v.output == "json") return ops.ExportJSON(m);
    // Any value other than csv or json, an empty one included, ends up here.
    return ops.PrintTable(m);
  };
  m->add(std::move(rs));
}

}  // namespace vesmo::cmd
