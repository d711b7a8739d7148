// Shared by the logger tests.
#pragma once

#include "logger/logger.h"

namespace vesmo::logger {

// Restores the process-wide level after a test changes it.
class LevelGuard {
 public:
  LevelGuard() : saved_(globalLevel()) {}
  ~LevelGuard() { setGlobalLevel(saved_); }

 private:
  Level saved_;
};

}  // namespace vesmo::logger
