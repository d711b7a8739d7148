// The one entry point the message fuzzer and its corpus test share: reads
// `data` as a message from the browser, then every field of what came out,
// as the connection and the page listeners do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesmo::browser {
void readMessageForFuzzing(const uint8_t* data, size_t size);
}
