/*
 * Gives each client in turn to the caller's job within one browser context and hands the outcome
 * to the caller's callback. The contexts with a time limit, for a sign-in, an attempt or a session
 * check, derive from the browser's own, so one running out ends that piece of work and leaves the
 * run's context in place. When a job fails, the loop works out whether the portal session was
 * lost, and only then signs in and repeats the client.
 */
#include "portal/clients_run.h"

#include <fmt/format.h>

#include "portal/login.h"

namespace vesmo {

namespace {

// How long the check of the portal session after a failed client may take.
constexpr std::chrono::seconds kSessionCheckTimeout{30};

}  // namespace

const char* esitoText(ClientEsito e) {
  switch (e) {
    case ClientEsito::Ok: return "ok";
    case ClientEsito::NessunaFattura: return "nessuna fattura";
    case ClientEsito::NessunCorrispettivo: return "nessun corrispettivo";
    case ClientEsito::Errore: break;
  }
  return "errore";
}

// Success means that the first sign-in worked, not that the clients did: their failures reach the
// caller through ended(). An empty list still signs in.
Status runClients(Vesmo& session, const std::vector<Cliente>& clients, const ClientsRunLimits& limits,
                  const ClientJob& job, const ClientEnded& ended) {
  auto log = logger::Module(session.Logme, "clienti");
  const int n = static_cast<int>(clients.size());

  session.newBrowserWithTimeout(Duration::zero());
  const ContextPtr run = session.ctx;
  // The jobs print nothing of their own: the caller reports each client.
  struct Restore {
    Vesmo& s;
    std::FILE* out;
    CancelFunc close;
    // Runs on each return, a failed first sign-in included. `close` is session.cancel as it stood
    // once the browser was started.
    ~Restore() {
      s.SignedIn = false;
      s.Out = out;
      s.DownloadParams.Cliente.clear();
      s.DownloadParams.ClienteLabel.clear();
      if (close) close();
    }
  } restore{session, session.Out, session.cancel};
  session.Out = nullptr;

  // A sign-in within its own limit, in the run's browser.
  auto signIn = [&]() -> Status {
    auto [ctx, cancel] = withTimeout(run, limits.login + session.personSignInTime());
    CancelOnExit end(cancel);
    session.ctx = ctx;
    auto r = session.accedi();
    // Back to the run's context before anything returns, since the limited one is cancelled on the
    // way out.
    session.ctx = run;
    if (!r) return std::unexpected(r.error());
    if (!*r) return fail("Credenziali errate.");
    return {};
  };

  log->info().msgf("download per {} clienti con un solo accesso", n);
  if (auto s = signIn(); !s) {
    session.snapshot("clienti", s.error());
    return s;
  }
  session.SignedIn = true;

  for (int i = 0; i < n; i++) {
    const Cliente& c = clients[i];
    session.Utenza = c.utenza;
    session.DownloadParams.Cliente = c.key;
    session.DownloadParams.ClienteLabel = fmt::format("cliente {}/{}: {}", i + 1, n, c.key);
    log->info().msgf("cliente {}/{}: {}{} (riga {})", i + 1, n, c.key, c.nome.empty() ? "" : " - " + c.nome, c.line);

    ClientOutcome out;
    for (bool again = false;; again = true) {
      // A fresh limit per attempt: at ten minutes per client, a repeated one may take twenty, plus
      // the sign-in between.
      auto [ctx, cancel] = withTimeout(run, limits.perClient);
      session.ctx = ctx;
      out = job(session, c);
      cancel();
      session.ctx = run;
      if (out.esito != ClientEsito::Errore || run->done()) break;
      // Was it the portal session that ended under the client?
      bool lost = out.error.is(ErrorKind::SessionLost);
      // A closed browser or page cannot be asked, so these errors skip the check.
      if (!lost && !out.error.is(ErrorKind::BrowserClosed) && !out.error.is(ErrorKind::PageClosed)) {
        auto [check, end] = withTimeout(run, kSessionCheckTimeout);
        auto gone = signedOut(check, *session.tab);
        end();
        // A check that itself fails counts as not lost, and the job's own error stands.
        lost = gone && *gone;
      }
      if (!lost) break;
      if (again) {
        out.error = Error::wrapPrefix("sessione del portale persa due volte per lo stesso cliente: ", out.error);
        break;
      }
      log->warn().msgf("sessione del portale scaduta durante il cliente {}: nuovo accesso, poi il cliente di nuovo",
                       c.key);
      // Unlike the first sign-in, a failure here ends this client only, and the loop goes on.
      if (auto s = signIn(); !s) {
        out.error = Error::wrapPrefix("nuovo accesso non riuscito: ", s.error());
        break;
      }
    }

    if (out.esito == ClientEsito::Errore) {
      log->error().err(out.error).msgf("cliente {}/{} {}: errore", i + 1, n, c.key);
    } else if (out.esito == ClientEsito::NessunCorrispettivo) {
      log->warn().msgf("cliente {}/{} {}: nessun corrispettivo", i + 1, n, c.key);
    } else {
      log->info().msgf("cliente {}/{} {}: {} ({} fatture){}", i + 1, n, c.key, esitoText(out.esito), out.invoices,
                       out.result.empty() ? "" : " " + out.result);
    }
    ended(c, out);
  }
  return {};
}

}  // namespace vesmo
