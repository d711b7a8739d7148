// The flag values that vesmo refuses whatever the portal shows are refused
// before any browser starts, with the text and exit status they always had,
// and without a snapshot; the values it ignores stay ignored. The browser is
// a stand-in that writes down that it was started: the rows that must
// reach it prove that it would have told.
#include <cstdlib>

#include "credentials_run.h"

namespace vesmo::clitest {
namespace {

using EarlyChecksCli = CredentialsRun;

TEST_F(EarlyChecksCli, RefusedBeforeTheBrowserIgnoredAsBefore) {
  // Given on the command line, so a row that has them depends on neither the environment nor the
  // credential store.
  const std::vector<std::string> creds{"-u", "utente.prova", "-p", "segreto-di-prova", "-c", "1234567890"};
  // Goes in ahead of a row's own flags. The row "dates out of order" gives only --dalladata
  // 02/02/2024, so its search runs from 02/02/2024 to the 31/01/2024 set here.
  const std::vector<std::string> range{"--dalladata", "01/01/2024", "--alladata", "31/01/2024"};
  // A usable list with a single client, so that in the rows naming it the kind of invoices is the
  // only thing to refuse. It lies in the input folder, which the clearing between rows does not
  // touch.
  const std::string clients = input("clienti.csv", "tipoutenza\nmeStesso\n").string();
  // Rows are filled in by position: one that sets env must spell out withCredentials before it,
  // and one that leaves both out gets the credentials and no change to the environment.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Searched for as a part of the log, so a row may give just the telling piece. Quotes inside
    // an already quoted value stand in the log with a backslash, hence the triple escapes around
    // sms.
    std::string logLine;  // empty: the browser is reached
    bool withCredentials = true;
    // nullopt removes a variable while "" leaves it set but empty; the CIE row without a display
    // uses both, and expects an empty DISPLAY to count as no display.
    std::map<std::string, std::optional<std::string>> env = {};  // on top of the run's
  } cases[] = {
      // refused
      {"unknown kind of working user",
       {"utenza", "--tipoutenza", "MESTESSO"},
       "errore cambio utenza per utente.prova (MESTESSO) error=\"tipo utenza non valido: MESTESSO.\""},
      {"no kind of working user",
       {"utenza"},
       "errore cambio utenza per utente.prova () error=\"tipo utenza non valido: .\""},
      {"unknown role of an appointed user",
       {"utenza", "--tipoutenza", "incaricato", "--incaricante", "01234567890", "--opera", "comeCapita"},
       "errore opera come comeCapita error=\"opera come non valido: comeCapita.\""},
      {"unknown kind, invoices",
       {"fatture", "--tipoutenza", "nessuno"},
       "errore cambio utenza per utente.prova (nessuno) error=\"tipo utenza non valido: nessuno.\""},
      {"unknown kind of invoices, pages",
       {"fatture", "--tipoutenza", "meStesso", "--tipologia", "X"},
       "parametri della ricerca non validi error=\"errore parametro tipologia: X\""},
      {"unknown kind of invoices, REST services",
       {"fatture", "--api", "--tipoutenza", "meStesso", "--tipologia", "RR"},
       "parametri della ricerca non validi error=\"errore parametro tipologia: RR\""},
      {"unknown kind of date, REST services",
       {"fatture", "--api", "--tipoutenza", "meStesso", "--tipologia", "R", "--tipodata", "Z"},
       "parametri della ricerca non validi error=\"errore parametro tipoData: Z\""},
      {"dates out of order",
       {"fatture", "--tipoutenza", "meStesso", "--dalladata", "02/02/2024"},
       "date della ricerca non valide"},
      {"unknown kind of invoices, many clients",
       {"fatture", "--clienti", clients, "--tipologia", "X"},
       "parametri della ricerca non validi error=\"errore parametro tipologia: X\""},
      {"unknown kind of invoices, bulk request",
       {"massivi", "richiesta", "--tipoutenza", "meStesso", "--tipologia", "X"},
       "parametri della richiesta non validi error=\"errore parametro tipologia: X\""},
      {"unknown kind of invoices, bulk requests of many clients",
       {"massivi", "richiesta", "--clienti", clients, "--tipologia", "X"},
       "parametri della richiesta non validi error=\"errore parametro tipologia: X\""},
      {"unknown kind, bulk responses",
       {"massivi", "risposta", "--tipoutenza", "X"},
       "errore cambio utenza per utente.prova (X) error=\"tipo utenza non valido: X.\""},
      {"unknown kind, daily takings",
       {"corrispettivi", "--piva", "01234567890", "--tipoutenza", "nessuno"},
       "errore cambio utenza per utente.prova (nessuno) error=\"tipo utenza non valido: nessuno.\""},
      {"no password",
       {"login", "-u", "utente.prova", "-c", "1234567890"},
       "manca la password per l'utente utente.prova; cercata in: -p/--password",
       false},
      {"unknown way of signing in",
       {"login", "--accesso", "sms"},
       "accesso non possibile error=\"--accesso non valido: \\\"sms\\\" (valori ammessi: credenziali, spid, cie)\""},
      {"a way of signing in in capitals", {"utenza", "--accesso", "SPID"}, "--accesso non valido: \\\"SPID\\\""},
      {"no time to sign in", {"login", "--accesso", "spid", "--attesa-accesso", "0"}, "--attesa-accesso non valido"},
      {"a time to sign in that is no number",
       {"login", "--accesso", "cie", "--attesa-accesso", "tre minuti"},
       "--attesa-accesso non valido"},
      {"a time to sign in longer than an hour",
       {"login", "--accesso", "spid", "--attesa-accesso", "61m"},
       "--attesa-accesso non valido"},
      {"a time to sign in that is not understood, credentials",
       {"login", "--attesa-accesso", "-5"},
       "--attesa-accesso non valido"},
      {"SPID without a display",
       {"fatture", "--tipoutenza", "meStesso", "--accesso", "spid", "-u", "utente.prova"},
       "l'accesso con SPID si completa in una finestra del browser, ma qui non c'è uno schermo",
       false,
       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}},
      {"CIE without a display",
       {"login", "--accesso", "cie"},
       "l'accesso con CIE si completa in una finestra del browser, ma qui non c'è uno schermo",
       false,
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", std::nullopt}}},
      // ignored, as they always were: the browser is reached
      {"valid sign-in", {"login"}, ""},
      {"a role where no role is chosen", {"utenza", "--tipoutenza", "meStesso", "--opera", "comeCapita"}, ""},
      {"a kind where the kinds are listed", {"utenza", "lista-utenze", "--tipoutenza", "nessuno"}, ""},
      {"a role where the roles are listed", {"utenza", "operacome", "--incaricante", "X", "--opera", "comeCapita"}, ""},
      {"a kind of date the pages have no button for",
       {"fatture", "--tipoutenza", "meStesso", "--tipologia", "R", "--tipodata", "Z"},
       ""},
      {"a kind of date of cross-border invoices",
       {"fatture", "--api", "-t", "--tipoutenza", "meStesso", "--tipologia", "R", "--tipodata", "Z"},
       ""},
      {"a kind of date of a bulk request",
       {"massivi", "richiesta", "--tipoutenza", "meStesso", "--tipologia", "R", "--tipodata", "Z"},
       ""},
      // SPID and CIE need no password nor PIN: the browser is reached with
      // none found anywhere, on a display of either kind
      {"SPID with no password",
       {"login", "--accesso", "spid", "-u", "utente.prova"},
       "",
       false,
       {{"DISPLAY", ":99"}, {"WAYLAND_DISPLAY", std::nullopt}}},
      {"CIE with no user name, on Wayland",
       {"utenza", "--tipoutenza", "meStesso", "--accesso", "cie"},
       "",
       false,
       {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-0"}}},
      {"a time to sign in in minutes",
       {"login", "--accesso", "spid", "--attesa-accesso", "3m"},
       "",
       false,
       {{"DISPLAY", ":99"}}},
      {"a time to sign in unused by credentials", {"login", "--attesa-accesso", "90s"}, ""},
  };
  // Made once for all rows: the script sits beside the marker, and only the marker is removed
  // between rows.
  const std::string browser = fakeBrowser();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This is a folder, holding the snapshots too. Several rows expect the same text, such as
    // "--attesa-accesso non valido", so a log left from the row before could pass for this one's.
    fs::remove_all(dir_ / "tmp" / "vesmo.log");
    // The marker is judged by its existence alone; left in place, it would make each refused row
    // after a started browser fail. Removing a marker that is not there is no error.
    fs::remove(marker());
    std::vector<std::string> args = c.args;
    // Appended at the end, so the command stays first. This also gives the bare "login" row a
    // second word, which the args[1] test below reads: a one-word row without credentials would
    // read past the end.
    if (c.withCredentials) args.insert(args.end(), creds.begin(), creds.end());
    // A valid range right after the command's name: a row's own dates,
    // later on the line, take its place.
    if (args.front() == "fatture" || args.front() == "corrispettivi")
      args.insert(args.begin() + 1, range.begin(), range.end());
    // Here the dates must follow the sub-command: massivi richiesta --dalladata 01/01/2024 and so
    // on. A fatture row cannot match, as its second word is by now --dalladata; massivi risposta
    // gets no dates.
    if (args[1] == "richiesta") args.insert(args.begin() + 2, range.begin(), range.end());
    auto env = c.env;
    env["VESMO_CHROME"] = browser;
    auto r = vesmo(args, env);
    const std::string log = logText();
    EXPECT_EQ(r.status, 1) << log;
    EXPECT_EQ(r.out, "");
    // Checked both ways: a refused row must leave no marker, and an ignored value must leave one.
    EXPECT_EQ(browserStarted(), c.logLine.empty()) << log;
    EXPECT_TRUE(snapshots().empty()) << log;
    if (!c.logLine.empty()) {
      EXPECT_TRUE(has(log, c.logLine)) << log;
    }
    // Browser profiles are looked for after every row, started or not. Nothing here deletes them,
    // so one left behind fails the later rows too; the first row reported is the one to look at.
    for (const auto& e : fs::directory_iterator(dir_ / "tmp")) {
      EXPECT_FALSE(e.path().filename().string().starts_with("vesmo-chrome-")) << e.path();
    }
  }
}

}  // namespace
}  // namespace vesmo::clitest
