// Password and PIN through the built vesmo: `vesmo credenziali` on the
// system's credential store (a real Secret Service on a private session
// bus: tests/common/with-secret-service), every source a portal command
// takes them from, in its order, signing in to the practice portal with a
// real browser; and no byte of them in anything vesmo writes.
#include <cstdlib>

#include "credentials_run.h"

namespace vesmo::clitest {
namespace {

constexpr const char* kUser = "utente.prova";
constexpr const char* kPassword = "Segreto-Cli-Prova!";
constexpr const char* kPin = "8642097531";

class CredenzialiCli : public CredentialsRun {
 protected:
  void SetUp() override {
    CredentialsRun::SetUp();
    if (const char* why = std::getenv("VESMO_NO_SECRET_SERVICE")) GTEST_SKIP() << why;
  }
  Ran salva(const std::string& user, const std::string& lines) {
    return vesmo({"credenziali", "salva", "-u", user}, {}, lines);
  }
};

TEST_F(CredenzialiCli, SavesListsAndRemovesWithoutLosingAnything) {
  auto r = vesmo({"credenziali", "elenco"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  r = salva(kUser, std::string(kPassword) + "\n" + kPin + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "credenziali di utente.prova salvate\n");
  EXPECT_EQ(r.err, "");  // not a terminal: nobody to ask
  r = salva("ALTRO.UTENTE", "altra-password\r\n9753108642\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  r = vesmo({"credenziali", "elenco"});
  EXPECT_EQ(r.out, "ALTRO.UTENTE\nutente.prova\n");

  // What is refused leaves the store as it was.
  struct Refused {
    const char* name;
    std::vector<std::string> args;
    std::string lines;
    std::string says;
  } refused[] = {
      {"one line",
       {"credenziali", "salva", "-u", kUser},
       "sostituta-mai-salvata\n",
       "Errore: standard input finito prima del PIN: servono due righe, la password e poi il PIN\n"},
      {"an empty PIN",
       {"credenziali", "salva", "-u", kUser},
       "sostituta-mai-salvata\n\n",
       "Errore: PIN vuoto su standard input\n"},
      {"secrets on the command line",
       {"credenziali", "salva", "-u", kUser, "-p", "sostituta-mai-salvata"},
       "",
       "Errore: credenziali salva legge password e PIN dal terminale o da standard input (due righe), non da -p/-c\n"},
      {"no user name",
       {"credenziali", "salva"},
       "sostituta-mai-salvata\n1\n",
       "Errore: manca il nome utente: vesmo credenziali salva -u UTENTE\n"},
      {"removing a user never saved",
       {"credenziali", "elimina", "-u", "NESSUNO"},
       "",
       "Errore: nessuna credenziale salvata per NESSUNO\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    r = vesmo(c.args, {}, c.lines);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.says);
    EXPECT_EQ(vesmo({"credenziali", "elenco"}).out, "ALTRO.UTENTE\nutente.prova\n");
  }

  // The secret kept is still the first one: the portal takes it.
  {
    Portal portal({"--user", kUser, "--password", kPassword, "--pin", kPin});
    r = vesmo({"login", "-u", kUser}, {}, "", portal.origin());
    EXPECT_EQ(r.status, 0) << logText();
    EXPECT_EQ(r.out, "login OK: utente.prova\n");
  }

  r = vesmo({"credenziali", "elimina", "-u", "ALTRO.UTENTE"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "credenziali di ALTRO.UTENTE eliminate\n");
  EXPECT_EQ(vesmo({"credenziali", "elenco"}).out, "utente.prova\n");
  r = vesmo({"credenziali", "elimina", "-u", "ALTRO.UTENTE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Errore: nessuna credenziale salvata per ALTRO.UTENTE\n");

  EXPECT_EQ(filesShowing({kPassword, kPin, "altra-password", "9753108642", "sostituta-mai-salvata"}),
            std::vector<std::string>{});
}

// Each row puts the right password and PIN in one place (or, the last
// rows, one in each of two) and wrong ones in every place after it; the
// sign-in succeeds only with the right ones. The working user then names an
// appointing subject the portal does not list, so that the run fails with
// a snapshot of the page: the files that could hold a secret all exist.
TEST_F(CredenzialiCli, EachSourceInItsOrderAndNoFileShowsTheSecrets) {
  const std::string wrongStdin = "stdin-sbagliata-q7\n7070707071\n";
  const std::string rightStdin = std::string(kPassword) + "\n" + kPin + "\n";
  using Env = std::map<std::string, std::optional<std::string>>;
  const Env wrongEnv{{"VESMO_PASSWORD", "env-sbagliata-q7"}, {"VESMO_PIN", "7070707072"}};
  const Env rightEnv{{"VESMO_PASSWORD", kPassword}, {"VESMO_PIN", kPin}};
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    Env env;
    std::string stdinText;
    bool storeRight;
  } cases[] = {
      {"command line", {"-p", kPassword, "-c", kPin, "--credenziali-stdin"}, wrongEnv, wrongStdin, false},
      {"environment", {"--credenziali-stdin"}, rightEnv, wrongStdin, false},
      {"standard input", {"--credenziali-stdin"}, {}, rightStdin, false},
      {"credential store", {}, {}, wrongStdin, true},
      {"password on the command line, PIN from the environment",
       {"--password", kPassword},
       {{"VESMO_PIN", kPin}},
       "",
       false},
      {"password from the environment, PIN from the store", {}, {{"VESMO_PASSWORD", kPassword}}, "", true},
  };
  Portal portal({"--user", kUser, "--password", kPassword, "--pin", kPin});
  ASSERT_FALSE(portal.origin().empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "tmp" / "vesmo.log");
    ASSERT_EQ(salva(kUser, c.storeRight ? rightStdin : "store-sbagliata-q7\n7070707073\n").status, 0);
    std::vector<std::string> args{"utenza",     "--debug",       "-u",         kUser, "--tipoutenza",
                                  "incaricato", "--incaricante", "99999999999"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = vesmo(args, c.env, c.stdinText, portal.origin());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string log = logText();
    EXPECT_TRUE(has(log, "login effetuato.")) << log;
    EXPECT_TRUE(has(log, "errore incaricante 99999999999")) << log;
    ASSERT_EQ(snapshots().size(), 1u) << log;
    for (const char* f : {"pagina.html", "pagina.png", "nota.json"}) EXPECT_TRUE(fs::exists(snapshots()[0] / f)) << f;
    EXPECT_EQ(filesShowing({kPassword, kPin, "stdin-sbagliata-q7", "env-sbagliata-q7", "store-sbagliata-q7",
                            "7070707071", "7070707072", "7070707073"}),
              std::vector<std::string>{});
  }
}

TEST_F(CredenzialiCli, WithoutAStoreTheErrorNamesTheOtherWays) {
  const std::map<std::string, std::optional<std::string>> noBus{
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "nessun-bus").string()}, {"DISPLAY", std::nullopt}};
  const std::string otherWays =
      "Senza archivio, indica password e PIN con le variabili d'ambiente VESMO_PASSWORD e VESMO_PIN oppure su "
      "standard input con --credenziali-stdin\n";
  const std::string browser = fakeBrowser();
  auto withBrowser = noBus;
  withBrowser["VESMO_CHROME"] = browser;

  for (auto args : std::vector<std::vector<std::string>>{
           {"credenziali", "elenco"}, {"credenziali", "elimina", "-u", kUser}, {"credenziali", "salva", "-u", kUser}}) {
    SCOPED_TRACE(args[1]);
    auto r = vesmo(args, noBus, std::string(kPassword) + "\n" + kPin + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Errore: archivio delle credenziali del sistema non disponibile: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(otherWays)) << r.err;
  }

  // A portal command that needs the store stops before any browser...
  auto r = vesmo({"login", "-u", kUser}, withBrowser);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err
                  .starts_with("Errore: mancano password e PIN per l'utente utente.prova; cercati in: "
                               "-p/--password e -c/--pin, variabili d'ambiente VESMO_PASSWORD e VESMO_PIN, standard "
                               "input (--credenziali-stdin, non indicato), archivio delle credenziali del sistema "
                               "(non disponibile: "))
      << r.err;
  EXPECT_TRUE(r.err.ends_with(otherWays)) << r.err;
  EXPECT_TRUE(has(logText(), "credenziali non trovate")) << logText();
  EXPECT_FALSE(browserStarted());
  // ...and one that does not need it goes on to the browser.
  auto env = withBrowser;
  env["VESMO_PASSWORD"] = kPassword;
  env["VESMO_PIN"] = kPin;
  r = vesmo({"login", "-u", kUser}, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(browserStarted());
  EXPECT_EQ(filesShowing({kPassword, kPin}), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesmo::clitest
