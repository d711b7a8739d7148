// `vesmo corrispettivi`: its flags, and what is checked before the portal.
#include "cmd/corrispettivi_cmd.h"

#include "base/unicode.h"
#include "cmd/clients_cmd.h"
#include "cmd/flag_groups.h"
#include "files/downloads.h"
#include "files/file_walk.h"
#include "invoices/fatture.h"
#include "platform/paths.h"
#include "receipts/channels.h"
#include "receipts/corrispettivi.h"
#include "receipts/originals.h"

namespace vesmo::cmd {

// Declares the flags and stores the run step, which is called only after parsing, so it reads `v`
// at that time and not here. `v`, `s` and `ops` are captured by reference and must outlive the
// command tree; `io` is copied.
void addCorrispettivi(Command& root, FlagValues& v, Vesmo& s, Io io, const Operations& ops) {
  auto c = command("corrispettivi", "scarica nel registro i corrispettivi giornalieri di un esercizio");
  addFlagsUtenza(c->local, v);
  c->local.push_back(textFlag("dalladata", 0, "`gg/mm/aaaa` dalla data", &v.dalladata));
  c->local.push_back(textFlag("alladata", 0, "`gg/mm/aaaa` alla data", &v.alladata));
  c->local.push_back(textFlag("workdir", 0, "`path` di lavoro", &v.workdir));
  c->local.push_back(textFlag("piva", 0,
                              "`partita IVA` dell'esercizio (se manca: quella dell'utenza di lavoro, se ne ha una)",
                              &v.piva));
  c->local.push_back(textFlag("canale", 0,
                              "`canali` separati da virgole: RT, MC, DA, CA, DC (se manca: quelli con invii)",
                              &v.canale));
  c->local.push_back(boolFlag("solo-nuove", 0, "non scarica di nuovo i corrispettivi già registrati", &v.soloNuove));
  addFlagsClienti(c->local, v,
                  "`file` CSV o JSON dei clienti (una utenza di lavoro per riga: tipoutenza, incaricante, opera, "
                  "delegante, nome, piva): un solo accesso, poi i corrispettivi dell'esercizio di ogni cliente (piva; "
                  "se manca: quella della sua utenza di lavoro)");
  // executeTree looks at this mark before it calls the run step: it settles how to sign in, finds
  // password and PIN when the sign-in needs them, and opens a kept session if one is wanted. A
  // failure in any of these means the run step is not called.
  c->portal = true;
  c->run = [&v, &s, io, &ops]() -> Status {
    copyUtenza(v, s);
    // The dates must be in the session record before checkSearchDates below, which reads them from
    // there and not from the flag variables.
    s.SearchParams.DallaData = v.dalladata;
    s.SearchParams.AllaData = v.alladata;
    s.DownloadParams.WorkDir = v.workdir;
    defaultWorkDir(v, s);
    // What can be checked without the portal, before a browser starts;
    // what fails is logged, as the operations log theirs.
    auto log = logger::Module(s.Logme, "corrispettivi");
    if (auto st = checkSearchDates(log, s.SearchParams); !st) return st;
    // A bad --canale is not refused at once. With --clienti the last member of `cc` reports it;
    // without, the loop further down does, after the shop's VAT number has had its turn.
    auto channels = receipts::parseChannels(v.canale);
    if (!v.clienti.empty()) {
      if (!v.piva.empty()) {
        log->error().msg("--piva esclude --clienti: la partita IVA di ogni cliente è nel file");
        return fail("--piva esclude --clienti: la partita IVA di ogni cliente è nel file");
      }
      // What all clients have in common. The VAT number stays empty because it differs from client
      // to client, and the job receives the client beside this request. An unreadable --canale
      // leaves the channel list empty here, and the check at the end of `cc` turns that case into
      // an error.
      const receipts::ShopRequest base{"", "", "", channels ? *channels : std::vector<std::string>{}, v.soloNuove};
      // The job holds its own copy of `base`, but the closing check refers to the local `channels`
      // and `log`, so `cc` must not be kept beyond this run step.
      ClientsCommand cc{v.clienti,
                        v.output,
                        anyWorkingUserFlag(v),
                        ClientsReport::Receipts,
                        {receipts::kReceiptsTimeout},
                        [&ops, base](Vesmo& session, const Cliente& client) {
                          return ops.CorrispettiviForClient(session, base, client);
                        },
                        [&channels, &log]() -> Status {
                          if (channels) return {};
                          log->error().msg(channels.error().message());
                          return fail(channels.error());
                        }};
      return runClientsCommand(s, cc, ops, io);
    }
    if (!v.output.empty()) return fail("--output vale solo con --clienti");
    auto piva = receipts::shopVatNumber(v.piva, s);
    // Reports one error at most, the VAT number's before the channels'. Once the loop is over both
    // results hold a value, which the dereferences in the call below rely on.
    for (const Error* e : {piva ? nullptr : &piva.error(), channels ? nullptr : &channels.error()}) {
      if (e == nullptr) continue;
      log->error().msg(e->message());
      return fail(*e);
    }
    return ops.Corrispettivi(s, {*piva, "", "", *channels, v.soloNuove}, io.out);
  };
  root.add(std::move(c));
}

void addRegistroCorrispettiviFlags(FlagSet& set, FlagValues& v) {
  set.push_back(boolFlag("corrispettivi", 0,
                         "i corrispettivi giornalieri invece delle fatture (--cliente: la partita IVA dell'esercizio; "
                         "le date: quelle della rilevazione)",
                         &v.corrispettivi));
  set.push_back(boolFlag("totali", 0,
                         "con --corrispettivi: una riga per aliquota IVA o natura del periodo, annullati esclusi, "
                         "resi e annulli sottratti",
                         &v.totali));
}

// --totali only changes how the daily takings are listed, so a call without --corrispettivi is
// refused, in the log and as the returned error, before the register operation is reached.
Status registroCorrispettivi(const FlagValues& v, Vesmo& s, const registro::RegistroRequest& r, Io io,
                             const Operations& ops) {
  if (!v.corrispettivi) {
    logger::Module(s.Logme, "registro")->error().msg("--totali vale solo con --corrispettivi");
    return fail("--totali vale solo con --corrispettivi");
  }
  return ops.RegistroCorrispettivi(s, r, v.totali, io.out);
}

// These flags write to the same variables as --piva and --canale of `corrispettivi`. They cannot
// clash, because one command line selects one command and only flags on the path from the root to
// it are copied.
void addRichiestaCorrispettiviFlags(FlagSet& set, FlagValues& v) {
  set.push_back(textFlag("piva", 0,
                         "con --tipologia CORR: `partite IVA` degli esercizi, separate da virgole (se manca: quella "
                         "dell'utenza di lavoro)",
                         &v.piva));
  set.push_back(textFlag("canale", 0, "con --tipologia CORR: `canale` dei file originali, RT (default), MC o DA",
                         &v.canale));
}

// The caller must have filled s.SearchParams already: the dates are checked from there, and
// nothing here copies them from `v`. Dates and channel are checked before the two ways part, so
// both the run over many clients and the single request start from a valid channel.
Status richiestaCorrispettivi(const FlagValues& v, Vesmo& s, Io io, const Operations& ops) {
  auto log = logger::Module(s.Logme, "richiesta");
  auto refuse = [&](const Error& e) -> Status {
    log->error().msg(e.message());
    return fail(e);
  };
  if (auto st = checkSearchDates(log, s.SearchParams); !st) return st;
  auto channel = receipts::bulkChannel(v.canale);
  if (!channel) return refuse(channel.error());
  if (!v.clienti.empty()) {
    if (!v.piva.empty()) return refuse(Error("--piva esclude --clienti: la partita IVA di ogni cliente è nel file"));
    // The job keeps the channel by value and asks for one shop per client. A VAT number or a
    // request that fails becomes that client's Errore outcome instead of an error of this
    // function; on success the outcome carries the request's id. The final member is empty because
    // the channel has already been checked.
    ClientsCommand cc{v.clienti,
                      v.output,
                      anyWorkingUserFlag(v),
                      ClientsReport::Bulk,
                      {receipts::kBulkRequestTimeout},
                      [&ops, ch = *channel](Vesmo& session, const Cliente& c) -> ClientOutcome {
                        auto piva = receipts::shopVatNumber(c.piva, session);
                        if (!piva) return {ClientEsito::Errore, 0, "", piva.error()};
                        auto id = ops.RichiestaCorrispettivi(session, {*piva}, ch);
                        if (!id) return {ClientEsito::Errore, 0, "", id.error()};
                        return {ClientEsito::Ok, 0, *id, {}};
                      },
                      {}};
    return runClientsCommand(s, cc, ops, io);
  }
  if (!v.output.empty()) return fail("--output vale solo con --clienti");
  std::vector<std::string> vats;
  // Splits --piva at the commas, trims each piece and skips empty ones. With "12, ,34" the pieces
  // start at 0, 3 and 5: "12" is kept, the blank is dropped, and the last search finds no comma,
  // so the length 7 ends "34"; `at` becomes 8 and the loop stops. The `<=` lets a trailing comma
  // or an empty text yield one last empty piece, which is harmless. The first number refused ends
  // the command before anything is requested.
  for (size_t at = 0; at <= v.piva.size();) {
    const size_t comma = std::min(v.piva.find(',', at), v.piva.size());
    const std::string one(unicode::trimSpace(std::string_view(v.piva).substr(at, comma - at)));
    at = comma + 1;
    if (one.empty()) continue;
    auto piva = receipts::shopVatNumber(one, s);
    if (!piva) return refuse(piva.error());
    vats.push_back(*piva);
  }
  // Reached when --piva is absent or holds nothing but commas and blanks. The empty text makes
  // shopVatNumber fall back on the working user's number, so the request below has at least one
  // shop.
  if (vats.empty()) {
    auto piva = receipts::shopVatNumber("", s);
    if (!piva) return refuse(piva.error());
    vats.push_back(*piva);
  }
  auto id = ops.RichiestaCorrispettivi(s, vats, *channel);
  if (!id) return std::unexpected(id.error());
  // The id is the command's only output on success.
  say(io.out, *id);
  return {};
}

// Does nothing, successfully, unless the first answer is of the kind that original files have, so
// it can follow any download. Each failure after that point is logged and returned, even though
// the download itself is already done.
Status recordDownloadedOriginals(const Massivi& m, Vesmo& s) {
  if (m.Risposte.empty() || m.Risposte.front().Tipo != receipts::kBulkRowKind) return {};
  auto log = logger::Module(s.Logme, "downloadMassivo");
  auto failed = [&](const Error& e) -> Status {
    log->error().err(e).msg("errore registrazione dei file dei corrispettivi");
    return fail(e);
  };
  const std::string folder = getPath({std::string(unicode::trimSpace(s.DownloadParams.WorkDir)), "massivi"});
  auto entries = listSorted(folder);
  if (!entries) return failed(entries.error());
  std::string file;
  // Takes the first entry that is not a directory and stops, so one call records one file. `file`
  // stays empty when the folder holds only directories or nothing, and the check below makes that
  // an error.
  for (const auto& e : *entries) {
    if (e.isDir) continue;
    file = path::join({folder, e.name});
    break;
  }
  if (file.empty()) return failed(Error(fmt::format("nessun file scaricato in {}", folder)));
  auto store = registro::Store::open(registro::registerPath(s.DownloadParams.WorkDir));
  if (!store) return failed(store.error());
  auto r = receipts::recordOriginals(file, *store, log);
  if (!r) return failed(r.error());
  return {};
}

}  // namespace vesmo::cmd
