// Self-update: replaces the running executable (or --output) with the
// latest release from the release server, after checking its SHA-256 hash.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "selfupdate/install.h"
#include "selfupdate/release.h"

namespace vesmo::selfupdate {

inline constexpr const char* kOwner = "kelda";
inline constexpr const char* kRepository = "vesmo";
inline constexpr const char* kChecksumsSuffix = "checksums.txt";

// The program's version without a leading "v" ("1.2.4").
std::string currentVersion();
// "<os>_<arch>.zip", the suffix of the platform archive's name.
std::string platformArchiveSuffix();

// Printf/Verbosef: writes each message to `out` at once; when that fails it
// says "unable to write to stdout: <why>" on `err`.
Printer consolePrinter(std::FILE* out = stdout, std::FILE* err = stderr);

// Limits of one update; tests pass smaller ones.
struct UpdateLimits {
  Duration lookupTimeout = kLatestReleaseTimeout;
  DownloadLimits download;
  uint64_t maxPayload = kMaxPayloadSize;
  RenameFn rename;  // empty: the file system's rename
};

// Looks up the latest release and, unless it is `current`, downloads the
// platform archive, checks its hash and installs it at `target`. Gives the
// version now installed.
Result<std::string> DownloadLatestStableRelease(const ContextPtr& ctx, const ReleaseServer& server,
                                                const std::string& target, const std::string& current,
                                                const Printer& printer, const UpdateLimits& limits = {});

// Run step of `self-update`. `output` is the --output flag (empty: the
// running executable itself). Messages go to standard output, a failure
// also to standard error ("Error: <why>"); the release server comes from
// VESMO_RELEASE_HOST / VESMO_RELEASE_TOKEN.
Status runSelfUpdate(const ContextPtr& ctx, const std::string& output);

struct SelfUpdateOptions {
  std::optional<ReleaseServer> server;  // nullopt: from the environment
  std::string current = currentVersion();
  Printer printer = consolePrinter();
  UpdateLimits limits;
};
// runSelfUpdate with chosen settings and printer, and without the line on
// standard error. (Its own name keeps runSelfUpdate a single function that
// the command layer can hold.)
Status runSelfUpdateWith(const ContextPtr& ctx, const std::string& output, const SelfUpdateOptions& opts);

}  // namespace vesmo::selfupdate
