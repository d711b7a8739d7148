// `vesmo credenziali`: the password and PIN of a user name kept in the
// system's credential store (salva, elimina) and the user names kept there
// (elenco); and how a command reports that credentials cannot be had.
#pragma once

#include "cmd/commands.h"

namespace vesmo::cmd {

// Adds `credenziali` and its three commands under `root`.
void addCredenzialiCommands(Command& root, FlagValues& v, Vesmo& session, Io io, const Operations& ops);

// Logs `e` in the module "credenziali" and writes it on the error stream;
// gives it back as the command's failure.
Status refuseCredentials(Vesmo& session, Io io, const Error& e, const char* what);

}  // namespace vesmo::cmd
