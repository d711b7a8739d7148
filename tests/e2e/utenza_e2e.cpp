// The working-user wizard driven by a real browser against the practice
// portal: what the portal records as confirmed, the choices that must end in
// an error, the exact home address, the listings, and CheckUtenza's browser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "browser/actions.h"
#include "e2e_support.h"
#include "logger/logger.h"
#include "portal/options.h"
#include "portal/session.h"
#include "portal/utenza.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using browser::Json;
using fakeportal::Appointer;
using fakeportal::Confirmation;

using e2e::has;
using e2e::lineWith;
using e2e::MemorySink;

// One line with all six fields, so that a single EXPECT_EQ compares whole confirmations and a
// mismatch prints both sides with their field names.
std::string describe(const Confirmation& c) {
  return fmt::format("kind={} appointer={} role={} touched={} delegation={} taxCode={}", c.kind, c.appointer, c.role,
                     c.roleTouched, c.delegationType, c.taxCode);
}

// The values of the practice portal's default appointing subjects.
const std::vector<Appointer> kAppointers = fakeportal::defaultAppointers();
// These names go by position in the portal's default list, so reordering that list changes what
// each one means. They are initialised after kAppointers because they stand below it in the same
// file.
const std::string kRossi = kAppointers[0].value;    // site FOL
const std::string kBianchi = kAppointers[1].value;  // site 002, keys in capitals
const std::string kVerdi = kAppointers[2].value;    // no site
const std::string kAltro = kAppointers[3].value;    // not JSON
// The text of the last one, with its quotes, backslash and "</script>".
const std::string kAltroText = "D'ANGELO \"ANNA\" \\ </script> & FIGLI";

// Gives each test its own portal, log and wizard object. Tests either go through choose(), which
// keeps the browser open so that the page can be inspected afterwards, or use v_ directly. Changes
// to the portal's scenario last until the test ends, so a later run in the same test still sees
// them.
class Utenza : public ::testing::Test {
 protected:
  // The portal has to be running before its origin goes into the two host variables. The
  // credentials are read from the portal's own scenario, so both sides agree on them.
  void SetUp() override {
    logger::setGlobalLevel(logger::Level::Info);
    ASSERT_TRUE(portal_.start());
    ::setenv("VESMO_LOGIN_HOST", portal_.origin().c_str(), 1);
    ::setenv("VESMO_SERVICES_HOST", portal_.origin().c_str(), 1);
    v_.Logme = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{{sink_, false}});
    auto s = portal_.scenario();
    v_.Credentials = {s.username, s.password, s.pin};
    // Listings are printed to an unnamed temporary file, which the system removes once it is
    // closed.
    out_ = std::tmpfile();
    v_.Out = out_;
  }
  void TearDown() override {
    // A test that ends before any browser was started has nothing to cancel.
    if (v_.cancel) v_.cancel();
    std::fclose(out_);
  }

  // One run of the wizard in a browser that stays open for the next run
  // (each run signs in anew, as every operation does).
  Status choose(const utenzaParams& u, config c = {}, Duration redirectLimit = kRedirectTimeout) {
    // Headless is forced whatever the caller's config says; c is a copy, so the caller's own stays
    // as it was.
    c.Headless = true;
    v_.Config = c;
    // The 120 seconds are set when the browser is created and are not renewed, so the later runs
    // of a test share what is left of them.
    if (!v_.tab) v_.newBrowserWithTimeout(120s);
    v_.Utenza = u;
    sink_->clear();
    std::fflush(out_);
    // Empties the file of the previous run's listing. Buffered text is flushed first, or it could
    // be written after the cut; the position is then moved back, or the next write would land at
    // its old offset behind a gap of zero bytes.
    EXPECT_EQ(::ftruncate(::fileno(out_), 0), 0);
    std::rewind(out_);
    return v_.cambiaUtenza(redirectLimit);
  }
  std::string log() { return sink_->text(); }
  std::string out() { return e2e::readAll(out_); }
  // Evaluates a script in the wizard's browser.
  Json page(const std::string& script) {
    // A failed evaluation is recorded but does not stop the test; the default value returned in
    // its place keeps the caller from reading a result that is not there.
    auto r = browser::evaluate(v_.ctx, *v_.tab, script);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Json();
  }
  std::string home() const { return portal_.origin() + kHomePath; }
  void setWizard(const std::function<void(fakeportal::WizardScenario&)>& change) {
    // Works on a copy of the whole scenario and puts it back, so the credentials and the wizard
    // settings that `change` leaves alone survive.
    auto s = portal_.scenario();
    change(s.wizard);
    portal_.setScenario(s);
  }
  // The error line of the log holding `message` and the error.
  void expectErrorLine(const std::string& message, const std::string& error) {
    // The "] " in front ties the message to the place right after a bracketed part of the line,
    // and the tag behind the error closes it, so a longer message containing this one does not
    // match. The level is then looked for in that same line.
    std::string line = lineWith(log(), fmt::format("] {} error={} [cambiaUtenza]", message, quote(error)));
    EXPECT_TRUE(has(line, "[ERROR]")) << "no error line \"" << message << "\" with " << error << " in:\n" << log();
  }

  // Members are destroyed in reverse order: the wizard object goes first, while the sink and the
  // portal it uses still exist.
  fakeportal::Server portal_;
  std::shared_ptr<MemorySink> sink_ = std::make_shared<MemorySink>();
  Vesmo v_;
  std::FILE* out_ = nullptr;
};

