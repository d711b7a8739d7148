// The session record: what the command line hands to the portal operations,
// the code tables of the portal's vocabulary and the layout of the work
// directory.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "browser/tab.h"
#include "logger/logger.h"
#include "platform/paths.h"
#include "portal/accesso.h"
#include "portal/diagnostics.h"
#include "portal/options.h"

namespace vesmo {

class KeptSession;  // portal/kept_session.h

// Portal credentials, typed into the sign-in form unchanged. Never logged.
struct credentials {
  std::string Username;
  std::string Password;
  std::string Pin;
};

// How the run signs in (accesso.h): with Credentials, or the person with
// SPID or CIE in a visible window within Attesa.
struct accessoParams {
  ModoAccesso Modo = ModoAccesso::Credenziali;
  Duration Attesa = kAttesaAccesso;
};

// The working user to act as.
struct utenzaParams {
  std::string TipoUtenza;   // a key of tipiUtenza
  std::string Incaricante;  // the appointing subject
  std::string Opera;        // a key of opzioniOpera
  std::string CfDelegante;  // tax code of the delegating subject
};

// Invoice search and bulk-request filters. Dates are texts as typed
// (dd/mm/yyyy).
struct searchParams {
  std::string DallaData;
  std::string AllaData;
  std::string Tipologia;  // a key of tipologie
  std::string TipoData;   // a key of tipiData
  bool Transfrontaliere = false;
};

struct downloadParams {
  std::string IdRichiesta;  // identifier of a bulk request
  std::string WorkDir;      // work directory as typed; may be empty
  // In a run over several working users: the client's folder under the
  // download folder (clientKey), and how the progress window names it
  // ("cliente 2/5: 01234567890"). Both empty otherwise.
  std::string Cliente;
  std::string ClienteLabel;
};

// Switches, all off unless a command sets them.
struct config {
  bool ListaUtenze = false;       // list the kinds of working user
  bool ListaIncaricanti = false;  // list the appointing subjects
  bool OperaCome = false;         // list the roles
  bool ProgressBar = false;       // progress window during invoice downloads
  bool Headless = false;          // browser without a visible window
  bool OutputJSON = false;        // listings as JSON instead of a table
  bool Tarvik = false;            // started by the calling host program
  bool XML = false;               // the XML of every signed invoice beside it in the archive
  bool PDF = false;               // the PDF of every invoice beside it in the archive (with XML)
  bool Allegati = false;          // the attachments of every invoice beside it in the archive
  bool SoloNuove = false;         // only the invoices the register does not hold for the client
};

// How long the sign-in may take to show its outcome after the form is sent.
inline constexpr std::chrono::seconds kLoginResultTimeout{60};
// The time limit of the browser session of CheckLogin.
inline constexpr std::chrono::seconds kCheckLoginTimeout{300};
// The time limit of the browser session of CheckUtenza (sign-in and wizard).
inline constexpr std::chrono::seconds kCheckUtenzaTimeout{300};
// After "Conferma": how often the page's location is looked at, and how long
// the portal may take to reach its home page.
inline constexpr std::chrono::milliseconds kRedirectTick{500};
inline constexpr std::chrono::seconds kRedirectTimeout{10};

// One instance for the whole run. The command layer fills the fields that
// the chosen command needs and calls one operation on it.
class Vesmo {
 public:
  credentials Credentials;
  accessoParams Accesso;
  utenzaParams Utenza;
  searchParams SearchParams;
  downloadParams DownloadParams;
  // The open browser of the running operation and the function that closes
  // it; both empty outside an operation.
  ContextPtr ctx;
  CancelFunc cancel;
  logger::LoggerPtr Logme;
  config Config;
  // The tab that the page actions of the running operation drive, in the
  // browser opened by newBrowserWithTimeout; null outside an operation.
  std::shared_ptr<browser::Tab> tab;
  // The browser of the running operation has signed in already (a run over
  // several working users): cambiaUtenza goes straight to the wizard, and
  // an operation neither opens nor closes the browser.
  bool SignedIn = false;
  // With Config.PDF: the printer (a print::Printer, which this layer does
  // not know) of the whole command, shared by the downloads of a run over
  // several working users so that one browser prints for all of them.
  // Empty: each download prints with a printer of its own.
  std::shared_ptr<void> Printer;
  // Where listings are printed (standard output unless a caller says).
  std::FILE* Out = stdout;
  // Where the person reads what to do in the sign-in window (SPID, CIE).
  std::FILE* Err = stderr;
  // Where a failed operation leaves the snapshot of its page
  // (diagnostics.h); none when empty. The command layer puts it beside the
  // log file.
  std::string DiagnosticaDir;
  diagnostics::Retention DiagnosticaKeep;
  // The portal session kept between runs (--sessione), its lock held by
  // this run; null when the run keeps none. The operation's browser runs on
  // its profile, and the sign-in is skipped while the portal still knows
  // the session. (kept_session.h)
  std::shared_ptr<KeptSession> Sessione;

  // The way out of every portal operation that has a browser: a failed
  // result leaves a snapshot of the page (when the page is still there, on
  // a short deadline of its own) and is handed back unchanged, before the
  // operation's browser closes. An operation returns through it:
  //
  //   newBrowserWithTimeout(limit);
  //   CancelOnExit closeOnExit(cancel);        // runs after the return value
  //   return snapshotOnFailure("richiesta", [&] { ...steps... }());
  //
  // The failed step named with browser::step / act::Step goes into the note
  // and into the snapshot's log line.
  template <class T>
  T snapshotOnFailure(const char* operation, T result) {
    if (!result) snapshot(operation, result.error());
    return result;
  }
  // Takes the snapshot now (a failure the operation lives through, such as
  // one invoice that cannot be downloaded) and logs its folder at error
  // level; a snapshot that cannot be taken logs one warning. Nothing when
  // DiagnosticaDir is empty or the operation's browser never started or has
  // been closed on purpose. (diagnostics.cpp)
  void snapshot(const char* operation, const Error& error);

