#include "logger/logger.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/chrono.h>

#include "base/escape.h"
#include "logger/log_file.h"
#include "logger/rotating_file.h"
#include "logger/secrets.h"
#include "platform/os.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/utf8_paths.h"

namespace vesmo::logger {

namespace {

std::atomic<int> gLevel{static_cast<int>(Level::Info)};

// SGR codes of the console line.
constexpr int kDarkGray = 90;
constexpr int kCyan = 36;
constexpr int kRed = 31;
constexpr int kBold = 1;

void colorize(std::string& out, std::string_view s, int code, bool colour) {
  if (!colour) {
    out += s;
    return;
  }
  out += fmt::format("\x1b[{}m", code);
  out += s;
  out += "\x1b[0m";
}

std::string_view levelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// A field value is quoted when it holds a blank, a quote, a backslash, a
// control character or anything outside printable ASCII.
bool needsQuote(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e || c == ' ' || c == '\\' || c == '"') return true;
  }
  return false;
}

std::string_view baseName(std::string_view file) {
  auto slash = file.find_last_of("/\\");
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

// The program's field-value rule: durations read "completed in <v> ",
// values with a "/" (paths, dates) are left out, the rest close the
// bracket that the field name opened.
void appendFieldValue(std::string& out, std::string_view v) {
  if (v.ends_with("ms")) {
    out += "completed in ";
    out += v;
    out += ' ';
  } else if (v.find('/') != std::string_view::npos) {
    // nothing
  } else {
    out += v;
    out += "] ";
  }
}

}  // namespace

void setGlobalLevel(Level l) { gLevel.store(static_cast<int>(l), std::memory_order_relaxed); }
Level globalLevel() { return static_cast<Level>(gLevel.load(std::memory_order_relaxed)); }

Status StreamSink::write(std::string_view line) {
  std::lock_guard lock(mu_);
  size_t n = std::fwrite(line.data(), 1, line.size(), f_);
  int e = errno;
  std::fflush(f_);
  if (n != line.size()) return fail(Error::fromErrno("write", e));
  return {};
}

std::string formatLine(const Record& r, bool colour) {
  std::string out;
  out.reserve(128 + r.message.size());
  auto sep = [&] {
    if (!out.empty()) out += ' ';
  };

  std::time_t t = std::chrono::system_clock::to_time_t(r.time);
  colorize(out, fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(t)), kDarkGray, colour);

  sep();
  out += '[';
  out += levelName(r.level);
  out += ']';

  if (globalLevel() <= Level::Debug && !r.file.empty()) {
    sep();
    out += '[';
    out += baseName(r.file);
    out += ':';
    out += std::to_string(r.line);
    out += ']';
  }

  if (!r.message.empty()) {
    // Escaped like field values: a message cannot start a line of its own
    // or send control sequences to the terminal that shows the log.
    sep();
    out += escapeControls(r.message);
  }

  // Fields: one per name (the last given wins), the error first, the rest
  // in name order.
  std::vector<const Field*> fields;
  for (const auto& f : r.fields) {
    auto it = std::find_if(fields.begin(), fields.end(), [&](const Field* g) { return g->name == f.name; });
    if (it != fields.end()) *it = &f;
    else fields.push_back(&f);
  }
  std::sort(fields.begin(), fields.end(), [](const Field* a, const Field* b) {
    bool ae = a->name == kErrorField, be = b->name == kErrorField;
    if (ae != be) return ae;
    return a->name < b->name;
  });
  if (!out.empty() && !fields.empty()) out += ' ';
  for (size_t i = 0; i < fields.size(); i++) {
    const Field& f = *fields[i];
    std::string value = needsQuote(f.value) ? quote(f.value) : f.value;
    if (f.name == kErrorField) {
      colorize(out, "error=", kCyan, colour);
      if (colour) {
        out += fmt::format("\x1b[{}m\x1b[{}m{}\x1b[0m\x1b[0m", kRed, kBold, value);
      } else {
        out += value;
      }
    } else {
      if (f.name == kModuleField) out += '[';
      appendFieldValue(out, value);
    }
    if (i + 1 < fields.size()) out += ' ';
  }
  out += '\n';
  return out;
}

Event::Event(const Logger* logger, Level level, std::source_location loc)
    : logger_(level >= globalLevel() ? logger : nullptr), level_(level), loc_(loc) {}

Event& Event::err(const Error& e) {
  if (logger_ != nullptr) fields_.push_back({kErrorField, e.message()});
  return *this;
}

Event& Event::str(std::string name, std::string value) {
  if (logger_ != nullptr) fields_.push_back({std::move(name), std::move(value)});
  return *this;
}

