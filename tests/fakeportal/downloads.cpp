// The download page of the practice portal and the route that serves its
// files.
#include "downloads.h"

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>

#include "fakeportal.h"

namespace vesmo::fakeportal {

namespace {

// The whole body is built in memory before it is sent, so this also bounds what one request can
// allocate.
constexpr size_t kMaxFileBytes = 256 << 20;
constexpr long kMaxSpreadMs = 10 * 60 * 1000;
constexpr size_t kChunk = 16 << 10;
constexpr auto kPacingStep = std::chrono::milliseconds(50);

// The name goes unescaped into a quoted header value, so quotes, line breaks and slashes must be
// refused here.
bool safeName(const std::string& n) {
  if (n.empty() || n.size() > 128 || n == "." || n == "..") return false;
  return std::all_of(n.begin(), n.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// A decimal number within [0, max], or -1.
long long number(const std::string& s, long long max) {
  // Twelve digits cannot overflow the sum below; leading zeros count towards the twelve. An empty
  // string gives -1, so a request without "byte" is refused.
  if (s.empty() || s.size() > 12) return -1;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v <= max ? v : -1;
}

}  // namespace

// The length does not enter the seed, so a shorter file is a prefix of a longer one with the same
// name.
std::string downloadBytes(std::string_view name, size_t n) {
  // FNV-1a of the name seeds a xorshift stream: different files differ, the
  // same file is the same every time.
  uint64_t x = 1469598103934665603ull;
  for (unsigned char c : name) x = (x ^ c) * 1099511628211ull;
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

void Server::downloadRoutes() {
  auto& h = *http_;
  h.Get(kDownloadPagePath, [this](const httplib::Request&, httplib::Response& res) {
    DownloadKnobs k = scenario().downloads;
    sendPage(res, "downloads.html",
             {{"SMALL_BYTES", std::to_string(kSmallFileBytes)},
              {"LARGE_BYTES", std::to_string(k.largeBytes)},
              {"SLOW_BYTES", std::to_string(k.slowBytes)},
              {"SLOW_MS", std::to_string(k.slowDuration.count())},
              {"TWIN_BYTES", std::to_string(kTwinFileBytes)},
              {"TWIN_MS", std::to_string(k.twinFirstDuration.count())},
              {"TWIN_GAP_MS", std::to_string(k.twinGap.count())}});
  });

  // ?nome=<file name>&byte=<length>[&ms=<time to spread the body over>]
  h.Get(kDownloadFilePath, [this](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.get_param_value("nome");
    long long size = number(req.get_param_value("byte"), kMaxFileBytes);
    // Without "ms" the body goes out unpaced; an "ms" that is present but empty or malformed gives
    // -1 and a 400.
    long long ms = req.has_param("ms") ? number(req.get_param_value("ms"), kMaxSpreadMs) : 0;
    if (!safeName(name) || size < 0 || ms < 0) {
      res.status = 400;
      res.set_content("parametri non validi", "text/plain");
      return;
    }
    // The provider runs after this handler has returned, so it shares ownership of the body and of
    // the start time.
    auto body = std::make_shared<std::string>(downloadBytes(name, static_cast<size_t>(size)));
    auto spread = std::chrono::milliseconds(ms);
    auto start = std::make_shared<std::chrono::steady_clock::time_point>();
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    res.set_header("Cache-Control", "no-store");
    auto provide = [this, body, spread, start](size_t offset, size_t length, httplib::DataSink& sink) {
      // The clock starts with the first chunk, not with the request, and later calls read the same
      // value through the shared pointer.
      if (offset == 0) *start = std::chrono::steady_clock::now();
      size_t n = std::min(length, kChunk);
      if (spread.count() > 0 && !body->empty()) {
        // A chunk goes out at its share of the spread; the first at once, so
        // the browser starts the download without delay.
        auto due = *start + spread * static_cast<long long>(offset) / static_cast<long long>(body->size());
        // With 1048576 bytes over 30000 ms, the chunk at offset 524288 is due at 15000 ms and the
        // last, at 1032192, at 29531 ms. Sleeping in short steps lets a stopped server or a
        // departed client end the wait early; returning false then abandons the response.
        while (std::chrono::steady_clock::now() < due) {
          if (!http_->is_running() || !sink.is_writable()) return false;
          std::this_thread::sleep_for(
              std::min<std::chrono::steady_clock::duration>(kPacingStep, due - std::chrono::steady_clock::now()));
        }
      }
      // At most one chunk is written per call; the library calls again with the next offset until
      // the announced size is reached.
      return sink.write(body->data() + offset, n);
    };
    res.set_content_provider(body->size(), "application/octet-stream", provide);
  });
}

}  // namespace vesmo::fakeportal
