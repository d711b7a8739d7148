// The commands' side of a run over the clients of a clients file: the file
// read and checked before any browser starts, one output line per client as
// it ends (or one JSON array at the end), and the exit status.
#pragma once

#include <cstdio>
#include <string>

#include "base/error.h"
#include "cmd/commands.h"
#include "portal/clients_run.h"

namespace vesmo::cmd {

// What a clients run prints: "invoices" lines (key, outcome, invoices,
// archive), "bulk" lines (key, outcome, request identifier) or "receipts"
// lines (key and a line per channel; or key and outcome, when there is no
// takings or an error).
enum class ClientsReport { Invoices, Bulk, Receipts };

// The tab-separated line of one client, with its line break. Tabs and line
// breaks inside a field become blanks.
std::string clientLine(ClientsReport report, const Cliente& c, const ClientOutcome& o);
// The JSON object of one client.
nlohmann::ordered_json clientJson(ClientsReport report, const Cliente& c, const ClientOutcome& o);

struct ClientsCommand {
  std::string file;       // --clienti
  std::string output;     // --output: "" or "json"
  bool workingUserFlags;  // any of --tipoutenza, --incaricante, --opera, --delegante given
  ClientsReport report;
  ClientsRunLimits limits;
  ClientJob job;
  // Checked before the browser starts, after the file (the search dates).
  std::function<Status()> check;
};

// Runs the clients of the file. Fails, printing nothing, on a bad command
// line or file (no browser started) or a failed sign-in; fails after every
// client when any client ended in error. SIGINT/SIGTERM end the run with
// the lines (or the JSON array) of the clients already ended.
Status runClientsCommand(Vesmo& session, const ClientsCommand& cmd, const Operations& ops, Io io);

}  // namespace vesmo::cmd
