// The working-user wizard of the services host: a page of numbered steps
// (wizard.html, static/wizard.js) ended by "Conferma", which posts the
// choice here; the portal records it and sends the browser to its home page.
#include <httplib.h>

#include <algorithm>

#include <fmt/format.h>

#include "fakeportal.h"

namespace vesmo::fakeportal {

namespace {

constexpr const char* kWizardPath = "/instr/InstradamentofcWeb/wizard";
constexpr const char* kConfirmPath = "/instr/InstradamentofcWeb/conferma";
constexpr const char* kHomePath = "/instr/InstradamentofcWeb/home";
constexpr const char* kLoginPage = "/sam/UI/Login?realm=/agenziaentrate";

// A JavaScript string literal that is also safe inside a <script> element.
std::string scriptString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c);
    }
  }
  return out + "\"";
}

bool oneOf(const std::string& v, std::initializer_list<const char*> set) {
  return std::any_of(set.begin(), set.end(), [&](const char* c) { return v == c; });
}

// The choice as the wizard posted it, or "" with the reason it cannot be
// confirmed (the real portal refuses incomplete choices the same way).
std::string readConfirmation(const httplib::Request& req, const WizardScenario& w, Confirmation* c) {
  // Fields are filled in as they are checked, so after a refusal *c is only partly set and must
  // not be recorded.
  c->kind = req.get_param_value("tipoutenza");
  // Acting for oneself needs no further field, so anything else posted is ignored.
  if (c->kind == "meStesso") return "";
  if (c->kind == "incaricato") {
    c->appointer = req.get_param_value("incaricante");
    c->role = req.get_param_value("tipoincaricante");
    // Recorded for the test to inspect; it has no part in accepting the choice.
    c->roleTouched = req.get_param_value("ruoloToccato") == "1";
    // The posted value must equal an offered one character for character. An entry with an empty
    // value can be shown but not confirmed.
    bool known = std::any_of(w.appointers.begin(), w.appointers.end(),
                             [&](const Appointer& a) { return !a.value.empty() && a.value == c->appointer; });
    if (!known) return "Soggetto incaricante non valido.";
    if (!oneOf(c->role, {"incaricoDiretto", "incaricoDelega", "incaricoIntermediario"})) return "Ruolo non valido.";
    // Read for every role but required only for "incaricoDelega". A code typed under another role
    // is kept as well, and clientOf() then prefers it to the appointer.
    c->taxCode = req.get_param_value("cfDelegante");
    if (c->role == "incaricoDelega" && c->taxCode.empty()) return "Codice fiscale del delegante mancante.";
    return "";
  }
  if (c->kind == "delegaDiretta") {
    c->delegationType = req.get_param_value("tipoDelega");
    c->taxCode = req.get_param_value("cf");
    if (c->delegationType != "delDiretta") return "Tipo di delega non valido.";
    if (c->taxCode.empty()) return "Codice fiscale del delegante mancante.";
    return "";
  }
  // A missing "tipoutenza" reads as "" and ends here too.
  return "Tipo di utenza non valido.";
}

}  // namespace

// The order matters: with appointer "ALTRO-01<&>" and no tax code the result is "ALTRO-01<&>", but
// a typed tax code wins over it.
std::string clientOf(const Confirmation& c) {
  if (c.kind == "meStesso") return "meStesso";
  if (!c.taxCode.empty()) return c.taxCode;
  return c.appointer;
}

std::vector<Appointer> defaultAppointers() {
  return {
      {R"({"incaricante":{"cf":"RSSMRA80A01H501U","sede":"FOL"}})", "ROSSI MARIO (RSSMRA80A01H501U)"},
      {R"({"Incaricante":{"CF":"01234567890","Sede":"002"}})", "BIANCHI COSTRUZIONI SRL - sede 002"},
      {R"({"incaricante":{"cf":"VRDLGU75B02F205X"}})", "VERDI LUIGI"},
      {"ALTRO-01<&>", "  D'ANGELO \"ANNA\" \\ </script> & FIGLI  "},
  };
}

