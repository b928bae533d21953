/*
 * Reads JSON with one cursor, pos_, moving over text_, and writes JSON scalars by appending to a
 * caller's string. The typed readers look at the next byte, pass numbers to number() and strings
 * to string_raw(), and leave a value of another type to invalid_type_at_peek(). A failure is
 * stored in the reader as a message and an index, and error() works out line and column only when
 * asked; after false or -1 the caller has to stop. Containers are walked by the caller: open(),
 * then next_element() or next_key() before each entry, then the matching end call.
 * first_too_deep() stands apart as a plain scan of the text.
 */
#include "tavro/codec/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "tavro/codec/format.hpp"
#include "tavro/text.hpp"

namespace tavro::codec::json {

std::string Error::display() const {
  return fmt::format("{} at line {} column {}", message_, line_, column_);
}

namespace detail {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kControl =
    "control character (\\u0000-\\u001F) found while parsing a string";

// `peek()` answers a byte as an int, or -1 at the end.
bool is_digit(int c) {
  // The end marker -1 becomes byte 0xFF, which is no digit, so digit loops stop at the end of the
  // text without a test of their own.
  return text::is_ascii_digit(static_cast<char>(c));
}

// Bytes a string can hold unescaped: anything but a quote, a backslash and control bytes.
bool plain_string_byte(unsigned char c) {
  // Shared by the string readers and write_string(), so both agree on what needs escaping. Bytes
  // from 0x80 up pass, which leaves UTF-8 validity to a separate check.
  return c >= 0x20 && c != '"' && c != '\\';
}

}  // namespace

std::string struct_expectation(std::string_view name) {
  return fmt::format("struct {}", name);
}
std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}
std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}
std::string invalid_length(std::size_t index, std::string_view name, std::size_t fields) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", index, name, fields);
}

// ---- failures --------------------------------------------------------------------------------

bool Reader::fail_peek(std::string_view message) {
  // For a byte that is looked at but not yet consumed. The stored index counts the bytes up to and
  // including it, so the byte at pos_ 0 is reported as column 1; at the end of the text the index
  // is capped at the size.
  message_.assign(message);
  error_index_ = std::min(text_.size(), pos_ + 1);
  failed_ = placed_ = true;
  return false;
}

// For a byte already consumed: pos_ is one past it, so the column comes out the same as
// fail_peek() would give before the step.
bool Reader::fail_here(std::string_view message) {
  message_.assign(message);
  error_index_ = pos_;
  failed_ = placed_ = true;
  return false;
}

// Records the message without a position. The place is settled later by fix(), which lets
// seq_failed() and map_failed() move the cursor past the container's end first.
bool Reader::fail_custom(std::string message) {
  message_ = std::move(message);
  failed_ = true;
  placed_ = false;
  return false;
}

// Pins an unplaced error to the cursor. A position set earlier stays, so enclosing containers may
// call this again while unwinding. The result is false so that callers can return it directly.
bool Reader::fix() {
  if (failed_ && !placed_) {
    error_index_ = pos_;
    placed_ = true;
  }
  return false;
}

Error Reader::error() const {
  const std::size_t i = std::min(placed_ ? error_index_ : pos_, text_.size());
  std::size_t start_of_line = 0;
  if (i > 0) {
    const auto nl = text_.substr(0, i).rfind('\n');
    if (nl != std::string_view::npos) start_of_line = nl + 1;
  }
  const auto line =
      1
      + static_cast<std::size_t>(std::count(
          text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(start_of_line), '\n'));
  return Error(message_, line, i - start_of_line);
}

// ---- tokens ----------------------------------------------------------------------------------

int Reader::next_or_eof() {
  // The cast keeps bytes above 0x7F from turning negative and being taken for the end marker.
  if (pos_ < text_.size()) return static_cast<unsigned char>(text_[pos_++]);
  return -1;
}

// Matches what follows a literal's first letter, which the caller has consumed. It does not look
// beyond the literal: in nullx the x is left for whatever reads next.
bool Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    const int c = next_or_eof();
    if (c < 0) return fail_here(kEofValue);
    if (c != static_cast<unsigned char>(expected)) return fail_here("expected ident");
  }
  return true;
}

