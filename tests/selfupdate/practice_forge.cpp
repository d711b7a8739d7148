#include "practice_forge.h"

#include <archive.h>
#include <archive_entry.h>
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
    if (req.has_header("Authorization")) r.authorization = req.get_header_value("Authorization");
    std::unique_lock lock(mu_);
    requests_.push_back(r);
    if (stalled_.count(req.path) != 0) {
      stopping_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
    }
  };

  server_->Get("/api/v1/repos/kelda/vesmo/releases/latest", [this, record](const httplib::Request& req,
                                                                           httplib::Response& res) {
    record(req);
    std::lock_guard lock(mu_);
    res.status = latestStatus_;
    res.set_content(latestBody_, latestType_.c_str());
  });
  server_->Get(".*", [this, record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::lock_guard lock(mu_);
    if (auto half = stalledAfter_.find(req.path); half != stalledAfter_.end()) {
      const std::string head = half->second;
      res.status = 200;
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
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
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
  int id = 100;
  for (const auto& a : assets) {
    rel["assets"].push_back({{"id", id++},
                             {"name", a.name},
                             {"size", a.data.size()},
                             {"browser_download_url", assetUrl(tag, a.name)}});
  }
  return rel.dump();
}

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

std::vector<RecordedRequest> PracticeForge::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void PracticeForge::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

namespace {

la_ssize_t appendTo(archive*, void* user, const void* buf, size_t len) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(buf), len);
  return static_cast<la_ssize_t>(len);
}

void check(archive* a, int r) {
  if (r < ARCHIVE_WARN) throw std::runtime_error(std::string("libarchive: ") + archive_error_string(a));
}

std::string writeArchive(const std::vector<ArchiveEntry>& entries, void (*setup)(archive*)) {
  std::string out;
  archive* a = archive_write_new();
  setup(a);
  archive_write_set_bytes_in_last_block(a, 1);  // no padding after the data, as the usual tools write
  check(a, archive_write_open(a, &out, nullptr, appendTo, nullptr));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_mtime(entry, 1714557600, 0);
    switch (e.kind) {
      case ArchiveEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, 0);
        break;
      case ArchiveEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.data.c_str());
        archive_entry_set_size(entry, 0);
        break;
    }
    check(a, archive_write_header(a, entry));
    if (e.kind == ArchiveEntry::File && !e.data.empty()) {
      if (archive_write_data(a, e.data.data(), e.data.size()) < 0) check(a, ARCHIVE_FATAL);
    }
    archive_entry_free(entry);
  }
  check(a, archive_write_close(a));
  archive_write_free(a);
  return out;
}

}  // namespace

std::string makeZip(const std::vector<ArchiveEntry>& entries) {
  return writeArchive(entries, [](archive* a) { archive_write_set_format_zip(a); });
}

std::string makeTarGz(const std::vector<ArchiveEntry>& entries) {
  return writeArchive(entries, [](archive* a) {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  });
}

std::string makeBzip2(const std::string& data) {
  return writeArchive({{"data", data}}, [](archive* a) {
    archive_write_set_format_raw(a);
    archive_write_add_filter_bzip2(a);
  });
}

std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; i++) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "vesmo-selfupdate-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; give them back first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace vesmo::selfupdate::testing
