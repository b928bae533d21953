/*
 * Checks the calendar arithmetic and the reading of dates in page texts. Dates travel as day
 * counts from 1970-01-01, so the first tests fix that count in both directions and the later ones
 * compare parsed texts against it. A table then runs the strict and the lenient reader on the same
 * texts, and the last tests walk candidate lists with a cursor that next_date moves forward. The
 * two day constants are shared by the table and the cursor tests.
 */
#include "page/dates.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro_mox::page {
namespace {

TEST(DaysFromCivil, CountsFromTheEpoch) {
  struct Case {
    std::int64_t year;
    unsigned month, day;
    std::int64_t expected;
  };
  // 29 February and 1 March 2000 must differ by one; without the leap day both would give 11017.
  // Year 0 exists: it starts at -719528, so the last day of year -1 is one less.
  const std::vector<Case> cases = {{1970, 1, 1, 0},       {1969, 12, 31, -1},   {2024, 1, 1, 19723},
                                   {2000, 3, 1, 11017},   {2000, 2, 29, 11016}, {1994, 11, 6, 9075},
                                   {2024, 2, 30, 19783},  // runs on into March
                                   {1600, 1, 1, -135140}, {-1, 12, 31, -719529}};
  for (const Case& c : cases) {
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(CivilFromDays, InvertsDaysFromCivil) {
  EXPECT_EQ(civil_from_days(0), (CivilDate{1970, 1, 1}));
  EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
  EXPECT_EQ(civil_from_days(11016), (CivilDate{2000, 2, 29}));
  EXPECT_EQ(civil_from_days(-719529), (CivilDate{-1, 12, 31}));
  // Every day from year 999 to 10000 round-trips, leap days and century rules included.
  for (std::int64_t day = days_from_civil(999, 1, 1); day <= days_from_civil(10000, 12, 31);
       ++day) {
    const CivilDate date = civil_from_days(day);
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), day);
    // Equality alone is not enough, because days_from_civil also counts days past a month's end,
    // so the month and day ranges are checked too. ASSERT stops at the first bad day instead of
    // reporting up to some three million.
    ASSERT_TRUE(date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31);
  }
}

// An empty optional means the reader must refuse the text. Where parse_ymd gives a day,
// candidate_day must give the same one.
struct TextCase {
  std::string text;
  std::optional<std::int64_t> ymd;  // parse_ymd
  std::optional<std::int64_t> any;  // candidate_day
};

class DateTexts : public testing::TestWithParam<TextCase> {};

TEST_P(DateTexts, ReadAsDays) {
  const TextCase& c = GetParam();
  EXPECT_EQ(parse_ymd(c.text), c.ymd);
  EXPECT_EQ(candidate_day(c.text), c.any);
}

// Four days after 2024-01-01, which is day 19723.
constexpr std::int64_t kJan5 = 19727;  // 2024-01-05
constexpr std::int64_t kNov6 = 9075;   // 1994-11-06

// The year-first form may be followed by T, t or a space and a time, but not by another letter.
// Days are limited to 1 to 31 without regard to the month, so 2024-02-30 reads as 19783, which is
// 1 March. Only candidate_day takes a day, month name and four-digit year, in either letter case,
// with an optional weekday before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DateTexts,
    testing::Values(
        TextCase{"2024-01-05", kJan5, kJan5}, TextCase{"2024-01-05T10:00:00Z", kJan5, kJan5},
        TextCase{"2024-01-05t10:00", kJan5, kJan5}, TextCase{"2024-01-05 10:00:00", kJan5, kJan5},
        TextCase{"  2024-01-05 \n", kJan5, kJan5}, TextCase{"\u00a02024-01-05\u3000", kJan5, kJan5},
        TextCase{"2024-01-05x", std::nullopt, std::nullopt},
        TextCase{"2024-01-05\u00e9", std::nullopt, std::nullopt},
        TextCase{"2024-02-30", 19783, 19783}, TextCase{"2024-13-01", std::nullopt, std::nullopt},
        TextCase{"2024-00-10", std::nullopt, std::nullopt},
        TextCase{"2024-01-32", std::nullopt, std::nullopt},
        TextCase{"0999-01-01", std::nullopt, std::nullopt},
        TextCase{"2024-1-5", std::nullopt, std::nullopt},
        TextCase{"2024/01/05", std::nullopt, std::nullopt},
        TextCase{"", std::nullopt, std::nullopt},
        TextCase{"Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt, kNov6},
        TextCase{"06 November 1994", std::nullopt, kNov6},
        TextCase{"6-Nov-1994", std::nullopt, kNov6},
        TextCase{"Sunday 6 NOV 1994", std::nullopt, kNov6},
        TextCase{"November 6, 1994", std::nullopt, std::nullopt},
        TextCase{"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt, std::nullopt},
        TextCase{"32 Jan 2024", std::nullopt, std::nullopt},
        TextCase{"0 Jan 2024", std::nullopt, std::nullopt},
        TextCase{"6 No 1994", std::nullopt, std::nullopt},
        TextCase{"Sun, 06 Nov", std::nullopt, std::nullopt},
        TextCase{"Sun,", std::nullopt, std::nullopt},
        TextCase{"yesterday", std::nullopt, std::nullopt}));

TEST(NextDate, PassesOverNonDatesAndEnds) {
  const std::vector<DateCandidate> candidates = {
      {"meta date", "soon"}, {"time", "last week"}, {"Last-Modified", "Sun, 06 Nov 1994 GMT"}};
  // The pointers refer into candidates, which must stay alive and unchanged while they are used.
  std::vector<const DateCandidate*> refs;
  for (const DateCandidate& c : candidates) refs.push_back(&c);

  auto pos = refs.begin();
  EXPECT_EQ(next_date(pos, refs.end()),
            (DatedCandidate{"Last-Modified", "Sun, 06 Nov 1994 GMT", kNov6}));
  // The first call left pos just past the date it returned, here the end, so this call finds
  // nothing and pos stays there.
  EXPECT_EQ(next_date(pos, refs.end()), std::nullopt);
  EXPECT_EQ(pos, refs.end());
}

TEST(NextDate, YieldsEveryDateInOrder) {
  const std::vector<DateCandidate> candidates = {{"schema datePublished", "2024-01-05"},
                                                 {"schema dateModified", ""},
                                                 {"time", "1994-11-06T00:00"}};
  // Reference wrappers here, pointers in the test above: next_date has to accept iterators over
  // both.
  std::vector<std::reference_wrapper<const DateCandidate>> refs(candidates.begin(),
                                                                candidates.end());
  std::vector<DatedCandidate> found;
  auto pos = refs.begin();
  while (auto d = next_date(pos, refs.end())) found.push_back(*d);
  EXPECT_EQ(found, (std::vector<DatedCandidate>{{"schema datePublished", "2024-01-05", kJan5},
                                                {"time", "1994-11-06T00:00", kNov6}}));
}

}  // namespace
}  // namespace tavro_mox::page
