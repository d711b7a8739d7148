// `vesmo utenza` and its listings end to end: the built binary, a real
// browser and the stand-alone practice portal.
#include <gtest/gtest.h>

#include "portal_process.h"

namespace vesmo::clitest {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::vector<std::string> kCredentials = {"-u", "utente.prova", "-p", "segreto-di-prova", "--pin", "1234567890"};

std::vector<std::string> with(std::vector<std::string> args) {
  args.insert(args.end(), kCredentials.begin(), kCredentials.end());
  return args;
}

using UtenzaCli = VesmoRun;

TEST_F(UtenzaCli, ConfirmsAndPrintsTheWorkingUser) {
  Portal portal;
  ASSERT_FALSE(portal.origin().empty());
  auto r = run(portal.origin(), with({"utenza", "--tipoutenza", "incaricato", "--incaricante", "01234567890-002",
                                      "--opera", "incaricoDelega", "--delegante", "DLGNTN60A01F205Z"}));
  EXPECT_EQ(r.status, 0) << logText();
  EXPECT_EQ(
      r.out,
      "utenza OK: incaricato, incaricante: 01234567890-002, opera: incaricoDelega, delegante: DLGNTN60A01F205Z\n");
  std::string log = logText();
  EXPECT_TRUE(has(log, "cambio utenza per utente.prova (incaricato)")) << log;
  EXPECT_TRUE(has(log, "impostazione per l'incaricante del soggetto delegante DLGNTN60A01F205Z")) << log;
  EXPECT_FALSE(has(log, "segreto-di-prova"));
}

TEST_F(UtenzaCli, AnInvalidKindExitsOneAndPrintsNothing) {
  Portal portal;
  auto r = run(portal.origin(), with({"utenza", "--tipoutenza", "MESTESSO"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::string log = logText();
  EXPECT_TRUE(has(log, "errore cambio utenza per utente.prova (MESTESSO) error=\"tipo utenza non valido: MESTESSO.\""))
      << log;
}

TEST_F(UtenzaCli, ListsTheKindsAsJSONOnlyForTheExactWord) {
  Portal portal;
  auto r = run(portal.origin(), with({"utenza", "lista-utenze", "--output", "json"}));
  EXPECT_EQ(r.status, 0) << logText();
  EXPECT_EQ(r.out, R"([{"label":"Me stesso","value":"meStesso"},{"label":"Incaricato","value":"incaricato"},)"
                   R"({"label":"Delega diretta","value":"delegaDiretta"}])"
                   "\n");

  r = run(portal.origin(), with({"utenza", "lista-utenze", "--output", "JSON"}));
  EXPECT_EQ(r.status, 0) << logText();
  EXPECT_TRUE(r.out.starts_with("Tipo Utenza\n-----------\nValore ")) << r.out;
  EXPECT_TRUE(has(r.out, "\ndelegaDiretta | Delega diretta\n")) << r.out;
}

}  // namespace
}  // namespace vesmo::clitest
