#pragma once

// Reading a response body as text: only text-like content types, at most 5 MiB, decoded by the
// charset of the Content-Type header, else by a <meta> charset near the start of the document,
// else as UTF-8; a byte order mark wins over both.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "web/http/client.hpp"
#include "web/http/encoding.hpp"

namespace tavro_mox::web::http {

inline constexpr std::size_t kTextCap = 5'242'880;
static_assert(kTextCap <= kBodyLimit, "a request reads the whole text cap unless it asks for less");
inline constexpr std::size_t kSniffWindow = 4096;
// The most text `read_text` gives: each byte it reads decodes to at most three of UTF-8 (a
// character of a legacy encoding, or U+FFFD for one that is not valid). The size bound of
// reading that text as JSON.
inline constexpr std::size_t kTextCapDecoded = 3 * kTextCap;

// The refusal of a Content-Type that is not text-like ("Not a text/HTML response
// (content-type: {})"), or nothing when the type passes. A missing header, or one with bytes
// outside visible ASCII, passes.
[[nodiscard]] std::optional<std::string> content_type_refusal(
    std::optional<std::string_view> content_type);

// The charset label of a Content-Type value (lower-cased, unquoted), or nothing.
[[nodiscard]] std::optional<std::string> header_charset(std::string_view content_type);

// The encoding a <meta> element names in the first 4096 bytes of a body, found as the HTML
// standard's prescan finds it (a charset attribute, or a content attribute beside
// http-equiv="content-type"; comments and other tags are passed over), or nothing. A UTF-16 label
// gives UTF-8 and x-user-defined windows-1252, as there.
[[nodiscard]] std::optional<Encoding> sniff_encoding(std::string_view body);

// The encoding a body is decoded with before its byte order mark is looked at: the header's
// charset when it names an encoding, else the sniffed one, else UTF-8.
[[nodiscard]] web::http::Encoding choose_encoding(std::optional<std::string_view> content_type,
                                                  std::string_view body);

// The body as text: `choose_encoding`, then decoding in which a byte order mark overrides.
[[nodiscard]] std::string decode_body(std::optional<std::string_view> content_type,
                                      std::string_view body);

// Reads the response's body as text (at most the first 5 242 880 bytes), or the failure
// message: the type refusal, "Response too large ({} bytes; cap is {})" for an announced length
// above the cap, or the client's error text when the transfer fails.
rt::Task<std::expected<std::string, std::string>> read_text(Response response);

}  // namespace tavro_mox::web::http
