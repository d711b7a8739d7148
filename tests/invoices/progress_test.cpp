// The progress window's server: counters, page and routes, without a window.
#include "invoices/progress.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace vesmo {
namespace {

// Replies are compared as whole strings, so key order and spacing are fixed too. The percentage is
// done*100/total rounded down: 2 of 3 gives 66, not 67.
TEST(ProgressReply, Table) {
  struct Case {
    // 2000000000 still fits in 32 bits (the limit is 2147483647), but times 100 it is
    // 200000000000, so the product needs a wider type.
    int32_t done, total;
    std::string status, want;
  };
  // The expected texts are raw strings. In the last row the status holds a real quote, backslash
  // and newline, while the reply must show each as a two-character JSON escape.
  const Case cases[] = {
      {0, 3, "In corso...", R"({"done":0,"total":3,"pct":0,"status":"In corso..."})"},
      {1, 3, "In corso...", R"({"done":1,"total":3,"pct":33,"status":"In corso..."})"},
      {2, 3, "In corso...", R"({"done":2,"total":3,"pct":66,"status":"In corso..."})"},
      {3, 3, "x", R"({"done":3,"total":3,"pct":100,"status":"x"})"},
      // Not capped.
      {5, 3, "x", R"({"done":5,"total":3,"pct":166,"status":"x"})"},
      // No total: 0 at any done.
      {0, 0, "x", R"({"done":0,"total":0,"pct":0,"status":"x"})"},
      {7, 0, "x", R"({"done":7,"total":0,"pct":0,"status":"x"})"},
      // done*100 does not fit in 32 bits.
      {2000000000, 2000000000, "x", R"({"done":2000000000,"total":2000000000,"pct":100,"status":"x"})"},
      {1000000000, 2000000000, "x", R"({"done":1000000000,"total":2000000000,"pct":50,"status":"x"})"},
      // The status stays a valid JSON string.
      {1, 2, "a\"b\\c\n", R"({"done":1,"total":2,"pct":50,"status":"a\"b\\c\n"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressReply(c.done, c.total, c.status), c.want) << c.done << "/" << c.total;
  }
}

// Only fragments are checked, so the rest of the page may change. The total is written into the
// page as 0/42; later values come from its script, which asks /progress and polls again after 500
// or 1000 ms.
TEST(ProgressPage, CounterAndElements) {
  std::string page = progressPage(42);
  for (const char* part : {"<title>VESMO Progress</title>", "Download fatture", "id=\"status\">In corso...<",
                           "id=\"txt\">0/42<", "id=\"bar\"", "id=\"pct\">0%<", "fetch(\"/progress\"", "#16a34a",
                           "#15803d", "#e5e7eb", "#475569", "setTimeout(poll, 500)", "setTimeout(poll, 1000)"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

TEST(ProgressWindowFlags, SwitchesOfTheWindow) {
  auto args = progressWindowFlags("http://127.0.0.1:4321").args();
  auto has = [&](const std::string& a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  // Matches a switch both bare and with a value, so "--headless=new" would be caught as well as
  // "--headless".
  auto hasName = [&](const std::string& name) {
    return std::any_of(args.begin(), args.end(),
                       [&](const std::string& a) { return a == "--" + name || a.starts_with("--" + name + "="); });
  };
  for (const char* want : {"--app=http://127.0.0.1:4321", "--exclude-switches=enable-automation",
                           "--window-size=760,260", "--no-first-run"}) {
    EXPECT_TRUE(has(want)) << want;
  }
  // "--exclude-switches=enable-automation" is required above and does not trip this check, because
  // hasName compares from the start of the argument.
  for (const char* off : {"headless", "disable-gpu", "enable-automation", "use-automation-extension"}) {
    EXPECT_FALSE(hasName(off)) << off;
  }
}

// The other options keep their defaults; with the window off, the server tests need no browser.
ProgressOptions serverOnly() {
  ProgressOptions o;
  o.openWindow = false;
  return o;
}

// A server without a window, and a client for it.
struct Served {
  // Stays null when the server did not start, so each test asserts it before use. Declared before
  // client, it is destroyed after it.
  std::unique_ptr<progressServer> p;
  std::unique_ptr<httplib::Client> client;
  // A constructor can't use a fatal assertion, so a failed start is recorded here and the test
  // stops at its own ASSERT_TRUE(s.p).
  explicit Served(int total) {
    auto r = progressServer::newProgressServer(total, serverOnly());
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    if (r) {
      p = std::move(*r);
      client = std::make_unique<httplib::Client>("127.0.0.1", p->port());
    }
  }
  // "no reply" stands for a failed request. It equals no JSON body, so a comparison fails with a
  // readable text instead of dereferencing an empty result.
  std::string progress() {
    auto res = client->Get("/progress");
    if (!res) return "no reply";
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    return res->body;
  }
};

// update sets the count rather than adding to it, and finalize replaces the status and brings done
// up to the total.
TEST(ProgressServer, CountersThroughTheServer) {
  Served s(3);
  ASSERT_TRUE(s.p);
  EXPECT_EQ(s.p->url(), "http://127.0.0.1:" + std::to_string(s.p->port()));
  EXPECT_EQ(s.progress(), R"({"done":0,"total":3,"pct":0,"status":"In corso..."})");
  const std::pair<int, const char*> steps[] = {{1, "33"}, {2, "66"}, {3, "100"}};
  for (auto [n, pct] : steps) {
    s.p->update(n);
    EXPECT_EQ(s.progress(), fmt::format(R"({{"done":{},"total":3,"pct":{},"status":"In corso..."}})", n, pct));
  }
  // Takes the count back from 3 to 1, so the 3/3 in the next reply can only come from finalize.
  s.p->update(1);
  s.p->finalize("Completato (file scaricati 1/3, falliti 2)");
  // The status ends in a parenthesis followed by a quote, which would close a plain raw string;
  // the j delimiter prevents that.
  EXPECT_EQ(s.progress(), R"j({"done":3,"total":3,"pct":100,"status":"Completato (file scaricati 1/3, falliti 2)"})j");
}

// With no total the percentage stays 0 instead of dividing by zero. finalize still sets done to
// the total, so 4 drops to 0.
TEST(ProgressServer, TotalZero) {
  Served s(0);
  ASSERT_TRUE(s.p);
  s.p->update(4);
  EXPECT_EQ(s.progress(), R"({"done":4,"total":0,"pct":0,"status":"In corso..."})");
  s.p->finalize("fine");
  EXPECT_EQ(s.progress(), R"({"done":0,"total":0,"pct":0,"status":"fine"})");
}

// Only the exact path /progress gives the counters; "/progress/x" gets the page like the rest.
// Comparing with progressPage(7) also shows that the server's total reaches the page.
TEST(ProgressServer, EveryOtherPathGetsThePage) {
  Served s(7);
  ASSERT_TRUE(s.p);
  for (const char* path : {"/", "/favicon.ico", "/a/b?c=d", "/progress/x"}) {
    auto res = s.client->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(res->body, progressPage(7)) << path;
  }
}

// One request sent as written (no client adds a Host of its own); the whole
// reply, read until the server closes the connection.
std::string rawRequest(int port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "no socket";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Neither this text nor "no socket" begins with "HTTP/1.1 ", so the caller's assertion fails and
  // prints which step went wrong.
  std::string reply = "no connection";
  // A partial send counts as a failure too. MSG_NOSIGNAL turns a write to a closed connection into
  // an error return instead of a SIGPIPE that would end the test program.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    reply.clear();
    char buf[4096];
    // recv gives 0 when the server closes and -1 on an error; both end the loop. The request must
    // therefore ask for "Connection: close", or this could wait on an open connection.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Only the page's own origin reads the counters: a page of another site
// that gave a name of its own the loopback address (DNS rebinding) sends
// that name as Host. And nothing but reading.
TEST(ProgressServer, OnlyItsOwnHostAndOnlyReading) {
  Served s(7);
  ASSERT_TRUE(s.p);
  const std::string port = std::to_string(s.p->port());
  // A neighbouring port that differs from the server's and stays in range: 65535 has no successor,
  // so 1 is taken. It appears only in the Host header, so nothing has to listen there.
  const std::string other = std::to_string(s.p->port() == 65535 ? 1 : s.p->port() + 1);
  struct Case {
    const char* what;
    std::string method;
    // nullopt leaves the header line out, while "" sends a Host line with no value; both must be
    // refused.
    std::optional<std::string> host;
    int status;
  };
  // The host is judged before the method: a POST from another site gets 403, not 405. The name is
  // compared without regard to case, and the port must be present and match.
  const Case cases[] = {
      {"its address", "GET", "127.0.0.1:" + port, 200},
      {"localhost", "GET", "localhost:" + port, 200},
      {"localhost in capitals", "GET", "LOCALHOST:" + port, 200},
      {"the head only", "HEAD", "127.0.0.1:" + port, 200},
      {"another site", "GET", "rebound.example:" + port, 403},
      {"another site without a port", "GET", "rebound.example", 403},
      {"a name that only begins alike", "GET", "127.0.0.1.rebound.example:" + port, 403},
      {"no Host", "GET", std::nullopt, 403},
      {"an empty Host", "GET", "", 403},
      {"no port", "GET", "127.0.0.1", 403},
      {"another port", "GET", "127.0.0.1:" + other, 403},
      {"another port of localhost", "GET", "localhost:" + other, 403},
      {"a post", "POST", "127.0.0.1:" + port, 405},
      {"a put", "PUT", "localhost:" + port, 405},
      {"a delete", "DELETE", "127.0.0.1:" + port, 405},
      {"options", "OPTIONS", "127.0.0.1:" + port, 405},
      {"a post from another site", "POST", "rebound.example:" + port, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string request = c.method + " /progress HTTP/1.1\r\n";
    if (c.host) request += "Host: " + *c.host + "\r\n";
    // The zero length gives POST and PUT a definite empty body, so the server has nothing more to
    // wait for.
    request += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string reply = rawRequest(s.p->port(), request);
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 ")) << reply;
    // "HTTP/1.1 " is nine characters, so the status code starts at offset 9, and atoi stops at the
    // space after it. The assertion above guarantees the reply is that long.
    EXPECT_EQ(std::atoi(reply.c_str() + 9), c.status) << reply;
    // The counters go out only with a 200, and never for a HEAD.
    const bool counters = reply.find("\"done\":0,\"total\":7") != std::string::npos;
    EXPECT_EQ(counters, c.status == 200 && c.method == "GET") << reply;
    if (c.status == 405) {
      EXPECT_NE(reply.find("Allow: GET, HEAD"), std::string::npos) << reply;
    }
  }
}

// Both servers run at once, so their ports must differ, and an update to one must leave the
// other's count at 0.
TEST(ProgressServer, TwoServersOnDifferentPorts) {
  Served a(2), b(5);
  ASSERT_TRUE(a.p && b.p);
  EXPECT_NE(a.p->port(), b.p->port());
  a.p->update(1);
  EXPECT_EQ(a.progress(), R"({"done":1,"total":2,"pct":50,"status":"In corso..."})");
  EXPECT_EQ(b.progress(), R"({"done":0,"total":5,"pct":0,"status":"In corso..."})");
}

TEST(ProgressServer, CloseFreesThePortAndIsIdempotent) {
  Served s(1);
  ASSERT_TRUE(s.p);
  // Shows the server did answer before it was closed; otherwise the failed request below would
  // prove nothing.
  ASSERT_NE(s.progress(), "no reply");
  int port = s.p->port();
  s.p->close();
  s.p->close();
  // A client with no earlier connection, so its failed request shows that the port no longer
  // answers.
  httplib::Client fresh("127.0.0.1", port);
  EXPECT_FALSE(fresh.Get("/progress"));
  // The port is free again: a server of ours can listen on it.
  httplib::Server again;
  EXPECT_TRUE(again.bind_to_port("127.0.0.1", port));
}

TEST(ProgressServer, CloseRightAfterStart) {
  // No request ever reached it: the stop must not be lost.
  for (int i = 0; i < 20; ++i) {
    auto r = progressServer::newProgressServer(1, serverOnly());
    ASSERT_TRUE(r);
    int port = (*r)->port();
    (*r)->close();
    httplib::Client fresh("127.0.0.1", port);
    EXPECT_FALSE(fresh.Get("/progress"));
  }
}

}  // namespace
}  // namespace vesmo
