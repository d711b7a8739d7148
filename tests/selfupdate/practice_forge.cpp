/*
 * Answers HTTP or HTTPS requests on a background thread from tables that a test fills in while the
 * server runs. Each request is recorded first, then answered from the latest-release fields, the
 * half-sent bodies or the plain files, with 404 for unknown paths. Handlers and test code run on
 * different threads, so mu_ guards these tables and the list of requests. Requests made to hang
 * wait on stopping_cv_, which the destructor signals before it stops the server and joins the
 * thread.
 */
#include "practice_forge.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vesmo::selfupdate::testing {

namespace fs = std::filesystem;

// Registers the handlers and binds the port before the thread starts, so origin() is valid as soon
// as the constructor returns. A failed bind throws while there is no thread to join yet.
PracticeForge::PracticeForge(const std::string& certFile, const std::string& keyFile) {
  if (!certFile.empty() && !keyFile.empty()) {
    server_ = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    tls_ = true;
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->set_tcp_nodelay(true);

  auto record = [this](const httplib::Request& req) {
    RecordedRequest r;
    r.path = req.path;
    r.accept = req.get_header_value("Accept");
    // Stays without a value when the header is absent, so a test can tell that from an empty
    // header.
    if (req.has_header("Authorization")) r.authorization = req.get_header_value("Authorization");
    std::unique_lock lock(mu_);
    // Stored before any stall, so a test can already see a request that is still hanging.
    requests_.push_back(r);
    if (stalled_.count(req.path) != 0) {
      // The wait gives up mu_ while it sleeps, so other requests and the test go on. After 60
      // seconds, or on stop, the handler carries on with its normal answer.
      stopping_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
    }
  };

  // httplib takes the first pattern that matches, so this route must be registered before the
  // catch-all ".*".
  server_->Get("/api/v1/repos/kelda/vesmo/releases/latest",
               [this, record](const httplib::Request& req, httplib::Response& res) {
                 record(req);
                 // record() has released mu_ by now; taking it while still held would deadlock, as
                 // std::mutex is not recursive.
                 std::lock_guard lock(mu_);
                 res.status = latestStatus_;
                 res.set_content(latestBody_, latestType_.c_str());
               });
  server_->Get(".*", [this, record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::lock_guard lock(mu_);
    if (auto half = stalledAfter_.find(req.path); half != stalledAfter_.end()) {
      // A copy, because the provider below runs after this handler has returned and released the
      // lock.
      const std::string head = half->second;
      res.status = 200;
      // The announced length is more than will be sent: a head of 10 bytes gives 10 + 1048576 =
      // 1048586. The first call, at offset 0, writes the head; the next one waits for the stop and
      // returns false, which breaks off the answer.
      res.set_content_provider(head.size() + (1 << 20), "application/octet-stream",
                               [this, head](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(head.data(), head.size());
                                 std::unique_lock wait(mu_);
                                 stopping_cv_.wait(wait, [this] { return stopping_; });
                                 return false;
                               });
      return;
    }
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      res.set_content(R"({"message":"Not Found"})", "application/json; charset=utf-8");
      return;
    }
    res.status = 200;
    res.set_content(it->second, "application/octet-stream");
  });

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("practice forge: unable to bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket listens from bind_to_any_port on: early connections wait in its backlog.
}

PracticeForge::~PracticeForge() {
  {
    // Set under the lock so that a handler between testing stopping_ and falling asleep cannot
    // miss the signal.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
  // Destroying a std::thread that is still joinable would end the program.
  if (thread_.joinable()) thread_.join();
}

std::string PracticeForge::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void PracticeForge::setLatest(int status, std::string contentType, std::string body) {
  std::lock_guard lock(mu_);
  latestStatus_ = status;
  latestType_ = std::move(contentType);
  latestBody_ = std::move(body);
}

std::string PracticeForge::assetUrl(const std::string& tag, const std::string& name) const {
  return origin() + "/kelda/vesmo/releases/download/" + tag + "/" + name;
}

std::string PracticeForge::releaseJson(const std::string& tag, const std::vector<PublishedAsset>& assets) const {
  nlohmann::json rel = {{"id", 7},
                        {"tag_name", tag},
                        {"name", "vesmo " + tag},
                        {"draft", false},
                        {"prerelease", false},
                        {"published_at", "2024-05-01T10:00:00Z"},
                        {"assets", nlohmann::json::array()}};
  // Ids count up from 100 in the order of the assets.
  int id = 100;
  for (const auto& a : assets) {
    rel["assets"].push_back({{"id", id++},
                             {"name", a.name},
                             {"size", a.data.size()},
                             {"browser_download_url", assetUrl(tag, a.name)}});
  }
  return rel.dump();
}

// Files go in before the record, so a client that sees the new release can already fetch its
// assets. The calls lock mu_ themselves, so it must not be held here. Files of earlier releases
// stay available.
void PracticeForge::publish(const std::string& tag, const std::vector<PublishedAsset>& assets) {
  for (const auto& a : assets) addFile("/kelda/vesmo/releases/download/" + tag + "/" + a.name, a.data);
  setLatest(200, "application/json; charset=utf-8", releaseJson(tag, assets));
}

void PracticeForge::addFile(const std::string& path, std::string data) {
  std::lock_guard lock(mu_);
  files_[path] = std::move(data);
}

void PracticeForge::stall(const std::string& path) {
  std::lock_guard lock(mu_);
  stalled_.insert(path);
}

void PracticeForge::stallAfter(const std::string& path, std::string head) {
  std::lock_guard lock(mu_);
  stalledAfter_[path] = std::move(head);
}

// Returns a copy, which the caller can read while further requests arrive.
std::vector<RecordedRequest> PracticeForge::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void PracticeForge::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Two digits for each byte, high half first: 0x9f gives "9" and then "f", so 32 bytes become 64
  // characters.
  for (unsigned i = 0; i < len; i++) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

}  // namespace vesmo::selfupdate::testing
