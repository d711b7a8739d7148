// A practice release server: speaks the forge's release API on 127.0.0.1
// with a port the system picks. Tests publish releases and files, shape the
// answer to the latest-release request and read back what was asked.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_files.h"

namespace httplib {
class Server;
}

namespace vesmo::selfupdate::testing {

struct RecordedRequest {
  std::string path;
  std::string accept;
  std::optional<std::string> authorization;
};

struct PublishedAsset {
  std::string name;
  std::string data;
};

class PracticeForge {
 public:
  // Serves over TLS with the given PEM certificate and key files when both
  // are set, plain HTTP otherwise.
  explicit PracticeForge(const std::string& certFile = "", const std::string& keyFile = "");
  ~PracticeForge();
  PracticeForge(const PracticeForge&) = delete;
  PracticeForge& operator=(const PracticeForge&) = delete;

  // "http://127.0.0.1:<port>" (or https).
  std::string origin() const;

  // The answer to GET /api/v1/repos/kelda/vesmo/releases/latest.
  void setLatest(int status, std::string contentType, std::string body);
  // Serves each asset at /kelda/vesmo/releases/download/<tag>/<name> and
  // makes a release record naming them, in this order, the latest one.
  void publish(const std::string& tag, const std::vector<PublishedAsset>& assets);
  // The release record publish() would answer with.
  std::string releaseJson(const std::string& tag, const std::vector<PublishedAsset>& assets) const;
  std::string assetUrl(const std::string& tag, const std::string& name) const;
  // A file at `path`, sent as application/octet-stream.
  void addFile(const std::string& path, std::string data);
  // Requests for `path` hang until the server stops.
  void stall(const std::string& path);
  // Requests for `path` get the headers of a 200 answer announcing
  // `head.size()` + 1 MiB bytes and then `head`, after which the server
  // sends nothing more until it stops.
  void stallAfter(const std::string& path, std::string head);

  std::vector<RecordedRequest> requests() const;
  void clearRequests();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;

  mutable std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  int latestStatus_ = 404;
  std::string latestType_ = "application/json";
  std::string latestBody_ = R"({"message":"Not Found"})";
  std::map<std::string, std::string> files_;
  std::set<std::string> stalled_;
  std::map<std::string, std::string> stalledAfter_;
  std::vector<RecordedRequest> requests_;
};

// Lowercase hexadecimal SHA-256 of `data`.
std::string sha256Hex(const std::string& data);

}  // namespace vesmo::selfupdate::testing
