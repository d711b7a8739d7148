// The identity providers' stand-in (identita.h): the portal's way to the
// provider and back, the provider's page, and the person's phone.
#include <httplib.h>

#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fakeportal.h"

namespace vesmo::fakeportal {

namespace {

// The cookie that binds a request to the browser that opened it.
constexpr const char* kRequestCookie = "RICHIESTA_IDENTITA";
// How long one question (of the provider's page, of the phone, of the
// sign-in page for the person's click) is held before it is answered "not
// yet" and asked again.
constexpr std::chrono::seconds kHold{20};

std::string sixDigits() {
  static std::mutex mu;
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  return fmt::format("{:06d}", std::uniform_int_distribution<int>(0, 999999)(rng));
}

// A value as a literal of a page script ("<" escaped, so that no value can
// end the script element).
std::string scriptLiteral(const std::string& s) {
  std::string out = nlohmann::json(s).dump();
  for (size_t p = out.find('<'); p != std::string::npos; p = out.find('<', p)) out.replace(p, 1, "\\u003c");
  return out;
}

void sendJson(httplib::Response& res, int status, const nlohmann::json& j) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(j.dump(), "application/json");
}

// Stands in for the person's click on "Entra con ..." in the pane shown,
// once a test asks for it.
constexpr const char* kPersonScript = R"JS(<script>
(async function (pagina) {
  for (;;) {
    try {
      const r = await fetch('/idp-prova/persona?pagina=' + pagina, {cache: 'no-store'});
      const j = await r.json();
      if (j.scegli) {
        document.querySelector('.tab-pane.active a.entra').click();
        return;
      }
    } catch (e) {
      await new Promise((done) => setTimeout(done, 1000));
    }
  }
})(%PAGINA%);
</script>)JS";

}  // namespace

void Server::sendLoginPage(httplib::Response& res, const std::string& failure) {
  const std::string esito = failure.empty() ? ""
                                            : "<div class=\"alert\" role=\"alert\">" + htmlEscape(failure) + "</div>";
  std::string person;
  if (scenario().identity.personClicks) {
    const std::string page = randomToken();
    {
      std::lock_guard lock(mu_);
      lastLoginPage_ = page;
    }
    person = kPersonScript;
    person.replace(person.find("%PAGINA%"), 8, scriptLiteral(page));
  }
  sendPage(res, "login.html", {{"ESITO", esito}, {"PERSONA", person}});
}