// Checks the grammar and builds the integer in one pass; anything with a fraction, an exponent or
// too many digits is converted from its text at the end. For a negative number the caller has
// already consumed the minus, so start steps back to include it.
bool Reader::number(bool positive, Number& out) {
  auto peek = [this]() -> int {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  };
  const std::size_t start = positive ? pos_ : pos_ - 1;
  const int first = next_or_eof();
  if (first < 0) return fail_here(kEofValue);
  std::uint64_t significand = 0;
  bool nonzero = false;
  std::int64_t int_digits = 0;  // integer digits after leading zeros
  bool is_float = false;
  if (first == '0') {
    // A leading zero must stand alone: 0 and 0.5 pass, 01 fails at the 1.
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    nonzero = true;
    int_digits = 1;
    for (int c = peek(); is_digit(c); c = peek()) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      ++int_digits;
      ++pos_;
      // Tests before multiplying, so the sum cannot wrap: 18446744073709551615 still fits, and the
      // same number ending in 6 does not. Later digits are still consumed and counted.
      if (!is_float && significand > (UINT64_MAX - digit) / 10) {
        is_float = true;  // beyond u64: read as a float, as the stored reader always did
      }
      if (!is_float) significand = significand * 10 + digit;
    }
  } else {
    return fail_here(kInvalidNumber);
  }

  std::int64_t frac_leading_zeros = 0;
  if (peek() == '.') {
    is_float = true;
    ++pos_;
    std::size_t count = 0;
    // Zeros after the point matter for the size only when the integer part is zero: 0.001 has two,
    // 1.001 none.
    bool leading = int_digits == 0;
    for (int c = peek(); is_digit(c); c = peek()) {
      if (c != '0') {
        nonzero = true;
        leading = false;
      } else if (leading) {
        ++frac_leading_zeros;
      }
      ++pos_;
      ++count;
    }
    // A point needs a digit after it; 1. at the end of the text is reported as an early end, 1.x
    // as an invalid number.
    if (count == 0) return peek() < 0 ? fail_peek(kEofValue) : fail_peek(kInvalidNumber);
  }
  std::int64_t exponent = 0;
  const int e = peek();
  if (e == 'e' || e == 'E') {
    is_float = true;
    ++pos_;
    bool positive_exp = true;
    if (peek() == '+') {
      ++pos_;
    } else if (peek() == '-') {
      positive_exp = false;
      ++pos_;
    }
    const int d = next_or_eof();
    if (d < 0) return fail_here(kEofValue);
    if (!is_digit(d)) return fail_here(kInvalidNumber);
    std::int32_t exp = d - '0';
    for (int c = peek(); is_digit(c); c = peek()) {
      ++pos_;
      const int digit = c - '0';
      if (exp > (INT32_MAX - digit) / 10) {
        // An exponent beyond 32 bits: out of range upwards, else zero.
        if (nonzero && positive_exp) return fail_here("number out of range");
        while (is_digit(peek())) ++pos_;
        // Reached by 0e99999999999 and 1e-99999999999. The remaining digits were consumed above so
        // that the next token starts after the number.
        out.kind = NumberKind::f64;
        out.f = positive ? 0.0 : -0.0;
        return true;
      }
      exp = exp * 10 + digit;
    }
    exponent = positive_exp ? exp : -static_cast<std::int64_t>(exp);
  }

  if (!is_float) {
    if (positive) {
      out.kind = NumberKind::u64;
      out.u = significand;
    } else {
      // Negates in two's complement and reads the sign to detect overflow. 5 gives -5;
      // 9223372036854775808 gives the lowest i64 and stays an integer; 9223372036854775809 wraps
      // to a positive number and becomes a float. Zero also lands there, which keeps the sign of
      // -0.
      const auto neg = static_cast<std::int64_t>(~significand + 1);
      if (neg >= 0) {
        // -0 and values below the i64 range are floats.
        out.kind = NumberKind::f64;
        out.f = -static_cast<double>(significand);
      } else {
        out.kind = NumberKind::i64;
        out.i = neg;
      }
    }
    return true;
  }

  double value = 0;
  const char* b = text_.data() + start;
  const char* end = text_.data() + pos_;
  auto [ptr, ec] = std::from_chars(b, end, value);
  (void)ptr;
  // std::from_chars gives the same error for too large and too small, so the decimal position of
  // the first nonzero digit decides. 1e400 has magnitude 401 and fails; 1e-400 has -399 and
  // becomes a signed zero.
  if (ec == std::errc::result_out_of_range || std::isinf(value)) {
    const std::int64_t magnitude =
        int_digits > 0 ? int_digits + exponent : exponent - frac_leading_zeros;
    if (nonzero && magnitude > 0) return fail_here("number out of range");
    value = positive ? 0.0 : -0.0;
  }
  out.kind = NumberKind::f64;
  out.f = value;
  return true;
}

