#pragma once

// SipHash with c compression and d finalisation rounds over a 128-bit key, written to
// incrementally. The response cache keys are SipHash-1-3 with a zero key (the standard hasher of
// a fixed key), so equal chats hash alike in every run.

#include <array>
#include <cstdint>
#include <string_view>

namespace tavro_ai {

template <int C, int D>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void write(std::string_view bytes) {
    for (const char c : bytes) push(static_cast<std::uint8_t>(c));
  }
  void write_u8(std::uint8_t b) { push(b); }
  void write_u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) push(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void write_u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) push(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  [[nodiscard]] std::uint64_t finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t last = (length_ << 56) | tail_;
    v3 ^= last;
    for (int i = 0; i < C; ++i) round(v0, v1, v2, v3);
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < D; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  static void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  void push(std::uint8_t b) {
    tail_ |= static_cast<std::uint64_t>(b) << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      v3_ ^= tail_;
      for (int i = 0; i < C; ++i) round(v0_, v1_, v2_, v3_);
      v0_ ^= tail_;
      tail_ = 0;
    }
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

}  // namespace tavro_ai
