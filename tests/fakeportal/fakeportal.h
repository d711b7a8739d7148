// The practice portal: a small web server on 127.0.0.1 that offers the
// addresses, elements and texts vesmo relies on, so that the program can be
// driven end to end without the real portal.
//
// Pages are plain html/js files in assets/ (served as they are, or with a
// few <!--NAME--> markers filled in); each route is a small handler here.
// Tests change its behaviour in-process through the Scenario knobs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/error.h"
#include "corrispettivi.h"
#include "downloads.h"
#include "identita.h"
#include "invoices.h"
#include "massivi.h"
#include "rest.h"
#include "wizard.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class DataSink;
}  // namespace httplib

namespace vesmo::fakeportal {

struct Scenario {
  // The one account that signs in.
  std::string username = "utente.prova";
  std::string password = "segreto-di-prova";
  std::string pin = "1234567890";
  // The answer to the sign-in shows neither the signed-in page nor the
  // failure text.
  bool undecidedLogin = false;
  // A change of the portal's markup: on every html page whose file name
  // holds breakPage (every page when empty), the elements that match the CSS
  // selector breakSelector are taken out as soon as they appear.
  std::string breakSelector;
  std::string breakPage;
  // Every page repeats what is typed into its fields: in the field's value
  // attribute and in a line of text at the end of the page (#eco-valori), as
  // pages that bind their fields to their markup do.
  bool echoInputs = false;
  // Added before every answer, as a slow network would.
  std::chrono::milliseconds latency{0};
  // The working-user wizard (wizard.h).
  WizardScenario wizard;
  // The download page (downloads.h).
  DownloadKnobs downloads;
  // The invoice consultation pages (invoices.h).
  InvoiceKnobs invoices;
  // The REST services on the same invoices (rest.h).
  RestKnobs rest;
  // The bulk-request pages (massivi.h).
  MassiviKnobs massivi;
  // The REST services for daily takings (corrispettivi.h).
  ReceiptsKnobs receipts;
  // The identity providers of SPID and CIE (identita.h).
  IdentityKnobs identity;
  // A signed-in session ends this long after its sign-in, whatever happens
  // in it (0: never): its pages send the browser to the sign-in page, its
  // data and services answer 401.
  std::chrono::milliseconds sessionLifetime{0};
  // Every signed-in session ends once the pages and the REST services have
  // served this many invoice files in all (0: never): the moment is the same
  // in every run.
  // With sessionsEndRepeatedly, again after each further that many.
  int sessionsEndAfterFiles = 0;
  bool sessionsEndRepeatedly = false;
  // The signed-in page (/PortaleWeb/home) answers nothing until the test
  // lets it go (releaseHeld): a run stays in the middle of its sign-in.
  bool holdHome = false;
};

// The cookie that holds the signed-in portal session.
inline constexpr const char* kSessionCookie = "SESSIONE_PORTALE";
// The value of the cookie `name` that the request carries, or "".
std::string cookieValue(const httplib::Request& req, const std::string& name);

// 32 random hexadecimal digits (session cookies, request ids).
std::string randomToken();

// Text made safe to put inside HTML elements and attribute values.
std::string htmlEscape(const std::string& s);

// The assets folder in the source tree (compiled in).
std::string defaultAssetsDir();

class Server {
 public:
  explicit Server(std::string assetsDir = defaultAssetsDir());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1 at `port` (0: a port the system chooses) and
  // serves on a thread of its own until stop().
  Status start(int port = 0);
  void stop();
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The origin of the identity providers' stand-in (identita.h), another
  // site than origin(): "http://127.0.0.2:<port>".
  std::string identityOrigin() const;

  Scenario scenario() const;
  void setScenario(const Scenario& s);
  // Adds invoices to a set, as the portal receives new ones between two runs.
  void addInvoices(InvoiceSet set, const std::vector<Invoice>& invoices);

  // Serves the files of `dir` under the URL `prefix` (test pages).
  bool mount(const std::string& prefix, const std::string& dir);

  // The working user the session of `req` confirmed last on the wizard
  // (clientOf), or "" before any.
  std::string workingUser(const httplib::Request& req) const;