// Runs each valid choice to the end in one browser and compares what reached the portal with what
// was asked. Most rows pass a delegating tax code even where it has no use, so that an empty
// taxCode in the confirmation shows that it was not typed.
TEST_F(Utenza, EachChoiceIsConfirmedAsAsked) {
  struct Case {
    const char* name;
    utenzaParams u;
    Confirmation want;
    // Beginnings of messages that must be present at INFO level.
    std::vector<std::string> logged;
    // Beginnings of messages that must not occur at any level, since the whole log is searched for
    // them.
    std::vector<std::string> notLogged;
  };
  // In the rows without a role the portal still receives incaricoDiretto, but with roleTouched
  // false: the value came with the page and not from a click. Passing "incaricoDiretto" explicitly
  // gives the same role with roleTouched true.
  const std::vector<Case> cases = {
      {"meStesso closes step 1 only; a role is ignored",
       {"meStesso", "", "incaricoDelega", "DLGNTN60A01F205Z"},
       {"meStesso", "", "", false, "", ""},
       {"utenza Me Stesso"},
       {"incaricante", "opera come", "delegante"}},
      {"delegaDiretta types the delegating subject into #cf; a role is ignored",
       {"delegaDiretta", "", "incaricoDiretto", "DLGNTN60A01F205Z"},
       {"delegaDiretta", "", "", false, "delDiretta", "DLGNTN60A01F205Z"},
       {"impostazione soggetto delegante DLGNTN60A01F205Z"},
       {"utenza Me Stesso", "opera come"}},
      {"incaricato without a role touches no role radio",
       {"incaricato", "VERDI LUIGI", "", "DLGNTN60A01F205Z"},
       {"incaricato", kVerdi, "incaricoDiretto", false, "", ""},
       {"incaricante VERDI LUIGI"},
       {"opera come", "delegante"}},
      {"incaricoDiretto clicks the role and types nothing",
       {"incaricato", "ROSSI MARIO (RSSMRA80A01H501U)", "incaricoDiretto", "DLGNTN60A01F205Z"},
       {"incaricato", kRossi, "incaricoDiretto", true, "", ""},
       {"incaricante ROSSI MARIO (RSSMRA80A01H501U)", "opera come: incaricoDiretto"},
       {"delegante"}},
      {"incaricoDelega types the delegating subject into #cfDelegante",
       {"incaricato", "BIANCHI COSTRUZIONI SRL - sede 002", "incaricoDelega", "DLGNTN60A01F205Z"},
       {"incaricato", kBianchi, "incaricoDelega", true, "", "DLGNTN60A01F205Z"},
       {"opera come: incaricoDelega", "impostazione per l'incaricante del soggetto delegante DLGNTN60A01F205Z"},
       {}},
      {"incaricoIntermediario; a text with quotes, a backslash and </script> is matched",
       {"incaricato", kAltroText, "incaricoIntermediario", "DLGNTN60A01F205Z"},
       {"incaricato", kAltro, "incaricoIntermediario", true, "", ""},
       {"opera come: incaricoIntermediario"},
       {"delegante"}},
      {"the code the listing prints, with a site",
       {"incaricato", "01234567890-002", "", ""},
       {"incaricato", kBianchi, "incaricoDiretto", false, "", ""},
       {"incaricante 01234567890-002"},
       {}},
      {"the code the listing prints, site FOL",
       {"incaricato", "RSSMRA80A01H501U", "", ""},
       {"incaricato", kRossi, "incaricoDiretto", false, "", ""},
       {},
       {}},
      {"the code the listing prints, no site",
       {"incaricato", "VRDLGU75B02F205X", "", ""},
       {"incaricato", kVerdi, "incaricoDiretto", false, "", ""},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The portal keeps the confirmations of earlier rows, so the count has to grow by exactly one;
    // with none added, back() would show the previous row's.
    size_t before = portal_.confirmations().size();
    auto st = choose(c.u);
    ASSERT_TRUE(st) << st.error().message() << "\n"
                    << log() << "\npage: " << page("location.href + '\\n' + document.body.innerText");
    auto got = portal_.confirmations();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(describe(got.back()), describe(c.want));
    EXPECT_EQ(page("document.location.toString()"), home());

    std::string text = log();
    EXPECT_TRUE(has(lineWith(text, "URL per cambio utenza: " + portal_.origin() + kWizardPath), "[INFO]")) << text;
    EXPECT_TRUE(has(lineWith(text, fmt::format("] cambio utenza per utente.prova ({}) [cambiaUtenza]", c.u.TipoUtenza)),
                    "[INFO]"))
        << text;
    for (const auto& l : c.logged) EXPECT_TRUE(has(lineWith(text, "] " + l), "[INFO]")) << l << "\n" << text;
    for (const auto& l : c.notLogged) EXPECT_FALSE(has(text, "] " + l)) << l << "\n" << text;
    EXPECT_FALSE(has(text, "[ERROR]")) << text;
  }
}

// Each refused choice must leave the wizard open, the portal without a confirmation and one error
// line in the log. The rows share a browser, and choose() starts the wizard again for each.
TEST_F(Utenza, ChoicesThatCannotBeMadeEndInAnError) {
  struct Case {
    utenzaParams u;
    std::string error;
    std::string logged;  // the error line's message
    bool kindUntouched;  // nothing on the page was clicked
  };
  // The wizard, like the real one, is only for a signed-in browser.
  v_.Config.Headless = true;
  // Started here and not by choose(), because the first check needs a browser that has not signed
  // in yet. The rows below then reuse it.
  v_.newBrowserWithTimeout(120s);
  ASSERT_TRUE(browser::navigate(v_.ctx, *v_.tab, portal_.origin() + kWizardPath));
  EXPECT_EQ(page("location.pathname"), "/sam/UI/Login");

  // Pasted unescaped between double quotes in a script call, this text would end the string, run
  // the assignment and open a new string. Each row checks that window.violato stays undefined, so
  // the text must have been handled as data.
  const std::string injection = "\"); window.violato = 1; (\"\\";
  // Kinds, appointers and roles are matched exactly: "verdi luigi" does not find VERDI LUIGI, and
  // 01234567890 does not find the entry listed as 01234567890-002. The drop-down's prompt is not
  // an appointer either. A wrong role is noticed only after the appointer was chosen, which is why
  // those rows do not claim an untouched page.
  const std::vector<Case> cases = {
      {{"MeStesso", "", "", ""},
       "tipo utenza non valido: MeStesso.",
       "errore cambio utenza per utente.prova (MeStesso)",
       true},
      {{"intermediarioNonDelegato", "", "", ""},
       "tipo utenza non valido: intermediarioNonDelegato.",
       "errore cambio utenza per utente.prova (intermediarioNonDelegato)",
       true},
      {{"", "", "", ""}, "tipo utenza non valido: .", "errore cambio utenza per utente.prova ()", true},
      {{"incaricato", "NESSUNO SRL", "", ""},
       "incaricante NESSUNO SRL non trovato",
       "errore incaricante NESSUNO SRL",
       false},
      {{"incaricato", "verdi luigi", "", ""},
       "incaricante verdi luigi non trovato",
       "errore incaricante verdi luigi",
       false},
      {{"incaricato", injection, "", ""},
       "incaricante " + injection + " non trovato",
       "errore incaricante " + injection,
       false},
      {{"incaricato", "Seleziona il soggetto incaricante", "", ""},
       "incaricante Seleziona il soggetto incaricante non trovato",
       "errore incaricante Seleziona il soggetto incaricante",
       false},
      {{"incaricato", "01234567890", "", ""},
       "incaricante 01234567890 non trovato",
       "errore incaricante 01234567890",
       false},
      {{"incaricato", "VERDI LUIGI", "incaricoMisto", ""},
       "opera come non valido: incaricoMisto.",
       "errore opera come incaricoMisto",
       false},
      {{"incaricato", "VERDI LUIGI", "IncaricoDiretto", ""},
       "opera come non valido: IncaricoDiretto.",
       "errore opera come IncaricoDiretto",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    auto st = choose(c.u);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    expectErrorLine(c.logged, c.error);
    EXPECT_TRUE(portal_.confirmations().empty());
    // Still on the wizard, nothing confirmed, no script of ours ran loose.
    EXPECT_EQ(page("document.location.toString()"), portal_.origin() + kWizardPath);
    EXPECT_EQ(page("typeof window.violato"), "undefined");
    // Only a wrong kind is refused before the first click. "incaricato" is a valid kind, so its
    // radio may already be checked when the appointer or the role fails, and nothing is asserted
    // about it.
    if (c.kindUntouched) {
      EXPECT_EQ(page("document.querySelectorAll('input[name=\"tipoutenza\"]:checked').length"), 0);
      EXPECT_EQ(page("document.querySelector('#step-2').hidden && document.querySelector('#step-3').hidden"), true);
    }
  }

  // A refused sign-in never reaches the wizard.
  v_.Credentials.Password = "sbagliata-123";
  auto refused = choose({"meStesso", "", "", ""});
  // Put back right after the run, since the ambiguous appointer below needs a sign-in that works.
  v_.Credentials.Password = portal_.scenario().password;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Login Fallito!");
  expectErrorLine("errore apertura pagina cambio utenza", "Login Fallito!");
  // choose() empties the log before each run, so this speaks of the refused sign-in alone.
  EXPECT_FALSE(has(log(), "URL per cambio utenza")) << log();

  // Two entries that the listing prints with the same code: no guess.
  setWizard([](fakeportal::WizardScenario& w) {
    // The site FOL is left out of a listed code, so this entry prints as VRDLGU75B02F205X, just
    // like the default entry that has no site. The code alone then fits two entries.
    w.appointers.push_back({R"({"incaricante":{"cf":"VRDLGU75B02F205X","sede":"FOL"}})", "VERDI LUIGI (FOL)"});
  });
  auto st = choose({"incaricato", "VRDLGU75B02F205X", "", ""});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "incaricante VRDLGU75B02F205X non univoco");
  expectErrorLine("errore incaricante VRDLGU75B02F205X", "incaricante VRDLGU75B02F205X non univoco");
  EXPECT_TRUE(portal_.confirmations().empty());
}

// The end of the wizard is recognised by comparing the whole address. A comparison by prefix, or
// one that ignored a final slash or the query, would accept the addresses tried first.
TEST_F(Utenza, OnlyTheExactHomeAddressEndsTheWizard) {
  for (std::string suffix : {"/", "?x=1"}) {
    SCOPED_TRACE(suffix);
    setWizard([&](fakeportal::WizardScenario& w) { w.homeSuffix = suffix; });
    // The short limit keeps the expected failure quick; the default one is used for the run that
    // has to succeed.
    auto st = choose({"meStesso", "", "", ""}, {}, 1500ms);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "timeout attesa redirect a " + home());
    expectErrorLine("errore procedura cambia utenza per utente.prova", "timeout attesa redirect a " + home());
    // The browser did get to the other address, so the timeout comes from the comparison and not
    // from a portal that never redirected.
    EXPECT_EQ(page("document.location.toString()"), home() + suffix);
  }

  // A portal that takes a while, and then arrives exactly.
  setWizard([](fakeportal::WizardScenario& w) {
    // The suffix of the loop's last round is still in the scenario and has to be cleared, or this
    // run would time out as well.
    w.homeSuffix = "";
    // Long enough that the home address is not there yet when the wizard first looks, which makes
    // the run depend on waiting.
    w.redirectDelay = 1200ms;
  });
  auto st = choose({"meStesso", "", "", ""});
  ASSERT_TRUE(st) << st.error().message() << "\n" << log();
  EXPECT_EQ(page("document.location.toString()"), home());
}

