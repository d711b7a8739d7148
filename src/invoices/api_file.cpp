// An invoice file reply onto disk: under the portal's name for it, never
// over another file, through a temporary name.
#include "invoices/api_file.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "files/downloads.h"
#include "files/file_walk.h"
#include "files/metadata.h"
#include "invoices/api_reply.h"
#include "invoices/html_page.h"
#include "platform/paths.h"

namespace vesmo {

namespace fs = std::filesystem;

namespace {

// Writes bytes to a temporary name beside target and renames it into place
// once complete; on any failure nothing is left behind.
Status writeFileAtomically(const std::string& target, const std::string& bytes) {
  const std::string tmp = target + std::string(kPartialFileSuffix);
  auto failed = [&](const Error& cause) {
    std::error_code ec;
    fs::remove(fsPath(tmp), ec);
    return fail(Error::wrap(fmt::format("errore salvataggio file {}: {}", path::base(target), cause.message()), cause));
  };
  std::FILE* f = openFile(tmp, "wb");
  if (f == nullptr) return failed(Error::fromErrno("open", tmp, errno));
  size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  int werr = n == bytes.size() ? 0 : errno;
  if (std::fclose(f) != 0 && werr == 0) werr = errno ? errno : EIO;
  if (werr != 0) return failed(Error::fromErrno("write", tmp, werr));
  std::error_code ec;
  fs::permissions(fsPath(tmp), fs::perms(0644), fs::perm_options::replace, ec);
  if (ec) return failed(fsError("chmod", tmp, ec));
  fs::rename(fsPath(tmp), fsPath(target), ec);
  if (ec) return failed(fsError("rename", tmp + " " + target, ec));
  return {};
}

}  // namespace

Result<std::string> saveFatturaAPIFile(const std::string& folder, const std::string& id, const std::string& kind,
                                       const std::string& suffix, const apiFileResponse& r) {
  if (r.Status != 200) return failf("risposta API download non valida ({}): status {}", kind, r.Status);
  if (r.Bytes.empty()) return failf("risposta API download vuota ({})", kind);
  // The sign-in page, served for a file once the portal session has ended.
  if (isHtmlPage(r.ContentType, r.Bytes)) {
    return fail(htmlPageError(fmt::format("risposta API download non valida ({})", kind)));
  }
  std::string name = parseFilenameFromContentDisposition(r.ContentDisposition);
  if (name.empty()) name = sanitizeMetadataFileName(id + suffix);
  std::string target = path::join({folder, name});
  std::error_code ec;
  auto st = fs::symlink_status(fsPath(target), ec);
  if (ec && st.type() != fs::file_type::not_found) {
    return fail(fsError("stat", target, ec));
  }
  if (st.type() != fs::file_type::not_found) {
    auto unique = buildUniqueTargetPath(target);
    if (!unique) return std::unexpected(unique.error());
    target = *unique;
  }
  if (auto s = writeFileAtomically(target, r.Bytes); !s) return std::unexpected(s.error());
  return target;
}

}  // namespace vesmo
