/*
 * Lays out doubles as text, checks and encodes UTF-8, and words parts of error messages. Both
 * float layouts start from shortest_digits(), which has std::to_chars choose the digits, and
 * differ in where they put the point and in whether an exponent may appear. check_utf8() stops at
 * the first bad sequence and returns where and how long it is, which utf8_error_text() turns into
 * words. No state is kept between calls, and the append functions add to the caller's string
 * without clearing it.
 */
#include "tavro/codec/format.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <system_error>

namespace tavro::codec {
namespace {

// The shortest round-trip digits of a finite value and its decimal exponent in scientific
// notation: value = 0.d1d2...dn * 10^(exp + 1).
struct Digits {
  bool negative = false;
  // Not null-terminated: count says how many are in use. A double needs at most 17.
  char digits[24];
  int count = 0;
  int exp = 0;
};

// Splits the scientific form: -1250.0 prints as -1.25e+03 and gives negative, digits 125, count 3,
// exp 3. Zero gives the single digit 0 with exp 0. The value must be finite, since the letters of
// inf or nan would be copied as digits.
Digits shortest_digits(double value) {
  Digits d;
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exp = 0;
  if (p < end) {
    ++p;
    // std::from_chars takes a minus sign but not a plus, so the plus is stepped over.
    std::from_chars(*p == '+' ? p + 1 : p, end, exp);
  }
  d.exp = exp;
  return d;
}

}  // namespace

void append_shortest(std::string& out, double value) {
  Digits d = shortest_digits(value);
  if (d.negative) out.push_back('-');
  const int n = d.count;
  const int kk = d.exp + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - n;
  // The digits end at or before the point, so k zeros fill the gap: 1200.0 has digits 12, kk 4, k
  // 2. At 1e16 kk is 17 and the exponent form takes over.
  if (0 <= k && kk <= 16) {
    out.append(d.digits, n);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 12.5 has digits 125 and kk 2.
    out.append(d.digits, kk);
    out.push_back('.');
    out.append(d.digits + kk, n - kk);
  } else if (-5 < kk && kk <= 0) {
    // Small values down to 0.00001, where kk is -4 and four zeros follow the point; 1e-6 has kk -5
    // and gets an exponent.
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(d.digits, n);
  } else {
    out.push_back(d.digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(d.digits + 1, n - 1);
    }
    out.push_back('e');
    char buf[8];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, kk - 1);
    (void)ec;
    out.append(buf, end);
  }
}

std::string shortest(double value) {
  std::string s;
  append_shortest(s, value);
  return s;
}

// Never uses an exponent, so extreme values give hundreds of characters. NaN and infinities leave
// first because shortest_digits() needs a finite value.
std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  Digits d = shortest_digits(value);
  std::string out;
  if (d.negative) out.push_back('-');
  const int n = d.count;
  const int e = d.exp;
  if (e >= n - 1) {
    out.append(d.digits, n);
    out.append(static_cast<std::size_t>(e - (n - 1)), '0');
    out.append(".0");
  } else if (e >= 0) {
    out.append(d.digits, e + 1);
    out.push_back('.');
    out.append(d.digits + e + 1, n - e - 1);
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-e - 1), '0');
    out.append(d.digits, n);
  }
  return out;
}

Utf8Check check_utf8(const std::uint8_t* v, std::size_t len) {
  std::size_t i = 0;
  while (i < len) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= len) {
      // Copied with memcpy because v + i may be unaligned. The mask then tests the top bit of all
      // eight bytes at once.
      std::uint64_t w;
      __builtin_memcpy(&w, v + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The word loop can end exactly at len, and v[i] would then be read past the input.
    if (i >= len) break;
    const std::uint8_t first = v[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    auto fail = [&](int error_len) { return Utf8Check{false, start, error_len}; };
    auto cont = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
    // C0 and C1 could only start overlong forms, F5 and above would pass U+10FFFF, and 80 to BF
    // are continuation bytes, so none of them may lead.
    int width = first >= 0xC2 && first <= 0xDF   ? 2
                : first >= 0xE0 && first <= 0xEF ? 3
                : first >= 0xF0 && first <= 0xF4 ? 4
                                                 : 0;
    if (width == 0) return fail(1);
    if (i + 1 >= len) return fail(0);
    const std::uint8_t second = v[i + 1];
    if (width == 2) {
      if (!cont(second)) return fail(1);
      i += 2;
      continue;
    }
    // The second byte's range is narrower after four lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED surrogates, and F4 values above U+10FFFF.
    bool second_ok = width == 3 ? ((first == 0xE0 && second >= 0xA0 && second <= 0xBF)
                                   || (first >= 0xE1 && first <= 0xEC && cont(second))
                                   || (first == 0xED && second >= 0x80 && second <= 0x9F)
                                   || (first >= 0xEE && cont(second)))
                                : ((first == 0xF0 && second >= 0x90 && second <= 0xBF)
                                   || (first >= 0xF1 && first <= 0xF3 && cont(second))
                                   || (first == 0xF4 && second >= 0x80 && second <= 0x8F));
    if (!second_ok) return fail(1);
    if (i + 2 >= len) return fail(0);
    if (!cont(v[i + 2])) return fail(2);
    if (width == 3) {
      i += 3;
      continue;
    }
    if (i + 3 >= len) return fail(0);
    if (!cont(v[i + 3])) return fail(3);
    i += 4;
  }
  return Utf8Check{true, len, 0};
}

// Meant for a failed check: a successful one also has error_len 0 and would be worded as
// incomplete.
std::string utf8_error_text(const Utf8Check& check) {
  if (check.error_len > 0) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", check.error_len,
                       check.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", check.valid_up_to);
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\0':
        out.append("\\0");
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.append(fmt::format("\\u{{{:x}}}", c));
        } else if (c == 0xC2 && i + 1 < text.size()
                   && static_cast<unsigned char>(text[i + 1]) >= 0x80
                   && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // C1 control characters, U+0080 to U+009F.
          out.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1])));
          // The second byte was written as the code point, which it equals after C2 (C2 85 is
          // U+0085), so it must not be output again.
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string unknown_variant(std::string_view v, std::span<const std::string_view> names) {
  std::string out = fmt::format("unknown variant `{}`, ", v);
  if (names.empty()) {
    out += "there are no variants";
  } else if (names.size() == 1) {
    out += fmt::format("expected `{}`", names[0]);
  } else if (names.size() == 2) {
    out += fmt::format("expected `{}` or `{}`", names[0], names[1]);
  } else {
    out += "expected one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ", ";
      out += fmt::format("`{}`", names[i]);
    }
  }
  return out;
}

// The thresholds select the shortest encoding, the one form check_utf8() accepts: U+20AC becomes
// E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace tavro::codec
