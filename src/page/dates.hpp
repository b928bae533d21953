#pragma once

// Day numbers from the date texts pages carry: ISO-style calendar dates at the start of a text
// ("2024-01-05T10:00:00Z") and the day-month-name-year form of HTTP dates
// ("Sun, 06 Nov 1994 08:49:37 GMT"). A day number counts days since 1970-01-01 in the proleptic
// Gregorian calendar.

#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace tavro_mox::page {

// One date text found on a page, with a label naming where it was found.
struct DateCandidate {
  std::string source;
  std::string text;

  friend bool operator==(const DateCandidate&, const DateCandidate&) = default;
};

// A candidate whose text is a date, with its day number; views into the candidate.
struct DatedCandidate {
  std::string_view source;
  std::string_view text;
  std::int64_t day;

  friend bool operator==(const DatedCandidate&, const DatedCandidate&) = default;
};

// The day number of a civil date. No validation: a day past the month's end runs on into the
// next month.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// A civil date: year, month 1 to 12, day 1 to 31.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// The civil date of a day number: the inverse of `days_from_civil` for real dates.
[[nodiscard]] CivilDate civil_from_days(std::int64_t days);

// A calendar date YYYY-MM-DD at the start of the (trimmed) text, optionally followed by a space,
// "T" or "t" and anything at all.
[[nodiscard]] std::optional<std::int64_t> parse_ymd(std::string_view text);

// The day of a text in either accepted form: `parse_ymd`, else a day, a month name (at least its
// first three letters) and a four-digit year, optionally after a weekday name.
[[nodiscard]] std::optional<std::int64_t> candidate_day(std::string_view text);

namespace detail {
inline const DateCandidate& candidate_of(const DateCandidate& c) {
  return c;
}
inline const DateCandidate& candidate_of(const DateCandidate* c) {
  return *c;
}
inline const DateCandidate& candidate_of(std::reference_wrapper<const DateCandidate> c) {
  return c.get();
}
}  // namespace detail

// One step over a sequence of candidates (values, pointers or references): passes over the
// candidates whose text is not a date and yields the next one that is, leaving `pos` after it.
// Nothing once the sequence is exhausted.
template <std::input_iterator It, std::sentinel_for<It> End>
std::optional<DatedCandidate> next_date(It& pos, End end) {
  while (pos != end) {
    const DateCandidate& candidate = detail::candidate_of(*pos);
    ++pos;
    if (auto day = candidate_day(candidate.text)) {
      return DatedCandidate{candidate.source, candidate.text, *day};
    }
  }
  return std::nullopt;
}

}  // namespace tavro_mox::page
