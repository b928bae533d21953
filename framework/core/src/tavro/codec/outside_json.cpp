#include "tavro/codec/outside_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "tavro/codec/json.hpp"

namespace tavro::codec {
namespace {

using Json = nlohmann::json;

// How many values the reader builds between two looks at the stop token.
constexpr std::size_t kOutsideStopCheckEvery = 4096;

// "{why} at line L column C" for the byte at 1-based `position` of `text` (past the end: the
// place after the last byte).
std::string line_and_column(std::string_view text, std::string_view why, std::size_t position) {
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

// nlohmann's DOM builder with the bounds: a failure is kept as a value instead of thrown, and
// each event checks the one bound it can break.
class OutsideBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

  OutsideBuilder(Json& root, std::string_view text, const OutsideJsonBounds& bounds,
                 std::stop_token stop)
      : Base(root, false), text_(text), bounds_(bounds), stop_(std::move(stop)) {}

  bool null() { return step() && Base::null(); }
  bool boolean(bool value) { return step() && Base::boolean(value); }
  bool number_integer(number_integer_t value) { return step() && Base::number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return step() && Base::number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    return step() && Base::number_float(value, text);
  }
  bool string(string_t& value) { return short_enough(value) && step() && Base::string(value); }
  bool key(string_t& value) { return short_enough(value) && Base::key(value); }
  bool start_object(std::size_t elements) {
    return enter() && step() && Base::start_object(elements);
  }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t elements) {
    return enter() && step() && Base::start_array(elements);
  }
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
    failure_ = OutsideJsonError{
        OutsideJsonError::Kind::syntax,
        line_and_column(text_, colon == std::string_view::npos ? what : what.substr(colon + 2),
                        position)};
    return false;
  }

  // The failure, once the reader has stopped.
  [[nodiscard]] OutsideJsonError failure() const {
    if (failure_) return *failure_;
    return {OutsideJsonError::Kind::syntax, "the text is not JSON"};
  }

 private:
  bool enter() {
    if (++depth_ <= bounds_.max_depth) return true;
    // Only asked once the reader stopped at that bracket, so the text before it is valid.
    const auto at = json::first_too_deep(text_, bounds_.max_depth);
    failure_ = OutsideJsonError{
        OutsideJsonError::Kind::too_deep,
        line_and_column(text_, "recursion limit exceeded", at.value_or(text_.size()) + 1)};
    return false;
  }

  bool short_enough(const string_t& value) {
    if (value.size() <= bounds_.max_string) return true;
    failure_ =
        OutsideJsonError{OutsideJsonError::Kind::string_too_long,
                         fmt::format("a string is longer than {} bytes", bounds_.max_string)};
    return false;
  }

  bool step() {
    if (++events_ % kOutsideStopCheckEvery != 0 || !stop_.stop_requested()) return true;
    failure_ = OutsideJsonError{OutsideJsonError::Kind::stopped, "reading was stopped"};
    return false;
  }

  std::string_view text_;
  const OutsideJsonBounds& bounds_;
  std::stop_token stop_;
  std::size_t depth_ = 0;
  std::size_t events_ = 0;
  std::optional<OutsideJsonError> failure_;
};

}  // namespace

std::expected<nlohmann::json, OutsideJsonError> read_outside_json(std::string_view text,
                                                                  const OutsideJsonBounds& bounds,
                                                                  std::stop_token stop) {
  if (text.size() > bounds.max_bytes) {
    return std::unexpected(
        OutsideJsonError{OutsideJsonError::Kind::too_large,
                         fmt::format("the text is longer than {} bytes", bounds.max_bytes)});
  }
  Json root;
  OutsideBuilder builder(root, text, bounds, std::move(stop));
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                  nlohmann::detail::input_format_t::json, true);
  if (!ok) return std::unexpected(builder.failure());
  return root;
}

}  // namespace tavro::codec