void Server::identityRoutes() {
  auto& h = *http_;

  // "Entra con SPID" / "Entra con CIE": a new request, bound to this browser
  // by a cookie, and the way to the provider.
  h.Get("/sam/identita/avvia", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string method = req.get_param_value("metodo");
    if (method != "spid" && method != "cie") {
      res.status = 400;
      res.set_content("metodo di accesso sconosciuto", "text/plain");
      return;
    }
    const std::string id = randomToken();
    {
      std::lock_guard lock(mu_);
      identityRequests_[id] = IdentityRequest{sixDigits(), method, IdentityState::Pending};
    }
    identityChanged_.notify_all();
    res.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Lax", kRequestCookie, id));
    res.set_redirect(fmt::format("{}/idp/accesso?richiesta={}", identityOrigin(), id));
  });

  // Back from the provider: an approved request of this browser signs in,
  // once; anything else is a refused sign-in.
  h.Get("/sam/identita/ritorno", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.get_param_value("richiesta");
    IdentityState was = IdentityState::Used;
    {
      std::lock_guard lock(mu_);
      auto it = identityRequests_.find(id);
      if (it != identityRequests_.end() && cookieValue(req, kRequestCookie) == id) {
        was = it->second.state;
        if (was == IdentityState::Approved || was == IdentityState::Denied) it->second.state = IdentityState::Used;
      }
    }
    if (was == IdentityState::Approved) {
      signIn(res);
      return;
    }
    sendLoginPage(res, was == IdentityState::Denied
                           ? "Autenticazione fallita: il gestore dell'identità digitale ha negato l'accesso."
                           : "Autenticazione fallita: richiesta di accesso non valida o già usata.");
  });

  // The phone: the requests that wait for an answer, with their codes.
  h.Get("/idp-prova/app/richieste", [this](const httplib::Request& req, httplib::Response& res) {
    const bool wait = req.get_param_value("attendi") == "1";
    nlohmann::json list = nlohmann::json::array();
    std::unique_lock lock(mu_);
    auto pending = [&] {
      list = nlohmann::json::array();
      for (const auto& [id, r] : identityRequests_) {
        if (r.state == IdentityState::Pending && r.shown) list.push_back({{"codice", r.code}, {"metodo", r.method}});
      }
      return !list.empty() || stopping_;
    };
    if (wait) {
      identityChanged_.wait_for(lock, kHold, pending);
    } else {
      pending();
    }
    lock.unlock();
    sendJson(res, 200, list);
  });

  // The person's answer on the phone, naming the code they read.
  auto answer = [this](IdentityState to) {
    return [this, to](const httplib::Request& req, httplib::Response& res) {
      const std::string code = req.get_param_value("codice");
      bool found = false;
      {
        std::lock_guard lock(mu_);
        for (auto& [id, r] : identityRequests_) {
          if (r.state == IdentityState::Pending && r.code == code && !code.empty()) {
            r.state = to;
            found = true;
          }
        }
      }
      identityChanged_.notify_all();
      if (!found) return sendJson(res, 404, {{"errore", "nessuna richiesta in attesa con questo codice"}});
      sendJson(res, 200, {{"esito", to == IdentityState::Approved ? "approvata" : "negata"}});
    };
  };
  h.Post("/idp-prova/app/approva", answer(IdentityState::Approved));
  h.Post("/idp-prova/app/nega", answer(IdentityState::Denied));

  // The person's click on "Entra con ..." (IdentityKnobs::personClicks):
  // asked for by a test, for the sign-in page served last; taken by that
  // page, which asks for it under its id.
  h.Post("/idp-prova/persona/scegli", [this](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      if (lastLoginPage_.empty()) return sendJson(res, 409, {{"errore", "nessuna pagina di accesso"}});
      personClicks_.insert(lastLoginPage_);
    }
    identityChanged_.notify_all();
    sendJson(res, 200, {{"esito", "ok"}});
  });
  h.Get("/idp-prova/persona", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string page = req.get_param_value("pagina");
    std::unique_lock lock(mu_);
    identityChanged_.wait_for(lock, kHold, [&] { return personClicks_.count(page) > 0 || stopping_; });
    const bool click = personClicks_.erase(page) > 0;
    lock.unlock();
    sendJson(res, 200, {{"scegli", click}});
  });

  providerRoutes();
}

void Server::providerRoutes() {
  auto& p = *provider_;

  // The provider's page: the request's code, and the wait for the answer.
  p.Get("/idp/accesso", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.get_param_value("richiesta");
    IdentityRequest r;
    {
      std::lock_guard lock(mu_);
      auto it = identityRequests_.find(id);
      if (it == identityRequests_.end() || it->second.state == IdentityState::Used) {
        res.status = 404;
        res.set_content("richiesta sconosciuta o già conclusa", "text/plain");
        return;
      }
      it->second.shown = true;
      r = it->second;
    }
    identityChanged_.notify_all();
    const std::string back = fmt::format("{}/sam/identita/ritorno?richiesta={}", origin(), id);
    std::string body = asset("identita.html");
    auto fill = [&](const std::string& key, const std::string& value) {
      const std::string marker = "<!--" + key + "-->";
      for (size_t at = body.find(marker); at != std::string::npos; at = body.find(marker, at + value.size())) {
        body.replace(at, marker.size(), value);
      }
    };
    fill("METODO", r.method == "cie" ? "CIE" : "SPID");
    fill("CODICE", htmlEscape(r.code));
    fill("RICHIESTA", scriptLiteral(id));
    fill("RITORNO", scriptLiteral(back));
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "text/html; charset=utf-8");
  });

  // Whether the person has answered: held until they do (or kHold passes).
  p.Get("/idp/stato", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.get_param_value("richiesta");
    std::unique_lock lock(mu_);
    auto state = [&] {
      auto it = identityRequests_.find(id);
      return it == identityRequests_.end() ? IdentityState::Used : it->second.state;
    };
    identityChanged_.wait_for(lock, kHold, [&] { return state() != IdentityState::Pending || stopping_; });
    const IdentityState s = state();
    lock.unlock();
    const char* esito = s == IdentityState::Pending    ? "attesa"
                        : s == IdentityState::Approved ? "approvata"
                        : s == IdentityState::Denied   ? "negata"
                                                       : "conclusa";
    sendJson(res, 200, {{"esito", esito}});
  });
}

}  // namespace vesmo::fakeportal
