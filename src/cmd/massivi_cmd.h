// `vesmo massivi` in the command tree.
#pragma once

#include "cmd/commands.h"

namespace vesmo::cmd {

// Adds `massivi` with `richiesta` and `risposta` to `root`, bound to the
// flag variables, the session record and the output, as buildTree does for
// the others.
void addMassivi(Command& root, FlagValues& v, Vesmo& s, Io io, const Operations& ops);

}  // namespace vesmo::cmd
