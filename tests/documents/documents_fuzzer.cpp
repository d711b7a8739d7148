// libFuzzer target for the signed-file extraction and the readers of
// invoices and of daily takings (clang only). The CMake target exists when
// the whole tree is built with clang; they need nothing of the rest of
// vesmo, so they also build on
// their own, with a clang that compiles the standard library's
// std::expected (Debian 12's clang 14 does not, with its libstdc++ 12):
//   clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -Isrc -Itests/documents \
//     src/documents/{base64_text,cms_openssl,decimal,invoice_reader,receipts_reader,signed_file,xml_text,xml_tree}.cpp
//     \
//     src/base/{error,utf8}.cpp tests/documents/documents_fuzz_entry.cpp tests/documents/documents_fuzzer.cpp \
//     -lpugixml -lcrypto -lfmt -o /tmp/documents_fuzzer
//   /tmp/documents_fuzzer -max_total_time=300 <copy of tests/documents/corpus> <build>/tests/documents/fixtures
#include "documents_fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesmo::documents::readFileForFuzzing(data, size);
  return 0;
}
