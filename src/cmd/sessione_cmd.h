// The session kept between runs on the command line: --sessione (or
// VESMO_SESSIONE=1) on every portal command, and `vesmo logout`.
#pragma once

#include "cmd/command.h"
#include "cmd/commands.h"

namespace vesmo::cmd {

// --sessione, a switch of every command (the root's, persistent).
FlagDef sessioneFlag(FlagValues& v);

// Whether the run keeps its session: the flag, else the setting (the
// values of a boolean flag; unset or empty is off). A setting of another
// value is an error naming it.
Result<bool> sessioneWanted(bool flag, const std::optional<std::string>& setting);

// With a kept session wanted: opens the one of -u (waiting, with a line on
// `io.err`, while another run uses it) into session.Sessione, before any
// browser starts. A refusal (no -u, a folder that is not private) is logged
// and told on `io.err`.
Status openSessione(Vesmo& session, const FlagValues& v, Io io);

// `vesmo logout -u USER`.
void addLogout(Command& root, FlagValues& v, Vesmo& s, Io io, const Operations& ops);

}  // namespace vesmo::cmd
