#pragma once

// The bytes of the blocks the program has allocated and not yet freed, counted at every malloc
// and free of the process (live_bytes.cpp puts itself in front of the C library's allocator).
// Unlike mallinfo2's "in use", it does not count the blocks the allocator keeps for reuse in
// each thread's cache, which fill up as more threads free more sizes of block and made a
// thousand probes look as if they held half a megabyte more.

#include <cstdint>

namespace tavro_mox::bench {

[[nodiscard]] std::int64_t live_bytes();

}  // namespace tavro_mox::bench
