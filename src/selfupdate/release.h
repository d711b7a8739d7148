// Release lookup: asks the release server (a software forge's REST API) for
// the latest release of a repository and downloads the files attached to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/error.h"

namespace vesmo::selfupdate {

// The whole lookup of the latest release, body included, must finish within this.
inline constexpr Duration kLatestReleaseTimeout = std::chrono::seconds(30);
// Largest asset we hold in memory; a bigger answer is refused.
inline constexpr uint64_t kMaxDownloadSize = uint64_t{512} << 20;
// Asset downloads: the longest wait for the connection to the server, the
// longest time the server may send nothing, and the longest time a whole
// download may take (512 MiB at about 2.5 Mbit/s).
inline constexpr Duration kDownloadConnectTimeout = std::chrono::seconds(30);
inline constexpr Duration kDownloadStallTimeout = std::chrono::seconds(60);
inline constexpr Duration kDownloadDeadline = std::chrono::minutes(30);
// Largest release description we accept.
inline constexpr uint64_t kMaxReleaseInfoSize = uint64_t{16} << 20;

inline constexpr const char* kReleaseHostVar = "VESMO_RELEASE_HOST";
inline constexpr const char* kReleaseTokenVar = "VESMO_RELEASE_TOKEN";

// Where releases come from. `origin` is "scheme://host[:port]" without a
// trailing slash; `token` may be empty (no Authorization header then).
struct ReleaseServer {
  std::string origin;
  std::string token;
};

// Builds the setting from a host ("forge.example.com", https implied) or a
// full origin ("http://127.0.0.1:8123"), and an access token. An empty host
// is an error: there is no default release server.
Result<ReleaseServer> parseReleaseServer(std::string_view host, std::string_view token);
// The same from VESMO_RELEASE_HOST and VESMO_RELEASE_TOKEN.
Result<ReleaseServer> releaseServerFromEnv();

// A message printer: prints one already formatted message. An empty one
// prints nothing.
using Printer = std::function<void(std::string_view)>;

template <class... Args>
void emit(const Printer& p, fmt::format_string<Args...> f, Args&&... args) {
  if (p) p(fmt::format(f, std::forward<Args>(args)...));
}

struct Asset {
  int64_t ID = 0;
  std::string Name;
  std::string URL;
};

// A point in time: seconds since 1970-01-01 UTC and nanoseconds. The zero
// value is 0001-01-01 00:00:00 UTC, what a release without a publication
// time shows.
struct Time {
  static constexpr int64_t kZeroUnix = -62135596800;
  int64_t unix = kZeroUnix;
  int32_t nanos = 0;
};

struct Release {
  std::string Name;
  std::string TagName;
  bool Draft = false;
  bool PreRelease = false;
  Time PublishedAt;
  std::vector<Asset> Assets;
  // The tag without its leading "v"; set after reading.
  std::string Version;

  // "<tag> <YYYY-MM-DD HH:MM:SS local>, <n> assets"
  std::string String() const;
};

// Reads a release record as the server sends it (keys matched without
// regard to case, unknown keys ignored). Does not set Version.
Result<Release> parseRelease(std::string_view json);
// Reads an RFC 3339 time ("2024-05-01T10:00:00.5+02:00").
Result<Time> parseTime(std::string_view text);
// "YYYY-MM-DD HH:MM:SS" in the local time zone.
std::string formatLocal(const Time& t);

// GET <server>/api/v1/repos/<owner>/<repo>/releases/latest within `timeout`.
Result<Release> GitHubLatestRelease(const ContextPtr& ctx, const ReleaseServer& server, std::string_view owner,
                                    std::string_view repo, Duration timeout = kLatestReleaseTimeout);

// Limits of one asset download; tests pass smaller ones.
struct DownloadLimits {
  uint64_t maxSize = kMaxDownloadSize;
  Duration connectTimeout = kDownloadConnectTimeout;
  Duration stallTimeout = kDownloadStallTimeout;
  Duration deadline = kDownloadDeadline;
};

// The body of `url`, fetched as application/octet-stream under the caller's
// Context and within the limits. The token goes along only when `url` is on
// the release server.
Result<std::string> getGithubData(const ContextPtr& ctx, const ReleaseServer& server, const std::string& url,
                                  const DownloadLimits& limits = {});

struct AssetData {
  std::string name;
  std::string data;
};

// The first asset whose name ends with `suffix`, and its bytes. Prints
// "download <name>\n".
Result<AssetData> getGithubDataFile(const ContextPtr& ctx, const ReleaseServer& server,
                                    const std::vector<Asset>& assets, std::string_view suffix, const Printer& printer,
                                    const DownloadLimits& limits = {});

}  // namespace vesmo::selfupdate
