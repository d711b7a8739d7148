#include "cmd/sessione_cmd.h"

#include <fmt/format.h>

#include "portal/kept_session.h"

namespace vesmo::cmd {

namespace {

constexpr const char* kModule = "sessione";

// The line a run waiting for another's kept session writes first.
std::function<void()> waitingLine(Io io, const std::string& username) {
  return [io, username] {
    say(io.err, fmt::format("La sessione conservata di {} è in uso da un'altra esecuzione di vesmo: attendo che "
                            "finisca...\n",
                            username));
  };
}

Status refuse(Vesmo& s, Io io, const Error& e, const char* what) {
  logger::Module(s.Logme, kModule)->error().err(e).msg(what);
  say(io.err, fmt::format("Errore: {}\n", e.message()));
  return fail(e);
}

}  // namespace

FlagDef sessioneFlag(FlagValues& v) {
  return boolFlag("sessione", 0,
                  "conserva l'accesso al portale tra un'esecuzione e l'altra (anche VESMO_SESSIONE=1): la prossima "
                  "con --sessione e lo stesso -u non accede di nuovo finché il portale tiene aperta la sessione",
                  &v.sessione);
}

Result<bool> sessioneWanted(bool flag, const std::optional<std::string>& setting) {
  if (flag) return true;
  if (!setting || setting->empty()) return false;
  auto v = parseBool(*setting);
  if (!v) return failf("{}={}: valore non valido (1 per conservare la sessione, 0 per no)", kSessioneSetting, *setting);
  return *v;
}

Status openSessione(Vesmo& session, const FlagValues& v, Io io) {
  constexpr const char* kRefused = "sessione conservata non aperta";
  if (v.username.empty()) {
    return refuse(session, io, Error("--sessione vuole il nome utente della sessione: -u UTENTE"), kRefused);
  }
  auto kept = KeptSession::open(keptSessionsRoot(), v.username, waitingLine(io, v.username));
  if (!kept) return refuse(session, io, kept.error(), kRefused);
  logger::Module(session.Logme, kModule)->info().msgf("sessione conservata di {} in {}", v.username, (*kept)->dir());
  session.Sessione = std::move(*kept);
  return {};
}

void addLogout(Command& root, FlagValues& v, Vesmo& s, Io io, const Operations& ops) {
  auto c = command("logout", "chiude la sessione conservata dell'utente di -u sul portale e la elimina");
  c->run = [&v, &s, io, &ops]() -> Status {
    constexpr const char* kRefused = "logout non eseguito";
    if (v.username.empty()) return refuse(s, io, Error("manca il nome utente: vesmo logout -u UTENTE"), kRefused);
    auto kept = KeptSession::openExisting(keptSessionsRoot(), v.username, waitingLine(io, v.username));
    if (!kept) return refuse(s, io, kept.error(), kRefused);
    s.Sessione = std::move(*kept);
    struct Drop {
      Vesmo& s;
      ~Drop() { s.Sessione.reset(); }
    } drop{s};
    if (auto st = ops.Logout(s); !st) return st;
    say(io.out, fmt::format("logout OK: {}\n", v.username));
    return {};
  };
  root.add(std::move(c));
}

}  // namespace vesmo::cmd
