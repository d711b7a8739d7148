// The invoice register end to end: the built binary downloads from the
// stand-alone practice portal through both flows, records what it
// archived, and `vesmo registro` lists and exports it; a register that
// cannot be read does not stop a download. Files are read back by Python.
#include <gtest/gtest.h>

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
