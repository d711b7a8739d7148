// Signed invoices: extracting the XML from 2,000 signed files of about
// 20 KB and reading their figures, in one process (goal: under a second for
// the whole set), beside what users' scripts do today, one
// `openssl cms -verify -noverify` process per file, on the same files.
//
//   documents_bench [--files 2000] [--size 20480] [--no-script] [Google Benchmark flags]
//
// The invoices come from tests/documents/sample_invoices.py, signed here
// (DER, attached content) with a throw-away certificate made by `openssl
// req`. Prints Google Benchmark's table, then the script's wall time and the
// ratio of the two.
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "documents/invoice.h"
#include "documents/signed_file.h"

namespace fs = std::filesystem;
using namespace vesmo::documents;

namespace {

struct Setup {
  fs::path root;
  std::vector<std::string> signedPaths;
  std::vector<std::string> signedBytes;  // the same files in memory
};
Setup setup;

// Runs `args` and waits; exits the bench on failure. Returns the wall time.
double run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "{} failed (status {})\n", args[0], status);
    std::exit(1);
  }
  return seconds;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Signs every XML file of `dir` into a .p7m beside it.
void signAll(const fs::path& dir, const fs::path& key, const fs::path& cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new_file(key.c_str(), "r"), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new_file(cert.c_str(), "r"), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr),
                                                           EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
  if (!pkey || !x509) {
    fmt::print(stderr, "cannot read the bench's key and certificate\n");
    std::exit(1);
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".xml") continue;
    std::string xml = readAll(e.path());
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(xml.data(), static_cast<int>(xml.size())), BIO_free);
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(CMS_sign(x509.get(), pkey.get(), nullptr,
                                                                                   in.get(), CMS_BINARY),
                                                                          CMS_ContentInfo_free);
    std::string out = e.path().string() + ".p7m";
    std::unique_ptr<BIO, decltype(&BIO_free)> ob(BIO_new_file(out.c_str(), "wb"), BIO_free);
    if (!cms || !ob || i2d_CMS_bio(ob.get(), cms.get()) != 1) {
      fmt::print(stderr, "cannot sign {}\n", e.path().string());
      std::exit(1);
    }
    setup.signedPaths.push_back(out);
  }
}

void makeSignedInvoices(int files, int size) {
  setup.root = fs::temp_directory_path() / fmt::format("vesmo-documents-bench-{}", getpid());
  fs::path xml = setup.root / "fatture";
  fs::create_directories(xml);
  run({"python3", VESMO_SAMPLE_INVOICES, "bench", xml.string(), std::to_string(files), std::to_string(size)});
  fs::path key = setup.root / "bench.key", cert = setup.root / "bench.crt";
  run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=Bench", "-keyout",
       key.string(), "-out", cert.string()});
  signAll(xml, key, cert);
  for (const auto& p : setup.signedPaths) setup.signedBytes.push_back(readAll(p));
}

// Extracts and reads every file; stops the run at the first failure.
template <class Extract>
void extractAndReadAll(benchmark::State& state, Extract extract) {
  size_t bodies = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < setup.signedPaths.size(); ++i) {
      auto x = extract(i);
      if (!x) return state.SkipWithError(x.error().message().c_str());
      auto inv = readInvoice(x->xml, setup.signedPaths[i]);
      if (!inv) return state.SkipWithError(inv.error().message().c_str());
      bodies += inv->bodies.size();
    }
  }
  benchmark::DoNotOptimize(bodies);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(setup.signedPaths.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

// The whole set from disk: open, extract, read.
void BM_ExtractAndReadFiles(benchmark::State& state) {
  extractAndReadAll(state, [](size_t i) { return extractSignedFile(setup.signedPaths[i]); });
}
BENCHMARK(BM_ExtractAndReadFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the files already in memory.
void BM_ExtractAndReadInMemory(benchmark::State& state) {
  extractAndReadAll(state, [](size_t i) { return extractSigned(setup.signedBytes[i], setup.signedPaths[i]); });
}
BENCHMARK(BM_ExtractAndReadInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// Extraction alone, and reading alone.
void BM_ExtractOnly(benchmark::State& state) {
  for (auto _ : state) {
    for (size_t i = 0; i < setup.signedBytes.size(); ++i) {
      auto x = extractSigned(setup.signedBytes[i], setup.signedPaths[i]);
      if (!x) return state.SkipWithError(x.error().message().c_str());
      benchmark::DoNotOptimize(x->xml.data());
    }
  }
}
BENCHMARK(BM_ExtractOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a user's script does: one openssl process per file.
double timeOpensslScript() {
  fs::path out = setup.root / "openssl-out";
  fs::create_directories(out);
  std::string script = fmt::format(
      "for f in '{}'/*.p7m; do n=$(basename \"$f\" .p7m); "
      "openssl cms -verify -noverify -inform DER -in \"$f\" -out '{}'/\"$n\" 2>/dev/null || exit 1; done",
      (setup.root / "fatture").string(), out.string());
  double seconds = run({"sh", "-c", script});
  // Both ways give the same bytes.
  for (size_t i = 0; i < setup.signedPaths.size(); i += setup.signedPaths.size() / 10 + 1) {
    fs::path p(setup.signedPaths[i]);
    auto ours = extractSigned(setup.signedBytes[i], p.string());
    if (!ours || ours->xml != readAll(out / p.stem())) {
      fmt::print(stderr, "openssl and vesmo disagree on {}\n", p.string());
      std::exit(1);
    }
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 2000, size = 20 * 1024;
  bool script = true;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    if (k == "--files" && i + 1 < argc) files = std::atoi(argv[++i]);
    else if (k == "--size" && i + 1 < argc) size = std::atoi(argv[++i]);
    else if (k == "--no-script") script = false;
    else rest.push_back(argv[i]);
  }
  makeSignedInvoices(files, size);
  fmt::print("{} signed invoices of {} bytes (DER .p7m, {:.1f} MiB)\n", setup.signedPaths.size(), size,
             setup.signedPaths.size() * static_cast<double>(size) / (1 << 20));
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (script) {
    // One more timed pass of ours, outside Google Benchmark, for the ratio.
    auto start = std::chrono::steady_clock::now();
    for (const auto& p : setup.signedPaths) {
      auto x = extractSignedFile(p);
      if (!x || !readInvoice(x->xml, p)) std::exit(1);
    }
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double theirs = timeOpensslScript();
    fmt::print("vesmo extract + read, one process   {:8.1f} ms\n", ours * 1000);
    fmt::print("openssl cms -verify -noverify loop  {:8.1f} ms (extraction only, one process per file)\n",
               theirs * 1000);
    fmt::print("ratio openssl loop / vesmo           {:8.1f}\n", theirs / ours);
  }
  fs::remove_all(setup.root);
  return 0;
}
