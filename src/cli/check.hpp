#pragma once

// The `check` run mode: audit one page without a window or a database, print the result as
// text or JSON and say through the exit status whether the page met the score budgets given on
// the command line (0 met or none given, 1 at least one missed, 2 could not run).

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/page_report.hpp"

namespace tavro_mox::cli {

// The parsed command line of the mode.
struct CheckOptions {
  std::string url;      // the one positional argument, as typed
  std::string keyword;  // empty: no keyword
  std::string recipe = "audit";
  std::string locale;                  // empty: none
  std::uint64_t timeout = 20;          // seconds per request
  std::optional<std::int32_t> budget;  // the overall score's minimum, 0–100
  // `--budget-<category>`, in command-line order; the category is any of `records::kCategories`.
  std::vector<std::pair<records::Category, std::int32_t>> category_budgets;
  bool json = false;

  friend bool operator==(const CheckOptions&, const CheckOptions&) = default;
};

// One evaluated budget.
struct BudgetResult {
  std::string what;                    // "overall" or the category's name
  std::optional<std::int32_t> actual;  // absent when the report has no such category
  std::int32_t budget = 0;
  bool met = false;  // actual present and actual >= budget

  friend bool operator==(const BudgetResult&, const BudgetResult&) = default;
};

// Whether any argument is "-h" or "--help", wherever it stands (even as an option's value).
[[nodiscard]] bool asks_for_help(const std::vector<std::string>& args);

// Reads the arguments after "check" (help already ruled out). The error is the message that
// follows "error: " on standard error.
[[nodiscard]] std::expected<CheckOptions, std::string> parse_check_args(
    const std::vector<std::string>& args);

// A budget value: a signed decimal integer within 0..100. `option` is the option as typed and
// only names it in the messages.
[[nodiscard]] std::expected<std::int32_t, std::string> parse_budget(std::string_view value,
                                                                    std::string_view option);

// The overall budget first (when given), then every category budget in command-line order.
[[nodiscard]] std::vector<BudgetResult> evaluate_budgets(const records::PageReport& report,
                                                         const CheckOptions& options);

// The text rendering, complete with its line breaks.
[[nodiscard]] std::string print_text(const records::PageReport& report,
                                     const std::vector<BudgetResult>& budgets);

// The JSON rendering (keys in ascending byte order, as nlohmann::json keeps them).
[[nodiscard]] nlohmann::json check_json(const records::PageReport& report,
                                        const std::vector<BudgetResult>& budgets);

// The report's checks whose status is "fail", in report order, as {id, label, detail}.
[[nodiscard]] nlohmann::json failing_checks(const records::PageReport& report);

// The whole mode, given the arguments after "check"; the exit status (0, 1 or 2).
int run_check(const std::vector<std::string>& args);

}  // namespace tavro_mox::cli
