// The invoice register end to end: the built binary downloads from the
// stand-alone practice portal through both flows, records what it
// archived, and `vesmo registro` lists and exports it; a register that
// cannot be read does not stop a download; an export stopped midway leaves
// no file under an export's name, and exports at the same time each get
// their own. Files are read back by Python.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

#include "portal_process.h"
#include "register/store.h"

namespace vesmo::clitest {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) n++;
  return n;
}

const std::vector<std::string> kCredentials = {"-u", "utente.prova", "-p", "segreto-di-prova", "--pin", "1234567890"};

class RegistroCli : public VesmoRun {
 protected:
  Outcome fatture(const Portal& portal, std::vector<std::string> extra) {
    std::vector<std::string> args = {"fatture",    "--tipoutenza", "meStesso",  "--dalladata", "01/02/2024",
                                     "--alladata", "29/02/2024",   "--workdir", "lavoro"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), kCredentials.begin(), kCredentials.end());
    return run(portal.origin(), args);
  }
  Outcome registro(std::vector<std::string> extra) {
    std::vector<std::string> args = {"registro", "--workdir", "lavoro"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run("", args);
  }
  fs::path vesmoDir() const { return dir_ / "home" / "lavoro" / "VESMO"; }
};

TEST_F(RegistroCli, BothFlowsRecordWhatTheyArchivedAndRegistroExportsIt) {
  Portal portal({"--invoices", "3", "--from", "01/02/2024", "--to", "20/02/2024"});
  ASSERT_FALSE(portal.origin().empty());
  auto pages = fatture(portal, {"--tipologia", "R", "--tipodata", "R"});
  ASSERT_EQ(pages.status, 0) << logText();
  auto api = fatture(portal, {"--tipologia", "E", "--api"});
  ASSERT_EQ(api.status, 0) << logText();
  const std::string log = logText();
  EXPECT_EQ(count(log, "registro delle fatture aggiornato: 3 fatture registrate in " +
                           (vesmoDir() / "registro.sqlite3").string()),
            2u)
      << log;

  // The practice portal's files are no invoices: recorded with the reason.
  // Both flows know an invoice by the identifier its detail page shows.
  auto json = registro({"--output", "json"});
  ASSERT_EQ(json.status, 0) << logText();
  ASSERT_TRUE(json.out.ends_with("\n")) << json.out;
  const std::string file = json.out.substr(0, json.out.size() - 1);
  EXPECT_EQ(fs::path(file).parent_path(), vesmoDir() / "registro");
  EXPECT_EQ(runCommand("python3 -c 'import json,sys\n"
                       "for r in json.load(open(sys.argv[1], encoding=\"utf-8\")):\n"
                       "  print(r[\"cliente\"], r[\"tipoUtenza\"], r[\"tipologia\"], r[\"idPortale\"], r[\"file\"], "
                       "r[\"errore\"] != \"\")' '" +
                       file + "' | sort")
                .out,
            "UTENTE.PROVA meStesso E 1 IT01234567890_00001.xml.p7m True\n"
            "UTENTE.PROVA meStesso E 2 IT01234567890_00002.xml.p7m True\n"
            "UTENTE.PROVA meStesso E 3 IT01234567890_00003.xml.p7m True\n"
            "UTENTE.PROVA meStesso R 4 IT01234567890_00004.xml.p7m True\n"
            "UTENTE.PROVA meStesso R 5 IT01234567890_00005.xml.p7m True\n"
            "UTENTE.PROVA meStesso R 6 IT01234567890_00006.xml.p7m True\n");

  // As Italian spreadsheets read it: a byte-order mark, ";" between cells.
  auto csv = registro({"--output", "csv", "--tipologia", "E", "--cliente", "utente.prova"});
  ASSERT_EQ(csv.status, 0) << logText();
  EXPECT_EQ(runCommand("python3 -c 'import csv,sys\n"
                       "data = open(sys.argv[1], \"rb\").read()\n"
                       "rows = list(csv.reader(data.decode(\"utf-8-sig\").splitlines(), delimiter=\";\"))\n"
                       "print(data[:3] == b\"\\xef\\xbb\\xbf\", rows[0][:3], len(rows) - 1)' '" +
                       csv.out.substr(0, csv.out.size() - 1) + "'")
                .out,
            "True ['Cliente', 'TipoUtenza', 'Tipologia'] 3\n");

  auto table = registro({"--tipologia", "R"});
  ASSERT_EQ(table.status, 0) << logText();
  EXPECT_TRUE(has(table.out, "UTENTE.PROVA")) << table.out;
  EXPECT_FALSE(has(logText(), "segreto-di-prova"));
}

