/*
 * Turns a response into text. `read_text` refuses unsuitable types and declared lengths over the
 * cap, gathers the body up to that cap and hands it to `decode_body`. The encoding comes from the
 * header's charset, else from a <meta> element found by `Prescan` at the start of the body, else
 * it is UTF-8. The methods of `Prescan` share the cursor `i_`, and each one moves it past what it
 * has read, so the order of their calls matters.
 */
#include "web/http/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "tavro/text.hpp"

namespace tavro_mox::web::http {
namespace {

bool is_field_value_text(std::string_view text) {
  // True for empty text as well, so an empty Content-Type counts as usable.
  return std::all_of(text.begin(), text.end(), tavro::text::is_field_value_ascii);
}

using tavro::text::ascii_lower;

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
  if (!content_type || !is_field_value_text(*content_type)) return std::nullopt;
  return ascii_lower(*content_type);
}

}  // namespace

// A missing or unusable type is not refused: the body is read anyway. "application/xhtml+xml"
// passes because it contains "html", while "image/png" is refused. The message quotes the header
// in its own letter case.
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
  // The 8 is the length of "charset=". `rest` is a view into `lower`, so the result is copied out
  // on return.
  std::string_view rest = std::string_view(*lower).substr(at + 8);
  rest = tavro::text::trim_ascii(rest);
  rest = trim_if(rest, is_quote);
  // For `"utf-8"; x=1` the first trim leaves `utf-8"; x=1`, this cut leaves `utf-8"`, and the next
  // trim gives `utf-8`.
  rest = rest.substr(0, rest.find(';'));
  // A quoted value followed by another parameter leaves its closing quote before the ";".
  rest = trim_if(tavro::text::trim_ascii(rest), is_quote);
  // White space inside the quotes, as in `" utf-8 "; x=1`, shows only once the closing quote is
  // gone.
  rest = tavro::text::trim_ascii(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

namespace {

// The HTML standard's prescan of a byte stream for its encoding, over the sniffing window: only a
// <meta> element's charset, or its content with http-equiv="content-type", names one; comments
// and the attributes of other tags are passed over.
class Prescan {
 public:
  explicit Prescan(std::string_view bytes) : b_(bytes) {}

  // The order of the branches matters: a comment has to be tried before the general "<!" case,
  // which would end at the first ">" inside it, and <meta before other tags, which discard their
  // attributes.
  std::optional<Encoding> run() {
    while (i_ < b_.size()) {
      if (at("<!--")) {
        // The end of a comment may share its dashes with the start: "<!-->".
        const std::size_t end = b_.find("-->", i_ + 2);
        // An unclosed comment hides the rest of the window, so nothing after it may name an
        // encoding.
        if (end == std::string_view::npos) return std::nullopt;
        i_ = end + 3;
      } else if (at_tag("<meta")) {
        i_ += 5;
        // A <meta> without a usable encoding does not end the scan; a later one may still answer.
        if (auto found = meta()) return found;
      } else if (b_[i_] == '<' && i_ + 1 < b_.size()
                 && (alpha(b_[i_ + 1])
                     || (b_[i_ + 1] == '/' && i_ + 2 < b_.size() && alpha(b_[i_ + 2])))) {
        while (i_ < b_.size() && !space(b_[i_]) && b_[i_] != '>') ++i_;
        Attribute ignored;
        // Attributes are read and not skipped to the next ">", so that a quoted value such as
        // title="<meta charset=x>" is not taken for a tag.
        while (attribute(ignored)) {
        }
        // Steps over the ">". At the end of the window this puts `i_` past the size, which the
        // loop condition catches.
        ++i_;
      } else if (at("<!") || at("</") || at("<?")) {
        const std::size_t end = b_.find('>', i_ + 2);
        if (end == std::string_view::npos) return std::nullopt;
        i_ = end + 1;
      } else {
        ++i_;
      }
    }
    return std::nullopt;
  }

 private:
  struct Attribute {
    std::string name;
    std::string value;
  };

  static bool space(char c) { return tavro::text::is_ascii_whitespace(c); }
  static bool alpha(char c) { return tavro::text::is_ascii_alpha(c); }
  static char lower(char c) { return tavro::text::ascii_lower(c); }

  // `i_` must not exceed the window's size, or `substr` throws; near the end the shorter piece
  // simply compares unequal.
  bool at(std::string_view text) const { return b_.substr(i_, text.size()) == text; }
  // "<meta" in any letter case, followed by white space or "/".
  bool at_tag(std::string_view tag) const {
    return tavro::text::ascii_iequals(b_.substr(i_, tag.size()), tag) && i_ + tag.size() < b_.size()
           && (space(b_[i_ + tag.size()]) || b_[i_ + tag.size()] == '/');
  }

  // The attributes of a <meta> element; its encoding when they name one.
  std::optional<Encoding> meta() {
    // The first attribute of a name wins; repeats are ignored.
    std::vector<std::string> seen;
    bool got_pragma = false;
    // Empty until some attribute offers a charset; then true if it came from `content`, which
    // counts only beside http-equiv="content-type", and false if it came from `charset`, which
    // stands alone.
    std::optional<bool> need_pragma;
    std::optional<Encoding> charset;
    Attribute a;
    while (attribute(a)) {
      if (std::find(seen.begin(), seen.end(), a.name) != seen.end()) continue;
      seen.push_back(a.name);
      if (a.name == "http-equiv") {
        if (a.value == "content-type") got_pragma = true;
      } else if (a.name == "content") {
        // A known encoding from a `charset` attribute is kept whichever comes first: `content`
        // does not replace it, while `charset` overwrites what `content` gave.
        if (!charset) {
          if (auto label = charset_in_content(a.value)) {
            charset = encoding_for_label(*label);
            need_pragma = true;
          }
        }
      } else if (a.name == "charset") {
        charset = encoding_for_label(a.value);
        need_pragma = false;
      }
    }
    // Moves past the ">" before any return, so that the scan goes on behind this tag.
    ++i_;
    if (!need_pragma || (*need_pragma && !got_pragma) || !charset) return std::nullopt;
    // A document that can be read this far as ASCII is not UTF-16, whatever it says.
    if (*charset == Encoding::utf16be || *charset == Encoding::utf16le) return Encoding::utf8;
    if (*charset == Encoding::x_user_defined) return Encoding::windows_1252;
    return charset;
  }

  // The standard's "get an attribute": false at the end of the tag (or of the window).
  bool attribute(Attribute& out) {
    // Callers reuse one `Attribute`, so the last call's text has to go first.
    out.name.clear();
    out.value.clear();
    while (i_ < b_.size() && (space(b_[i_]) || b_[i_] == '/')) ++i_;
    if (i_ >= b_.size() || b_[i_] == '>') return false;
    for (;; ++i_) {
      if (i_ >= b_.size()) return false;
      const char c = b_[i_];
      // A "=" at the very start is taken as part of the name, so each attribute read has a name
      // that is not empty.
      if (c == '=' && !out.name.empty()) break;
      if (space(c)) {
        while (i_ < b_.size() && space(b_[i_])) ++i_;
        if (i_ >= b_.size()) return false;
        // After white space only "=" continues this attribute, as in `charset = utf-8`. Anything
        // else starts the next one, and the cursor stays on it.
        if (b_[i_] != '=') return true;
        break;
      }
      // The "/" or ">" is left unread for the next call, which skips the one and stops at the
      // other.
      if (c == '/' || c == '>') return true;
      out.name.push_back(lower(c));
    }
    ++i_;  // past '='
    while (i_ < b_.size() && space(b_[i_])) ++i_;
    if (i_ >= b_.size()) return false;
    if (b_[i_] == '"' || b_[i_] == '\'') {
      const char quote = b_[i_++];
      for (; i_ < b_.size(); ++i_) {
        if (b_[i_] == quote) {
          ++i_;
          return true;
        }
        out.value.push_back(lower(b_[i_]));
      }
      // The window ended inside the quotes: the partial value is dropped, since callers use `out`
      // only after true.
      return false;
    }
    if (b_[i_] == '>') return true;
    for (; i_ < b_.size(); ++i_) {
      if (space(b_[i_]) || b_[i_] == '>') return true;
      out.value.push_back(lower(b_[i_]));
    }
    // Likewise a bare value that touches the end of the window may be cut short, so it is not
    // reported.
    return false;
  }

  // The standard's "extract a character encoding from a meta element" (the value is lower-cased).
  static std::optional<std::string> charset_in_content(std::string_view value) {
    std::size_t at = 0;
    for (;;) {
      at = value.find("charset", at);
      if (at == std::string_view::npos) return std::nullopt;
      at += 7;
      while (at < value.size() && space(value[at])) ++at;
      // Without a "=" the search resumes from here: in "charset charset=utf-8" the second word is
      // the one that counts.
      if (at < value.size() && value[at] == '=') break;
    }
    ++at;
    while (at < value.size() && space(value[at])) ++at;
    if (at >= value.size()) return std::nullopt;
    if (value[at] == '"' || value[at] == '\'') {
      const std::size_t close = value.find(value[at], at + 1);
      // An opening quote without its partner gives no label, not the remaining text.
      if (close == std::string_view::npos) return std::nullopt;
      return std::string(value.substr(at + 1, close - at - 1));
    }
    // A bare label ends at white space or ";": "text/html; charset=utf-8; x" gives "utf-8".
    std::size_t end = at;
    while (end < value.size() && !space(value[end]) && value[end] != ';') ++end;
    return std::string(value.substr(at, end - at));
  }

  std::string_view b_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<Encoding> sniff_encoding(std::string_view body) {
  return Prescan(body.substr(0, kSniffWindow)).run();
}

web::http::Encoding choose_encoding(std::optional<std::string_view> content_type,
                                    std::string_view body) {
  if (content_type) {
    if (auto label = header_charset(*content_type)) {
      // An unknown label in the header is passed over, and the body gets its chance.
      if (auto e = web::http::encoding_for_label(*label)) return *e;
    }
  }
  if (auto sniffed = sniff_encoding(body)) return *sniffed;
  return web::http::Encoding::utf8;
}

std::string decode_body(std::optional<std::string_view> content_type, std::string_view body) {
  return web::http::decode(body, choose_encoding(content_type, body));
}

// Takes the response by value, so that the coroutine owns it while it is suspended between chunks.
rt::Task<std::expected<std::string, std::string>> read_text(Response response) {
  const auto content_type = response.header("content-type");
  if (auto refusal = content_type_refusal(content_type)) co_return std::unexpected(*refusal);
  // Only a declared length above the cap is an error; a body that declares none is cut at the cap
  // below and still decoded.
  if (auto length = response.content_length(); length && *length > kTextCap) {
    co_return std::unexpected(
        fmt::format("Response too large ({} bytes; cap is {})", *length, kTextCap));
  }
  std::string buffer;
  while (true) {
    auto piece = co_await response.chunk();
    if (!piece) co_return std::unexpected(piece.error().text());
    // An empty piece without an error marks the end of the body.
    if (!*piece) break;
    buffer.append(**piece);
    if (buffer.size() >= kTextCap) {
      // The cut is made at a byte count and may fall inside a multi-byte character.
      buffer.resize(kTextCap);
      break;
    }
  }
  std::optional<std::string> type_copy;
  if (content_type) type_copy = std::string(*content_type);
  co_return decode_body(type_copy, buffer);
}

}  // namespace tavro_mox::web::http
