// libFuzzer target for the reader of the browser's messages (clang only).
// The CMake target exists when the whole tree is built with clang; the
// reader needs nothing of the rest, so it also builds on its own:
//   clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -Isrc -Itests/browser \
//     src/browser/message.cpp tests/browser/message_fuzz_entry.cpp tests/browser/message_fuzzer.cpp \
//     -lfmt -o /tmp/message_fuzzer
//   /tmp/message_fuzzer -max_total_time=60 <copy of tests/browser/message_corpus>
#include "message_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesmo::browser::readMessageForFuzzing(data, size);
  return 0;
}