// A listing option makes the run print the choices of one step and succeed there, without going on
// to the confirmation. Each listing is checked both as JSON and as a table, to the last character.
TEST_F(Utenza, ListingsStopWhereTheirChoicesAreOnScreen) {
  const std::string kinds = R"([{"label":"Me stesso","value":"meStesso"},{"label":"Incaricato","value":"incaricato"},)"
                            R"({"label":"Delega diretta","value":"delegaDiretta"}])"
                            "\n";
  const std::string appointers =
      R"([{"label":"RSSMRA80A01H501U","value":"RSSMRA80A01H501U"},)"
      R"({"label":"01234567890-002","value":"01234567890-002"},)"
      R"({"label":"VRDLGU75B02F205X","value":"VRDLGU75B02F205X"},)"
      R"({"label":"D'ANGELO \"ANNA\" \\ \u003c/script\u003e \u0026 FIGLI","value":"ALTRO-01\u003c\u0026\u003e"}])"
      "\n";
  const std::string roles = R"([{"label":"Incarico diretto","value":"incaricoDiretto"},)"
                            R"({"label":"Incarico delegato per singolo soggetto","value":"incaricoDelega"},)"
                            R"({"label":"Intermediario","value":"incaricoIntermediario"}])"
                            "\n";
  config listKinds, listAppointers, listRoles;
  listKinds.ListaUtenze = true;
  listAppointers.ListaIncaricanti = true;
  listRoles.OperaCome = true;
  struct Case {
    const char* name;
    utenzaParams u;
    config c;
    std::string want;
    std::string stoppedAt;  // the element the page shows where the flow stopped
  };
  // Takes the config by value, so the table rows can go on using the same base config without JSON
  // output.
  auto json = [](config c) {
    c.OutputJSON = true;
    return c;
  };
  // The first two rows pass a kind that does not exist and an empty one: the kinds are listed
  // before the kind is looked at. In the tables the first column is as wide as its longest value,
  // so delegaDiretta with 13 characters puts 14 dashes before the "+".
  const std::vector<Case> cases = {
      {"kinds, whatever the kind", {"nessuno", "", "", ""}, json(listKinds), kinds, "#step-1"},
      {"kinds as a table",
       {"", "", "", ""},
       listKinds,
       "Tipo Utenza\n"
       "-----------\n"
       "Valore        | Opzione\n"
       "--------------+---------------\n"
       "meStesso      | Me stesso\n"
       "incaricato    | Incaricato\n"
       "delegaDiretta | Delega diretta\n",
       "#step-1"},
      {"appointers", {"incaricato", "", "", ""}, json(listAppointers), appointers, "#pane-incaricato"},
      {"appointers as a table",
       {"incaricato", "", "", ""},
       listAppointers,
       "Incaricanti\n"
       "-----------\n"
       "Valore           | Opzione\n"
       "-----------------+------------------------------------\n"
       "RSSMRA80A01H501U | RSSMRA80A01H501U\n"
       "01234567890-002  | 01234567890-002\n"
       "VRDLGU75B02F205X | VRDLGU75B02F205X\n"
       "ALTRO-01<&>      | D'ANGELO \"ANNA\" \\ </script> & FIGLI\n",
       "#pane-incaricato"},
      {"roles after the appointer", {"incaricato", "VERDI LUIGI", "", ""}, json(listRoles), roles, "#ruoli"},
      {"roles as a table",
       {"incaricato", "01234567890-002", "incaricoDelega", "X"},
       listRoles,
       "Opera Come\n"
       "----------\n"
       "Valore                | Opzione\n"
       "----------------------+---------------------------------------\n"
       "incaricoDiretto       | Incarico diretto\n"
       "incaricoDelega        | Incarico delegato per singolo soggetto\n"
       "incaricoIntermediario | Intermediario\n",
       "#ruoli"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = choose(c.u, c.c);
    ASSERT_TRUE(st) << st.error().message() << "\n" << log();
    EXPECT_EQ(out(), c.want);
    // Nothing confirmed; the wizard shows the group that was listed and
    // nothing after it.
    EXPECT_TRUE(portal_.confirmations().empty());
    EXPECT_EQ(page(fmt::format("!document.querySelector('{}').hidden && document.querySelector('#step-3').hidden",
                               c.stoppedAt)),
              true);
    EXPECT_FALSE(has(log(), "opera come:")) << log();
    EXPECT_FALSE(has(log(), "[ERROR]")) << log();
  }
  // After the loop the log holds the last row's run only. That row asks for incaricoDelega with a
  // code to type, so a flow that went past the listing would have logged it here.
  EXPECT_FALSE(has(log(), "impostazione")) << log();

  // Listing the roles needs an appointer that exists.
  auto st = choose({"incaricato", "NESSUNO", "", ""}, json(listRoles));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "incaricante NESSUNO non trovato");
  // The appointer is looked up before anything is printed, so a failed listing leaves no partial
  // output.
  EXPECT_EQ(out(), "");

  // A drop-down without any valued entry.
  setWizard([](fakeportal::WizardScenario& w) { w.appointers.clear(); });
  st = choose({"incaricato", "", "", ""}, json(listAppointers));
  ASSERT_TRUE(st) << st.error().message();
  // No entries is a valid answer: the run succeeds and prints an empty array.
  EXPECT_EQ(out(), "[]\n");
}

