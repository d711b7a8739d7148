// `vesmo fatture` end to end: the built binary, a real browser and the
// stand-alone practice portal. Standard output carries the archive's path
// and nothing else; the archive is checked by an independent reader.
#include <gtest/gtest.h>

#include <cstdio>

#include "portal_process.h"

namespace vesmo::clitest {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::vector<std::string> kCredentials = {"-u", "utente.prova", "-p", "segreto-di-prova", "--pin", "1234567890"};

using FattureCli = VesmoRun;

TEST_F(FattureCli, PrintsOnlyTheArchivePath) {
  Portal portal({"--invoices", "4", "--from", "01/02/2024", "--to", "20/02/2024", "--page-size", "3"});
  ASSERT_FALSE(portal.origin().empty());
  std::vector<std::string> args = {"fatture",    "--tipoutenza", "meStesso",    "--dalladata", "01/02/2024",
                                   "--alladata", "29/02/2024",   "--tipologia", "R",           "--tipodata",
                                   "R",          "--workdir",    "lavoro"};
  args.insert(args.end(), kCredentials.begin(), kCredentials.end());
  auto r = VesmoRun::run(portal.origin(), args);
  ASSERT_EQ(r.status, 0) << logText();
  const std::string zip =
      (dir_ / "home" / "lavoro" / "VESMO" / "fatture" / "R" / "fatture_ricevute_01022024_29022024.zip").string();
  EXPECT_EQ(r.out, zip);
  // Four invoices and their four metadata files, every entry intact.
  std::string listing = runCommand("python3 -m zipfile -l '" + zip + "' | tail -n +2 | wc -l").out;
  EXPECT_EQ(listing, "8\n");
  EXPECT_EQ(runCommand("python3 -m zipfile -t '" + zip + "' >/dev/null 2>&1 && echo ok").out, "ok\n");
  EXPECT_EQ(runCommand("python3 -m zipfile -l '" + zip + "' | grep -c '_metaDato.xml'").out, "4\n");
  std::string log = logText();
  EXPECT_TRUE(has(log, "download terminato: 4 fatture complete su 4.")) << log;
  EXPECT_FALSE(has(log, "segreto-di-prova"));
}

// The portal says it found more invoices than its pages list, however short
// the range: searched again in halves down to the first day (one invoice
// listed there), then exit status 1, nothing on standard output, the error
// in the log.
TEST_F(FattureCli, AnIncompleteListFailsTheRun) {
  Portal portal({"--invoices", "4", "--from", "01/02/2024", "--to", "20/02/2024", "--reported-total", "6"});
  ASSERT_FALSE(portal.origin().empty());
  std::vector<std::string> args = {"fatture",    "--tipoutenza", "meStesso", "--dalladata", "01/02/2024", "--alladata",
                                   "29/02/2024", "--tipologia",  "E",        "--workdir",   "lavoro"};
  args.insert(args.end(), kCredentials.begin(), kCredentials.end());
  auto r = VesmoRun::run(portal.origin(), args);
  EXPECT_EQ(r.status, 1) << logText();
  EXPECT_EQ(r.out, "");
  const std::string error = "il portale ha trovato 6 fatture ma ne ha elencate solo 1";
  EXPECT_TRUE(has(logText(), error)) << logText();
}

}  // namespace
}  // namespace vesmo::clitest
