#include "tavro_ai/json.hpp"

#include <fmt/format.h>

#include <cmath>

#include "tavro/codec/json.hpp"

namespace tavro_ai {
namespace {

// "{why} at line L column C" for the byte at 1-based `position` of `text` (past the end: the
// place after the last byte).
std::string place(std::string_view text, std::string_view why, std::size_t position) {
  const std::size_t end = std::min(position == 0 ? 0 : position - 1, text.size());
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  if (position > 0 && end < text.size()) ++column;
  return fmt::format("{} at line {} column {}", why, line, column);
}

// The DOM builder of nlohmann's reader with two changes: a failure is kept as text instead of
// thrown, and nesting is bounded.
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

  BoundedBuilder(Json& root, std::string_view text) : Base(root, false), text_(text) {}

  bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 2:
    // syntax error while parsing value - invalid literal; last read: 'x'": keep the reason.
    const std::string_view what = ex.what();
    const auto colon = what.find(": ");
    failure_ =
        place(text_, colon == std::string_view::npos ? what : what.substr(colon + 2), position);
    return false;
  }

  // The failure, once the reader has stopped.
  std::string failure() const {
    if (too_deep_) {
      // Only asked after the reader stopped at that bracket, so the text before it is valid.
      const auto at = tavro::codec::json::first_too_deep(text_, kMaxJsonDepth);
      return place(text_, "recursion limit exceeded", at.value_or(text_.size()) + 1);
    }
    return failure_;
  }

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    too_deep_ = true;
    return false;
  }

  std::string_view text_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string failure_;
};

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
  Json root;
  BoundedBuilder builder(root, text);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                  nlohmann::detail::input_format_t::json, true);
  if (!ok) return std::unexpected(builder.failure());
  return root;
}

namespace json {

const Json& member(const Json& value, std::string_view key) {
  static const Json null_value;
  if (!value.is_object()) return null_value;
  const auto it = value.find(key);
  return it == value.end() ? null_value : *it;
}

std::optional<std::string_view> string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const std::string&>());
}

std::optional<std::string_view> string_at(const Json& value, std::string_view key) {
  return string(member(value, key));
}

std::string string_or_empty(const Json& value) {
  return std::string(string(value).value_or(""));
}

std::optional<std::uint64_t> non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::uint32_t token_count(const Json& value) {
  return static_cast<std::uint32_t>(non_negative(value).value_or(0));
}

bool has_type(const Json& value, std::string_view type) {
  return string_at(value, "type") == type;
}

std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json number_or_null(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

}  // namespace json
}  // namespace tavro_ai
