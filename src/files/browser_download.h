// Browser downloads into the download folder: pointing the browser at the
// folder and waiting for one download from its start to its end.
//
//   createDownloadDir(folder); clearDownloadDir(folder);
//   allowDownloads(ctx, tab, folder);                       // once the browser runs
//   ...
//   auto s = waitForNextDownload(ctx, tab, kInvoiceDownloadTimeout, folder,
//                                act::Click("#scarica"));     // arms, clicks, waits
//
// The browser reports download events (Browser.downloadWillBegin,
// Browser.downloadProgress) only to the protocol session that sent
// Browser.setDownloadBehavior. allowDownloads sends it on the browser's own
// session and the waits listen there; a page session never sees them.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "browser/actions.h"
#include "browser/tab.h"

namespace vesmo {

// The limit for one invoice or metadata file, and for one bulk file.
inline constexpr std::chrono::seconds kInvoiceDownloadTimeout{60};
inline constexpr std::chrono::seconds kBulkDownloadTimeout{90};

inline constexpr const char* kDownloadCanceledText = "download annullato dal browser";

// Tells the tab's browser (starting it if needed) to save every download
// into folder under the name it suggests, and to report download events.
Status allowDownloads(const ContextPtr& ctx, browser::Tab& tab, const std::string& folder);

// One wait for the next browser download. Armed before the page action that
// starts the download, so that a download beginning at once is not missed;
// the limit runs from arming and covers both the start and the completion.
//
// The first Browser.downloadWillBegin after arming is the tracked download:
// a file of the folder whose name equals its suggested name only by letter
// case is moved aside (preSafeCaseRename) before the start is signalled.
// Later downloads, and progress of other downloads, are ignored. A page
// that the tab's main frame opens before the download began ends the wait.
//
// The listener runs on the protocol client's reader thread and never blocks
// it. It is detached when wait() returns and when the object goes away.
class DownloadWait {
 public:
  static Result<std::unique_ptr<DownloadWait>> arm(const ContextPtr& ctx, browser::Tab& tab, Duration limit,
                                                   std::string folder);
  ~DownloadWait();
  DownloadWait(const DownloadWait&) = delete;
  DownloadWait& operator=(const DownloadWait&) = delete;

  // Waits for the tracked download to begin and gives its guid. The end of
  // the limit or of ctx first: "timeout avvio download: <reason>"; the
  // tab's main frame opening a page first (the portal answered with a page,
  // not a file): "download non avviato: il portale ha aperto una pagina
  // (<address without its query>)", at once.
  Result<std::string> started();
  // Waits for the tracked download to begin and end. None when it
  // completed; "download annullato dal browser" when the browser canceled
  // it; "timeout avvio download: <reason>" or "timeout completamento
  // download: <reason>" when the limit or ctx ended first.
  Status wait();
  // The file name the browser suggested for the tracked download (the name
  // it saves it under in the folder); empty before it began.
  std::string suggestedName() const;

 private:
  struct State;
  DownloadWait() = default;
  void release();

  std::shared_ptr<State> state_;
  std::shared_ptr<browser::Browser> browser_;
  std::shared_ptr<browser::Page> page_;
  ContextPtr bound_;
  ContextPtr ctx_;
  CancelFunc end_;
  uint64_t listener_ = 0;
  uint64_t pageListener_ = 0;
};

// Arms a wait, runs `trigger` (the page action that makes the portal start
// the download) with ctx, and waits. A failing trigger gives its own error;
// an empty one is skipped (the wait then sees only downloads that begin
// after this call).
Status waitForNextDownload(const ContextPtr& ctx, browser::Tab& tab, Duration limit, const std::string& folder,
                           const browser::Action& trigger);

}  // namespace vesmo
