// The flag groups that several commands share (working user, search,
// download), and the copies of their values into the session record.
#pragma once

#include "cmd/commands.h"

namespace vesmo::cmd {

// The working-user flags into the session record; the default work
// directory when started by the calling host program.
void copyUtenza(const FlagValues& v, Vesmo& s);
// The search flags into the session record.
void copySearch(const FlagValues& v, Vesmo& s);
void defaultWorkDir(const FlagValues& v, Vesmo& s);

// The flags of the groups, each bound to its variable: how the portal
// commands sign in (persistent flags of the root), working user, search,
// download.
void addFlagsAccesso(FlagSet& set, FlagValues& v);
void addFlagsUtenza(FlagSet& set, FlagValues& v);
void addFlagsSearch(FlagSet& set, FlagValues& v);
void addFlagsDownload(FlagSet& set, FlagValues& v);
// --clienti (with its help, or the invoices' one when empty) and its
// --output, for the commands that run over many clients.
void addFlagsClienti(FlagSet& set, FlagValues& v, std::string help = "");
// Whether any working-user flag was given.
bool anyWorkingUserFlag(const FlagValues& v);

}  // namespace vesmo::cmd