// The practice portal's --signed-invoices: the invoices hold the signed
// files of a folder (the register tests' fixtures), in name order and over
// again, and so are recorded with their figures.
TEST_F(RegistroCli, SignedInvoicesOfThePortalAreRecordedWithTheirFigures) {
  const fs::path signedDir = dir_ / "firmate";
  fs::create_directories(signedDir);
  for (const char* name : {"fpr12_cp1252.xml.p7m", "fpr12_td01.xml.p7m", "large.xml.p7m"}) {
    fs::copy_file(fs::path(INVOICE_FIXTURES) / name, signedDir / name);
  }
  Portal portal({"--invoices", "4", "--from", "01/02/2024", "--to", "20/02/2024", "--signed-invoices",
                 signedDir.string()});
  ASSERT_FALSE(portal.origin().empty());
  auto r = fatture(portal, {"--tipologia", "R", "--tipodata", "R", "--xml"});
  ASSERT_EQ(r.status, 0) << logText();
  EXPECT_FALSE(has(logText(), "registrata senza i suoi dati")) << logText();

  auto json = registro({"--output", "json"});
  ASSERT_EQ(json.status, 0) << logText();
  EXPECT_EQ(runCommand("python3 -c 'import json,sys\n"
                       "for r in json.load(open(sys.argv[1], encoding=\"utf-8\")):\n"
                       "  print(r[\"idPortale\"], r[\"numero\"], r[\"cedente\"], repr(r[\"errore\"]))' '" +
                       json.out.substr(0, json.out.size() - 1) + "' | sort")
                .out,
            "5 A/12 Caffè €uro S.n.c. ''\n"
            "6 FT 1/2024 Alfa Servizi S.r.l. ''\n"
            "7 FT 2/2024 Alfa Servizi S.r.l. ''\n"
            "8 A/12 Caffè €uro S.n.c. ''\n");
  // The archive holds each file as the folder does, and the XML signed in it.
  EXPECT_EQ(runCommand("python3 -c 'import sys,zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "print(z.read(\"IT01234567890_00006.xml.p7m\") == open(sys.argv[2], \"rb\").read(),\n"
                       "      z.read(\"IT01234567890_00006.xml\") == open(sys.argv[3], \"rb\").read())' '" +
                       r.out + "' '" + (signedDir / "fpr12_td01.xml.p7m").string() + "' '" +
                       (fs::path(INVOICE_FIXTURES) / "fpr12_td01.xml").string() + "'")
                .out,
            "True True\n");
}

// A folder without files is refused before the portal serves anything.
TEST_F(RegistroCli, SignedInvoicesFromAFolderWithoutFilesAreRefused) {
  fs::create_directories(dir_ / "vuota" / "sotto");
  for (const fs::path& folder : {dir_ / "vuota", dir_ / "inesistente"}) {
    auto r = runCommand(std::string(FAKEPORTAL_BIN) + " --port 0 --invoices 2 --from 01/02/2024 --to 20/02/2024" +
                        " --signed-invoices '" + folder.string() + "' 2>&1");
    ASSERT_TRUE(WIFEXITED(r.status)) << folder;
    EXPECT_EQ(WEXITSTATUS(r.status), 2) << folder;
    EXPECT_EQ(r.out, "fakeportal: --signed-invoices: nessun file in " + folder.string() + "\n");
  }
}

TEST_F(RegistroCli, AnUnreadableRegisterIsAWarningForTheDownloadAndAnErrorForRegistro) {
  Portal portal({"--invoices", "2", "--from", "01/02/2024", "--to", "20/02/2024"});
  ASSERT_FALSE(portal.origin().empty());
  const fs::path file = vesmoDir() / "registro.sqlite3";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << "non un registro";

  auto r = fatture(portal, {"--tipologia", "E"});
  ASSERT_EQ(r.status, 0) << logText();
  EXPECT_EQ(r.out, (vesmoDir() / "fatture" / "E" / "fatture_emesse_01022024_29022024.zip").string());
  std::string log = logText();
  EXPECT_EQ(count(log, "registro delle fatture non aggiornato"), 1u) << log;
  EXPECT_TRUE(has(log, "impossibile aprire il registro delle fatture " + file.string())) << log;
  EXPECT_TRUE(has(log, "download terminato: 2 fatture complete su 2.")) << log;

  auto listed = registro({});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(count(logText(), "impossibile aprire il registro delle fatture " + file.string()), 2u) << logText();
  EXPECT_EQ(slurp(file), "non un registro");
}

// Exports of a register large enough that vesmo is stopped while it writes:
// VESMO_TEST_EXPORT_PAUSE names a FIFO on which vesmo, once its temporary
// file holds the first lines, writes that file's path and then waits until
// the FIFO is opened for writing and closed again. The test waits on the
// FIFO, never on the clock.
class RegistroExportCli : public PrivateFolders {
 protected:
  static constexpr int kInvoices = 600;

  void SetUp() override {
    PrivateFolders::SetUp();
    const fs::path vesmo = dir_ / "home" / "lavoro" / "VESMO";
    fs::create_directories(vesmo);
    auto store = registro::Store::open((vesmo / registro::kRegisterFileName).string());
    ASSERT_TRUE(store) << store.error().message();
    registro::ArchiveRecord a{{"meStesso", "RSSMRA80A01H501U"}, {"R", false}, (vesmo / "fatture.zip").string(), 0, {}};
    for (int i = 0; i < kInvoices; i++) {
      a.invoices.push_back({std::to_string(100000 + i),
                            {{fmt::format("IT01234567890_{:05}.xml.p7m", i), 1234, std::string(64, 'a')}},
                            std::nullopt,
                            "fattura non letta: il contenuto firmato non è un documento XML riconosciuto dal lettore"});
    }
    ASSERT_TRUE(store->record(a));
  }

  fs::path exportDir() const { return dir_ / "home" / "lavoro" / "VESMO" / "registro"; }

  // A vesmo registro --output `format` stopped where its hook waits.
  struct Paused {
    pid_t pid = -1;
    std::string temp;  // the file it is writing
    fs::path fifo, out;
  };

  Paused startPaused(const std::string& format, const std::string& label) {
    Paused p;
    p.fifo = dir_ / ("pausa-" + label);
    p.out = dir_ / ("stdout-" + label);
    EXPECT_EQ(::mkfifo(p.fifo.c_str(), 0600), 0);
    // Opened before vesmo opens it for writing, so that vesmo never waits
    // for a reader; poll() tells when vesmo has written and closed.
    int fd = ::open(p.fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto env = privateEnv();
    env["VESMO_TEST_EXPORT_PAUSE"] = p.fifo.string();
    p.pid = spawnVesmo({"registro", "--workdir", "lavoro", "--output", format}, env, p.out);
    std::string line;
    for (bool closed = false; !closed;) {
      pollfd pfd{fd, POLLIN, 0};
      // A guard only: vesmo reaches its pause in well under a second.
      if (::poll(&pfd, 1, 120000) <= 0) {
        ADD_FAILURE() << "vesmo never reached its pause";
        break;
      }
      char buf[512];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) line.append(buf, static_cast<size_t>(n));
      closed = n == 0;
    }
    ::close(fd);
    EXPECT_TRUE(line.ends_with("\n")) << line;
    if (!line.empty()) line.pop_back();
    p.temp = line;
    return p;
  }

  // Lets a paused vesmo go on: the FIFO opened for writing, and closed.
  static void resume(const Paused& p) {
    int fd = ::open(p.fifo.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    ::close(fd);
  }

  // The rows of an export as Python's readers count them.
  std::string rowsOf(const std::string& file) {
    // openpyxl is Debian's: the system's Python.
    return runCommand(testing::python() +
                      " -c 'import csv,json,sys,openpyxl\n"
                      "p = sys.argv[1]\n"
                      "if p.endswith(\".csv\"): print(len(list(csv.reader(open(p, encoding=\"utf-8-sig\"), "
                      "delimiter=\";\"))) - 1)\n"
                      "elif p.endswith(\".json\"): print(len(json.load(open(p, encoding=\"utf-8\"))))\n"
                      "else: print(openpyxl.load_workbook(p).active.max_row - 1)' '" +
                      file + "' 2>&1")
        .out;
  }

  // The names in the export folder.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(exportDir(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

const std::regex kExportName(R"(registro_\d{8}_\d{6}(_\d+)?\.(csv|json|xlsx))");

TEST_F(RegistroExportCli, AnExportStoppedMidwayLeavesNoFileUnderAnExportName) {
  struct Case {
    const char* format;
    int signal;
    int status;  // SIGINT and SIGTERM clean up and exit 1
  };
  const Case cases[] = {
      {"csv", SIGINT, 1},
      {"json", SIGTERM, 1},
      {"xlsx", SIGINT, 1},
      {"csv", SIGKILL, 128 + SIGKILL},
      {"json", SIGKILL, 128 + SIGKILL},
      {"xlsx", SIGTERM, 1},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} signal {}", c.format, c.signal));
    Paused p = startPaused(c.format, std::to_string(i++));
    ASSERT_FALSE(p.temp.empty());
    EXPECT_EQ(fs::path(p.temp).parent_path(), exportDir());
    EXPECT_FALSE(std::regex_match(fs::path(p.temp).filename().string(), kExportName)) << p.temp;
    std::error_code ec;
    // Midway: the text formats have lines in it already.
    if (std::string(c.format) != "xlsx") EXPECT_GT(fs::file_size(p.temp, ec), 0u) << p.temp;
    ASSERT_EQ(::kill(p.pid, c.signal), 0);
    EXPECT_EQ(waitStatus(p.pid), c.status);
    EXPECT_EQ(slurp(p.out), "");
    for (const auto& n : names()) EXPECT_FALSE(std::regex_match(n, kExportName)) << n;
    // Stopped, vesmo removes its file itself; killed, it cannot.
    EXPECT_EQ(fs::exists(p.temp), c.signal == SIGKILL) << p.temp;

    // The next export is whole, and takes away what a killed one left.
    auto env = privateEnv();
    const fs::path out = dir_ / "stdout";
    EXPECT_EQ(waitStatus(spawnVesmo({"registro", "--workdir", "lavoro", "--output", c.format}, env, out)), 0)
        << logText();
    std::string printed = slurp(out);
    ASSERT_TRUE(printed.ends_with("\n")) << printed;
    printed.pop_back();
    EXPECT_EQ(names(), std::vector<std::string>{fs::path(printed).filename().string()});
    EXPECT_EQ(rowsOf(printed), fmt::format("{}\n", kInvoices));
    struct stat st {};
    ASSERT_EQ(::stat(printed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove(printed);
  }
}

// Two exports at the same time, paused with their files half written, then
// let go together: two complete files, each under its own name, each the
// name its process printed.
TEST_F(RegistroExportCli, TwoExportsAtOnceGiveTwoCompleteFiles) {
  for (const char* format : {"csv", "xlsx"}) {
    SCOPED_TRACE(format);
    Paused a = startPaused(format, std::string(format) + "-a");
    Paused b = startPaused(format, std::string(format) + "-b");
    ASSERT_NE(a.temp, b.temp);
    resume(a);
    resume(b);
    EXPECT_EQ(waitStatus(a.pid), 0) << logText();
    EXPECT_EQ(waitStatus(b.pid), 0) << logText();
    std::string first = slurp(a.out), second = slurp(b.out);
    ASSERT_TRUE(first.ends_with("\n") && second.ends_with("\n")) << first << second;
    first.pop_back();
    second.pop_back();
    EXPECT_NE(first, second);
    auto want = std::vector<std::string>{fs::path(first).filename().string(), fs::path(second).filename().string()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(), want);
    for (const auto& f : {first, second}) {
      EXPECT_TRUE(std::regex_match(fs::path(f).filename().string(), kExportName)) << f;
      EXPECT_EQ(rowsOf(f), fmt::format("{}\n", kInvoices)) << f;
      fs::remove(f);
    }
  }
}

}  // namespace
}  // namespace vesmo::clitest
