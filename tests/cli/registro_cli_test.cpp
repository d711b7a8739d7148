// The invoice register end to end: the built binary downloads from the
// stand-alone practice portal through both flows, records what it
// archived, and `vesmo registro` lists and exports it; a register that
// cannot be read does not stop a download. Files are read back by Python.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "portal_process.h"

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
    fs::copy_file(fs::path(REGISTER_FIXTURES) / name, signedDir / name);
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
                       (fs::path(REGISTER_FIXTURES) / "fpr12_td01.xml").string() + "'")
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

}  // namespace
}  // namespace vesmo::clitest
