// `vesmo corrispettivi` in the command tree.
#pragma once

#include "cmd/commands.h"

namespace vesmo::cmd {

// Adds the command to `root`, bound to the flag variables, the session
// record and the output, as buildTree does for the others.
void addCorrispettivi(Command& root, FlagValues& v, Vesmo& s, Io io, const Operations& ops);

// registro's --corrispettivi and --totali; the run of registro with them.
void addRegistroCorrispettiviFlags(FlagSet& set, FlagValues& v);
Status registroCorrispettivi(const FlagValues& v, Vesmo& s, const registro::RegistroRequest& r, Io io,
                             const Operations& ops);

// massivi richiesta's --piva and --canale, for --tipologia CORR.
void addRichiestaCorrispettiviFlags(FlagSet& set, FlagValues& v);

// massivi richiesta --tipologia CORR: the request of the original files of
// the shops of --piva (several, separated by commas; else the working
// user's) or of each client of --clienti, for the channel of --canale.
Status richiestaCorrispettivi(const FlagValues& v, Vesmo& s, Io io, const Operations& ops);

// After massivi risposta --download of a request of original files: the
// downloaded archive read and recorded in the register of the work
// directory.
Status recordDownloadedOriginals(const Massivi& m, Vesmo& s);

}  // namespace vesmo::cmd
