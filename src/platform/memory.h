// Allocator tuning for bulk work.
#pragma once

#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vesmo::os {

// Work that allocates and frees the same few hundred kilobytes over and over
// (a deflate state for every archive entry) makes glibc hand the top of the
// heap back to the system after each free and fault it in again, zeroed, on
// the next allocation: that costs more than the compression itself on a
// virtual machine. This keeps up to `bytes` of freed memory for reuse.
// Elsewhere nothing to do.
inline void keepFreedMemory([[maybe_unused]] std::size_t bytes = std::size_t{64} << 20) {
#if defined(__GLIBC__)
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes));
#endif
}

}  // namespace vesmo::os
