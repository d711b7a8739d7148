// A run over several clients: one browser and one sign-in, each client's
// working user chosen on the wizard and its invoices in its own folder; a
// client the portal refuses, and a portal session that ends in the middle.
// A real browser against the practice portal; archives read by Python.
#include <string>
#include <vector>

#include "bulk/massivi.h"
#include "fatture_support.h"
#include "invoices/fatture.h"
#include "portal/clients_run.h"

namespace vesmo {
namespace {

namespace fs = std::filesystem;
using e2e::has;
using e2e::readZip;
using fakeportal::Invoice;
using fakeportal::InvoiceSet;

using e2e::Flow;

// A client of the file, the working user the practice portal knows it by
// and the invoices only it sees.
struct Client {
  Cliente row;
  std::string portalUser;
  std::vector<Invoice> invoices;
};

Cliente row(int line, utenzaParams u) { return {line, "", u, clientKey(u)}; }

class Clienti : public e2e::FattureTest {
 protected:
  void SetUp() override {
    e2e::FattureTest::SetUp();
    const auto appointers = fakeportal::defaultAppointers();
    clients_ = {
        {row(2, {"meStesso", "", "", ""}), "meStesso", {}},
        {row(3, {"incaricato", "RSSMRA80A01H501U", "incaricoDiretto", ""}), appointers[0].value, {}},
        {row(4, {"incaricato", "01234567890-002", "incaricoDelega", "BNCLRA70C41F205Y"}), "BNCLRA70C41F205Y", {}},
        {row(5, {"delegaDiretta", "", "", "VRDLGU75B02F205X"}), "VRDLGU75B02F205X", {}},
    };
    std::vector<Invoice> all;
    int first = 1;
    for (auto& c : clients_) {
      c.invoices = fakeportal::makeInvoices(3, "02/01/2024", "25/01/2024", first);
      first += 100;
      for (auto& inv : c.invoices) {
        inv.cliente = c.portalUser;
        all.push_back(inv);
      }
    }
    invoices(InvoiceSet::Ricevute, all);
    v_.SearchParams = {"01/01/2024", "31/01/2024", "R", "E", false};
  }

  std::vector<Cliente> rows() const {
    std::vector<Cliente> r;
    for (const auto& c : clients_) r.push_back(c.row);
    return r;
  }
  std::string zipOf(const Client& c) const {
    return (folder("R") / c.row.key / "fatture_ricevute_01012024_31012024.zip").string();
  }

  // Runs the clients; gives each one's outcome in order.
  std::vector<ClientOutcome> run(Flow flow, const std::vector<Cliente>& list) {
    std::vector<ClientOutcome> outs;
    auto s = runClients(
        v_, list, {std::chrono::minutes(5)},
        [flow](Vesmo& session, const Cliente&) { return fattureForClient(session, flow == Flow::Rest); },
        [&](const Cliente&, const ClientOutcome& o) { outs.push_back(o); });
    EXPECT_TRUE(s) << s.error().message() << "\n" << log();
    return outs;
  }

