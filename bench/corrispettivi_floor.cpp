// The floor of bench/corrispettivi.sh: what `vesmo corrispettivi` cannot do
// without for one shop, and nothing else. vesmo's own sign-in, working user
// and services page (receipts::inServices, as the command does, but looking
// for the home page after the working user's choice every 10 ms instead of
// every 500), then every
// request of the run from one script in the page, one after the other as
// vesmo issues them, with the page's two values and a cache-buster: the
// summary of each window, the list of cash-register sends (RT) of each
// window, and the detail of every send listed. No register, no parsing
// beyond the ids, no round trip to this program between two requests.
//
// Usage: corrispettivi_floor USER PASSWORD PIN PIVA GG/MM/AAAA GG/MM/AAAA
// (VESMO_LOGIN_HOST and VESMO_SERVICES_HOST as for vesmo). Prints the sends
// listed and the details fetched; exits 1 when any request fails.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "browser/actions.h"
#include "invoices/search_windows.h"
#include "logger/logger.h"
#include "portal/session.h"
#include "receipts/channels.h"
#include "receipts/corrispettivi.h"

namespace {

using namespace vesmo;

// Every request in turn; a status other than 200 (404 for a summary: a
// window without sends) throws.
constexpr const char* kScript = R"JS((async (origin, token, b2b, summaries, lists, detail) => {
  const get = async (path, absent) => {
    const r = await fetch(origin + path + '?v=' + Date.now(), {headers: {
      'Accept': 'application/json, text/plain, */*', 'x-token': token, 'x-b2bcookie': b2b}});
    const body = await r.text();
    if (r.status !== 200 && r.status !== absent) throw new Error(r.status + ' ' + path + ': ' + body.slice(0, 120));
    return body;
  };
  for (const p of summaries) await get(p, 404);
  const ids = [];
  for (const p of lists) for (const s of JSON.parse(await get(p)).corrispettivi) ids.push(s.idInvio);
  let details = 0;
  for (const id of ids) {
    JSON.parse(await get(detail + encodeURIComponent(id)));
    details++;
  }
  return {listed: ids.length, details};
}))JS";

std::string pathDate(const std::string& d) {
  return d.substr(0, 2) + d.substr(3, 2) + d.substr(6, 4);  // gg/mm/aaaa as ggmmaaaa
}

std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& i : items) out += (out.size() > 1 ? ", " : "") + json::quoteString(i);
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "uso: corrispettivi_floor UTENTE PASSWORD PIN PIVA GG/MM/AAAA GG/MM/AAAA\n");
    return 2;
  }
  const std::string piva = argv[4];
  auto windows = searchWindows(argv[5], argv[6]);
  if (!windows) {
    std::fprintf(stderr, "corrispettivi_floor: %s\n", windows.error().message().c_str());
    return 2;
  }
  const receipts::Channel& rt = *receipts::findChannel("RT");
  std::vector<std::string> summaries, lists;
  for (const DateWindow& w : *windows) {
    summaries.push_back(receipts::summaryPath(pathDate(w.from), pathDate(w.to), piva));
    lists.push_back(receipts::listPath(rt, pathDate(w.from), pathDate(w.to), piva));
  }
  // The detail's address of a send is this one with its id at the end.
  std::string detail = *receipts::detailPath(rt, "0");
  detail.pop_back();

  logger::setGlobalLevel(logger::Level::Warn);
  Vesmo session;
  session.Logme = std::make_shared<logger::Logger>(std::vector<logger::Logger::Output>{
      {std::make_shared<logger::StreamSink>(stderr), false}});
  session.Credentials = {argv[1], argv[2], argv[3]};
  session.Utenza.TipoUtenza = "meStesso";
  session.Config.Headless = true;
  browser::Json result;
  auto s = receipts::inServices(
      session, receipts::kReceiptsTimeout, "corrispettivi",
      [&](ApiClient&, const authHeaders& auth, const std::string& origin) -> Status {
        auto v = browser::evaluate(session.ctx, *session.tab,
                                   fmt::format("{}({}, {}, {}, {}, {}, {})", kScript, json::quoteString(origin),
                                               json::quoteString(auth.XToken), json::quoteString(auth.XB2BCookie),
                                               jsonList(summaries), jsonList(lists), json::quoteString(detail)));
        if (!v) return std::unexpected(v.error());
        result = std::move(*v);
        return {};
      },
      std::chrono::milliseconds(10));
  if (!s) {
    std::fprintf(stderr, "corrispettivi_floor: %s\n", s.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", result.dump().c_str());
  return 0;
}
