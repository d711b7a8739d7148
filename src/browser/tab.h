// A browser session as an operation sees it: one tab in one browser of its
// own. Creating a Tab starts nothing; the browser starts with the first page
// action (Tab::page), so options can be prepared up front and a missing
// Chrome is reported where the work begins.
//
//   auto tab = std::make_shared<Tab>(opts);
//   browser::navigate(ctx, *tab, url);   // starts Chrome, attaches, navigates
//   tab->closeTab();                     // closes the tab and its session
//   tab->closeBrowser();                 // ends Chrome, removes the profile
#pragma once

#include <memory>
#include <mutex>

#include "browser/browser.h"

namespace vesmo::browser {

// How long closing the tab may take before we go on with ending the browser.
inline constexpr std::chrono::seconds kCloseTabTimeout{2};

class Tab : public std::enable_shared_from_this<Tab> {
 public:
  explicit Tab(LaunchOptions opts) : opts_(std::move(opts)) {}
  ~Tab() { closeBrowser(); }
  Tab(const Tab&) = delete;
  Tab& operator=(const Tab&) = delete;

  // The page, starting the browser and attaching to its tab on first use.
  // Thread-safe; a failed start is reported to every caller that asks
  // (a start is not retried).
  Result<std::shared_ptr<Page>> page(const ContextPtr& ctx);
  // The running browser, or null before the first page action.
  std::shared_ptr<Browser> browser() const;
  const LaunchOptions& options() const { return opts_; }

  void closeTab();
  void closeBrowser();

  // The label of the last labelled step that failed in this tab (see
  // act::Step), "" while none has.
  std::string failedStep() const;
  void noteFailedStep(std::string label);

 private:
  LaunchOptions opts_;
  mutable std::mutex mu_;
  std::shared_ptr<Browser> browser_;
  std::shared_ptr<Page> page_;
  std::optional<Error> startError_;
  bool closed_ = false;
  std::string failedStep_;
};

}  // namespace vesmo::browser