// Calls the two readers directly on a fixed page, without sign-in or wizard, to pin down what they
// return for unusual markup.
TEST_F(Utenza, ListingReadersTakeLabelsAndValuesAsThePageHasThem) {
  ASSERT_TRUE(portal_.mount("/pagine", e2e::testPagesDir()));
  v_.Config.Headless = true;
  v_.newBrowserWithTimeout(120s);
  ASSERT_TRUE(browser::navigate(v_.ctx, *v_.tab, portal_.origin() + "/pagine/options.html"));

  auto radios = v_.getRadioOptions("gruppo");
  ASSERT_TRUE(radios) << radios.error().message();
  // Radios without a label stay in the list with an empty one, so the caller still sees their
  // values.
  EXPECT_EQ(optionsJSON(*radios),
            R"([{"label":"Carta A","value":"a"},{"label":"Etichetta B","value":"b"},{"label":"","value":"c"},)"
            R"({"label":"","value":"d"},{"label":"Casella E","value":"e"}])"
            "\n");

  auto entries = v_.GetSelectOptions("lista");
  ASSERT_TRUE(entries) << entries.error().message();
  // Entries with neither text nor value are kept too, at their place in the page's order. C1 and
  // C2-S2 carry the code as label and value, whereas "Tre" and "Quattro" keep their text.
  EXPECT_EQ(optionsJSON(*entries),
            R"([{"label":"","value":""},{"label":"","value":""},{"label":"C1","value":"C1"},)"
            R"({"label":"C2-S2","value":"C2-S2"},{"label":"Tre","value":"\"C3\""},{"label":"Quattro","value":"COD4"}])"
            "\n");
  auto none = v_.GetSelectOptions("vuota");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  // A group that never shows ends with the operation's limit, wrapped.
  auto full = v_.ctx;
  // One second covers both calls together. The original context is kept in `full`, because the
  // browser belongs to it and goes on living after the short one ends.
  auto [limited, release] = withTimeout(full, 1s);
  v_.ctx = limited;
  auto hidden = v_.getRadioOptions("nascosto");
  auto missing = v_.GetSelectOptions("assente");
  release();
  // Restored before the assertions, since a failing ASSERT leaves the test at once.
  v_.ctx = full;
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message(), "getRadioOptions(nascosto): context deadline exceeded");
  // The reader's name is put in front of the message, yet the error must still be recognised as a
  // deadline by callers that test for it.
  EXPECT_TRUE(isDeadlineExceeded(hidden.error()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "GetSelectOptions(assente): context deadline exceeded");
}