void Event::msg(std::string_view message) {
  if (logger_ == nullptr) return;
  logger_->write(level_, loc_, message, fields_);
  logger_ = nullptr;  // an event is written once
}

Logger::Logger(std::vector<Output> outputs, std::vector<Field> context)
    : outputs_(std::move(outputs)), context_(std::move(context)) {}

Event Logger::debug(std::source_location loc) const { return Event(this, Level::Debug, loc); }
Event Logger::info(std::source_location loc) const { return Event(this, Level::Info, loc); }
Event Logger::warn(std::source_location loc) const { return Event(this, Level::Warn, loc); }
Event Logger::error(std::source_location loc) const { return Event(this, Level::Error, loc); }

LoggerPtr Logger::with(std::string name, std::string value) const {
  auto ctx = context_;
  ctx.push_back({std::move(name), std::move(value)});
  return std::make_shared<Logger>(outputs_, std::move(ctx));
}

void Logger::write(Level level, const std::source_location& loc, std::string_view message,
                   const std::vector<Field>& fields) const {
  Record r;
  r.level = level;
  r.time = std::chrono::system_clock::now();
  r.file = loc.file_name();
  r.line = loc.line();
  r.fields.reserve(context_.size() + fields.size());
  r.fields.insert(r.fields.end(), context_.begin(), context_.end());
  r.fields.insert(r.fields.end(), fields.begin(), fields.end());
  // The secrets go before anything is formatted, so that no quoting or
  // colour can split one.
  std::string hidden;
  if (anySecrets()) {
    hidden = withoutSecrets(std::string(message));
    message = hidden;
    for (auto& f : r.fields) f.value = withoutSecrets(std::move(f.value));
  }
  r.message = message;

  std::string lines[2];  // plain, coloured: each made once at most
  for (const auto& o : outputs_) {
    std::string& line = lines[o.colour ? 1 : 0];
    if (line.empty()) line = formatLine(r, o.colour);
    if (auto s = o.sink->write(line); !s) {
      std::fprintf(stderr, "errore scrittura log: %s\n", s.error().message().c_str());
    }
  }
}

namespace {

// The log file's path, and why its folder is refused when it is.
struct LogPlace {
  std::string path;
  Status safe;
};

LogPlace placeLog(const std::string& name) {
  std::string file = name + ".log";
  std::string dir = path::join({os::tempDir(), file});
  auto s = os::ensurePrivateDir(dir);
  // A folder that is there but is not safe keeps its path (and is refused);
  // one that cannot be made leaves the file in the temp folder itself.
  if (!s && !s.error().is(ErrorKind::Permission)) {
    dir = os::tempDir();
    s = {};
  }
  if (!s) s = fail(Error::wrapPrefix("cartella di log non sicura: ", s.error()));
  return {path::join({dir, file}), std::move(s)};
}

}  // namespace

std::string GetFilenameLog(const std::string& name) { return placeLog(name).path; }

Result<std::string> CheckedLogPath(const std::string& name) {
  auto place = placeLog(name);
  if (!place.safe) return fail(place.safe.error());
  return place.path;
}

LoggerPtr InitLogger(const std::string& name, bool fileOnly) {
  std::vector<Logger::Output> outputs;
  if (!fileOnly) {
    // Colour only where someone looks at it: a program reading our standard
    // output gets plain lines.
    bool colour = os::isTerminal(stdout);
    if (colour) os::enableVirtualTerminal(stdout);
    outputs.push_back({std::make_shared<StreamSink>(stdout), colour});
  }
  // A folder that another user could have prepared gets no line: the log
  // holds personal data. The program goes on without it.
  if (auto path = CheckedLogPath(name)) {
    outputs.push_back({std::make_shared<RotatingFile>(*path), false});
  } else {
    std::fprintf(stderr, "errore nel log: %s; il log non viene scritto\n", path.error().message().c_str());
  }
  setGlobalLevel(os::env("DEBUG") == "1" ? Level::Debug : Level::Info);
  return std::make_shared<Logger>(std::move(outputs));
}

LoggerPtr Module(const LoggerPtr& logger, const std::string& name) {
  if (!logger) return std::make_shared<Logger>(std::vector<Logger::Output>{}, std::vector<Field>{{kModuleField, name}});
  return logger->with(kModuleField, name);
}

Result<std::string> ReadLog(const std::string& name) {
  auto checked = CheckedLogPath(name);
  if (!checked) return fail(checked.error());
  const std::string& path = *checked;
  std::FILE* f = os::openFile(path, "rb");
  if (f == nullptr) return fail(Error::fromErrno("open", path, errno));
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f);
    text.append(buf, n);
    if (n < sizeof buf) break;
  }
  int e = errno;
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return fail(Error::fromErrno("read", path, e));
  return text;
}

}  // namespace vesmo::logger