  std::vector<Client> clients_;
};

// Every client's invoices, and only its own, in its folder; one sign-in,
// one wizard confirmation per client; nothing printed by the downloads.
TEST_F(Clienti, EveryClientInItsOwnFolderWithOneSignIn) {
  for (Flow flow : {Flow::Pages, Flow::Rest}) {
    SCOPED_TRACE(flow == Flow::Pages ? "pages" : "rest");
    const int logins = portal_.loginAttempts();
    const size_t confirmed = portal_.confirmations().size();
    auto outs = run(flow, rows());
    ASSERT_EQ(outs.size(), clients_.size()) << log();
    for (size_t i = 0; i < clients_.size(); i++) {
      SCOPED_TRACE(clients_[i].row.key);
      EXPECT_EQ(outs[i].esito, ClientEsito::Ok) << outs[i].error.message() << "\n" << log();
      EXPECT_EQ(outs[i].invoices, 3);
      EXPECT_EQ(outs[i].result, zipOf(clients_[i]));
      EXPECT_EQ(readZip(zipOf(clients_[i])), expected(clients_[i].invoices, true));
    }
    EXPECT_EQ(portal_.loginAttempts(), logins + 1);
    auto confirmations = portal_.confirmations();
    ASSERT_EQ(confirmations.size(), confirmed + clients_.size());
    EXPECT_EQ(confirmations[confirmed + 2].taxCode, "BNCLRA70C41F205Y");
    EXPECT_EQ(printed(), "");
  }
  EXPECT_TRUE(has(log(), "cliente 4/4: VRDLGU75B02F205X (riga 5)")) << log();
}

// --allegati in a run over clients: each client's archive holds the
// attachments of its own invoices beside them.
TEST_F(Clienti, EachClientsArchiveHoldsItsAttachments) {
  const auto signedFiles = invoicesWithAttachments();
  std::vector<Invoice> all;
  for (size_t c = 0; c < 2; c++) {
    clients_[c].invoices = fakeportal::makeInvoices(3, "02/01/2024", "25/01/2024", 1 + 100 * static_cast<int>(c));
    for (size_t i = 0; i < clients_[c].invoices.size(); i++) {
      clients_[c].invoices[i].fileBody = signedFiles[i].fileBody;
      clients_[c].invoices[i].cliente = clients_[c].portalUser;
      all.push_back(clients_[c].invoices[i]);
    }
  }
  invoices(InvoiceSet::Ricevute, all);
  v_.Config.Allegati = true;
  auto outs = run(Flow::Rest, {clients_[0].row, clients_[1].row});
  ASSERT_EQ(outs.size(), 2u) << log();
  for (size_t c = 0; c < 2; c++) {
    SCOPED_TRACE(clients_[c].row.key);
    EXPECT_EQ(outs[c].esito, ClientEsito::Ok) << outs[c].error.message() << "\n" << log();
    EXPECT_EQ(readZip(zipOf(clients_[c])), withAttachments(expected(clients_[c].invoices, true), clients_[c].invoices));
  }
}

// A working user the portal does not offer, in the middle: that client
// fails with its snapshot, the others are delivered.
TEST_F(Clienti, ARefusedWorkingUserFailsThatClientOnly) {
  v_.DiagnosticaDir = (work_ / "diagnostica").string();
  auto list = rows();
  list.insert(list.begin() + 1, row(9, {"incaricato", "99999999999", "", ""}));
  auto outs = run(Flow::Rest, list);
  ASSERT_EQ(outs.size(), list.size()) << log();
  EXPECT_EQ(outs[1].esito, ClientEsito::Errore);
  EXPECT_TRUE(has(outs[1].error.message(), "incaricante 99999999999 non trovato")) << outs[1].error.message();
  EXPECT_EQ(outs[1].result, "");
  for (size_t i : {0, 2, 3, 4}) {
    EXPECT_EQ(outs[i].esito, ClientEsito::Ok) << i << " " << outs[i].error.message();
  }
  EXPECT_TRUE(has(e2e::lineWith(log(), "cliente 2/5 99999999999: errore"), "ERROR")) << log();
  EXPECT_FALSE(fs::is_empty(work_ / "diagnostica"));
  EXPECT_EQ(portal_.loginAttempts(), 1);
}

// The portal ends the session while a client's files come: vesmo signs in
// again once and does that client again; every client is delivered whole.
// A session that ends again on the same client fails that client.
TEST_F(Clienti, ASessionEndedInTheMiddleIsSignedInAgain) {
  auto s = portal_.scenario();
  s.sessionsEndAfterFiles = 5;  // during the second client
  portal_.setScenario(s);
  auto outs = run(Flow::Rest, rows());
  ASSERT_EQ(outs.size(), clients_.size()) << log();
  for (size_t i = 0; i < clients_.size(); i++) {
    EXPECT_EQ(outs[i].esito, ClientEsito::Ok) << i << " " << outs[i].error.message() << "\n" << log();
    EXPECT_EQ(readZip(zipOf(clients_[i])), expected(clients_[i].invoices, true));
  }
  EXPECT_EQ(portal_.loginAttempts(), 2);
  EXPECT_EQ(e2e::count(log(), "sessione del portale scaduta durante il cliente RSSMRA80A01H501U"), 1) << log();

  // Ended after every invoice file: the client fails after its second
  // sign-in, and so does the next.
  sink_->clear();
  s.sessionsEndAfterFiles = 1;
  s.sessionsEndRepeatedly = true;
  portal_.setScenario(s);
  outs = run(Flow::Rest, {clients_[0].row, clients_[1].row});
  ASSERT_EQ(outs.size(), 2u) << log();
  for (const auto& o : outs) {
    EXPECT_EQ(o.esito, ClientEsito::Errore);
    EXPECT_TRUE(has(o.error.message(), "sessione del portale persa due volte")) << o.error.message();
  }
}

// Through the pages: an invoice whose page no longer loads after the
// session ended tells it; the client is done again after a new sign-in.
TEST_F(Clienti, ThePagesNoticeAnEndedSessionToo) {
  auto s = portal_.scenario();
  s.sessionsEndAfterFiles = 2;  // during the first client
  portal_.setScenario(s);
  std::vector<ClientOutcome> outs;
  auto st = runClients(
      v_, {clients_[0].row, clients_[1].row}, {std::chrono::minutes(5)},
      [](Vesmo& session, const Cliente&) {
        FattureDownload d(session);
        auto r = d.Fatture(kFattureTimeout, std::chrono::seconds(5));
        if (!r) return ClientOutcome{ClientEsito::Errore, 0, "", r.error()};
        if (!d.result()) return ClientOutcome{ClientEsito::NessunaFattura, 0, "", {}};
        return ClientOutcome{ClientEsito::Ok, d.result()->counts.complete, d.result()->archive, {}};
      },
      [&](const Cliente&, const ClientOutcome& o) { outs.push_back(o); });
  ASSERT_TRUE(st) << st.error().message();
  ASSERT_EQ(outs.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(outs[i].esito, ClientEsito::Ok) << outs[i].error.message() << "\n" << log();
    EXPECT_EQ(outs[i].invoices, 3);
    EXPECT_EQ(readZip(zipOf(clients_[i])), expected(clients_[i].invoices, true));
  }
  EXPECT_EQ(portal_.loginAttempts(), 2);
  EXPECT_TRUE(has(log(), "sessione del portale scaduta durante il download")) << log();
}

// Bulk requests: one request per client, each after its own working user.
TEST_F(Clienti, BulkRequestsForThreeClients) {
  std::vector<Cliente> list = rows();
  list.resize(3);
  std::vector<ClientOutcome> outs;
  auto s = runClients(
      v_, list, {std::chrono::minutes(5)}, [](Vesmo& session, const Cliente&) { return richiestaForClient(session); },
      [&](const Cliente&, const ClientOutcome& o) { outs.push_back(o); });
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_EQ(outs.size(), 3u);
  auto requests = portal_.massiviRequests();
  ASSERT_EQ(requests.size(), 3u) << log();
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(outs[i].esito, ClientEsito::Ok) << outs[i].error.message();
    EXPECT_EQ(outs[i].result, requests[i].id);
  }
  auto confirmations = portal_.confirmations();
  ASSERT_EQ(confirmations.size(), 3u);
  EXPECT_EQ(confirmations[0].kind, "meStesso");
  EXPECT_EQ(confirmations[1].kind, "incaricato");
  EXPECT_EQ(portal_.loginAttempts(), 1);
}

// Credentials the portal refuses: the run fails before any client.
TEST_F(Clienti, RefusedCredentialsFailBeforeAnyClient) {
  v_.Credentials.Password = "sbagliata";
  int calls = 0;
  auto s = runClients(
      v_, rows(), {std::chrono::minutes(5)},
      [&](Vesmo&, const Cliente&) {
        calls++;
        return ClientOutcome{};
      },
      [](const Cliente&, const ClientOutcome&) {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Credenziali errate.");
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vesmo
