// The snapshot a failed operation leaves when the portal's pages change:
// a real browser against the practice portal with one element taken out,
// and the snapshot's files read back (the PNG decoded by Python).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/shell.h"
#include "fatture_support.h"
#include "invoices/fatture.h"
#include "portal/session.h"

namespace vesmo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::count;
using e2e::has;
using e2e::lineWith;
using e2e::readFile;

// Decodes the PNG (every chunk's CRC, the image data inflated to its exact
// size) and prints "width height".
constexpr const char* kPngCheck = R"PY(
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
assert d[:8] == b'\x89PNG\r\n\x1a\n'
i, idat, w, h = 8, b'', 0, 0
while i < len(d):
    n, = struct.unpack('>I', d[i:i + 4]); t = d[i + 4:i + 8]; c = d[i + 8:i + 8 + n]
    assert zlib.crc32(t + c) == struct.unpack('>I', d[i + 8 + n:i + 12 + n])[0]
    if t == b'IHDR': w, h, depth, kind = struct.unpack('>IIBB', c[:10])
    if t == b'IDAT': idat += c
    i += 12 + n
    if t == b'IEND': break
assert len(zlib.decompress(idat)) == h * (1 + w * {0: 1, 2: 3, 4: 2, 6: 4}[kind] * depth // 8)
print(w, h)
)PY";

