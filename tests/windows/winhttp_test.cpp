// The self-update's download through WinHTTP, against a server of the
// test's own on the loopback address: the bytes as sent, a redirect
// followed, a 404 reported as such. (A server that stops sending is not
// tested here: under Wine such a download ends neither by the stall limit
// nor by the caller's deadline.)
#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

#include "selfupdate/http.h"

namespace vesmo::selfupdate {
namespace {

using namespace std::chrono_literals;

class LoopbackServer {
 public:
  LoopbackServer() {
    for (int i = 0; i < 256 * 1024; i++) asset_.push_back(static_cast<char>(i * 7 % 256));
    server_.Get("/asset", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(asset_, "application/zip");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/asset"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Bound and listening already: a connection waits in the queue until
    // the loop accepts it.
  }
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& asset() const { return asset_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string asset_;
};

HttpRequest request(const std::string& url) {
  HttpRequest r;
  r.url = url;
  r.protocols = "http,https";
  r.connectTimeout = 30s;
  r.stallTimeout = 30s;
  return r;
}

TEST(WinHttp, BytesRedirectAndNotFound) {
  LoopbackServer server;
  for (const char* path : {"/asset", "/moved"}) {
    SCOPED_TRACE(path);
    auto got = httpGet(Context::background(), request(server.url(path)));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->contentType, "application/zip");
    EXPECT_EQ(got->body, server.asset());
  }
  auto missing = httpGet(Context::background(), request(server.url("/missing")));
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->statusLine, "404 Not Found");
}

}  // namespace
}  // namespace vesmo::selfupdate
