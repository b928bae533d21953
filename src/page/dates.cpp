/*
 * Turns date texts into day numbers and day numbers back into civil dates. A text is first tried
 * as a year-month-day date, then cut into tokens for the form with a month name. Both parsers
 * check ranges themselves and then hand over to the arithmetic, which checks nothing. A text that
 * fails a test gives no value instead of an error.
 */
#include "page/dates.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "tavro/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::page {

namespace {

// Digits only; nothing when the text is not one or does not fit.
std::optional<std::uint32_t> read_unsigned(std::string_view s) {
  if (!tavro::text::is_ascii_digits(s)) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A number too large for 32 bits, such as 4294967296, is reported in `ec` and gives nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// An optional "+" or "-" followed by digits.
std::optional<std::int64_t> read_signed(std::string_view s) {
  bool negative = false;
  // `from_chars` does not accept a "+", so the sign is taken off by hand. A second sign then fails
  // the digit test.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!tavro::text::is_ascii_digits(s)) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<unsigned> month_of(std::string_view token) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  // The first three letters decide and the rest is not looked at, so "Sept" and "September" both
  // give 9.
  if (token.size() < 3) return std::nullopt;
  std::array<char, 3> head{};
  for (std::size_t i = 0; i < 3; ++i) {
    head[i] = tavro::text::ascii_lower(token[i]);
  }
  const std::string_view prefix(head.data(), head.size());
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == prefix) return static_cast<unsigned>(i + 1);
  }
  return std::nullopt;
}

// "Sun, 06 Nov 1994", "06 November 1994", "6-Nov-1994".
std::optional<std::int64_t> parse_day_month_year(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // The loop runs one step past the end to close the last token. Empty pieces, as between the
  // comma and the space of "Sun, 06", are dropped.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == ',' || text[i] == '-') {
      if (i > start) tokens.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (tokens.empty()) return std::nullopt;
  std::size_t i = 0;
  auto day = read_unsigned(tokens[0]);
  if (!day) {  // typically a weekday name first
    if (tokens.size() < 2) return std::nullopt;
    day = read_unsigned(tokens[1]);
    if (!day) return std::nullopt;
    // `i` is the index of the day. The word before it is not checked to be a weekday.
    i = 1;
  }
  // Tokens after the year, such as a time and zone, are ignored.
  if (tokens.size() < i + 3) return std::nullopt;
  const auto month = month_of(tokens[i + 1]);
  const auto year = read_signed(tokens[i + 2]);
  if (!month || !year || *year < 1000 || *year > 9999 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  return days_from_civil(*year, *month, *day);
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // The year is counted from March, which puts the leap day at its end; January and February
  // belong to the year before.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates towards zero, so negative years are shifted first: -1 falls in era -1, not
  // 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (static_cast<std::int64_t>(month) + 9) % 12;
  // The fraction gives the days before each month counted from March: 0 for March, 155 / 5 = 31
  // for April.
  const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 itself: era 4, 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing. On the last day of an era, 146096,
  // they leave 145999, which gives year 399 and not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February get back the year that counting from March took from them.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::optional<std::int64_t> parse_ymd(std::string_view text) {
  const std::string_view s = tavro::text::trim_unicode(text);
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // A date running on into other characters, as in "2024-01-051", is refused.
  if (s.size() > 10 && s[10] != ' ' && s[10] != 'T' && s[10] != 't') return std::nullopt;
  const auto year = read_signed(s.substr(0, 4));
  const auto month = read_unsigned(s.substr(5, 2));
  const auto day = read_unsigned(s.substr(8, 2));
  // The lower bound also refuses a signed year: "+999" fills the four places but reads as 999.
  if (!year || *year < 1000 || *year > 9999) return std::nullopt;
  if (!month || *month < 1 || *month > 12) return std::nullopt;
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  return days_from_civil(*year, *month, *day);
}

std::optional<std::int64_t> candidate_day(std::string_view text) {
  if (auto day = parse_ymd(text)) return day;
  return parse_day_month_year(text);
}

}  // namespace tavro_mox::page
