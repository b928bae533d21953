/*
 * Takes over the C allocation functions and keeps one running total of the bytes in unfreed
 * blocks. Each allocating call forwards to the C library and adds the new block's usable size;
 * free subtracts it, and realloc applies the difference. live_bytes reads the total from any
 * thread.
 */
#include "live_bytes.hpp"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

// The C library's own entry points, which the definitions below forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* block);
}

namespace {

// Constant-initialised, so allocations made before main's static constructors run are counted too.
// Relaxed order suffices because no other data is published through it.
std::atomic<std::int64_t> live{0};

// Uses the usable size, not the requested one, because free receives only a pointer and must
// subtract the same figure.
void* counted(void* block) {
  if (block != nullptr) {
    live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  }
  return block;
}

void uncount(void* block) {
  if (block != nullptr) {
    live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  }
}

}  // namespace

namespace tavro_mox::bench {

std::int64_t live_bytes() {
  return live.load(std::memory_order_relaxed);
}

}  // namespace tavro_mox::bench

// Defined in the executable, these take the place of the C library's functions for every
// library of the process.
extern "C" {

void* malloc(std::size_t size) noexcept {
  return counted(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  return counted(__libc_calloc(count, size));
}

void* realloc(void* block, std::size_t size) noexcept {
  // Read first, since the old block may be gone after the call.
  const auto before = block != nullptr ? static_cast<std::int64_t>(malloc_usable_size(block)) : 0;
  void* moved = __libc_realloc(block, size);
  // Null for a nonzero size means failure: the old block survives and stays counted. Growing from
  // 24 usable bytes to 40 adds 16.
  if (moved != nullptr || size == 0) {
    live.fetch_add(
        (moved != nullptr ? static_cast<std::int64_t>(malloc_usable_size(moved)) : 0) - before,
        std::memory_order_relaxed);
  }
  return moved;
}

void free(void* block) noexcept {
  // Must precede the release, while the block's size can still be read.
  uncount(block);
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  // With 8-byte pointers, 4 fails the first test; 24 passes it but fails the second, as 24 & 23 is
  // 16.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = counted(__libc_memalign(alignment, size));
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(std::size_t size) noexcept {
  return counted(__libc_valloc(size));
}

void* pvalloc(std::size_t size) noexcept {
  return counted(__libc_pvalloc(size));
}

}  // extern "C"