// Reads four hex digits at the cursor. With fewer than four bytes left the cursor goes to the end,
// so the error is placed there.
bool Reader::hex4(std::uint16_t& out) {
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    return fail_here(kEofString);
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = text::hex_digit_value(text_[pos_]);
    // Advances before the test, so that fail_here() points at the bad digit.
    ++pos_;
    if (v < 0) return fail_here(kInvalidEscape);
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  out = n;
  return true;
}

// Starts after the backslash and u. A low surrogate may not come first, and a high one must be
// followed at once by a second escape holding a low one, since a lone surrogate has no UTF-8 form.
bool Reader::unicode_escape(std::string& scratch) {
  std::uint16_t n = 0;
  if (!hex4(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(scratch, n);
    return true;
  }
  if (pos_ >= text_.size()) return fail_here(kEofString);
  if (text_[pos_] != '\\') {
    ++pos_;
    return fail_here("unexpected end of hex escape");
  }
  ++pos_;
  if (pos_ >= text_.size()) return fail_here(kEofString);
  if (text_[pos_] != 'u') {
    ++pos_;
    return fail_here("unexpected end of hex escape");
  }
  ++pos_;
  std::uint16_t n2 = 0;
  if (!hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  // Each half carries ten bits. D83D DE00 gives 3D shifted to F400, joined with 200 to F600, plus
  // 10000 makes U+1F600.
  const std::uint32_t cp =
      ((static_cast<std::uint32_t>(n - 0xD800) << 10) | static_cast<std::uint32_t>(n2 - 0xDC00))
      + 0x10000;
  append_utf8(scratch, cp);
  return true;
}

// The caller has consumed the backslash; the decoded character is appended to scratch.
bool Reader::escape(std::string& scratch) {
  const int c = next_or_eof();
  switch (c) {
    case -1:
      return fail_here(kEofString);
    case '"':
      scratch.push_back('"');
      return true;
    case '\\':
      scratch.push_back('\\');
      return true;
    case '/':
      scratch.push_back('/');
      return true;
    case 'b':
      scratch.push_back('\b');
      return true;
    case 'f':
      scratch.push_back('\f');
      return true;
    case 'n':
      scratch.push_back('\n');
      return true;
    case 'r':
      scratch.push_back('\r');
      return true;
    case 't':
      scratch.push_back('\t');
      return true;
    case 'u':
      return unicode_escape(scratch);
    default:
      return fail_here(kInvalidEscape);
  }
}

// Starts after the opening quote and ends after the closing one. Without escapes the result is a
// view of the input and nothing is copied; with one it views scratch, and so holds only until
// scratch changes.
bool Reader::string_raw(std::string& scratch, std::string_view& out, bool validate) {
  scratch.clear();
  bool copied = false;
  std::size_t start = pos_;
  const std::size_t size = text_.size();
  for (;;) {
    std::size_t i = pos_;
    while (i < size && plain_string_byte(static_cast<unsigned char>(text_[i]))) ++i;
    pos_ = i;
    if (i == size) return fail_here(kEofString);
    const char c = text_[i];
    if (c == '"') {
      if (copied) {
        // Adds the plain run since the last escape. For ab\ncd, ab was copied at the backslash,
        // escape() added the newline, and cd is added here.
        scratch.append(text_.data() + start, i - start);
        out = scratch;
      } else {
        out = text_.substr(start, i - start);
      }
      ++pos_;
      // Checked after decoding. Escapes yield valid UTF-8, so only raw input bytes can fail, and
      // the error is placed after the closing quote.
      if (validate && !check_utf8(out).ok) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      scratch.append(text_.data() + start, i - start);
      copied = true;
      ++pos_;
      if (!escape(scratch)) return false;
      // The next run begins after the escape, or its raw characters would be copied too.
      start = pos_;
      continue;
    }
    ++pos_;
    return fail_here(kControl);
  }
}

bool Reader::ignore_str() {
  const std::size_t size = text_.size();
  for (;;) {
    while (pos_ < size && plain_string_byte(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    if (pos_ == size) return fail_here(kEofString);
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') return fail_here(kControl);
    ++pos_;
    const int e = next_or_eof();
    switch (e) {
      case -1:
        return fail_here(kEofString);
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        std::uint16_t n = 0;
        if (!hex4(n)) return false;
        break;
      }
      default:
        return fail_here(kInvalidEscape);
    }
  }
}

// Skips a whole number, fraction and exponent included, after any minus sign. No value is
// computed, so 1e999 passes here while number() reports it as out of range.
bool Reader::ignore_integer() {
  auto peek = [this]() -> int {
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  };
  const int first = next_or_eof();
  if (first == '0') {
    if (is_digit(peek())) return fail_peek(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek())) ++pos_;
  } else {
    return fail_here(kInvalidNumber);
  }
  if (peek() == '.') {
    ++pos_;
    bool digits = false;
    while (is_digit(peek())) {
      ++pos_;
      digits = true;
    }
    if (!digits) return fail_peek(kInvalidNumber);
  }
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!is_digit(next_or_eof())) return fail_here(kInvalidNumber);
    while (is_digit(peek())) ++pos_;
  }
  return true;
}

