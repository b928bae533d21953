#include "web/http/text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tavro/text.hpp"

namespace tavro_mox::web::http {
namespace {

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >= 32 && b <= 126) || b == '\t';
  });
}

using tavro::text::ascii_lower;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_quote(char c) {
  return c == '\'' || c == '"';
}

std::string_view trim_if(std::string_view s, bool (*pred)(char)) {
  while (!s.empty() && pred(s.front())) s.remove_prefix(1);
  while (!s.empty() && pred(s.back())) s.remove_suffix(1);
  return s;
}

// The lower-cased Content-Type when it is visible ASCII.
std::optional<std::string> usable_content_type(std::optional<std::string_view> content_type) {
  if (!content_type || !is_visible_ascii(*content_type)) return std::nullopt;
  return ascii_lower(*content_type);
}

}  // namespace

std::optional<std::string> content_type_refusal(std::optional<std::string_view> content_type) {
  auto lower = usable_content_type(content_type);
  if (!lower) return std::nullopt;
  if (lower->starts_with("text/") || lower->find("html") != std::string::npos
      || lower->find("xml") != std::string::npos || lower->find("json") != std::string::npos) {
    return std::nullopt;
  }
  return fmt::format("Not a text/HTML response (content-type: {})", *content_type);
}

std::optional<std::string> header_charset(std::string_view content_type) {
  auto lower = usable_content_type(content_type);
  if (!lower) return std::nullopt;
  auto at = lower->find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*lower).substr(at + 8);
  rest = trim_if(rest, is_space);
  rest = trim_if(rest, is_quote);
  rest = rest.substr(0, rest.find(';'));
  // A quoted value followed by another parameter leaves its closing quote before the ";".
  rest = trim_if(trim_if(rest, is_space), is_quote);
  rest = trim_if(rest, is_space);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> sniff_charset(std::string_view body) {
  const std::string head = ascii_lower(tavro::text::utf8_lossy(body.substr(0, kSniffWindow)));
  auto at = head.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + 8;
  while (i < head.size() && is_quote(head[i])) ++i;
  std::size_t start = i;
  while (i < head.size()) {
    char c = head[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      ++i;
    } else {
      break;
    }
  }
  if (i == start) return std::nullopt;
  return head.substr(start, i - start);
}

web::http::Encoding choose_encoding(std::optional<std::string_view> content_type,
                                    std::string_view body) {
  if (content_type) {
    if (auto label = header_charset(*content_type)) {
      if (auto e = web::http::encoding_for_label(*label)) return *e;
    }
  }
  if (auto label = sniff_charset(body)) {
    if (auto e = web::http::encoding_for_label(*label)) return *e;
  }
  return web::http::Encoding::utf8;
}

std::string decode_body(std::optional<std::string_view> content_type, std::string_view body) {
  return web::http::decode(body, choose_encoding(content_type, body));
}

rt::Task<std::expected<std::string, std::string>> read_text(Response response) {
  const auto content_type = response.header("content-type");
  if (auto refusal = content_type_refusal(content_type)) co_return std::unexpected(*refusal);
  if (auto length = response.content_length(); length && *length > kTextCap) {
    co_return std::unexpected(
        fmt::format("Response too large ({} bytes; cap is {})", *length, kTextCap));
  }
  std::string buffer;
  while (true) {
    auto piece = co_await response.chunk();
    if (!piece) co_return std::unexpected(piece.error().text());
    if (!*piece) break;
    buffer.append(**piece);
    if (buffer.size() >= kTextCap) {
      buffer.resize(kTextCap);
      break;
    }
  }
  std::optional<std::string> type_copy;
  if (content_type) type_copy = std::string(*content_type);
  co_return decode_body(type_copy, buffer);
}

}  // namespace tavro_mox::web::http
