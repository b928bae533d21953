// Feeds arbitrary Content-Type values and bodies to the charset sniffing and decoding of response
// text. Beyond not crashing, checks that a found label is one the sniffer may produce, that the
// chosen encoding is stable, and that every decoded text is well-formed UTF-8.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/encoding.hpp"
#include "analysis/http_text.hpp"

namespace encoding = tavro_mox::encoding;
namespace http = tavro_mox::http;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void check_utf8(const std::string& text) {
  check(encoding::utf8_lossy(text) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool has_type = input.ConsumeBool();
  const std::string type = input.ConsumeRandomLengthString(256);
  const std::string body = input.ConsumeRemainingBytesAsString();
  const std::optional<std::string_view> content_type =
      has_type ? std::optional<std::string_view>(type) : std::nullopt;

  if (auto refusal = http::content_type_refusal(content_type)) {
    check(refusal->starts_with("Not a text/HTML response (content-type: "));
  }
  if (auto label = http::header_charset(type)) check(!label->empty());
  if (auto sniffed = http::sniff_charset(body)) {
    check(!sniffed->empty());
    for (char c : *sniffed) check(is_label_char(c));
  }
  const encoding::Encoding chosen = http::choose_encoding(content_type, body);
  check(http::choose_encoding(content_type, body) == chosen);
  check_utf8(http::decode_body(content_type, body));
  // Every encoding copes with every input.
  const auto other = static_cast<encoding::Encoding>(body.size() % encoding::kEncodingCount);
  check_utf8(encoding::decode_without_bom(body, other));
  return 0;
}
