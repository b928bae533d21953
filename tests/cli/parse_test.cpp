// Reading the page check's command line: options, values, budgets and every refusal message.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli/check.hpp"
#include "cli/usage.hpp"

namespace cli = tavro_mox::cli;

namespace {

using Args = std::vector<std::string>;

// Feeds argument lists to parse_check_args and compares the exact refusal text or the complete
// options. Parsing goes from left to right and ends at the first argument it refuses; a missing
// URL is reported once the arguments are used up. Help is a separate question, put to
// asks_for_help, and run_check lets it win over any refusal. The last test runs run_check itself
// and checks its exit code and both output streams. This constant is the common tail of the
// unknown category messages.
const std::string kCategories =
    " — expected one of: meta, structure, social, geo, indexing, international, performance";

// `message` is the bare text from the parser; run_check adds "error: " and the usage when it
// prints.
struct Refusal {
  Args args;
  std::string message;
};

TEST(CheckArgs, RefusalsNameTheArgument) {
  // An empty argument is passed over before the URL but refused after it. In the third case 5 is
  // the value of --timeout, so no URL is left. A budget out of range is shown without plus sign
  // and leading zeros, +0101 as 101, while one that is no number is shown as typed. A timeout is
  // unsigned with 64 bits, and 2^64, one too many, is called not a number.
  const std::vector<Refusal> cases = {
      {{}, "a URL is required"},
      {{""}, "a URL is required"},
      {{"--json", "--timeout", "5"}, "a URL is required"},
      {{"a.test", "b.test"}, "unexpected argument `b.test`"},
      {{"a.test", ""}, "unexpected argument ``"},
      {{"-x", "a.test", "b.test"}, "unknown option `-x`"},
      {{"a.test", "-"}, "unknown option `-`"},
      {{"a.test", "--budgetx", "5"}, "unknown option `--budgetx`"},
      {{"a.test", "-K", "kw"}, "unknown option `-K`"},
      {{"a.test", "--keyword"}, "--keyword needs a value"},
      {{"a.test", "-r"}, "-r needs a value"},
      {{"a.test", "--budget"}, "--budget needs a value"},
      {{"a.test", "--budget-geo"}, "--budget-geo needs a value"},
      // The category is judged before the value is looked for.
      {{"a.test", "--budget-speed"}, "unknown category `speed`" + kCategories},
      {{"a.test", "--budget-", "5"}, "unknown category ``" + kCategories},
      {{"a.test", "--budget-Geo", "5"}, "unknown category `Geo`" + kCategories},
      // Only the whole prefix repeated right after itself is stripped.
      {{"a.test", "--budget-budget-geo", "5"}, "unknown category `budget-geo`" + kCategories},
      {{"a.test", "--budget", "101"}, "--budget: 101 is outside 0-100"},
      {{"a.test", "--budget", "-3"}, "--budget: -3 is outside 0-100"},
      {{"a.test", "--budget", "-2147483648"}, "--budget: -2147483648 is outside 0-100"},
      {{"a.test", "--budget", "+0101"}, "--budget: 101 is outside 0-100"},
      {{"a.test", "--budget", "7x"}, "--budget: 7x is not a number"},
      {{"a.test", "--budget", ""}, "--budget:  is not a number"},
      {{"a.test", "--budget", "+"}, "--budget: + is not a number"},
      {{"a.test", "--budget", "-"}, "--budget: - is not a number"},
      {{"a.test", "--budget", "+-5"}, "--budget: +-5 is not a number"},
      {{"a.test", "--budget", " 5"}, "--budget:  5 is not a number"},
      // Numbers beyond 32 bits are numbers outside the range all the same.
      {{"a.test", "--budget", "2147483648"}, "--budget: 2147483648 is outside 0-100"},
      {{"a.test", "--budget", "-2147483649"}, "--budget: -2147483649 is outside 0-100"},
      {{"a.test", "--budget", "+000099999999999999999999"},
       "--budget: 99999999999999999999 is outside 0-100"},
      {{"a.test", "--budget-geo", "x"}, "--budget-geo: x is not a number"},
      {{"a.test", "--budget---budget-geo", "150"}, "--budget---budget-geo: 150 is outside 0-100"},
      {{"a.test", "--timeout", "-5"}, "--timeout: -5 is not a number"},
      {{"a.test", "--timeout", ""}, "--timeout:  is not a number"},
      {{"a.test", "--timeout", "+"}, "--timeout: + is not a number"},
      {{"a.test", "--timeout", "1.5"}, "--timeout: 1.5 is not a number"},
      {{"a.test", "--timeout", "18446744073709551616"},
       "--timeout: 18446744073709551616 is not a number"},
  };
  for (const Refusal& c : cases) {
    // Brackets keep empty arguments and blanks visible in the trace of a failing case.
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const auto parsed = cli::parse_check_args(c.args);
    // Has to stop here on success, since error() may only be read after a refusal.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.message);
  }
}

// `expected` is compared as a whole, so an option that changes a field it should not touch fails
// the case.
struct Accepted {
  Args args;
  cli::CheckOptions expected;
};

// Starts from the defaults; a case sets only the fields its arguments are meant to change.
cli::CheckOptions with_url(std::string url) {
  cli::CheckOptions options;
  options.url = std::move(url);
  return options;
}

TEST(CheckArgs, AcceptedCommandLines) {
  std::vector<Accepted> cases;
  cases.push_back({{"a.test"}, with_url("a.test")});
  cases.push_back({{"", "a.test"}, with_url("a.test")});
  {
    // The short and the long spellings must give the same options, with the URL before or after
    // --json.
    auto o = with_url("a.test");
    o.keyword = "running shoes";
    o.recipe = "geo_readiness";
    o.locale = "de-DE";
    o.json = true;
    cases.push_back(
        {{"-k", "running shoes", "-r", "geo_readiness", "-l", "de-DE", "a.test", "--json"}, o});
    cases.push_back({{"--keyword", "running shoes", "--recipe", "geo_readiness", "--locale",
                      "de-DE", "--json", "a.test"},
                     o});
  }
  {
    // A value is the next argument whatever it looks like; a later option replaces an earlier.
    auto o = with_url("a.test");
    // The second --keyword takes "--json" as its value, so o.json keeps its default, and "-x"
    // becomes the locale instead of an unknown option.
    o.keyword = "--json";
    o.locale = "-x";
    cases.push_back({{"--keyword", "first", "a.test", "--keyword", "--json", "-l", "-x"}, o});
  }
  // A plus sign and leading zeros are allowed and the number is read as decimal. The last value is
  // 2^64 - 1, the largest that fits.
  for (const auto& [value, seconds] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"0", 0},
           {"+7", 7},
           {"007", 7},
           {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()}}) {
    auto o = with_url("a.test");
    o.timeout = seconds;
    cases.push_back({{"a.test", "--timeout", value}, o});
  }
  // Both ends of 0-100 are allowed. "-0" passes because a budget may carry a minus sign and is
  // judged by its value; "+050" is 50, not octal.
  for (const auto& [value, budget] : std::vector<std::pair<std::string, std::int32_t>>{
           {"+050", 50}, {"0", 0}, {"-0", 0}, {"100", 100}}) {
    auto o = with_url("a.test");
    o.budget = budget;
    cases.push_back({{"a.test", "--budget", value}, o});
  }
  {
    // Repeated categories are all kept, in order; the overall budget keeps the last value.
    auto o = with_url("a.test");
    o.budget = 80;
    using tavro_mox::records::Category;
    // The last entry comes from "--budget---budget---budget-geo": "--budget-" is stripped three
    // times, which leaves "geo" with the value 5.
    o.category_budgets = {
        {Category::geo, 70}, {Category::geo, 60}, {Category::performance, 10}, {Category::geo, 5}};
    cases.push_back(
        {{"--budget", "90", "a.test", "--budget", "80", "--budget-geo", "70", "--budget-geo", "60",
          "--budget-performance", "10", "--budget---budget---budget-geo", "5"},
         o});
  }
  for (const Accepted& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const auto parsed = cli::parse_check_args(c.args);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(CheckArgs, HelpWinsWhereverItStands) {
  // Help counts even where an option would take it as its value, as after --keyword, or behind an
  // unknown option. Only the exact texts "-h" and "--help" count, so other case, a missing dash or
  // "=1" does not.
  const std::vector<std::pair<Args, bool>> cases = {
      {{"-h"}, true},
      {{"a.test", "--help"}, true},
      {{"a.test", "--budget", "-h"}, true},
      {{"--keyword", "--help", "a.test"}, true},
      {{"b", "c", "-x", "--help"}, true},
      {{"a.test", "-H", "--HELP", "help", "--help=1"}, false},
  };
  for (const auto& [args, help] : cases) {
    EXPECT_EQ(cli::asks_for_help(args), help) << args.back();
  }
}

// The mode itself, for the paths that end before anything is fetched.
TEST(CheckArgs, HelpAndRefusalOutputs) {
  const std::string usage(cli::kCheckUsage);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // --help stands where the budget's value belongs, yet the run ends with 0 and the usage on
  // standard output, before the address is contacted.
  EXPECT_EQ(cli::run_check({"http://127.0.0.1:1/", "--budget", "--help"}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), usage + "\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // A refusal ends with 2 and leaves standard output empty; the message, a blank line and the
  // usage all go to standard error.
  EXPECT_EQ(cli::run_check({"a.test", "--budget", "101"}), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "error: --budget: 101 is outside 0-100\n\n" + usage + "\n");
}

}  // namespace