// ---- values ----------------------------------------------------------------------------------

bool Reader::number_type_error(const Number& n, std::string_view expected) {
  std::string unexpected;
  switch (n.kind) {
    case NumberKind::u64:
      unexpected = fmt::format("integer `{}`", n.u);
      break;
    case NumberKind::i64:
      unexpected = fmt::format("integer `{}`", n.i);
      break;
    case NumberKind::f64:
      unexpected = fmt::format("floating point `{}`", shortest(n.f));
      break;
  }
  fail_custom(fmt::format("invalid type: {}, expected {}", unexpected, expected));
  return fix();
}

// Reads the offending value in order to name it, as in: invalid type: null, expected a boolean. If
// the value is itself malformed, that syntax error is reported instead. The result is false on
// every path.
bool Reader::invalid_type_at_peek(std::string_view expected) {
  // The end of the text becomes 0, which falls to the default case.
  const int c = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : 0;
  std::string unexpected;
  switch (c) {
    case 'n':
      ++pos_;
      if (!ident("ull")) return false;
      unexpected = "null";
      break;
    case 't':
      ++pos_;
      if (!ident("rue")) return false;
      unexpected = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!ident("alse")) return false;
      unexpected = "boolean `false`";
      break;
    case '-': {
      ++pos_;
      Number n;
      if (!number(false, n)) return false;
      return number_type_error(n, expected);
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number n;
      if (!number(true, n)) return false;
      return number_type_error(n, expected);
    }
    case '"': {
      ++pos_;
      std::string_view s;
      if (!string_raw(scratch_, s, true)) return false;
      unexpected = "string " + codec::quoted(s);
      break;
    }
    case '[':
      // Containers are named without being entered, so the error is placed before the bracket.
      unexpected = "sequence";
      break;
    case '{':
      unexpected = "map";
      break;
    default:
      return fail_peek("expected value");
  }
  fail_custom(fmt::format("invalid type: {}, expected {}", unexpected, expected));
  return fix();
}

