/*
 * Saves, removes and lists the credentials that findCredentials later looks up by user name. Each
 * run step opens the store through the credential sources in `ops`, which lets a test supply its
 * own. Failures go through refuseCredentials, so that the log, the error stream and the exit
 * status agree; executeTree uses the same function when a portal command cannot sign in.
 */
#include "cmd/credenziali_cmd.h"

#include <fmt/format.h>

#include "cmd/credentials.h"
#include "logger/secrets.h"

namespace vesmo::cmd {

namespace {

constexpr const char* kModule = "credenziali";

// Only an unavailable store gets the advice on doing without one; other errors pass through
// unchanged.
Error storeError(const Error& e) { return e.is(ErrorKind::Unavailable) ? storeUnavailable(e) : e; }

}  // namespace

// The log line carries both `what` and the error, while the error stream shows only the error's
// own message. The caller must return the result, or end with a failure itself, for the exit
// status to reflect it.
Status refuseCredentials(Vesmo& session, Io io, const Error& e, const char* what) {
  logger::Module(session.Logme, kModule)->error().err(e).msg(what);
  say(io.err, fmt::format("Errore: {}\n", e.message()));
  return fail(e);
}

void addCredenzialiCommands(Command& root, FlagValues& v, Vesmo& s, Io io, const Operations& ops) {
  auto c = command("credenziali", "password e PIN nell'archivio delle credenziali del sistema");
  // Taken before `c` is moved into the tree: the command stays at the same address when its
  // ownership passes on, so the run step can still reach it for the help text.
  Command* group = c.get();
  c->run = [group, io]() -> Status {
    say(io.out, helpText(*group));
    return {};
  };
  Command* g = root.add(std::move(c));

  auto salva = command("salva",
                       "chiede password e PIN (senza mostrarli; da standard input due righe, se non è un terminale) "
                       "e li salva per l'utente di -u");
  salva->run = [&v, &s, io, &ops]() -> Status {
    constexpr const char* kRefused = "credenziali non salvate";
    if (v.username.empty()) {
      return refuseCredentials(s, io, Error("manca il nome utente: vesmo credenziali salva -u UTENTE"), kRefused);
    }
    if (!v.password.empty() || !v.pin.empty()) {
      return refuseCredentials(s, io,
                               Error("credenziali salva legge password e PIN dal terminale o da standard input "
                                     "(due righe), non da -p/-c"),
                               kRefused);
    }
    // Both are wanted, so an empty answer or a missing line is refused and a half-filled pair
    // never reaches the store, where unpackSecret would reject it.
    auto secrets = readSecrets(ops.credentialSources, true, true);
    if (!secrets) return refuseCredentials(s, io, secrets.error(), kRefused);
    // Hidden from the log before the store is called, so nothing logged during the save can show
    // them.
    logger::hideSecret(secrets->password);
    logger::hideSecret(secrets->pin);
    if (auto st = ops.credentialSources.store()->save(v.username, packSecret(*secrets)); !st) {
      return refuseCredentials(s, io, storeError(st.error()), kRefused);
    }
    logger::Module(s.Logme, kModule)->info().msgf("credenziali di {} salvate nell'archivio del sistema", v.username);
    say(io.out, fmt::format("credenziali di {} salvate\n", v.username));
    return {};
  };
  g->add(std::move(salva));

  auto elimina = command("elimina", "elimina password e PIN dell'utente di -u dall'archivio delle credenziali");
  elimina->run = [&v, &s, io, &ops]() -> Status {
    constexpr const char* kRefused = "credenziali non eliminate";
    if (v.username.empty()) {
      return refuseCredentials(s, io, Error("manca il nome utente: vesmo credenziali elimina -u UTENTE"), kRefused);
    }
    auto removed = ops.credentialSources.store()->remove(v.username);
    if (!removed) return refuseCredentials(s, io, storeError(removed.error()), kRefused);
    // The removal worked but found nothing under that name. This counts as a failure, so a
    // mistyped user name does not look like a successful removal.
    if (!*removed) {
      return refuseCredentials(s, io, Error(fmt::format("nessuna credenziale salvata per {}", v.username)), kRefused);
    }
    logger::Module(s.Logme, kModule)->info().msgf("credenziali di {} eliminate dall'archivio del sistema", v.username);
    say(io.out, fmt::format("credenziali di {} eliminate\n", v.username));
    return {};
  };
  g->add(std::move(elimina));

  auto elenco = command("elenco", "elenca gli utenti con credenziali salvate, uno per riga");
  elenco->run = [&s, io, &ops]() -> Status {
    auto users = ops.credentialSources.store()->users();
    if (!users) return refuseCredentials(s, io, storeError(users.error()), "elenco delle credenziali non letto");
    // With no saved users the text stays empty and the command still succeeds.
    std::string out;
    for (const auto& u : *users) out += u + "\n";
    say(io.out, out);
    return {};
  };
  g->add(std::move(elenco));
}

}  // namespace vesmo::cmd
