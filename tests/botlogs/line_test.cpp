// One log line into its parts, and the calendar day of a time stamp.

#include "botlogs/line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "page/dates.hpp"

namespace tavro_mox::botlogs {
namespace {

TEST(ParseLine, CombinedAndCommonFormats) {
  struct Case {
    std::string line;
    std::optional<LogLine> parsed;
  };
  const std::string t = "[10/Oct/2000:13:55:36 -0700]";
  const std::string_view time = "10/Oct/2000:13:55:36 -0700";
  const std::vector<Case> cases = {
      {"203.0.113.9 - frank " + t
           + " \"GET /apache_pb.gif?x=1 HTTP/1.0\" 200 2326 \"http://www.example.com/start.html\" "
             "\"Mozilla/4.08 [en] (Win98; I ;Nav)\"",
       LogLine{"203.0.113.9", time, "/apache_pb.gif?x=1", 200,
               "Mozilla/4.08 [en] (Win98; I ;Nav)"}},
      // Common format: no referrer, no agent.
      {"127.0.0.1 - - " + t + " \"GET / HTTP/1.0\" 304 -",
       LogLine{"127.0.0.1", time, "/", 304, ""}},
      // Two quoted fields: still no agent.
      {"::1 - - " + t + " \"HEAD /x HTTP/1.1\" 200 0 \"-\"", LogLine{"::1", time, "/x", 200, ""}},
      {"2001:db8::7 - - " + t + " \"-\" 400 0 \"-\" \"-\"",
       LogLine{"2001:db8::7", time, "/", 400, "-"}},  // a one-word request line
      {"  203.0.113.9\u3000- - " + t + " \"GET /a HTTP/1.1\" +200 1 \"-\" \"ua\"",
       LogLine{"203.0.113.9", time, "/a", 200, "ua"}},
      {t + " \"GET /a HTTP/1.1\" 200 1 \"-\" \"ua\"", LogLine{"", time, "/a", 200, "ua"}},
      {"a [] \"GET /a\" 0", LogLine{"a", "", "/a", 0, ""}},
      {"a " + t + " \"GET /a HTTP/1.1\" 65535 1 \"-\" \"a \\\"quoted\\\" agent\"",
       LogLine{"a", time, "/a", 65535, "a \\\"quoted\\\" agent"}},
      // An unfinished third field does not count.
      {"a " + t + " \"GET /a HTTP/1.1\" 200 1 \"-\" \"open", LogLine{"a", time, "/a", 200, ""}},
      // Not parsed.
      {"", std::nullopt},
      {"no brackets \"GET / HTTP/1.1\" 200", std::nullopt},
      {"a [10/Oct/2000 \"GET / HTTP/1.1\" 200", std::nullopt},
      {"a " + t + " 200 1", std::nullopt},                       // no quoted field
      {"a " + t + " \"\" 200 1 \"-\" \"ua\"", std::nullopt},     // an empty request line
      {"a " + t + " \"   \" 200 1 \"-\" \"ua\"", std::nullopt},  // and one of blanks only
      {"a " + t + " \"GET / HTTP/1.1\" - 1 \"-\" \"ua\"", std::nullopt},
      {"a " + t + " \"GET / HTTP/1.1\" 70000 1 \"-\" \"ua\"", std::nullopt},
      {"a " + t + " \"GET / HTTP/1.1\" ++200 1 \"-\" \"ua\"", std::nullopt},
      {"a " + t + " \"GET / HTTP/1.1\" -200 1 \"-\" \"ua\"", std::nullopt},
      {"a " + t + " \"GET / HTTP/1.1\"", std::nullopt},  // no status at all
      // An escaped quote in the request line moves the status out of place.
      {"a " + t + " \"GET /a\\\"b HTTP/1.1\" 200 1 \"-\" \"ua\"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_line(c.line), c.parsed) << c.line;
}

// The text after the time stamp is read 64 bytes at a time: an escape whose backslash ends one
// stretch and whose quote starts the next still hides the quote, and quotes on either side of
// the edge still close their fields.
TEST(ParseLine, EscapesAndQuotesAcrossTheEdgeOfA64ByteStretch) {
  const std::string head = "a [10/Oct/2000:13:55:36 -0700]";
  const std::string fields = " \"GET /a HTTP/1.1\" 200 1 \"-\" \"";
  for (const std::size_t edge : {64u, 128u}) {
    for (const std::size_t shift : {0u, 1u, 2u}) {
      // The byte at `edge - 1 + shift` of the text after the time stamp is the backslash.
      const std::string pad(edge - 1 + shift - fields.size(), 'x');
      const std::string agent = pad + "\\\"in\\\\";
      SCOPED_TRACE("edge " + std::to_string(edge) + ", shift " + std::to_string(shift));
      const std::string line = head + fields + agent + "\"";
      const auto parsed = parse_line(line);
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->agent, agent);
      EXPECT_EQ(parsed->status, 200);
      // The same field closed at the edge itself.
      const std::string closing = head + fields + pad + "\" tail";
      const auto closed = parse_line(closing);
      ASSERT_TRUE(closed.has_value());
      EXPECT_EQ(closed->agent, pad);
    }
  }
}

struct DayCase {
  std::string time;
  std::optional<std::string> day;
};

const std::vector<DayCase>& day_cases() {
  static const std::vector<DayCase> cases = {
      {"10/Oct/2000:13:55:36 -0700", "2000-10-10"},
      {"10/OCTOBER/2000:00:00:00", "2000-10-10"},
      {"[[10/oct/2000:13:55:36 +1400", "2000-10-10"},
      {"31/Feb/2023:00:00:00 +0000", "2023-03-03"},  // runs on into March
      {" 5 /jan/ 2024 :x", "2024-01-05"},
      {"+5/Jan/+2024:01:02:03", "2024-01-05"},
      {"01/Dec/9999", "9999-12-01"},
      {"10/Oct/2000/rest", "2000-10-10"},
      {"10/Oct/999:00:00:00", std::nullopt},
      {"32/Oct/2000:00:00:00", std::nullopt},
      {"0/Oct/2000:00:00:00", std::nullopt},
      {"10/ Oct/2000", std::nullopt},  // the month is not trimmed
      {"10/Oc/2000", std::nullopt},
      {"10/Foo/2000", std::nullopt},
      {"10/Oct", std::nullopt},
      {"10/Oct/-2000", std::nullopt},
      {"ten/Oct/2000", std::nullopt},
      {"", std::nullopt},
      // A colon before the slashes: the date runs past it.
      {"10:/Oct/2000", std::nullopt},
      {"1:0/Oct/2000:00", std::nullopt},
      {"10/Oct:x/2000", "2000-10-10"},
      {"10/Oct:x/2001", "2001-10-10"},
  };
  return cases;
}

std::optional<std::string> shown(std::optional<std::int64_t> key) {
  return key ? std::optional(day_text(*key)) : std::nullopt;
}

TEST(DayKey, CalendarDateAsWritten) {
  for (const DayCase& c : day_cases()) EXPECT_EQ(shown(day_key(c.time)), c.day) << c.time;
}

// The memo answers as `day_key` whatever time stamp came before: each case after each other one,
// and after itself.
TEST(DayKeys, AnswerAsDayKeyAfterAnyTimeStamp) {
  for (const DayCase& before : day_cases()) {
    for (const DayCase& c : day_cases()) {
      DayKeys days;
      (void)days.of(before.time);
      EXPECT_EQ(shown(days.of(c.time)), c.day) << before.time << " then " << c.time;
    }
  }
  DayKeys days;
  for (const std::string time : {"10/Oct/2000:13:55:36", "10/Oct/2000:23:59:59",
                                 "11/Oct/2000:00:00:00", "10/Oct/2000:00:00:01"}) {
    EXPECT_EQ(shown(days.of(time)), shown(day_key(time))) << time;
  }
}

TEST(DayText, FourDigitYearAndPaddedMonthAndDay) {
  EXPECT_EQ(day_text(0), "1970-01-01");
  EXPECT_EQ(day_text(page::days_from_civil(2024, 2, 29)), "2024-02-29");
  EXPECT_EQ(day_text(page::days_from_civil(1000, 1, 1)), "1000-01-01");
}

}  // namespace
}  // namespace tavro_mox::botlogs