bool Reader::boolean(bool& out) {
  const int c = peek_ws();
  if (c == 't') {
    ++pos_;
    if (!ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    ++pos_;
    if (!ident("alse")) return false;
    out = false;
    return true;
  }
  if (c < 0) return fail_peek(kEofValue);
  return invalid_type_at_peek("a boolean");
}

// Serves integer types of different widths: name goes into messages, min and max give the range,
// and bits receives the value, a negative one in two's complement. bits is written only on
// success.
bool Reader::integer(std::string_view name, std::int64_t min, std::uint64_t max,
                     std::uint64_t& bits) {
  const int c = peek_ws();
  Number n;
  if (c == '-') {
    ++pos_;
    if (!number(false, n)) return false;
  } else if (is_digit(c)) {
    if (!number(true, n)) return false;
  } else if (c < 0) {
    return fail_peek(kEofValue);
  } else {
    return invalid_type_at_peek(name);
  }
  switch (n.kind) {
    case NumberKind::u64:
      // A u64 result is never negative and an i64 result always is, so each needs only one bound.
      // With min 0 every negative integer is refused.
      if (n.u > max) {
        fail_custom(fmt::format("invalid value: integer `{}`, expected {}", n.u, name));
        return fix();
      }
      bits = n.u;
      return true;
    case NumberKind::i64:
      if (n.i < min) {
        fail_custom(fmt::format("invalid value: integer `{}`, expected {}", n.i, name));
        return fix();
      }
      bits = static_cast<std::uint64_t>(n.i);
      return true;
    case NumberKind::f64:
      // 1.0 and 1e3 arrive as floats and are refused though whole; so is -0.
      return number_type_error(n, name);
  }
  return false;
}

bool Reader::f64(double& out) {
  const int c = peek_ws();
  Number n;
  if (c == '-') {
    ++pos_;
    if (!number(false, n)) return false;
  } else if (is_digit(c)) {
    if (!number(true, n)) return false;
  } else if (c < 0) {
    return fail_peek(kEofValue);
  } else {
    return invalid_type_at_peek("f64");
  }
  switch (n.kind) {
    case NumberKind::u64:
      // Integers are accepted as floats; above 2^53 they may be rounded.
      out = static_cast<double>(n.u);
      break;
    case NumberKind::i64:
      out = static_cast<double>(n.i);
      break;
    case NumberKind::f64:
      out = n.f;
      break;
  }
  return true;
}

bool Reader::text(std::string& out) {
  const int c = peek_ws();
  if (c == '"') {
    ++pos_;
    std::string_view s;
    // Lends out as the scratch buffer, so escapes are decoded straight into it. After a failure it
    // may hold part of the string.
    if (!string_raw(out, s, true)) return false;
    // When the view already points into out, the text is in place; otherwise it is a view of the
    // input and has to be copied.
    if (s.data() != out.data()) out.assign(s);
    return true;
  }
  if (c < 0) return fail_peek(kEofValue);
  return invalid_type_at_peek("a string");
}

// Accepts a plain string or a one-entry object with a null value, and sets index to the position
// of the matching name. Comparison is exact.
bool Reader::enumeration(std::span<const std::string_view> names, std::size_t& index) {
  auto variant = [&]() -> bool {
    const int c = peek_ws();
    if (c != '"') {
      if (c < 0) return fail_peek(kEofValue);
      return invalid_type_at_peek("variant identifier");
    }
    ++pos_;
    std::string_view s;
    if (!string_raw(scratch_, s, true)) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == s) {
        index = i;
        return true;
      }
    }
    fail_custom(unknown_variant(s, names));
    return fix();
  };
  const int c = peek_ws();
  if (c == '"') return variant();
  if (c == '{') {
    // The externally tagged form of a unit variant: {"name":null}.
    if (!open(c)) return false;
    // The key of the object form goes through the same lookup as the plain string, so unknown
    // names give the same message.
    if (!variant() || !colon()) return false;
    const int u = peek_ws();
    if (u == 'n') {
      ++pos_;
      if (!ident("ull")) return false;
    } else if (u < 0) {
      return fail_peek(kEofValue);
    } else {
      return invalid_type_at_peek("unit");
    }
    close();
    const int end = peek_ws();
    if (end == '}') {
      ++pos_;
      return true;
    }
    return fail_here(end < 0 ? kEofObject : std::string_view("expected value"));
  }
  if (c < 0) return fail_peek(kEofValue);
  // Numbers, literals and arrays get this general message rather than a type mismatch.
  return fail_peek("expected value");
}

