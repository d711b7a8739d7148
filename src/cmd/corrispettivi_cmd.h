// `vesmo corrispettivi` in the command tree.
#pragma once

#include "cmd/commands.h"

namespace vesmo::cmd {

// Adds the command to `root`, bound to the flag variables, the session
// record and the output, as buildTree does for the others.
void addCorrispettivi(Command& root, FlagValues& v, Vesmo& s, Io io, const Operations& ops);

}  // namespace vesmo::cmd
