// The command layer's own share of a start-up: building the command tree,
// parsing a command line and running `version` (printing to /dev/null), and
// the masking of a logged command line.
#include <cstdio>

#include <benchmark/benchmark.h>

#include "cmd/commands.h"

namespace {

using namespace vesmo;

void BM_ExecuteVersion(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  const std::vector<std::string> argv{"vesmo", "version"};
  for (auto _ : state) {
    Vesmo session;
    benchmark::DoNotOptimize(cmd::execute(session, argv, cmd::Io{sink, sink}));
  }
  std::fclose(sink);
}
BENCHMARK(BM_ExecuteVersion);

void BM_FilterHiddenArgs(benchmark::State& state) {
  const cmd::FlagList flags{{"username", 'u', cmd::FlagKind::Text, false},
                            {"password", 'p', cmd::FlagKind::Text, false},
                            {"pin", 'c', cmd::FlagKind::Text, false},
                            {"debug", 0, cmd::FlagKind::Bool, true},
                            {"transfrontaliere", 't', cmd::FlagKind::Bool, false}};
  const std::vector<std::string> argv{"vesmo",      "fatture",    "-u",        "RSSMRA80A01H501U", "-p",
                                      "secret",     "--pin=1234", "-t",        "--debug",          "--dalladata",
                                      "01/01/2024", "--alladata", "31/01/2024"};
  for (auto _ : state) benchmark::DoNotOptimize(cmd::filterHiddenArgs(flags, argv));
}
BENCHMARK(BM_FilterHiddenArgs);

}  // namespace

BENCHMARK_MAIN();
