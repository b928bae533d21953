// Feeds arbitrary Content-Type values and bodies to the charset sniffing and decoding of response
// text. Beyond not crashing, checks that a sniffed encoding is one the prescan may settle on,
// that the chosen encoding is stable, and that every decoded text is well-formed UTF-8.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/text.hpp"
#include "web/http/encoding.hpp"
#include "web/http/text.hpp"

namespace web = tavro_mox::web;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_utf8(const std::string& text) {
  check(tavro::text::utf8_lossy(text) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool has_type = input.ConsumeBool();
  const std::string type = input.ConsumeRandomLengthString(256);
  const std::string body = input.ConsumeRemainingBytesAsString();
  const std::optional<std::string_view> content_type =
      has_type ? std::optional<std::string_view>(type) : std::nullopt;

  if (auto refusal = web::http::content_type_refusal(content_type)) {
    check(refusal->starts_with("Not a text/HTML response (content-type: "));
  }
  if (auto label = web::http::header_charset(type)) check(!label->empty());
  if (auto sniffed = web::http::sniff_encoding(body)) {
    // The prescan never settles on an encoding that ASCII markup cannot be read in.
    check(*sniffed != web::http::Encoding::utf16be && *sniffed != web::http::Encoding::utf16le);
    check(*sniffed != web::http::Encoding::x_user_defined);
  }
  const web::http::Encoding chosen = web::http::choose_encoding(content_type, body);
  check(web::http::choose_encoding(content_type, body) == chosen);
  check_utf8(web::http::decode_body(content_type, body));
  // Every encoding copes with every input.
  const auto other = static_cast<web::http::Encoding>(body.size() % web::http::kEncodingCount);
  check_utf8(web::http::decode_without_bom(body, other));
  return 0;
}
