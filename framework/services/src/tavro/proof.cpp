/*
 * Computes keyed proofs and checks them. sign turns the hmac digest into hexadecimal text; verify
 * goes the other way, decoding the given text and comparing its bytes with a freshly computed
 * digest.
 */
#include "tavro/proof.hpp"

#include <sodium.h>

#include "tavro/text.hpp"

namespace tavro::proof {
namespace {

using text::hex_digit_value;

}  // namespace

Digest hmac(std::string_view key, const std::vector<std::string_view>& parts) {
  // A function-local static runs the library's initialisation once, even when several threads make
  // the first call together.
  [[maybe_unused]] static const int sodium_ready = sodium_init();
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                              key.size());
  bool first = true;
  for (const auto part : parts) {
    // The separator goes between parts only: "a" and "b" are hashed as "a|b", a single part as it
    // stands.
    if (!first)
      crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>("|"), 1);
    first = false;
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                                  part.size());
  }
  Digest out{};
  crypto_auth_hmacsha256_final(&state, out.data());
  // The state is derived from the key; sodium_memzero is not optimised away as a plain memset
  // could be.
  sodium_memzero(&state, sizeof state);
  return out;
}

std::string sign(std::string_view key, const std::vector<std::string_view>& parts) {
  return to_hex(hmac(key, parts));
}

bool verify(std::string_view key, const std::vector<std::string_view>& parts,
            std::string_view proof) {
  const auto bytes = from_hex(proof);
  // The comparison reads 32 bytes from the decoded text, so the length must be settled first.
  if (!bytes || bytes->size() != 32) return false;
  const Digest expected = hmac(key, parts);
  return sodium_memcmp(bytes->data(), expected.data(), expected.size()) == 0;
}

std::string to_hex(std::span<const unsigned char> bytes) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

std::optional<std::vector<unsigned char>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit_value(text[i]);
    const int lo = hex_digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "a7" this is 10 << 4 | 7, or 167.
    out.push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  return out;
}

}  // namespace tavro::proof
