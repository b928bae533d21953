/*
 * Makes random hex tokens, compares tokens, and reads one environment variable solely to warn that
 * it has no effect. Token creation first makes sure libsodium is ready, and aborts the process if
 * it is not. The warning goes to stderr at most once per process, however often the variable is
 * looked up.
 */
#include "tavro/security.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tavro::security {
namespace {

void ensure_sodium() {
  // A function-local static is initialised once even when threads race here, so later calls just
  // test the stored result.
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    // Without a working random source no identifier can be made safely.
    std::fputs("tavro: libsodium could not be initialised\n", stderr);
    std::abort();
  }
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool valid_utf8(std::string_view s) {
  // Only to tell "set but unreadable" apart; the value itself is never used.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length, so 0xC3 means 2; 0 marks a byte that cannot start a
    // sequence.
    const std::size_t len = c < 0x80             ? 1
                            : (c & 0xe0) == 0xc0 ? 2
                            : (c & 0xf0) == 0xe0 ? 3
                            : (c & 0xf8) == 0xf0 ? 4
                                                 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string random_token() {
  ensure_sodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // 32 bytes become 64 hex digits; the extra byte holds the terminator sodium_bin2hex writes,
  // which the returned string leaves out.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

bool tokens_equal(std::string_view a, std::string_view b) {
  // sodium_memcmp takes a single length for both buffers, so unequal sizes must be ruled out
  // first. Its running time does not depend on where the bytes differ.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> dev_url() {
  const char* value = std::getenv("TAVRO_DEV_URL");
  // Unset, unreadable and blank values return silently; anything else warns, and the result is
  // still empty.
  if (value == nullptr || !valid_utf8(value) || trim(value).empty()) return std::nullopt;
  static std::once_flag warned;
  std::call_once(warned, [] {
    std::string line(kDevUrlIgnored);
    line.push_back('\n');
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
  });
  return std::nullopt;
}

}  // namespace tavro::security