  // Number of sign-in attempts received (a test checks that none was made
  // with a wrong route, or that one was).
  int loginAttempts() const;
  // Ends every signed-in session, as the portal does when it times them
  // out: their pages then send the browser to the sign-in form.
  void endSessions();
  // Number of signed-in sessions that the portal still knows.
  int liveSessions() const;
  // Lets the requests held by Scenario::holdHome go, and holds no more.
  void releaseHeld();
  // Waits, at most `limit`, until a request is held; false when none came.
  bool waitHeld(std::chrono::milliseconds limit);
  // Every confirmation of the working-user wizard, oldest first.
  std::vector<Confirmation> confirmations() const;
  // Every search of the invoice pages, oldest first.
  std::vector<SearchRecord> searches() const;
  // What was handed out for the invoice `id` (zeros for an unknown id).
  InvoiceCounts invoiceCounts(const std::string& id) const;
  // What the REST services did (rest.h): counters, the list requests in
  // order, and the requests for one file (identifier "FPR<id>", kind
  // "FILE_FATTURA" or "FILE_METADATI").
  RestCounts restCounts() const;
  std::vector<RestSearch> restSearches() const;
  RestFileCounts restFileCounts(const std::string& identifier, const std::string& kind) const;
  // Every bulk request uploaded, oldest first.
  std::vector<MassivoRequest> massiviRequests() const;
  // The bulk requests of original daily-takings files (corrispettivi.cpp).
  std::vector<ReceiptsBulkRequest> receiptsBulkRequests() const;
  // What the services for daily takings did (corrispettivi.h).
  ReceiptsCounts receiptsCounts() const;
  // From now on, one line per request as it arrives, appended to the file
  // at `path`: "<milliseconds of a steady clock> <method> <path>" (for the
  // benchmarks, which time what happens between two requests).
  Status logRequestsTo(const std::string& path);

 private:
  void routes();
  void wizardRoutes();    // wizard.cpp
  void downloadRoutes();  // downloads.cpp
  void invoiceRoutes();   // invoices.cpp
  void restRoutes();      // rest.cpp
  void massiviRoutes();   // massivi.cpp
  void receiptsRoutes();  // corrispettivi.cpp
  void identityRoutes();  // identita.cpp: the portal's side and the phone
  void providerRoutes();  // identita.cpp: the provider's own pages
  void sessionRoutes();   // sessions.cpp
  // The zip of a processed bulk request of original files; nothing when
  // `id` is no such request (corrispettivi.cpp).
  std::optional<std::string> receiptsBulkZip(const std::string& id) const;
  const ReceiptsShop* receiptsShop(const httplib::Request& req, httplib::Response& res, const Scenario& s,
                                   const std::string& dal, const std::string& al, const std::string& piva) const;
  int restRefusal(const httplib::Request& req) const;
  // Sends nothing more until the client leaves or the server stops.
  void holdConnection(httplib::DataSink& sink);
  std::string asset(const std::string& name) const;
  bool signedIn(const httplib::Request& req) const;
  // Opens a signed-in session: its cookie, and the way to the home page.
  void signIn(httplib::Response& res);
  // The sign-in page, with `failure` (a refusal, "" for none) above its
  // tabs. (identita.cpp)
  void sendLoginPage(httplib::Response& res, const std::string& failure);
  // Counts an invoice file served whole, by the pages or the REST services,
  // and ends the sessions when Scenario::sessionsEndAfterFiles says. Under mu_.
  void invoiceFileServed();
  void sendPage(httplib::Response& res, const std::string& name,
                std::initializer_list<std::pair<std::string, std::string>> fill = {}) const;

  std::string assets_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = 0;
  // The identity provider's stand-in, on a listener of its own.
  std::unique_ptr<httplib::Server> provider_;
  std::thread providerThread_;
  std::string providerHost_;
  int providerPort_ = 0;
  mutable std::mutex mu_;
  // Set, under mu_, when stop() begins: held connections let go.
  bool stopping_ = false;
  std::condition_variable stopped_;
  Scenario scenario_;
  struct SessionInfo {
    std::chrono::steady_clock::time_point start;
    std::string workingUser;
  };
  std::map<std::string, SessionInfo> sessions_;
  int invoiceFilesServed_ = 0;
  int loginAttempts_ = 0;
  int held_ = 0;  // requests held by Scenario::holdHome so far
  std::vector<Confirmation> confirmations_;
  std::vector<SearchRecord> searches_;
  std::map<std::string, InvoiceCounts> invoiceCounts_;
  std::set<std::string> failedAttempts_;  // invoices.cpp
  int metadataSequence_ = 0;
  struct RestState;
  std::shared_ptr<RestState> rest_;
  std::vector<MassivoRequest> massiviRequests_;  // massivi.cpp
  std::FILE* requestLog_ = nullptr;
  int massiviSequence_ = 0;
  ReceiptsCounts receiptsCounts_;                  // corrispettivi.cpp
  std::vector<ReceiptsBulkRequest> receiptsBulk_;  // corrispettivi.cpp
  // identita.cpp: the requests by id, the clicks a test asked of the
  // person, and what a waiting request or page is woken by.
  std::map<std::string, IdentityRequest> identityRequests_;
  std::string lastLoginPage_;           // the id of the sign-in page served last
  std::set<std::string> personClicks_;  // sign-in pages to click "Entra con ..." on
  std::condition_variable identityChanged_;
};

}  // namespace vesmo::fakeportal
