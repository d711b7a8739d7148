// A log sink that keeps what it is given, for tests that read the log back;
// safe to write from several threads.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "logger/logger.h"

namespace vesmo::testing {

class MemorySink : public logger::Sink {
 public:
  Status write(std::string_view line) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      text_ += line;
      if (hook_ && line.find(hookPart_) != std::string_view::npos) hook = std::exchange(hook_, nullptr);
    }
    if (hook) hook();
    return {};
  }
  // Runs f once, as soon as a line holding `part` is written: on the thread
  // that logs it, before its log call returns, so that what the program
  // does next comes after f.
  void onLine(std::string part, std::function<void()> f) {
    std::lock_guard lock(mu_);
    hookPart_ = std::move(part);
    hook_ = std::move(f);
  }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    text_.clear();
  }

 private:
  std::mutex mu_;
  std::string text_;
  std::string hookPart_;
  std::function<void()> hook_;
};

}  // namespace vesmo::testing
