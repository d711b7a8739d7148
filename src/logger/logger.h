// The structured logger: events with a level, a message and named fields,
// turned into one text line each and written to the log file (and, when
// asked, to the console).
//
//   auto log = logger::Module(session.Logme, "login");
//   log->info().msgf("login per: {}", user);
//   log->error().err(e).msg("Errore durante autenticazione");
//
// The caller (file:line) is captured by info()/error()/... themselves.
//
// Line format (colour off):
//   <local time> [LEVEL] [file.cpp:42] message error="..." [module]
// The caller part only appears when the global level is debug; fields follow
// the message, the error first and the others in name order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"

namespace vesmo::logger {

enum class Level { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// The process-wide minimum level; events below it are dropped before they
// are formatted. Read and written atomically.
void setGlobalLevel(Level l);
Level globalLevel();

// Where formatted lines go. write() gets one whole line, newline included,
// and writes it with a single write. A failure is returned; the logger
// reports it on standard error and goes on.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status write(std::string_view line) = 0;
};

// A sink on an already open stream (standard output for the console).
class StreamSink : public Sink {
 public:
  explicit StreamSink(std::FILE* f) : f_(f) {}
  Status write(std::string_view line) override;

 private:
  std::FILE* f_;
  std::mutex mu_;
};

class Logger;
using LoggerPtr = std::shared_ptr<Logger>;

struct Field {
  std::string name;
  std::string value;
};

// The name of the field an attached error is stored under, and of the field
// that sub-loggers carry.
inline constexpr const char* kErrorField = "error";
inline constexpr const char* kModuleField = "module";

// One event being built; it is written by msg()/msgf(). A disabled event
// (level below the global minimum) does nothing.
class Event {
 public:
  Event(const Logger* logger, Level level, std::source_location loc);
  Event(Event&&) = default;
  Event& err(const Error& e);
  Event& str(std::string name, std::string value);
  void msg(std::string_view message);
  template <class... Args>
  void msgf(fmt::format_string<Args...> f, Args&&... args) {
    if (logger_ == nullptr) return;
    msg(fmt::format(f, std::forward<Args>(args)...));
  }
  bool enabled() const { return logger_ != nullptr; }

 private:
  const Logger* logger_;
  Level level_;
  std::source_location loc_;
  std::vector<Field> fields_;
};

class Logger {
 public:
  // Every line goes to each output in order; `colour` says, per output,
  // whether it may get colour codes.
  struct Output {
    std::shared_ptr<Sink> sink;
    bool colour = false;
  };
  explicit Logger(std::vector<Output> outputs, std::vector<Field> context = {});

  Event debug(std::source_location loc = std::source_location::current()) const;
  Event info(std::source_location loc = std::source_location::current()) const;
  Event warn(std::source_location loc = std::source_location::current()) const;
  Event error(std::source_location loc = std::source_location::current()) const;

  // A copy of this logger (same outputs) whose events carry the extra field.
  LoggerPtr with(std::string name, std::string value) const;

  // Formats and writes one event (used by Event).
  void write(Level level, const std::source_location& loc, std::string_view message,
             const std::vector<Field>& fields) const;

  const std::vector<Output>& outputs() const { return outputs_; }
  const std::vector<Field>& context() const { return context_; }

 private:
  std::vector<Output> outputs_;
  std::vector<Field> context_;
};

// One event as the formatter sees it.
struct Record {
  Level level = Level::Info;
  std::chrono::system_clock::time_point time;
  std::string_view file;  // source path of the logging statement
  unsigned line = 0;
  std::string_view message;
  std::vector<Field> fields;  // later fields of the same name win
};

// The text line of one event, newline included. The caller part depends on
// the global level at the time of the call.
std::string formatLine(const Record& r, bool colour);

// The log file of the program `name`: <temp>/<name>.log/<name>.log. Creates
// the folder (0700, the user's alone); when that fails the file lies in the
// temp folder itself.
std::string GetFilenameLog(const std::string& name);

// The program's logger: a rotating file writer on GetFilenameLog(name),
// plus standard output first when fileOnly is false. Sets the global level
// from DEBUG=1. When the folder is refused (CheckedLogPath) it says so on
// standard error and the logger writes no file.
LoggerPtr InitLogger(const std::string& name, bool fileOnly);

// The given logger with the field `module` = name on every event.
LoggerPtr Module(const LoggerPtr& logger, const std::string& name);

// The whole log file of `name`. A missing file gives a NotExist error, a
// refused folder the error of CheckedLogPath.
Result<std::string> ReadLog(const std::string& name);

}  // namespace vesmo::logger
