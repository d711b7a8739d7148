// A log sink that keeps what it is given, for tests that read the log back;
// safe to write from several threads.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace vesmo::testing {

class MemorySink : public logger::Sink {
 public:
  Status write(std::string_view line) override {
    std::lock_guard lock(mu_);
    text_ += line;
    return {};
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
};

}  // namespace vesmo::testing
