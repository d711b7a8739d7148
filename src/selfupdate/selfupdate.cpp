/*
 * Carries out a self-update, from choosing the target path to the installed file. The path and the
 * release server are settled before any request goes out. Then the release is looked up, its
 * checksum list and platform archive are fetched into memory, and the archive reaches extraction
 * only once its SHA-256 matches. Failures travel back as Result or Status values while progress
 * goes through the Printer, and nothing is kept between calls.
 */
#include "selfupdate/selfupdate.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "build_info.h"
#include "platform/os.h"
#include "platform/paths.h"
#include "platform/utf8_paths.h"
#include "selfupdate/checksums.h"

namespace vesmo::selfupdate {

namespace fs = std::filesystem;

namespace {

// What is at `p`, without following a symbolic link; a missing file is an
// error, "lstat <p>: ...".
Result<fs::file_status> lstat(const std::string& p) {
  std::error_code ec;
  auto st = fs::symlink_status(os::fsPath(p), ec);
  // A missing file may show only in the status type with `ec` clear, so it is turned into an error
  // here and gets the NotExist kind below.
  if (!ec && st.type() == fs::file_type::not_found) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) {
    ErrorKind kind = ec == std::errc::no_such_file_or_directory ? ErrorKind::NotExist : ErrorKind::Generic;
    return fail(Error(fmt::format("lstat {}: {}", p, ec.message()), kind));
  }
  return st;
}

}  // namespace

std::string currentVersion() {
  std::string v = build::kVersion;
  if (v.starts_with('v')) v.erase(0, 1);
  return v;
}

std::string platformArchiveSuffix() { return fmt::format("{}_{}.{}", os::osName(), os::archName(), "zip"); }

Printer consolePrinter(std::FILE* out, std::FILE* err) {
  return [out, err](std::string_view msg) {
    // A short fwrite need not set errno; clearing it keeps a stale value out of the message, and
    // EIO stands in when none is set.
    errno = 0;
    if (std::fwrite(msg.data(), 1, msg.size(), out) != msg.size() || std::fflush(out) != 0) {
      int e = errno != 0 ? errno : EIO;
      std::fprintf(err, "unable to write to stdout: %s\n", Error::fromErrno("write", "stdout", e).message().c_str());
    }
  };
}

Result<std::string> DownloadLatestStableRelease(const ContextPtr& ctx, const ReleaseServer& server,
                                                const std::string& target, const std::string& current,
                                                const Printer& printer, const UpdateLimits& limits) {
  emit(printer, "find latest release of vesmo\n");
  auto rel = GitHubLatestRelease(ctx, server, kOwner, kRepository, limits.lookupTimeout);
  if (!rel) return fail(rel.error());
  // Plain text equality, not version order: with current "1.2.4", both "1.2.5" and "1.2.3" go on
  // to the download.
  if (rel->Version == current) {
    emit(printer, "vesmo is up to date\n");
    return current;
  }
  emit(printer, "latest version is {}\n", rel->Version);

  auto sums = getGithubDataFile(ctx, server, rel->Assets, kChecksumsSuffix, printer, limits.download);
  if (!sums) return fail(sums.error());
  auto archive = getGithubDataFile(ctx, server, rel->Assets, platformArchiveSuffix(), printer, limits.download);
  if (!archive) return fail(archive.error());
  emit(printer, "downloaded {}\n", archive->name);

  auto want = findHash(sums->data, archive->name);
  if (!want) return fail(want.error());
  std::string got = sha256(archive->data);
  // sha256 may return an empty string on failure; the length check keeps an empty expected hash
  // from matching it.
  if (want->size() != 32 || *want != got) {
    return failf("SHA256 hash mismatch: atteso {}, ottenuto {}", hexString(*want), hexString(got));
  }

  // First step that is given `target`; an earlier failure leaves the installed file as it was.
  if (auto s = extractToFile(archive->data, archive->name, target, printer, limits.maxPayload, limits.rename); !s) {
    return fail(s.error());
  }
  return rel->Version;
}

Status runSelfUpdate(const ContextPtr& ctx, const std::string& output) {
  auto s = runSelfUpdateWith(ctx, output, SelfUpdateOptions{});
  // The command layer shows no errors and the self-update writes no log,
  // so the reason goes to standard error here.
  if (!s) std::fprintf(stderr, "Error: %s\n", s.error().message().c_str());
  return s;
}

Status runSelfUpdateWith(const ContextPtr& ctx, const std::string& output, const SelfUpdateOptions& opts) {
  std::string target = output;
  if (target.empty()) {
    auto exe = os::executablePath();
    if (!exe) return fail(exe.error());
    target = *exe;
  }

  // Any lstat failure leads to the parent check, so a new file is accepted when its directory
  // exists. Links are not followed: a symbolic link is refused both as target and as parent.
  if (auto st = lstat(target); !st) {
    std::string parent = path::dir(target);
    auto pst = lstat(parent);
    if (!pst) return fail(pst.error());
    if (pst->type() != fs::file_type::directory) {
      return failf("output parent path {} is not a directory, use --output to specify a different file path", parent);
    }
  } else if (st->type() != fs::file_type::regular) {
    return failf("output path {} is not a normal file, use --output to specify a different file path", target);
  }

  ReleaseServer server;
  if (opts.server) {
    server = *opts.server;
  } else {
    auto fromEnv = releaseServerFromEnv();
    if (!fromEnv) return fail(Error::wrapPrefix("unable to update vesmo: ", fromEnv.error()));
    server = *fromEnv;
  }

  emit(opts.printer, "writing vesmo to {}\n", target);
  auto v = DownloadLatestStableRelease(ctx, server, target, opts.current, opts.printer, opts.limits);
  if (!v) return fail(Error::wrapPrefix("unable to update vesmo: ", v.error()));
  // An equal version means nothing was installed, and "up to date" has already been printed.
  if (*v != opts.current) emit(opts.printer, "successfully updated vesmo to version {}\n", *v);
  return {};
}

}  // namespace vesmo::selfupdate
