#pragma once

// One line of an access log in the combined log format, and the calendar day of its time stamp:
//
//   203.0.113.9 - - [10/Oct/2000:13:55:36 -0700] "GET /a.html HTTP/1.1" 200 2326 "-" "GPTBot/1.2"
//
// Parsing allocates nothing: the parts of a `LogLine` are views into the line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro_mox::botlogs {

// One parsed request; every text is a view into the line it was parsed from.
struct LogLine {
  std::string_view ip;    // the first word before the time stamp, as logged; "" when none
  std::string_view time;  // between the brackets, as written ("10/Oct/2000:13:55:36 -0700")
  std::string_view path;  // the request target as written (query included); "/" when the
                          // request line has no second word
  std::uint16_t status = 0;
  std::string_view agent;  // the third quoted field, escapes as written; "" when there is none

  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// Reads a line of the combined (or common) log format; nothing when the line has no bracketed
// time stamp, no quoted request line with at least one word, or no status of at most 65,535 in
// the text between the second and third double quote after the time stamp. Because that status
// rule ignores backslash escapes while quoted fields honour them, a request line holding an
// escaped quote moves the status out of place and the line normally does not parse.
[[nodiscard]] std::optional<LogLine> parse_line(std::string_view line);

// The day number (days since 1970-01-01) of the date a time stamp was written on, in the log's
// own local time: day, month name (its first three letters, any case) and a year of 1000 to
// 9999, separated by "/"; the time of day and the zone are ignored, and a day past the month's
// end counts on into the next month (the 31st of February is early March).
[[nodiscard]] std::optional<std::int64_t> day_key(std::string_view time);

// `day_key`, remembered for the last date read: a log's lines come in time order, so one day's
// lines follow each other and share the text before the time stamp's first colon, which holds
// all that `day_key` reads when both its slashes stand before that colon.
class DayKeys {
 public:
  [[nodiscard]] std::optional<std::int64_t> of(std::string_view time);

 private:
  std::string date_;  // empty: nothing remembered
  std::optional<std::int64_t> day_;
};

// A day number as "YYYY-MM-DD".
[[nodiscard]] std::string day_text(std::int64_t day);

}  // namespace tavro_mox::botlogs
