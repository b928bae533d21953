#pragma once

// Random identifiers of the framework and the development-URL switch.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavro::security {

// Fills `out` from the operating system's random source.
void random_bytes(std::span<unsigned char> out);

// A new random token: 64 lower-case hexadecimal characters (256 bits from the operating
// system's random source). Used for the per-run page token, nonces, subscription, file and
// confirmation ids.
[[nodiscard]] std::string random_token();

// Whether two tokens are equal, compared in constant time for equal lengths (the length of a
// token is no secret; texts of different lengths are simply unequal).
[[nodiscard]] bool tokens_equal(std::string_view a, std::string_view b);

// The development URL from TAVRO_DEV_URL. This build always loads its own page, so the answer is
// always none; a non-blank value only prints a warning to standard error, once per process.
[[nodiscard]] std::optional<std::string> dev_url();

// The warning written when TAVRO_DEV_URL is set.
inline constexpr std::string_view kDevUrlIgnored =
    "tavro: TAVRO_DEV_URL is ignored in a release build; the app loads its own page";

}  // namespace tavro::security
