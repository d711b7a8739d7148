/*
 * Gathers password and PIN for a user name by trying one source after another, and converts the
 * pair to and from the single text kept in the system's store. findCredentials drives the search:
 * each source fills only what is still empty, and a later source is not touched once both are
 * known. It uses readSecrets for standard input and unpackSecret for the stored text, whose
 * counterpart packSecret serves the saving command. When something is still missing, the error
 * lists where it was looked for.
 */
#include "cmd/credentials.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "logger/secrets.h"
#include "platform/os.h"
#include "platform/secret_input.h"

namespace vesmo::cmd {

namespace {

// Where a missing password or PIN was looked for, as the error names it.
std::string notFound(const credentials& c, const CredentialFlags& f, const std::string& store) {
  // At least one of the two must be empty: the last branch takes a password that is present to
  // mean that the PIN is the one missing.
  const bool password = c.Password.empty();
  const bool pin = c.Pin.empty();
  std::string what, flags, env;
  if (password && pin) {
    what = "mancano password e PIN";
    flags = "-p/--password e -c/--pin";
    env = fmt::format("variabili d'ambiente {} e {}", kPasswordEnv, kPinEnv);
  } else if (password) {
    what = "manca la password";
    flags = "-p/--password";
    env = fmt::format("variabile d'ambiente {}", kPasswordEnv);
  } else {
    what = "manca il PIN";
    flags = "-c/--pin";
    env = fmt::format("variabile d'ambiente {}", kPinEnv);
  }
  if (!c.Username.empty()) what += " per l'utente " + c.Username;
  // The first inner placeholder completes the Italian participle to agree with what is missing:
  // "cercati" for both, "cercata" for the password, "cercato" for the PIN.
  return fmt::format(
      "{}; cercat{} in: {}, {}, standard input (--credenziali-stdin{}), archivio delle credenziali "
      "del sistema ({})",
      what,
      password && pin ? "i"
      : password      ? "a"
                      : "o",
      flags, env, f.fromStdin ? "" : ", non indicato", store);
}

constexpr const char* kWithoutStore =
    "Senza archivio, indica password e PIN con le variabili d'ambiente VESMO_PASSWORD e VESMO_PIN oppure su "
    "standard input con --credenziali-stdin";

}  // namespace

// `store` is a function that opens the store, not an open store, so the system's store is left
// alone when earlier sources suffice.
CredentialSources::CredentialSources()
    : env([](const char* name) { return os::getEnv(name); }), store(&os::systemCredentialStore) {}

std::string packSecret(const Secrets& s) {
  // Named keys let unpackSecret find each value whatever characters it contains. The `replace`
  // handler puts a replacement character where bytes are not UTF-8, where the default would throw;
  // readSecrets refuses such text beforehand, so what it returns is packed unchanged.
  nlohmann::json j{{"password", s.password}, {"pin", s.pin}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Secrets> unpackSecret(const std::string& secret) {
  // With exceptions turned off, malformed text gives a discarded value that is not an object, so
  // the lookups below return null and end in the same error as a missing key.
  auto j = nlohmann::json::parse(secret, nullptr, false);
  auto text = [&](const char* key) -> const std::string* {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    // The pointers lead into `j` and are valid only while it lives; the return copies the strings
    // out.
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* password = text("password");
  const std::string* pin = text("pin");
  // The secret itself never goes into the error.
  if (password == nullptr || pin == nullptr || password->empty() || pin->empty()) {
    return fail("credenziali salvate illeggibili: salvale di nuovo con 'vesmo credenziali salva'");
  }
  return Secrets{*password, *pin};
}

Result<Secrets> readSecrets(const CredentialSources& sources, bool wantPassword, bool wantPin) {
  auto line = [&](const char* prompt, const char* what) -> Result<std::string> {
    // Two levels of result: the outer one fails when reading fails, the inner one is empty when
    // the input ended before a line.
    auto l = os::readSecretLine(sources.in, prompt, sources.prompt);
    if (!l) return fail(l.error());
    if (!*l) {
      return failf("standard input finito prima {}: servono due righe, la password e poi il PIN", what);
    }
    return std::move(**l);
  };
  Secrets s;
  if (os::isTerminal(sources.in)) {
    if (wantPassword) {
      auto p = line("Password: ", "della password");
      if (!p) return std::unexpected(p.error());
      s.password = std::move(*p);
    }
    if (wantPin) {
      auto p = line("PIN: ", "del PIN");
      if (!p) return std::unexpected(p.error());
      s.pin = std::move(*p);
    }
  } else {
    // Both lines are read even if one is not wanted, so that the PIN is always the second. With
    // the password already known and the input "abc" then "1234", "abc" is dropped and the PIN is
    // 1234.
    auto password = line("", "della password");
    if (!password) return std::unexpected(password.error());
    auto pin = line("", "del PIN");
    if (!pin) return std::unexpected(pin.error());
    if (wantPassword) s.password = std::move(*password);
    if (wantPin) s.pin = std::move(*pin);
  }
  if (wantPassword && s.password.empty()) return fail("password vuota su standard input");
  if (wantPin && s.pin.empty()) return fail("PIN vuoto su standard input");
  if (!utf8::valid(s.password)) return fail("la password letta da standard input non è testo UTF-8");
  if (!utf8::valid(s.pin)) return fail("il PIN letto da standard input non è testo UTF-8");
  return s;
}

Error storeUnavailable(const Error& cause) {
  return Error::wrap(fmt::format("archivio delle credenziali del sistema non disponibile: {}. {}", cause.message(),
                                 kWithoutStore),
                     cause);
}

Result<credentials> findCredentials(const CredentialFlags& f, const CredentialSources& sources) {
  credentials c{f.username, f.password, f.pin};
  auto fromEnv = [&](const char* name) {
    std::optional<std::string> v = sources.env ? sources.env(name) : std::nullopt;
    // A variable that is set but empty counts as missing, and the search goes on.
    return v.value_or("");
  };
  auto missing = [&] { return c.Password.empty() || c.Pin.empty(); };
  if (c.Password.empty()) c.Password = fromEnv(kPasswordEnv);
  if (c.Pin.empty()) c.Pin = fromEnv(kPinEnv);
  if (missing() && f.fromStdin) {
    // Only what is still empty is asked for. A failure here ends the search: the store is not
    // tried after a bad standard input.
    auto s = readSecrets(sources, c.Password.empty(), c.Pin.empty());
    if (!s) return std::unexpected(Error::wrapPrefix("--credenziali-stdin: ", s.error()));
    if (c.Password.empty()) c.Password = std::move(s->password);
    if (c.Pin.empty()) c.Pin = std::move(s->pin);
  }
  std::string store = "non consultato: manca il nome utente -u/--username";
  if (missing() && !c.Username.empty()) {
    // A missing store becomes an Unavailable error, so it takes the same path as a system without
    // one.
    std::unique_ptr<os::CredentialStore> st = sources.store ? sources.store() : nullptr;
    auto kept = st ? st->load(c.Username)
                   : Result<std::optional<std::string>>(std::unexpected(Error("nessun archivio",
                                                                              ErrorKind::Unavailable)));
    // An unavailable store is reported as one more place searched without result, with the ways
    // that need no store. Any other store error is passed on under the user's name.
    if (!kept && kept.error().is(ErrorKind::Unavailable)) {
      return std::unexpected(Error::wrap(notFound(c, f, fmt::format("non disponibile: {}", kept.error().message())) +
                                             ". " + kWithoutStore,
                                         kept.error()));
    }
    if (!kept) {
      return std::unexpected(Error::wrapPrefix(fmt::format("archivio delle credenziali, utente {}: ", c.Username),
                                               kept.error()));
    }
    store = fmt::format("nessuna credenziale salvata per {}: salvale con 'vesmo credenziali salva -u {}'", c.Username,
                        c.Username);
    if (*kept) {
      auto s = unpackSecret(**kept);
      if (!s) return std::unexpected(s.error());
      // A value from an earlier source wins over the saved one: with -p on the command line and
      // the PIN nowhere else, the password is the typed one and the PIN the stored one.
      if (c.Password.empty()) c.Password = std::move(s->password);
      if (c.Pin.empty()) c.Pin = std::move(s->pin);
    }
  }
  if (missing()) return std::unexpected(Error(notFound(c, f, store)));
  // Hidden before they are handed back, so log lines of the portal work that follows are covered
  // whichever source the values came from.
  logger::hideSecret(c.Password);
  logger::hideSecret(c.Pin);
  return c;
}

}  // namespace vesmo::cmd