class Diagnostics : public e2e::FattureTest {
 protected:
  void SetUp() override {
    e2e::FattureTest::SetUp();
    v_.DiagnosticaDir = (work_ / "log" / "diagnostica").string();
    v_.SearchParams = {"01/01/2024", "31/01/2024", "R", "R", false};
    invoices(fakeportal::InvoiceSet::Ricevute, fakeportal::makeInvoices(1, "01/01/2024", "31/01/2024"));
  }
  void TearDown() override {
    if (v_.cancel) v_.cancel();
    // Neither secret in any byte of any file of the snapshots.
    auto s = portal_.scenario();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(v_.DiagnosticaDir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::string bytes = readFile(it->path());
      EXPECT_FALSE(has(bytes, s.password)) << it->path();
      EXPECT_FALSE(has(bytes, s.pin)) << it->path();
    }
    e2e::FattureTest::TearDown();
  }
  void breakPage(const std::string& selector, const std::string& page = "") {
    auto s = portal_.scenario();
    s.breakSelector = selector;
    s.breakPage = page;
    s.echoInputs = true;
    portal_.setScenario(s);
  }
  std::vector<fs::path> snapshots() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(v_.DiagnosticaDir, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The one snapshot of the run: its log line, its three private files, the
  // page's marker in the HTML and the failed step in the note.
  void expectSnapshot(const std::string& operation, const std::string& step, const std::string& marker) {
    auto all = snapshots();
    ASSERT_EQ(all.size(), 1u) << log();
    const fs::path dir = all[0];
    EXPECT_TRUE(dir.filename().string().ends_with("Z-" + operation)) << dir;
    std::string line = lineWith(log(), "istantanea della pagina salvata in " + dir.string());
    EXPECT_TRUE(has(line, "[ERROR]")) << log();
    EXPECT_TRUE(has(line, "passo: " + step)) << line;
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* f : {"pagina.png", "pagina.html", "nota.json"}) {
      ASSERT_EQ(::lstat((dir / f).c_str(), &st), 0) << f;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << f;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    std::string size = testing::runCommand(fmt::format("python3 -c \"$(cat <<'EOF'\n{}\nEOF\n)\" '{}'", kPngCheck,
                                                       (dir / "pagina.png").string()))
                           .out;
    int w = 0, h = 0;
    EXPECT_EQ(std::sscanf(size.c_str(), "%d %d", &w, &h), 2) << size;
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_TRUE(has(readFile(dir / "pagina.html"), marker)) << marker;
    auto note = nlohmann::json::parse(readFile(dir / "nota.json"), nullptr, false);
    ASSERT_TRUE(note.is_object());
    EXPECT_EQ(note.value("operazione", ""), operation);
    EXPECT_EQ(note.value("passo", ""), step);
    EXPECT_FALSE(note.value("errore", "").empty());
    EXPECT_TRUE(note.value("url", "").starts_with(portal_.origin())) << note.dump();
    EXPECT_FALSE(note.value("titolo", "").empty());
    EXPECT_TRUE(note.value("ora", "").ends_with("Z"));
  }
};

TEST_F(Diagnostics, SignInWithoutOutcome) {
  auto s = portal_.scenario();
  s.undecidedLogin = true;
  portal_.setScenario(s);
  auto r = v_.checkLoginWithin(kCheckLoginTimeout, 1500ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "esito del login non determinato entro 1.5s (pagina non riconosciuta)");
  expectSnapshot("login", "attesa dell'esito dell'accesso", "Servizio momentaneamente non disponibile");
}

TEST_F(Diagnostics, SignInFormWithoutItsButton) {
  breakPage("#tab-4 button[type=\"submit\"]", "login");
  // The user name field, a plain text field, holds the password here.
  v_.Credentials.Username = "utente " + v_.Credentials.Password;
  auto r = v_.checkLoginWithin(20s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  expectSnapshot("login", "invio del modulo di accesso", "id=\"password-fo-ent-1\"");
  // The page did repeat what was typed, so the masking had work to do.
  EXPECT_TRUE(has(readFile(snapshots().at(0) / "pagina.html"), "id=\"eco-valori\""));
}

TEST_F(Diagnostics, WizardStepMissing) {
  breakPage("button[form=\"form-step-1\"]");
  auto r = v_.checkUtenzaWithin(20s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  expectSnapshot("utenza", "passaggio oltre il punto 1 della procedura di cambio utenza", "name=\"tipoutenza\"");
}

TEST_F(Diagnostics, ResultTableNeverShows) {
  breakPage("#table-elenco tbody tr");
  auto r = FattureDownload(v_).Fatture(30s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "context deadline exceeded");
  EXPECT_EQ(printed(), "");
  expectSnapshot("fatture", "attesa della tabella dei risultati", "id=\"table-elenco\"");
}

TEST_F(Diagnostics, DownloadButtonMissing) {
  breakPage("[data-ng-click=\"vm.downloadFileFattura(vm.fattura)\"]");
  auto r = FattureDownload(v_).Fatture(kFattureTimeout, 5s);
  // The invoice is logged and skipped once its detail page has had its own
  // time; with nothing downloaded the run ends without an archive.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "nessun file da comprimere");
  EXPECT_TRUE(has(lineWith(log(), "errore download fattura 1/1"), "[ERROR]")) << log();
  EXPECT_EQ(printed(), "");
  expectSnapshot("fatture", "apertura del dettaglio della fattura", "vm.downloadMetaDati(vm.fattura)");
}

TEST_F(Diagnostics, BrowserKilledMidOperation) {
  auto s = portal_.scenario();
  s.undecidedLogin = true;
  portal_.setScenario(s);
  std::thread killer([&] {
    while (portal_.loginAttempts() == 0) std::this_thread::sleep_for(10ms);
    ::kill(v_.tab->browser()->pid(), SIGKILL);
  });
  auto t0 = Clock::now();
  auto r = v_.checkLoginWithin(kCheckLoginTimeout);
  killer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "browser chiuso inaspettatamente");
  EXPECT_LT(e2e::msSince(t0), 60000);
  EXPECT_EQ(count(log(), "istantanea della pagina non salvata"), 1) << log();
  EXPECT_TRUE(has(lineWith(log(), "istantanea della pagina non salvata"), "[WARN]")) << log();
  EXPECT_TRUE(snapshots().empty());
}

TEST_F(Diagnostics, OnlyTheNewestStay) {
  auto s = portal_.scenario();
  s.undecidedLogin = true;
  portal_.setScenario(s);
  v_.DiagnosticaKeep.count = 2;
  std::vector<fs::path> seen;
  for (int i = 0; i < 3; i++) {
    ASSERT_FALSE(v_.checkLoginWithin(kCheckLoginTimeout, 300ms));
    auto now = snapshots();
    ASSERT_FALSE(now.empty());
    seen.push_back(now.back());
  }
  EXPECT_EQ(snapshots(), (std::vector<fs::path>{seen[1], seen[2]}));
}

}  // namespace
}  // namespace vesmo
