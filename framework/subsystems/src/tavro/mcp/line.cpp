#include "tavro/mcp/line.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "tavro/codec/json.hpp"
#include "tavro/security.hpp"
#include "tavro/text.hpp"

namespace tavro::mcp {

namespace {

using Json = nlohmann::json;

// The start of a marked id: a control character, a word and this process's secret.
const std::string& marker_prefix() {
  static const std::string prefix =
      fmt::format("\x01tavro-raw-id {} ", security::random_token().substr(0, 32));
  return prefix;
}

bool is_json_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_json_ws(std::string_view text, std::size_t i) {
  while (i < text.size() && is_json_ws(text[i])) ++i;
  return i;
}

// The end of the string token starting at `i` (its opening quote), past the closing quote.
std::size_t json_string_end(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the JSON value starting at `i`; the text is known to be valid JSON.
std::size_t json_value_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return json_string_end(text, i);
  if (text[i] == '{' || text[i] == '[') {
    std::size_t depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        i = json_string_end(text, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < text.size() && !is_json_ws(text[i]) && text[i] != ',' && text[i] != '}'
         && text[i] != ']') {
    ++i;
  }
  return i;
}

// The text of the last `id` member of the object starting at `i`, and the object's end.
std::pair<std::optional<std::string_view>, std::size_t> raw_id(std::string_view text,
                                                               std::size_t i) {
  std::optional<std::string_view> id;
  i = skip_json_ws(text, i + 1);
  while (i < text.size() && text[i] != '}') {
    const std::size_t key_end = json_string_end(text, i);
    const Json key = Json::parse(text.substr(i, key_end - i));
    i = skip_json_ws(text, key_end) + 1;  // past the colon
    const std::size_t start = skip_json_ws(text, i);
    const std::size_t end = json_value_end(text, start);
    if (key == "id") id = text.substr(start, end - start);
    i = skip_json_ws(text, end);
    if (i < text.size() && text[i] == ',') i = skip_json_ws(text, i + 1);
  }
  return {id, i + 1};
}

void mark_id(Json& object, std::optional<std::string_view> raw) {
  if (!raw || !object.is_object()) return;
  const auto it = object.find("id");
  if (it == object.end() || !it->is_number() || it->dump() == *raw) return;
  *it = marker_prefix() + std::string(*raw);
}

// Marks the numeric ids of the message (an object, or the objects of an array) whose text the
// value would not give back unchanged.
void keep_raw_ids(std::string_view line, Json& message) {
  const std::size_t start = skip_json_ws(line, 0);
  if (start >= line.size()) return;
  if (line[start] == '{') {
    mark_id(message, raw_id(line, start).first);
    return;
  }
  if (line[start] != '[' || !message.is_array()) return;
  std::size_t i = skip_json_ws(line, start + 1);
  for (Json& member : message) {
    if (i < line.size() && line[i] == '{') {
      auto [id, end] = raw_id(line, i);
      mark_id(member, id);
      i = end;
    } else {
      i = json_value_end(line, i);
    }
    i = skip_json_ws(line, i);
    if (i < line.size() && line[i] == ',') i = skip_json_ws(line, i + 1);
  }
}

}  // namespace

std::expected<Json, LineError> read_message(std::string_view line, std::size_t max_depth) {
  // The JSON reader takes a NUL byte for the end of its input and would answer what comes before
  // it as the whole line.
  if (const auto nul = line.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(LineError{LineError::Kind::nul, nul + 1, {}});
  }
  if (codec::json::first_too_deep(line, max_depth)) {
    return std::unexpected(LineError{LineError::Kind::too_deep, 0, {}});
  }
  try {
    Json message = Json::parse(line);
    keep_raw_ids(line, message);
    return message;
  } catch (const Json::exception& e) {
    // Syntax errors, text that is not UTF-8, numbers out of range: the line is unreadable.
    return std::unexpected(LineError{LineError::Kind::syntax, 0, e.what()});
  }
}

std::string write_message(const Json& reply) {
  std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The marker as the dump writes it: quoted, its control character escaped.
  const std::string quoted = fmt::format("\"\\u0001{}", marker_prefix().substr(1));
  for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at)) {
    const std::size_t digits = at + quoted.size();
    const std::size_t close = text.find('"', digits);
    if (close == std::string::npos) break;
    std::string number = text.substr(digits, close - digits);
    text.replace(at, close + 1 - at, number);
    at += number.size();
  }
  return text;
}

bool is_blank(std::string_view line) {
  return text::trim_unicode(line).empty();
}

}  // namespace tavro::mcp
