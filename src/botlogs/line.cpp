#include "botlogs/line.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>

#include "page/dates.hpp"
#include "tavro/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::botlogs {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Where the quoted field that opens at `open` (a double quote) closes: at the next double quote
// that no backslash escapes; npos when none does.
std::size_t closing_quote(std::string_view text, std::size_t open) {
  const std::size_t quote = text.find('"', open + 1);
  if (quote == npos) return npos;
  // Usually nothing is escaped, and the first quote closes the field.
  const std::string_view inside = text.substr(open + 1, quote - open - 1);
  if (inside.find('\\') == npos) return quote;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return npos;
}

// An unsigned decimal number with at most one "+" before it, fitting the type.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> read_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto magnitude = read_unsigned<std::uint64_t>(text);
  if (!magnitude || text.front() == '+') return std::nullopt;
  if (*magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - *magnitude)
                  : static_cast<std::int64_t>(*magnitude);
}

std::optional<unsigned> month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() < 3) return std::nullopt;
  const char lower[3] = {tavro::text::ascii_lower(name[0]), tavro::text::ascii_lower(name[1]),
                         tavro::text::ascii_lower(name[2])};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (std::memcmp(lower, kMonths[i].data(), 3) == 0) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<LogLine> parse_line(std::string_view line) {
  const std::size_t open = line.find('[');
  if (open == npos) return std::nullopt;
  const std::size_t close = line.find(']', open + 1);
  if (close == npos) return std::nullopt;

  LogLine out;
  out.time = line.substr(open + 1, close - open - 1);
  std::string_view before = line.substr(0, open);
  out.ip = tavro::text::next_word(before);

  // The quoted fields after the time stamp; only the first and third are used.
  const std::string_view after = line.substr(close + 1);
  std::array<std::string_view, 3> quoted;
  std::size_t fields = 0;
  for (std::size_t pos = 0; fields < quoted.size();) {
    const std::size_t opening = after.find('"', pos);
    if (opening == npos) break;
    const std::size_t closing = closing_quote(after, opening);
    if (closing == npos) break;  // an unfinished field does not count
    quoted[fields++] = after.substr(opening + 1, closing - opening - 1);
    pos = closing + 1;
  }
  if (fields == 0) return std::nullopt;

  std::string_view request = quoted[0];
  if (tavro::text::next_word(request).empty()) return std::nullopt;
  const std::string_view target = tavro::text::next_word(request);
  out.path = target.empty() ? std::string_view("/") : target;

  // The status: the first word of the third piece of the text cut at every double quote.
  const std::size_t first = after.find('"');
  const std::size_t second = after.find('"', first + 1);
  if (second == npos) return std::nullopt;
  const std::size_t third = after.find('"', second + 1);
  std::string_view piece = after.substr(second + 1, third == npos ? npos : third - second - 1);
  const auto status = read_unsigned<std::uint16_t>(tavro::text::next_word(piece));
  if (!status) return std::nullopt;
  out.status = *status;

  if (fields == 3) out.agent = quoted[2];
  return out;
}

std::optional<std::int64_t> day_key(std::string_view time) {
  while (!time.empty() && time.front() == '[') time.remove_prefix(1);
  const std::size_t slash1 = time.find('/');
  if (slash1 == npos) return std::nullopt;
  const std::size_t slash2 = time.find('/', slash1 + 1);
  if (slash2 == npos) return std::nullopt;
  const std::string_view rest = time.substr(slash2 + 1);

  const auto day = read_unsigned<std::uint32_t>(web::intl::trim(time.substr(0, slash1)));
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  const auto month = month_number(time.substr(slash1 + 1, slash2 - slash1 - 1));
  if (!month) return std::nullopt;
  const std::string_view year_piece = rest.substr(0, rest.find_first_of("/:"));
  const auto year = read_signed(web::intl::trim(year_piece));
  if (!year || *year < 1000 || *year > 9999) return std::nullopt;
  return page::days_from_civil(*year, *month, *day);
}

std::string day_text(std::int64_t day) {
  const page::CivilDate date = page::civil_from_days(day);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

}  // namespace tavro_mox::botlogs
