// A run over the clients of a clients file: one browser, one sign-in, then
// each client in file order with its own working-user choice and its own job
// (an invoice download, a bulk request), each within its own time limit.
//
// One client's failure is that client's: it is logged with the client's key,
// the job leaves its snapshot, and the next client follows. When the portal
// ends the signed-in session under a client, the run signs in again once and
// does that client again; a second loss on the same client fails it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "portal/clients.h"
#include "portal/session.h"

namespace vesmo {

enum class ClientEsito { Ok, NessunaFattura, NessunCorrispettivo, Errore };

// "ok", "nessuna fattura", "nessun corrispettivo", "errore"
const char* esitoText(ClientEsito e);

// How one client ended.
struct ClientOutcome {
  ClientEsito esito = ClientEsito::Errore;
  int invoices = 0;    // invoices in its archive
  std::string result;  // the archive's path, or the bulk request's identifier; "" when none
  Error error;         // why, when Errore
  // The job's own lines of output, the client's key not included (daily
  // takings: one per channel).
  std::vector<std::string> lines{};
};

struct ClientsRunLimits {
  Duration perClient;                   // each client's working-user choice and job
  Duration login = kCheckLoginTimeout;  // each sign-in
};

// The job of one client, in the signed-in browser: it chooses the client's
// working user (Vesmo::cambiaUtenza) and does its work. session.ctx is the
// client's own context, session.Utenza and session.DownloadParams.Cliente /
// ClienteLabel are the client's. The run logs where each client begins and
// how it ended, with its key; what the job logs in between is that client's.
using ClientJob = std::function<ClientOutcome(Vesmo&, const Cliente&)>;
// Called as each client ends, in file order.
using ClientEnded = std::function<void(const Cliente&, const ClientOutcome&)>;

// Fails, before any client, when the sign-in fails or the portal refuses the
// credentials; otherwise every client gets its job and its ended() call.
// The jobs run with session.Out null (they print nothing themselves); the
// browser is closed on the way out.
Status runClients(Vesmo& session, const std::vector<Cliente>& clients, const ClientsRunLimits& limits,
                  const ClientJob& job, const ClientEnded& ended);

}  // namespace vesmo
