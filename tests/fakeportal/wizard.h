// The practice portal's working-user wizard: what a test can change about it
// and what it records of each confirmation.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vesmo::fakeportal {

// One entry of the appointing-subject drop-down: the value the page submits
// and the text it shows.
struct Appointer {
  std::string value;
  std::string text;
};

// The entries a signed-in user of the practice portal is offered: JSON
// values with the site "FOL", with another site (keys in capitals), with no
// site, and one value that is not JSON, whose text holds quotes, a
// backslash, "</script>" and blanks around it.
std::vector<Appointer> defaultAppointers();

struct WizardScenario {
  std::vector<Appointer> appointers = defaultAppointers();
  // Between "Conferma" and the arrival on the home page, the portal shows a
  // waiting page for this long.
  std::chrono::milliseconds redirectDelay{0};
  // Appended to the home path of the redirect: "/" or "?x=1" send the
  // browser somewhere that is not exactly the home page.
  std::string homeSuffix;
};

// What the user confirmed on the wizard.
struct Confirmation {
  std::string kind;            // tipoutenza
  std::string appointer;       // the value of the chosen appointing subject
  std::string role;            // tipoincaricante ("incaricato" only)
  bool roleTouched = false;    // a role radio was clicked or changed
  std::string delegationType;  // tipoDelega ("delegaDiretta" only)
  std::string taxCode;         // what was typed into #cfDelegante (incaricato) or #cf (delegaDiretta)
};

// The working user a confirmation makes of a session: "meStesso", the
// delegating subject's tax code (delegaDiretta, or incaricato with a tax
// code typed), else the value of the chosen appointing subject.
std::string clientOf(const Confirmation& c);

}  // namespace vesmo::fakeportal
