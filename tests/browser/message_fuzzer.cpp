// libFuzzer target for the reader of the browser's messages (clang only):
//   build/<preset>/tests/browser/message_fuzzer tests/browser/message_corpus
#include "message_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesmo::browser::readMessageForFuzzing(data, size);
  return 0;
}
