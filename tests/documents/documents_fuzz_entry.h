// The one entry point the documents' fuzzer and its corpus test share:
// `data` taken as a file a user might hand in, signed or plain, then read
// as an invoice, as the commands that list and record invoices do, and as
// a send of daily takings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesmo::documents {
void readFileForFuzzing(const uint8_t* data, size_t size);
}
