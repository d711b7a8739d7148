// Where a portal command's password and PIN come from, in-process: each
// source, their order, what standard input gives, what the store keeps, and
// the errors, which never show a secret. The store here is a map behind the
// store's interface; the system's own store is tested in
// tests/platform/credential_store_test.cpp, and the program with it in
// tests/cli/credenziali_cli_test.cpp.
#include "cmd/credentials.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_stream.h"
#include "logger/logger.h"
#include "logger/secrets.h"

namespace vesmo::cmd {
namespace {

// What the sources hold in one case.
struct World {
  std::map<std::string, std::string> env;
  std::string stdinText;
  std::map<std::string, std::string> stored;
  bool storeUnavailable = false;
};

class MapStore : public os::CredentialStore {
 public:
  MapStore(std::map<std::string, std::string>& kept, bool unavailable, int& loads)
      : kept_(kept), unavailable_(unavailable), loads_(loads) {}
  Status save(const std::string& user, const std::string& secret) override {
    if (unavailable_) return fail(gone());
    kept_[user] = secret;
    return {};
  }
  Result<std::optional<std::string>> load(const std::string& user) override {
    loads_++;
    if (unavailable_) return fail(gone());
    auto it = kept_.find(user);
    if (it == kept_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<bool> remove(const std::string& user) override {
    if (unavailable_) return fail(gone());
    return kept_.erase(user) > 0;
  }
  Result<std::vector<std::string>> users() override {
    if (unavailable_) return fail(gone());
    std::vector<std::string> out;
    for (const auto& [u, s] : kept_) out.push_back(u);
    return out;
  }

 private:
  static Error gone() { return Error("nessun bus di sessione", ErrorKind::Unavailable); }
  std::map<std::string, std::string>& kept_;
  bool unavailable_;
  int& loads_;
};

// The sources of `w`: standard input a scratch file holding its text (not a
// terminal), prompts into another.
struct Sources {
  explicit Sources(World world) : w(std::move(world)) {
    in = vesmo::testing::tempStream();
    std::fputs(w.stdinText.c_str(), in);
    std::rewind(in);
    prompt = vesmo::testing::tempStream();
    s.env = [this](const char* name) -> std::optional<std::string> {
      auto it = w.env.find(name);
      if (it == w.env.end()) return std::nullopt;
      return it->second;
    };
    s.in = in;
    s.prompt = prompt;
    s.store = [this] { return std::make_unique<MapStore>(w.stored, w.storeUnavailable, loads); };
  }
  ~Sources() {
    std::fclose(in);
    std::fclose(prompt);
    logger::forgetSecrets();
  }
  // What standard input still holds.
  std::string unread() {
    std::string rest;
    for (int c; (c = std::fgetc(in)) != EOF;) rest.push_back(static_cast<char>(c));
    return rest;
  }
  World w;
  std::FILE* in;
  std::FILE* prompt;
  int loads = 0;
  CredentialSources s;
};

// Every secret of the table starts with one of these.
bool showsASecret(const std::string& text) {
  return text.find("pw-") != std::string::npos || text.find("pin-") != std::string::npos;
}

std::string stored(const std::string& password, const std::string& pin) { return packSecret({password, pin}); }

TEST(Credentials, EachComesFromTheFirstSourceThatHasIt) {
  const std::map<std::string, std::string> env{{"VESMO_PASSWORD", "pw-env"}, {"VESMO_PIN", "pin-env"}};
  const std::string lines = "pw-stdin\npin-stdin\n";
  const std::map<std::string, std::string> kept{{"U", stored("pw-store", "pin-store")}};
  struct Case {
    const char* name;
    CredentialFlags flags;
    World world;
    const char *password, *pin;
    bool stdinRead, storeRead;
  } cases[] = {
      {"command line first",
       {"U", "pw-flag", "pin-flag", true},
       {env, lines, kept},
       "pw-flag",
       "pin-flag",
       false,
       false},
      {"environment before stdin and store",
       {"U", "", "", true},
       {env, lines, kept},
       "pw-env",
       "pin-env",
       false,
       false},
      {"stdin before the store", {"U", "", "", true}, {{}, lines, kept}, "pw-stdin", "pin-stdin", true, false},
      {"stdin only when asked for", {"U", "", "", false}, {{}, lines, kept}, "pw-store", "pin-store", false, true},
      {"the store last", {"U", "", "", false}, {{}, "", kept}, "pw-store", "pin-store", false, true},
      {"an empty flag is no flag", {"U", "", "pin-flag", false}, {env, "", {}}, "pw-env", "pin-flag", false, false},
      {"each on its own: password flag, PIN environment",
       {"U", "pw-flag", "", false},
       {{{"VESMO_PIN", "pin-env"}}, "", kept},
       "pw-flag",
       "pin-env",
       false,
       false},
      {"each on its own: password environment, PIN from the second line",
       {"U", "", "", true},
       {{{"VESMO_PASSWORD", "pw-env"}}, "ignored-first-line\npin-stdin\n", kept},
       "pw-env",
       "pin-stdin",
       true,
       false},
      {"each on its own: PIN flag, password from the store",
       {"U", "", "pin-flag", false},
       {{}, "", kept},
       "pw-store",
       "pin-flag",
       false,
       true},
      {"without a user name no store is needed",
       {"", "pw-flag", "pin-flag", false},
       {{}, "", {}, true},
       "pw-flag",
       "pin-flag",
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sources src(c.world);
    auto got = findCredentials(c.flags, src.s);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Username, c.flags.username);
    EXPECT_EQ(got->Password, c.password);
    EXPECT_EQ(got->Pin, c.pin);
    EXPECT_EQ(src.unread().empty(), c.stdinRead || c.world.stdinText.empty());
    EXPECT_EQ(src.loads > 0, c.storeRead);
    EXPECT_EQ(std::ftell(src.prompt), 0L);  // not a terminal: no questions
    // From now on no log line shows either of them.
    EXPECT_EQ(logger::withoutSecrets(std::string("a ") + c.password + " b " + c.pin), "a *** b ***");
  }
}

TEST(Credentials, NoneFoundSaysWhereEachWasLookedFor) {
  struct Case {
    const char* name;
    CredentialFlags flags;
    World world;
    std::vector<std::string> says;
  } cases[] = {
      {"nothing anywhere",
       {"U", "", "", false},
       {},
       {"mancano password e PIN per l'utente U; cercati in: -p/--password e -c/--pin, variabili d'ambiente "
        "VESMO_PASSWORD e VESMO_PIN, standard input (--credenziali-stdin, non indicato), archivio delle credenziali "
        "del sistema (nessuna credenziale salvata per U: salvale con 'vesmo credenziali salva -u U')"}},
      {"the PIN only", {"U", "pw-flag", "", true}, {{}, "", {}}, {"standard input finito prima della password"}},
      {"the PIN only, nothing on stdin asked",
       {"U", "pw-flag", "", false},
       {},
       {"manca il PIN per l'utente U; cercato in: -c/--pin, variabile d'ambiente VESMO_PIN, standard input "
        "(--credenziali-stdin, non indicato)"}},
      {"the password only",
       {"U", "", "pin-flag", false},
       {{{"VESMO_PIN", "pin-env"}}, "", {}},
       {"manca la password per l'utente U; cercata in: -p/--password, variabile d'ambiente VESMO_PASSWORD"}},
      {"no user name for the store",
       {"", "", "", false},
       {},
       {"mancano password e PIN; cercati in:", "(non consultato: manca il nome utente -u/--username)"}},
      {"no store on this system",
       {"U", "", "", false},
       {{}, "", {}, true},
       {"mancano password e PIN per l'utente U",
        "archivio delle credenziali del sistema (non disponibile: nessun bus "
        "di sessione)",
        "Senza archivio, indica password e PIN con le variabili d'ambiente VESMO_PASSWORD e VESMO_PIN oppure su "
        "standard input con --credenziali-stdin"}},
      {"stdin ends after the password",
       {"U", "", "", true},
       {{}, "pw-stdin\n", {}},
       {"--credenziali-stdin: standard input finito prima del PIN: servono due righe, la password e poi il PIN"}},
      {"an empty password line", {"U", "", "", true}, {{}, "\npin-stdin\n", {}}, {"password vuota su standard input"}},
      {"a password that is not text",
       {"U", "", "", true},
       {{}, "pw-\xff\npin-stdin\n", {}},
       {"la password letta da standard input non è testo UTF-8"}},
      {"an unreadable stored secret",
       {"U", "", "", false},
       {{}, "", {{"U", "pw-not-json"}}},
       {"credenziali salvate illeggibili: salvale di nuovo con 'vesmo credenziali salva'"}},
      {"a stored secret without its PIN",
       {"U", "", "", false},
       {{}, "", {{"U", R"({"password":"pw-store"})"}}},
       {"credenziali salvate illeggibili"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sources src(c.world);
    auto got = findCredentials(c.flags, src.s);
    ASSERT_FALSE(got);
    const std::string text = got.error().message();
    for (const auto& part : c.says) EXPECT_NE(text.find(part), std::string::npos) << text;
    EXPECT_FALSE(showsASecret(text)) << text;
    EXPECT_FALSE(logger::anySecrets());  // nothing found, nothing registered
  }
}

TEST(Credentials, TheStoredSecretHoldsBothWhateverTheyContain) {
  const std::vector<Secrets> cases{
      {"pw-semplice", "pin-1234567890"},
      {"pw-\"virgolette\" \\barre\\ {graffe}", "pin-0"},
      {"pw-pässwörd € 🔑", "pin-٣٤٥"},
      {"pw-\n-a capo", "pin-\t"},
  };
  for (const auto& c : cases) {
    auto back = unpackSecret(packSecret(c));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->password, c.password);
    EXPECT_EQ(back->pin, c.pin);
  }
  for (const char* bad : {"", "pw-x", "[]", R"({"password":1,"pin":"pin-x"})", R"({"password":"","pin":"pin-x"})"}) {
    auto r = unpackSecret(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_FALSE(showsASecret(r.error().message()));
  }
}

}  // namespace
}  // namespace vesmo::cmd
