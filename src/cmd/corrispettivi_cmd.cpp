// `vesmo corrispettivi`: its flags, and what is checked before the portal.
#include "cmd/corrispettivi_cmd.h"

#include "cmd/flag_groups.h"
#include "invoices/fatture.h"
#include "receipts/channels.h"
#include "receipts/corrispettivi.h"

namespace vesmo::cmd {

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
  c->portal = true;
  c->run = [&v, &s, io, &ops]() -> Status {
    copyUtenza(v, s);
    s.SearchParams.DallaData = v.dalladata;
    s.SearchParams.AllaData = v.alladata;
    s.DownloadParams.WorkDir = v.workdir;
    defaultWorkDir(v, s);
    // What can be checked without the portal, before a browser starts;
    // what fails is logged, as the operations log theirs.
    auto log = logger::Module(s.Logme, "corrispettivi");
    if (auto st = checkSearchDates(log, s.SearchParams); !st) return st;
    auto piva = receipts::shopVatNumber(v.piva, s);
    auto channels = receipts::parseChannels(v.canale);
    for (const Error* e : {piva ? nullptr : &piva.error(), channels ? nullptr : &channels.error()}) {
      if (e == nullptr) continue;
      log->error().msg(e->message());
      return fail(*e);
    }
    return ops.Corrispettivi(s, {*piva, "", "", *channels, v.soloNuove}, io.out);
  };
  root.add(std::move(c));
}

}  // namespace vesmo::cmd