// Answers 1 when null was consumed, 0 when another value or the end comes next, which is left to
// be read, and -1 when a word starting with n is not null.
int Reader::take_null() {
  if (peek_ws() != 'n') return 0;
  ++pos_;
  return ident("ull") ? 1 : -1;
}

bool Reader::skip_value() {
  // Iterative, with an explicit stack of the enclosing brackets, so that an ignored value of
  // any depth is skipped without recursion.
  std::string stack;
  // The innermost open bracket, or 0 outside a container. It is pushed only when another bracket
  // opens inside it, so a flat array or object leaves the stack empty.
  char enclosing = 0;
  for (;;) {
    int c = peek_ws();
    if (c < 0) return fail_peek(kEofValue);
    char frame = 0;
    switch (c) {
      case 'n':
        ++pos_;
        if (!ident("ull")) return false;
        break;
      case 't':
        ++pos_;
        if (!ident("rue")) return false;
        break;
      case 'f':
        ++pos_;
        if (!ident("alse")) return false;
        break;
      case '-':
        ++pos_;
        if (!ignore_integer()) return false;
        break;
      case '"':
        ++pos_;
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        if (enclosing) stack.push_back(enclosing);
        enclosing = 0;
        ++pos_;
        // frame marks a bracket just opened. For [1,{"a":2}] the [ moves to the stack when {
        // opens, and comes back as frame once } is read.
        frame = static_cast<char>(c);
        break;
      default:
        if (is_digit(c)) {
          if (!ignore_integer()) return false;
          break;
        }
        return fail_peek("expected value");
    }
    bool accept_comma = true;
    if (frame) {
      // Right after an opening bracket a comma is not a separator, so [, goes on to the value
      // switch and fails there.
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
    } else if (!stack.empty()) {
      frame = stack.back();
      stack.pop_back();
    } else {
      return true;
    }
    for (;;) {
      c = peek_ws();
      if (c == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
        ++pos_;
        // A closed container is itself a finished value of its parent, so the loop carries on with
        // the parent and unwinds runs such as ]]} without reading a new value.
        if (stack.empty()) return true;
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (c >= 0) {
        if (accept_comma) {
          return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        break;
      }
      return fail_peek(frame == '[' ? kEofList : kEofObject);
    }
    // The key and colon of an object entry are consumed here, so the outer loop starts at a value
    // in both kinds of container.
    if (frame == '{') {
      c = peek_ws();
      if (c == '"') {
        ++pos_;
      } else {
        return fail_peek(c < 0 ? kEofObject : std::string_view("key must be a string"));
      }
      if (!ignore_str()) return false;
      c = peek_ws();
      if (c == ':') {
        ++pos_;
      } else {
        return fail_peek(c < 0 ? kEofObject : std::string_view("expected `:`"));
      }
    }
    enclosing = frame;
  }
}

// ---- containers ------------------------------------------------------------------------------

bool Reader::open(int) {
  // Counts down before testing: with depth_left_ at 1 the next bracket already fails. This bounds
  // how deep readers that recurse per container can go; skip_value() does not use it.
  if (--depth_left_ == 0) return fail_peek("recursion limit exceeded");
  ++pos_;
  return true;
}

// Answers 1 with the cursor on an element, 0 at the closing bracket, which stays for end_seq(),
// and -1 on failure. The caller sets first to true before the first call and keeps passing the
// same variable.
int Reader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return 0;
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (c >= 0) {
    // The comma operator records the failure, then yields -1.
    if (!first) return fail_peek("expected `,` or `]`"), -1;
    first = false;
  } else {
    return fail_peek(kEofList), -1;
  }
  // Reached after a consumed comma, as in [1,].
  if (c == ']') return fail_peek("trailing comma"), -1;
  if (c < 0) return fail_peek(kEofValue), -1;
  return 1;
}

// Works as next_element() does, but 1 means that the cursor is on the key's opening quote.
int Reader::next_key(bool& first) {
  int c = peek_ws();
  if (c == '}') return 0;
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) return fail_peek("expected `,` or `}`"), -1;
    first = false;
  } else {
    return fail_peek(kEofObject), -1;
  }
  if (c == '"') return 1;
  if (c == '}') return fail_peek("trailing comma"), -1;
  if (c < 0) return fail_peek(kEofValue), -1;
  return fail_peek("key must be a string"), -1;
}

