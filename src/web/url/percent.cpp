/*
 * Percent-encodes and decodes bytes and, on top of that, reads and writes form-encoded name and
 * value pairs. The encoders append to a string the caller owns, and the chosen set decides which
 * bytes become triples. Decoding leaves malformed triples as they are and does not fail.
 */
#include "web/url/percent.hpp"

#include "tavro/text.hpp"

namespace tavro_mox::web::url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

using tavro::text::hex_digit_value;

void append_form_component(std::string& out, std::string_view s) {
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    // A space is written as "+", so it must be caught before the encode set is asked.
    if (b == ' ') {
      out += '+';
    } else {
      append_encoded(out, b, EncodeSet::form);
    }
  }
}

std::string decode_form_component(std::string_view s) {
  std::string plus_free(s);
  // Replaced before decoding, so that an encoded plus survives: "a+b%2Bc" gives "a b+c".
  for (char& ch : plus_free) {
    if (ch == '+') ch = ' ';
  }
  // UTF-8 is repaired only after decoding, as one character may be spread over several triples.
  return tavro::text::utf8_lossy(percent_decode(plus_free));
}

}  // namespace

void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  if (in_encode_set(b, set)) {
    const char triple[3] = {'%', kHex[b >> 4], kHex[b & 0xf]};
    out.append(triple, 3);
  } else {
    out += static_cast<char>(b);
  }
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  std::size_t run = 0;  // start of the pending run of bytes that stay as they are
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (in_encode_set(b, set)) {
      out.append(bytes.data() + run, i - run);
      append_encoded(out, b, set);
      run = i + 1;
    }
  }
  out.append(bytes.data() + run, bytes.size() - run);
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  append_encoded(out, bytes, set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // A "%" without two characters after it is copied literally, as is one followed by anything
    // but two hex digits.
    if (c == '%' && i + 2 < s.size()) {
      const int hi = hex_digit_value(s[i + 1]);
      const int lo = hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view sequence = input.substr(0, amp);
    input = amp == input.npos ? std::string_view{} : input.substr(amp + 1);
    // Empty stretches give no pair: "a=1&&b" yields a with "1" and b with an empty value.
    if (sequence.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives the value "b=c".
    const std::size_t eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    const std::string_view value =
        eq == sequence.npos ? std::string_view{} : sequence.substr(eq + 1);
    pairs.emplace_back(decode_form_component(name), decode_form_component(value));
  }
  return pairs;
}

std::string serialize_form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least its "=", so the output is empty only before the first one.
    if (!out.empty()) out += '&';
    append_form_component(out, name);
    out += '=';
    append_form_component(out, value);
  }
  return out;
}

}  // namespace tavro_mox::web::url
