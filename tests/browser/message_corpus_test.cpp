// The fuzzer's seed corpus, run as a plain test: the malformed messages that
// once stopped the program (and a few sound ones) are read without harm.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "message_fuzz_entry.h"

namespace vesmo::browser {
namespace {

TEST(MessageCorpus, EveryEntryIsReadWithoutHarm) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(MESSAGE_CORPUS)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(e.path().filename().string());
    EXPECT_NO_THROW(readMessageForFuzzing(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    ++n;
  }
  EXPECT_GE(n, 10u);
}

}  // namespace
}  // namespace vesmo::browser