// The folder the browsers' profiles go to, private to one test.
class PrivateTemp {
 public:
  // mkdtemp writes the final name over the X's in tmpl, so dir_ is copied only afterwards. The
  // previous TMPDIR is saved before it is replaced.
  PrivateTemp() {
    std::string tmpl = (fs::temp_directory_path() / "vesmo-e2e-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  // An empty old_ stands for a variable that was not set, which is why it is removed again and not
  // set to an empty string.
  ~PrivateTemp() {
    if (old_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", old_.c_str(), 1);
    fs::remove_all(dir_);
  }
  bool empty() const { return fs::is_empty(dir_); }

 private:
  std::string dir_, old_;
};

// A browser left behind would leave its profile in the private folder, so an empty folder after
// each run shows that it was cleaned up. The folder must be in place before the first run, because
// the profile is created when the browser starts.
TEST_F(Utenza, CheckUtenzaClosesItsBrowserOnEveryWayOut) {
  PrivateTemp temp;
  v_.Config.Headless = true;

  v_.Utenza = {"delegaDiretta", "", "", "DLGNTN60A01F205Z"};
  auto st = v_.CheckUtenza();
  ASSERT_TRUE(st) << st.error().message() << "\n" << log();
  // The run ends with its browser closed, so the portal's record is used as the proof of success
  // and not the page.
  EXPECT_EQ(portal_.confirmations().size(), 1u);
  EXPECT_TRUE(temp.empty());

  // A kind the wizard has no steps for is refused before any browser
  // starts: no sign-in.
  const int signIns = portal_.loginAttempts();
  v_.Utenza = {"Incaricato", "VERDI LUIGI", "", ""};
  st = v_.CheckUtenza();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "tipo utenza non valido: Incaricato.");
  EXPECT_TRUE(temp.empty());
  EXPECT_EQ(portal_.loginAttempts(), signIns);

  // The portal refuses a direct delegation without a tax code and never
  // shows "Conferma": the session's own time limit ends the run, in
  // whichever step is pending then (the confirmation, unless the machine is
  // slow enough to be still signing in).
  v_.Utenza = {"delegaDiretta", "", "", ""};
  // The same operation with a limit of 8 seconds, so that the test does not have to wait for the
  // usual one.
  st = v_.checkUtenzaWithin(8s);
  ASSERT_FALSE(st);
  EXPECT_TRUE(isDeadlineExceeded(st.error())) << st.error().message();
  // Searched by error and tag only, because the message in front of them depends on the step that
  // was pending.
  EXPECT_TRUE(has(lineWith(log(), "error=\"context deadline exceeded\" [cambiaUtenza]"), "[ERROR]")) << log();
  EXPECT_TRUE(temp.empty());
  EXPECT_EQ(portal_.confirmations().size(), 1u);
  // One sign-in per run at most; the last one may not have reached the
  // portal when the limit ended a run still starting its browser.
  EXPECT_GE(portal_.loginAttempts(), signIns);
  EXPECT_LE(portal_.loginAttempts(), signIns + 1);
}

}  // namespace
}  // namespace vesmo
