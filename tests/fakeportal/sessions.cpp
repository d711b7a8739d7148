// The portal's own logout, and what a test does to the practice portal's
// sessions from outside: end them all, count the sign-ins, let a held page
// go. The routes under /_prova/ are the practice portal's alone (the real
// portal has nothing of the kind, and vesmo never calls them): they serve
// the command-line tests and the benchmarks, which run the portal as a
// process of its own.
#include <httplib.h>

#include <fmt/format.h>

#include "fakeportal.h"

namespace vesmo::fakeportal {

void Server::endSessions() {
  std::lock_guard lock(mu_);
  sessions_.clear();
}

int Server::liveSessions() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(sessions_.size());
}

void Server::releaseHeld() {
  {
    std::lock_guard lock(mu_);
    scenario_.holdHome = false;
  }
  stopped_.notify_all();
}

bool Server::waitHeld(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return stopped_.wait_for(lock, limit, [&] { return held_ > 0 || stopping_; }) && held_ > 0;
}

void Server::sessionRoutes() {
  auto& h = *http_;
  // The portal's logout: the session ends, its cookie goes, and the browser
  // lands on the sign-in form.
  h.Get("/sam/UI/Logout", [this](const httplib::Request& req, httplib::Response& res) {
    std::string v = cookieValue(req, kSessionCookie);
    {
      std::lock_guard lock(mu_);
      sessions_.erase(v);
    }
    res.set_header("Set-Cookie", fmt::format("{}=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax", kSessionCookie));
    res.set_redirect("/sam/UI/Login?realm=/agenziaentrate");
  });

  h.Post("/_prova/fine-sessioni", [this](const httplib::Request&, httplib::Response& res) {
    endSessions();
    res.set_content("ok\n", "text/plain");
  });
  h.Get("/_prova/accessi", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(fmt::format("{}\n", loginAttempts()), "text/plain");
  });
  h.Get("/_prova/sessioni", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(fmt::format("{}\n", liveSessions()), "text/plain");
  });
  // Answers once a request is held (or after a minute, "0").
  h.Get("/_prova/trattenuta", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(waitHeld(std::chrono::minutes(1)) ? "1\n" : "0\n", "text/plain");
  });
  h.Post("/_prova/rilascia", [this](const httplib::Request&, httplib::Response& res) {
    releaseHeld();
    res.set_content("ok\n", "text/plain");
  });
}

}  // namespace vesmo::fakeportal
