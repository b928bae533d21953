#pragma once

// HMAC-SHA-256 proofs over parts joined with "|", written as 64 lower-case hexadecimal
// characters. They let two ends that share a secret show each other that they hold it without
// sending it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::proof {

using Digest = std::array<unsigned char, 32>;

// HMAC-SHA-256 of the parts joined with "|" under `key` (any length; a key longer than the
// 64-byte block is replaced by its SHA-256 digest, as HMAC does).
[[nodiscard]] Digest hmac(std::string_view key, const std::vector<std::string_view>& parts);

// The proof text of the parts under `key`.
[[nodiscard]] std::string sign(std::string_view key, const std::vector<std::string_view>& parts);

// Whether `proof` is the hexadecimal form (either case) of exactly the 32 bytes of the HMAC of
// the parts under `key`. The bytes are compared in full, in constant time.
[[nodiscard]] bool verify(std::string_view key, const std::vector<std::string_view>& parts,
                          std::string_view proof);

// Two lower-case hexadecimal digits per byte.
[[nodiscard]] std::string to_hex(std::span<const unsigned char> bytes);

// The bytes of a hexadecimal text (either case); none for an odd length, a non-ASCII character
// or a pair that is not hexadecimal.
[[nodiscard]] std::optional<std::vector<unsigned char>> from_hex(std::string_view text);

}  // namespace tavro::proof