// Expects the opening quote to be consumed, while next_key() leaves the cursor on it. The key may
// be a view of scratch_, which the next key, an enumeration or a mismatched string overwrites, so
// it has to be used before the value is read.
bool Reader::key(std::string_view& out) {
  return string_raw(scratch_, out, true);
}

bool Reader::colon() {
  const int c = peek_ws();
  if (c == ':') {
    ++pos_;
    return true;
  }
  return fail_peek(c < 0 ? kEofObject : std::string_view("expected `:`"));
}

// Closes an array from which the caller wants no more elements; a further one is an error.
bool Reader::end_seq() {
  const int c = peek_ws();
  if (c == ']') {
    ++pos_;
    return true;
  }
  if (c == ',') {
    // Steps over the comma to tell [1,] from an array with an extra element.
    ++pos_;
    return fail_peek(peek_ws() == ']' ? "trailing comma" : "trailing characters");
  }
  return fail_peek(c < 0 ? kEofList : std::string_view("trailing characters"));
}

bool Reader::end_map() {
  const int c = peek_ws();
  if (c == '}') {
    ++pos_;
    return true;
  }
  // The comma is not consumed, so the error is placed on it.
  if (c == ',') return fail_peek("trailing comma");
  return fail_peek(c < 0 ? kEofObject : std::string_view("trailing characters"));
}

// Called when reading an element failed. An error that still has no position is moved past the
// closing bracket, or past a comma and the whitespace after it, before being pinned; a syntax
// error keeps the place it has.
bool Reader::seq_failed() {
  if (!placed_) {
    const int c = peek_ws();
    if (c == ']') {
      ++pos_;
    } else if (c == ',') {
      ++pos_;
      peek_ws();
    }
  }
  return fix();
}

// The same for objects: an unplaced error raised at the end of one, such as a missing field, is
// placed just after the closing brace.
bool Reader::map_failed() {
  if (!placed_ && peek_ws() == '}') ++pos_;
  return fix();
}

// Run after the top-level value: 1 2 is refused at the 2.
bool Reader::finish() {
  if (peek_ws() >= 0) return fail_peek("trailing characters");
  return true;
}

// ---- writing ---------------------------------------------------------------------------------

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end && plain_string_byte(static_cast<unsigned char>(*p))) ++p;
    // Copies a whole plain run at once. Bytes from 0x80 up are part of it, so UTF-8 text goes out
    // unchanged.
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.push_back('"');
}

// JSON has no notation for NaN or infinity, so they become null, which f64() does not read back as
// a number.
void write_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  append_shortest(out, v);
}

void write_u64(std::string& out, std::uint64_t v) {
  // Twenty characters are the most a 64-bit integer takes, sign included, so the conversion always
  // fits.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void write_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

}  // namespace detail
// Finds the bracket that takes nesting beyond limit: [[1]] with limit 1 gives index 1, and limit 0
// gives the first bracket. It does not validate, and the two kinds of bracket are counted alike.
std::optional<std::size_t> first_too_deep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is passed over, so an escaped quote does not end the
      // string and brackets inside strings are not counted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test in the condition keeps a stray closing bracket from wrapping the unsigned
      // count.
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace tavro::codec::json
