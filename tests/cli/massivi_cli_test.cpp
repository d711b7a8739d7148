// `vesmo massivi` end to end: the built binary, a real browser and the
// stand-alone practice portal. Standard output carries the identifier, or
// the export's path, and nothing else.
#include <gtest/gtest.h>

#include <cstdio>

#include "portal_process.h"

namespace vesmo::clitest {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Appended after the command's own options in each test, so the lists below show only what that
// test is about.
const std::vector<std::string> kCredentials = {"-u", "utente.prova", "-p", "segreto-di-prova", "--pin", "1234567890"};

using MassiviCli = VesmoRun;

TEST_F(MassiviCli, RichiestaPrintsOnlyTheIdentifier) {
  Portal portal;
  ASSERT_FALSE(portal.origin().empty());
  std::vector<std::string> args = {"massivi",    "richiesta",  "--tipoutenza", "meStesso", "--dalladata", "01/02/2024",
                                   "--alladata", "29/02/2024", "--tipologia",  "R",        "--tipodata",  "R"};
  args.insert(args.end(), kCredentials.begin(), kCredentials.end());
  auto r = VesmoRun::run(portal.origin(), args);
  ASSERT_EQ(r.status, 0) << logText();
  EXPECT_EQ(r.out, "24011510000001");  // the portal's first identifier, no line feed
  // The sentence around the identifier goes to the log, while standard output has the bare number
  // for a script to take as it is.
  EXPECT_TRUE(has(logText(), "richiesta per fatture ricevute effettuata con identificativo: 24011510000001"))
      << logText();
}

TEST_F(MassiviCli, RispostaCsvPrintsOnlyThePath) {
  Portal portal({"--massivi", "2"});
  ASSERT_FALSE(portal.origin().empty());
  std::vector<std::string> args = {"massivi",  "risposta", "--tipoutenza", "meStesso",
                                   "--output", "csv",      "--workdir",    "lavoro"};
  args.insert(args.end(), kCredentials.begin(), kCredentials.end());
  auto r = VesmoRun::run(portal.origin(), args);
  ASSERT_EQ(r.status, 0) << logText();
  // The relative --workdir ends up inside the test's private home folder. The slash is added by
  // hand because string() gives none after the last component, and the size check below counts it.
  const std::string folder = (dir_ / "home" / "lavoro" / "VESMO" / "temp" / "massivi").string() + "/";
  ASSERT_TRUE(r.out.starts_with(folder + "risposte_")) << r.out;
  ASSERT_TRUE(r.out.ends_with(".csv\n")) << r.out;
  // The date and time in the name change with each run, so only the length is compared: 9
  // characters of prefix, 15 of date and time, 4 of extension and the line feed make 29 after the
  // folder. A longer name, such as one with a counter, would fail.
  EXPECT_EQ(r.out.size(), folder.size() + std::string("risposte_20240131_154501.csv\n").size()) << r.out;
  // Drops the line feed to get the path; the ASSERT on the ending has already ruled out empty
  // output, where size() - 1 would wrap around.
  EXPECT_EQ(slurp(r.out.substr(0, r.out.size() - 1)),
            "IdRichiesta;Tipo;DataInserimento;Stato\n"
            "2401150000001;FATTURE;15/01/2024;Elaborata\n"
            "2401150000002;FATTURE;15/01/2024;Elaborata\n");
}

// An identifier made only of spaces has to be refused just like an empty one.
TEST_F(MassiviCli, RispostaDownloadWithoutIdentifierFails) {
  Portal portal({"--massivi", "2"});
  ASSERT_FALSE(portal.origin().empty());
  for (const char* id : {"", "   "}) {
    SCOPED_TRACE(std::string("identifier \"") + id + "\"");
    std::vector<std::string> args = {"massivi",   "risposta", "--tipoutenza",  "meStesso", "--download",
                                     "--workdir", "lavoro",   "--idrichiesta", id};
    args.insert(args.end(), kCredentials.begin(), kCredentials.end());
    auto r = VesmoRun::run(portal.origin(), args);
    EXPECT_EQ(r.status, 1) << logText();
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(logText(), "identificativo richiesta non valorizzato")) << logText();
    // A refused request must not even create the download folder, which is separate from the
    // temp/massivi folder of the CSV export.
    EXPECT_FALSE(fs::exists(dir_ / "home" / "lavoro" / "VESMO" / "massivi"));
  }
}

}  // namespace
}  // namespace vesmo::clitest
