// Cost of one log line: formatting alone, and formatting plus the write to
// the rotating log file (rotation and compression included, amortised).
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "logger/logger.h"
#include "logger/rotating_file.h"

namespace {

using namespace vesmo;
using namespace vesmo::logger;
namespace fs = std::filesystem;

struct BenchDir {
  BenchDir() {
    std::string tmpl = (fs::temp_directory_path() / "vesmo-logbench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void BM_FormatLine(benchmark::State& state) {
  setGlobalLevel(Level::Info);
  Record r{Level::Error,     std::chrono::system_clock::now(),
           __FILE__,         __LINE__,
           "login fallito.", {{"module", "login"}, {"error", "Credenziali errate."}}};
  for (auto _ : state) {
    auto line = formatLine(r, false);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatLine);

void BM_LogLineToFile(benchmark::State& state) {
  setGlobalLevel(Level::Info);
  BenchDir dir;
  auto file = std::make_shared<RotatingFile>((dir.path / "vesmo.log").string());
  auto log = Module(std::make_shared<Logger>(std::vector<Logger::Output>{{file, false}}), "login");
  const Error e("Credenziali errate.");
  for (auto _ : state) log->error().err(e).msg("login fallito.");
}
BENCHMARK(BM_LogLineToFile);

void BM_FilteredDebugLine(benchmark::State& state) {
  setGlobalLevel(Level::Info);
  BenchDir dir;
  auto file = std::make_shared<RotatingFile>((dir.path / "vesmo.log").string());
  auto log = std::make_shared<Logger>(std::vector<Logger::Output>{{file, false}});
  for (auto _ : state) log->debug().msgf("pagina {}", 3);
}
BENCHMARK(BM_FilteredDebugLine);

}  // namespace

BENCHMARK_MAIN();
