// Where a portal command's password and PIN come from. Each of the two is
// taken from the first of these that has it:
//   1. -p/--password and -c/--pin;
//   2. the environment: VESMO_PASSWORD and VESMO_PIN;
//   3. standard input, with --credenziali-stdin: two lines, the password
//      and then the PIN (a terminal is asked for them without echo);
//   4. the system's credential store, under the user name of -u, where
//      `vesmo credenziali salva` put them.
// Whatever they came from, both are hidden from the log from then on.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "platform/credential_store.h"
#include "portal/session.h"

namespace vesmo::cmd {

inline constexpr const char* kPasswordEnv = "VESMO_PASSWORD";
inline constexpr const char* kPinEnv = "VESMO_PIN";

// What the command line gave.
struct CredentialFlags {
  std::string username, password, pin;
  bool fromStdin = false;  // --credenziali-stdin
};

// The places looked at after the command line. The program's own are the
// process's environment, its standard input (prompts on standard error)
// and the system's store; tests put theirs in place.
struct CredentialSources {
  std::function<std::optional<std::string>(const char*)> env;
  std::FILE* in = stdin;
  std::FILE* prompt = stderr;
  std::function<std::unique_ptr<os::CredentialStore>()> store;

  CredentialSources();
};

struct Secrets {
  std::string password, pin;
};

// The one secret the store keeps for a user name: password and PIN
// together, and back. A text that is not such a secret is an error.
std::string packSecret(const Secrets& s);
Result<Secrets> unpackSecret(const std::string& secret);

// Password and PIN from standard input: a terminal is asked for those
// wanted (without echo); anything else gives two lines, the password and
// then the PIN, and only the wanted ones are kept. Fewer lines than two is an
// error; so is an empty answer to a question wanted.
Result<Secrets> readSecrets(const CredentialSources& sources, bool wantPassword, bool wantPin);

// The credentials of a portal command, or why there are none: the error
// says where each missing one was looked for.
Result<credentials> findCredentials(const CredentialFlags& flags, const CredentialSources& sources);

// The text that an unavailable store (no Secret Service) is reported
// with, naming the two ways that need no store.
Error storeUnavailable(const Error& cause);

}  // namespace vesmo::cmd