  // Prepares a browser session with a time limit over all of it (none when
  // limit <= 0) and sets ctx, tab and cancel. The browser starts with the
  // first page action. When the person signs in (SPID, CIE) the browser
  // has a visible window and the limit grows by the person's time.
  // (login.cpp)
  void newBrowserWithTimeout(Duration limit);
  // The time the person is given to sign in: Accesso.Attesa with SPID or
  // CIE, zero with credentials. A caller's limit over a sign-in adds it.
  Duration personSignInTime() const;
  // Signs in as the run was told, in the tab: with Credentials
  // (loginCredenziali) or through the person with SPID or CIE
  // (loginIdentita). (false, no error) when the portal refuses the
  // credentials. resultLimit bounds the wait for the outcome of the form.
  // The one entry point of every sign-in.
  Result<bool> login(Duration resultLimit = kLoginResultTimeout);
  // The sign-in of every operation: none when the browser of the kept
  // session is still signed in on the portal (looked at once per browser),
  // else signIn(). (sign_in.cpp)
  Result<bool> accedi(Duration resultLimit = kLoginResultTimeout);
  // Signs in as the run was told: with Credentials in the sign-in form.
  // (sign_in.cpp)
  Result<bool> signIn(Duration resultLimit = kLoginResultTimeout);
  // Ends the portal session of the kept session (the portal's own logout)
  // and removes the kept session. Needs Sessione. (sign_in.cpp)
  Status Logout();
  // CheckLogin with another time limit for the browser session.
  Status checkLoginWithin(Duration limit, Duration resultLimit = kLoginResultTimeout);

  // Signs in, drives the working-user wizard and waits for the portal's home
  // page; in a listing mode prints the choices instead. Needs an open
  // browser. The redirect wait looks every `tick` for at most
  // `redirectLimit`. (utenza.cpp)
  Status cambiaUtenza(Duration redirectLimit = kRedirectTimeout, Duration tick = kRedirectTick);
  // CheckUtenza with another time limit for the browser session.
  Status checkUtenzaWithin(Duration limit, Duration redirectLimit = kRedirectTimeout);

  // The choices of the wizard's radio group / drop-down named `name`, and
  // their printing to Out as JSON or a table. (options.cpp)
  Result<std::vector<Options>> getRadioOptions(const std::string& name);
  Result<std::vector<Options>> GetSelectOptions(const std::string& name);
  Status printOptions(const std::string& title, const std::vector<Options>& options);
  Status printOptionsTable(const std::string& title, const std::vector<Options>& options);

  // Operations called by the command layer. Each returns its error and has
  // logged it through its own module logger. The flows (invoices/, bulk/)
  // add theirs on top of this record.
  Status CheckLogin();
  Status CheckUtenza();

  // Refuses, before any browser starts, the working user that the wizard
  // would refuse whatever the portal shows: a kind it has no steps for and,
  // for an appointed user whose role is chosen, an unknown role. The error
  // and the log line are those cambiaUtenza gives. The listing modes stop
  // the wizard before those choices: for them nothing is refused.
  // (utenza.cpp)
  Status checkUtenzaParams() const;

 private:
  // The two ways of login(). (login.cpp, accesso.cpp)
  Result<bool> loginCredenziali(Duration resultLimit);
  Result<bool> loginIdentita();
  // The steps of cambiaUtenza, each one run of page actions. (utenza.cpp)
  Status navigateCambiaUtenza();
  Status utenzaDiLavoro();
  Status nextStep(int n);
  Status selectIncaricante();
  Status chooseIncaricante();
  Status operaCome();
  Status incaricoDelega();
  Status delegaDiretta();
  Status confirmStep(Duration redirectLimit = kRedirectTimeout, Duration tick = kRedirectTick);
};

// A table from code to label, ordered by the byte order of the codes.
using lookup = std::map<std::string, std::string>;

extern const lookup tipologie;     // invoice type
extern const lookup tipologieURL;  // invoice type as a word of portal paths
extern const lookup tipiData;      // date filter for received invoices
extern const lookup tipiUtenza;    // kind of working user
extern const lookup opzioniOpera;  // role when acting for an appointing subject

// "code = label" for every entry, in byte order of the codes, joined by ", ".
std::string FormatStringMap(const lookup& table);

// The segment every path of the work-directory tree passes through.
inline constexpr const char* kRootSegment = "VESMO";

// The root of the default paths. Windows: the system drive (SYSTEMDRIVE, or
// "C:" when unset or empty) and a backslash. POSIX: the home folder, which
// plays the system drive there.
std::string rootPath(path::Flavor flavor, const std::string& systemDrive, const std::string& home);
// The same for the running host.
std::string rootPath();

// A directory of the work-directory tree. The first part is the work
// directory (empty or blank: the root); an absolute one gets "VESMO"
// appended, a relative one lies under the root. Further parts are appended
// with their blanks turned into "_". Only computes the text.
std::string getPath(path::Flavor flavor, const std::string& root, const std::vector<std::string>& parts);
// The same for the running host, with rootPath().
std::string getPath(const std::vector<std::string>& parts);

}  // namespace vesmo