// Returns a copy in the order of confirmation, so the caller can read it while requests go on.
std::vector<Confirmation> Server::confirmations() const {
  std::lock_guard lock(mu_);
  return confirmations_;
}

void Server::wizardRoutes() {
  auto& h = *http_;

  // Builds the options anew for each request, so a changed scenario shows at once. The message in
  // esito goes in as markup, so callers must escape its text.
  auto wizardPage = [this](httplib::Response& res, const std::string& esito) {
    std::string options;
    for (const auto& a : scenario().wizard.appointers) {
      options += fmt::format("        <option value=\"{}\">{}</option>\n", htmlEscape(a.value), htmlEscape(a.text));
    }
    sendPage(res, "wizard.html", {{"INCARICANTI", options}, {"ESITO", esito}});
  };

  // The lambda is captured by copy because the local one is gone by the time a request arrives.
  h.Get(kWizardPath, [this, wizardPage](const httplib::Request& req, httplib::Response& res) {
    if (!signedIn(req)) {
      res.set_redirect(kLoginPage);
      return;
    }
    wizardPage(res, "");
  });

  h.Post(kConfirmPath, [this, wizardPage](const httplib::Request& req, httplib::Response& res) {
    if (!signedIn(req)) {
      res.set_redirect(kLoginPage);
      return;
    }
    // One copy serves the whole request, so the check, the suffix and the delay belong to the same
    // scenario.
    WizardScenario w = scenario().wizard;
    Confirmation c;
    // A refused choice shows the wizard again with the reason, and neither the record nor the
    // session changes.
    if (std::string why = readConfirmation(req, w, &c); !why.empty()) {
      wizardPage(res, fmt::format("<div class=\"alert\" role=\"alert\">{}</div>", htmlEscape(why)));
      return;
    }
    {
      // One lock covers both changes, so no other thread sees the confirmation recorded while the
      // session still has its former working user.
      std::lock_guard lock(mu_);
      confirmations_.push_back(c);
      // The session may have ended since signedIn() checked it; the confirmation is then still
      // recorded, with no session to update.
      if (auto it = sessions_.find(cookieValue(req, kSessionCookie)); it != sessions_.end()) {
        it->second.workingUser = clientOf(c);
      }
    }
    // With the suffix "?x=1" the target is the home path followed by "?x=1"; an empty suffix leads
    // to the exact home page.
    std::string target = std::string(kHomePath) + w.homeSuffix;
    if (w.redirectDelay.count() <= 0) {
      // Status 303 makes the browser fetch the target with GET instead of repeating the POST.
      res.set_redirect(target, 303);
      return;
    }
    res.set_header("Cache-Control", "no-store");
    // The delay is written into the script in milliseconds, so the browser does the waiting and no
    // server thread is held. location.replace keeps the waiting page out of the history, so going
    // back does not land on it.
    res.set_content(
        fmt::format("<!doctype html><html lang=\"it\"><head><meta charset=\"utf-8\"><title>Attendere</title>"
                    "</head><body><p>Attendere, cambio utenza in corso...</p><script>"
                    "setTimeout(() => location.replace({}), {});</script></body></html>",
                    scriptString(target), w.redirectDelay.count()),
        "text/html; charset=utf-8");
  });

  // The home page, also under the addresses a redirect may wrongly lead to
  // (a trailing slash; a query string reaches the same route).
  auto home = [this](const httplib::Request& req, httplib::Response& res) {
    // Only the session is checked, so the page is also shown to a user who has confirmed nothing.
    if (!signedIn(req)) {
      res.set_redirect(kLoginPage);
      return;
    }
    sendPage(res, "home.html", {{"UTENTE", htmlEscape(scenario().username)}});
  };
  h.Get(kHomePath, home);
  h.Get(std::string(kHomePath) + "/", home);
}

}  // namespace vesmo::fakeportal
