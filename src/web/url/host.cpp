/*
 * Turns the host text of a URL into its kind and serialized form, or refuses it. Bracketed text
 * goes to the IPv6 parser, and the host of a non-special scheme is checked and encoded as opaque.
 * Anything else is percent-decoded, converted to an ASCII domain, checked for forbidden characters
 * and, when its last label is a number, read as IPv4. The order matters: decoding and conversion
 * can bring out delimiters or digits that the later checks must see. The only shared state is one
 * ICU object, opened on first use.
 */
#include "web/url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>

#include "tavro/text.hpp"
#include "web/url/percent.hpp"

namespace tavro_mox::web::url {
namespace {

using tavro::text::hex_digit_value;
using tavro::text::is_ascii_digit;
using tavro::text::is_hex_digit;

bool is_forbidden_host(unsigned char c) {
  // The length is given because the text starts with a NUL, at which a plain literal would end.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain(unsigned char c) {
  // "%" is refused because decoding runs only once: "%2541" becomes "%41", which must not pass as
  // a domain.
  return is_forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// Lets unique_ptr release the ICU object with uidna_close() instead of delete.
struct UidnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// One UTS #46 instance for the whole process; ICU's UIDNA objects are immutable once opened
// and may be used from several threads at once.
const UIDNA* uts46() {
  // The initializer runs once, even with several threads. A failed open is kept as null and not
  // tried again, so every domain that needs ICU is then refused.
  static const std::unique_ptr<UIDNA, UidnaCloser> instance = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                            | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &err);
    if (U_FAILURE(err)) p = nullptr;
    return std::unique_ptr<UIDNA, UidnaCloser>(p);
  }();
  return instance.get();
}

// The errors ICU reports that the URL Standard's non-strict domain-to-ASCII does not check:
// hyphen placement (CheckHyphens=false) and DNS lengths (VerifyDnsLength=false).
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG
    | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Whether some label (split at ".") starts with "xn--" in any case.
bool has_ace_label(std::string_view domain) {
  std::size_t start = 0;
  for (;;) {
    // Without a further dot the count is npos - start, which substr cuts to the rest of the text.
    const std::string_view label = domain.substr(start, domain.find('.', start) - start);
    if (tavro::text::ascii_istarts_with(label, "xn--")) {
      return true;
    }
    const std::size_t dot = domain.find('.', start);
    if (dot == domain.npos) return false;
    start = dot + 1;
  }
}

// An IPv4 number: decimal, "0x"/"0X" hex or "0" octal. Values saturate above 2^32, which every
// caller refuses anyway. None when the text is not such a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // "0x" with nothing after it leaves no digits to read and gives 0.
  std::uint64_t value = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 ? is_hex_digit(c) : (c >= '0' && c < '0' + radix)) {
      digit = hex_digit_value(c);
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // The cap keeps the next multiplication far from overflow and still lies above 2^32, the
    // largest limit in parse_ipv4().
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// Whether the last label (a trailing empty label aside) is a number, which makes the host an
// IPv4 address that must parse as one.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == s.npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (const char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
  // The digit test is needed beside the number parser: "09" is no valid octal number, yet it must
  // count as numeric so that the host is refused and not taken for a domain.
  return digits || parse_ipv4_number(last).has_value();
}

// One to four parts, the last of which fills all the bytes the others leave. "1.256" has two
// parts, so the last may go up to 2^24 - 1; the sum 2^24 + 256 stands for the bytes 1, 0, 1, 0.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    // Checked before the store, so a fifth part never writes past the array.
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(s.substr(start, dot == s.npos ? s.npos : dot - start));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == s.npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((a >> shift) & 0xff);
    if (shift) out += '.';
  }
  return out;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the piece just after the "::", or -1 while none has been seen. The "::" itself uses
  // up one piece, so it stands for at least one zero.
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    // The colon after a piece is consumed with that piece, so one found here is the second of a
    // "::". Only one may occur.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // A fifth hex digit stays unread and fails the separator check below.
    while (length < 4 && at(p) != -1 && is_hex_digit(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hex_digit_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a dotted IPv4 tail, so step back and read them as
      // decimal.
      p -= length;
      // The tail fills two pieces, so at least two must be free.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A number with a leading zero, such as "01", is refused.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: "1.2" gives 0x0102. The index moves on after the second and
        // the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused; in "1::" the second colon is still there to read.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after the "::" to the end, last one first, leaving zeros in the gap.
    // For "::1", piece is 2 and compress is 1, so one swap takes the 1 from index 1 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // Starting from 1, the strict comparison skips a lone zero and keeps the earlier of two equal
    // runs.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      // Past the start, the piece before has already written one of the two colons.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned v = a[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xf;
      // Leading zeros are dropped, but the last digit is always written: 0x00a0 gives "a0" and 0
      // gives "0".
      if (digit || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::optional<ParsedHost> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // Empty text is a valid result here with a kind of its own, not a failure.
  ParsedHost host{input.empty() ? HostKind::empty : HostKind::opaque, {}};
  append_encoded(host.text, input, EncodeSet::c0_control);
  return host;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Labels with "xn--" go through ICU even when all ASCII, because their encoded content must be
  // validated.
  if (ascii && !has_ace_label(domain)) {
    // UTS #46 leaves such a domain as it is but for ASCII lower-casing.
    std::string out = tavro::text::ascii_lower(domain);
    if (out.empty()) return std::nullopt;
    return out;
  }
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > 0x7fffffff / 4) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  // On overflow ICU returns the length it needs, so the second attempt has room for it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    // ICU reports a bad domain in info.errors while err still signals success, so both are
    // checked.
    if (U_FAILURE(err) || (info.errors & ~kIgnoredIdnaErrors) != 0 || n <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return ParsedHost{HostKind::ipv6, serialize_ipv6(*address)};
  }
  if (is_opaque) return parse_opaque_host(input);
  // Declared outside the block because `input` goes on to view this buffer.
  std::string decoded;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    input = decoded;
  }
  auto ascii = domain_to_ascii(input);
  if (!ascii) return std::nullopt;
  // Must follow the decoding: "a%2Fb" has become "a/b" by now and is refused.
  for (const char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) {
    const auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return ParsedHost{HostKind::ipv4, serialize_ipv4(*ipv4)};
  }
  return ParsedHost{HostKind::domain, std::move(*ascii)};
}

}  // namespace tavro_mox::web::url
