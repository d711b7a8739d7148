// The fuzzer's seed corpus and the build's fixtures, run as a plain test:
// every file, hostile or sound, is read without harm.
#include <gtest/gtest.h>

#include <filesystem>

#include "documents_fuzz_entry.h"
#include "test_support.h"

namespace vesmo::documents {
namespace {

TEST(RegisterCorpus, EveryEntryIsReadWithoutHarm) {
  size_t n = 0;
  for (const char* dir : {DOCUMENTS_CORPUS, INVOICE_FIXTURES}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;  // attesi/ holds what attachments must be written as
      std::string data = test::readFile(e.path());
      SCOPED_TRACE(e.path().filename().string());
      EXPECT_NO_THROW(readFileForFuzzing(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
      ++n;
    }
  }
  EXPECT_GE(n, 40u);
}

}  // namespace
}  // namespace vesmo::documents
