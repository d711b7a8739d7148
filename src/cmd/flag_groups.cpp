/*
 * Registers the flags that several commands share and later carries their parsed values into the
 * session record. The addFlags functions run while the command tree is built and tie each flag to
 * a field of one FlagValues; the copy functions run inside a command's run step, once parsing has
 * filled those fields. The help texts that offer fixed choices are built from the choice maps, so
 * the help follows the maps when they change.
 */
#include "cmd/flag_groups.h"

#include <fmt/format.h>

namespace vesmo::cmd {

// Assigns without testing, so an empty flag value also replaces whatever the session held before.
void copyUtenza(const FlagValues& v, Vesmo& s) {
  s.Utenza.TipoUtenza = v.tipoutenza;
  s.Utenza.Incaricante = v.incaricante;
  s.Utenza.Opera = v.opera;
  s.Utenza.CfDelegante = v.delegante;
}

void copySearch(const FlagValues& v, Vesmo& s) {
  s.SearchParams.DallaData = v.dalladata;
  s.SearchParams.AllaData = v.alladata;
  s.SearchParams.Tipologia = v.tipologia;
  s.SearchParams.TipoData = v.tipodata;
}

// Fills only a directory that is still empty, so call it after --workdir has been copied into the
// session; the other way round, an empty --workdir would wipe the default.
void defaultWorkDir(const FlagValues& v, Vesmo& s) {
  if (v.tarvik && s.DownloadParams.WorkDir.empty()) s.DownloadParams.WorkDir = setPathTARVIKWork();
}

void addFlagsAccesso(FlagSet& set, FlagValues& v) {
  set.push_back(textFlag("accesso", 0,
                         "`modo` di accesso al portale: credenziali (utente, password e PIN), spid o cie "
                         "(completato da te in una finestra del browser; -u dà solo il nome)",
                         &v.accesso, "credenziali"));
  // The seconds are held as text, like the other values here; nothing in this function checks that
  // they are a number.
  set.push_back(textFlag("attesa-accesso", 0,
                         "`secondi` concessi per completare l'accesso con spid o cie nella finestra", &v.attesaAccesso,
                         "180"));
}

void addFlagsUtenza(FlagSet& set, FlagValues& v) {
  set.push_back(textFlag("tipoutenza", 0, fmt::format("`tipoutenza`: {} ", FormatStringMap(tipiUtenza)),
                         &v.tipoutenza));
  set.push_back(textFlag("incaricante", 0, "`cf` del soggetto che ti ha incaricato", &v.incaricante));
  set.push_back(textFlag("opera", 0, fmt::format("`opera` come: {} ", FormatStringMap(opzioniOpera)), &v.opera));
  set.push_back(textFlag("delegante", 0, "`cf` del soggetto che ti ha delegato", &v.delegante));
}

void addFlagsSearch(FlagSet& set, FlagValues& v) {
  set.push_back(textFlag("dalladata", 0, "`gg/mm/aaaa` dalla data", &v.dalladata));
  set.push_back(textFlag("alladata", 0, "`gg/mm/aaaa` alla data", &v.alladata));
  set.push_back(textFlag("tipologia", 0, fmt::format("tipologia fatture: {}", FormatStringMap(tipologie)), &v.tipologia,
                         "E"));
  set.push_back(textFlag("tipodata", 0,
                         fmt::format("filtro data per le fatture ricevute: {}", FormatStringMap(tipiData)), &v.tipodata,
                         "R"));
}

void addFlagsDownload(FlagSet& set, FlagValues& v) {
  set.push_back(textFlag("workdir", 0, "`path` di lavoro", &v.workdir));
  set.push_back(textFlag("idrichiesta", 0, "`identificativo` della richiesta", &v.idrichiesta));
}

// --clienti and its --output, for the commands that run over many clients.
void addFlagsClienti(FlagSet& set, FlagValues& v, std::string help) {
  // An empty help selects the invoice wording. The parameter is taken by value so that it can be
  // replaced here and then moved into the flag.
  if (help.empty()) {
    help =
        "`file` CSV o JSON dei clienti (una utenza di lavoro per riga: tipoutenza, incaricante, opera, delegante, "
        "nome): un solo accesso, poi ogni cliente nella sua cartella";
  }
  set.push_back(textFlag("clienti", 0, std::move(help), &v.clienti));
  set.push_back(textFlag("output", 0, "con --clienti: 'json' scrive un array JSON alla fine invece delle righe",
                         &v.output));
}

// Looks at the text alone, so a flag passed with an empty value counts as not given.
bool anyWorkingUserFlag(const FlagValues& v) {
  return !v.tipoutenza.empty() || !v.incaricante.empty() || !v.opera.empty() || !v.delegante.empty();
}

}  // namespace vesmo::cmd
