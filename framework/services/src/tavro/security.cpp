/*
 * Draws random bytes and tokens through libsodium, compares tokens, and reads the development URL
 * variable only to warn about it; the random functions first pass one initialisation check that
 * ends the process on failure.
 */
#include "tavro/security.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tavro/text.hpp"

namespace tavro::security {
namespace {

void ensure_sodium() {
  // A function-local static is initialised once even when several threads arrive together.
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    // Without a working random source no identifier can be made safely.
    std::fputs("tavro: libsodium could not be initialised\n", stderr);
    std::abort();
  }
}

}  // namespace

void random_bytes(std::span<unsigned char> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

std::string random_token() {
  unsigned char bytes[32];
  random_bytes(bytes);
  // Two digits per byte plus the terminating null: 65 characters for 32 bytes, of which the string
  // takes 64.
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so it is answered before the data is passed on.
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> dev_url() {
  const char* value = std::getenv("TAVRO_DEV_URL");
  if (value == nullptr || !text::valid_utf8(value) || text::trim_ascii(value).empty())
    return std::nullopt;
  static std::once_flag warned;
  std::call_once(warned, [] {
    std::string line(kDevUrlIgnored);
    line.push_back('\n');
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
  });
  return std::nullopt;
}

}  // namespace tavro::security
