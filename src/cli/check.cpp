/*
 * Runs one page audit from the command line and turns its outcome into text or JSON and an exit
 * code. run_check parses the arguments, loads the client libraries, starts a small runtime, blocks
 * until the audit is done and compares the scores with the requested budgets. The exit code is 0
 * for help or when every budget is met, 1 when a budget is missed, and 2 when the arguments are
 * wrong or the check could not be completed. The parsing, budget and rendering functions do no
 * input or output, so run_check alone writes to the streams.
 */
#include "cli/check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>

#include "audit/driver.hpp"
#include "audit/score.hpp"
#include "cli/usage.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/text.hpp"
#include "web/http/client.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::cli {
namespace {

using nlohmann::json;

// The final hyphen keeps plain --budget from matching this prefix.
constexpr std::string_view kBudgetPrefix = "--budget-";

// The runtime of one check: a page's audit runs a handful of tasks that mostly wait on transfers,
// which two workers carry as well as one per core, while each further thread costs start-up time
// (thread starts, page faults, cross-core TLB flushes) that this short-lived process cannot win
// back. The blocking pool keeps its default maximum and starts threads as transfers need them.
constexpr std::size_t kCheckWorkers = 2;

// Writes by length, so the view needs no terminator, and flushes at once so that the text is out
// before the process goes on.
void write_all(std::string_view text, std::FILE* to) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

// Digits 0–9 only, at least one, within `limit`; nothing when the text is anything else.
std::optional<std::uint64_t> read_digits(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!tavro::text::is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `value` cannot overflow. With a limit of 2147483647 and a value
    // of 214748364, a next digit of 7 passes, while 8 lowers the bound to 214748363 and is
    // refused.
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// One leading plus sign is allowed, so "+30" gives 30. A minus sign, an empty text and a number
// beyond 64 bits all get the same error, which quotes the value as typed.
std::expected<std::uint64_t, std::string> parse_timeout(std::string_view value) {
  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  auto seconds = read_digits(digits, std::numeric_limits<std::uint64_t>::max());
  if (!seconds) return std::unexpected(fmt::format("--timeout: {} is not a number", value));
  return *seconds;
}

// The choices are listed from kCategories, so the message follows that table when it changes.
std::string unknown_category(std::string_view category) {
  std::string expected;
  for (const records::Category known : records::kCategories) {
    if (!expected.empty()) expected += ", ";
    expected += records::category_name(known);
  }
  return fmt::format("unknown category `{}` — expected one of: {}", category, expected);
}

// The text rendering of nlohmann::json, never throwing on text that is not UTF-8.
std::string dump(const json& value) {
  // Indents by two spaces and, through the false, leaves non-ASCII characters as they are instead
  // of escaping them. Invalid bytes are replaced because the default handler would throw.
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Looks at every argument, including one that stands where an option's value belongs, so
// `--keyword -h` also asks for help.
bool asks_for_help(const std::vector<std::string>& args) {
  return std::ranges::any_of(args, [](const std::string& a) { return a == "-h" || a == "--help"; });
}

// Reads a signed whole number and accepts 0 to 100, both included. Text that is no number and a
// number out of range get different errors: "abc" is not a number, while "250" and "-5" are
// outside 0-100. `option` only names the option in those errors.
std::expected<std::int32_t, std::string> parse_budget(std::string_view value,
                                                      std::string_view option) {
  std::string_view digits = value;
  bool negative = false;
  if (digits.starts_with('+') || digits.starts_with('-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // The magnitude of the most negative 32-bit number is one more than that of the largest.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0);
  // The magnitude is read without its sign, and a failure here can mean either a stray character
  // or too many digits; the next lines tell the two apart.
  const auto magnitude = read_digits(digits, limit);
  if (!magnitude) {
    const bool all_digits = tavro::text::is_ascii_digits(digits);
    if (!all_digits) return std::unexpected(fmt::format("{}: {} is not a number", option, value));
    // A number all the same, only beyond 32 bits: outside the range like any other.
    const std::size_t first = digits.find_first_not_of('0');
    // Leading zeros are dropped to match how a number within 32 bits is printed, so
    // "-0099999999999" is reported as -99999999999.
    return std::unexpected(fmt::format("{}: {}{} is outside 0-100", option, negative ? "-" : "",
                                       digits.substr(first)));
  }
  // Negated in 64 bits because a magnitude of 2147483648 does not fit in 32 bits until it is
  // negative. "-0" comes out as 0 and is accepted.
  const auto number = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(*magnitude)
                                                         : static_cast<std::int64_t>(*magnitude));
  if (number < 0 || number > 100) {
    return std::unexpected(fmt::format("{}: {} is outside 0-100", option, number));
  }
  return number;
}

// Reads the arguments from left to right and stops at the first error. A repeated single option
// keeps its last value, while category budgets add up in the order given. The first argument that
// is neither an option nor an option's value is the URL, and a second one is an error.
std::expected<CheckOptions, std::string> parse_check_args(const std::vector<std::string>& args) {
  CheckOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The next argument, whatever it looks like, as the value of `arg`.
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", arg));
      // Moves the loop's index, so the value is not read again as an argument. `arg` stays bound
      // to the option itself, which lets later errors name it.
      return args[++i];
    };

    if (arg == "--keyword" || arg == "-k" || arg == "--recipe" || arg == "-r" || arg == "--locale"
        || arg == "-l") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      std::string& field = (arg == "--keyword" || arg == "-k")  ? options.keyword
                           : (arg == "--recipe" || arg == "-r") ? options.recipe
                                                                : options.locale;
      field = *std::move(text);
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--timeout") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      auto seconds = parse_timeout(*text);
      if (!seconds) return std::unexpected(seconds.error());
      options.timeout = *seconds;
    } else if (arg == "--budget") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      // Passing `arg` makes the error begin with the option that was typed; the category budgets
      // below do the same with their longer name.
      auto budget = parse_budget(*text, arg);
      if (!budget) return std::unexpected(budget.error());
      // Zero is a valid budget, so evaluate_budgets asks whether one is set and not whether it is
      // above zero.
      options.budget = *budget;
    } else if (arg.starts_with(kBudgetPrefix)) {
      std::string_view name = arg;
      while (name.starts_with(kBudgetPrefix)) name.remove_prefix(kBudgetPrefix.size());
      const std::optional<records::Category> category = records::category_named(name);
      // The category is checked before the value is taken, so a misspelled one is reported even
      // when its value is missing.
      if (!category) return std::unexpected(unknown_category(name));
      auto text = value();
      if (!text) return std::unexpected(text.error());
      auto budget = parse_budget(*text, arg);
      if (!budget) return std::unexpected(budget.error());
      options.category_budgets.emplace_back(*category, *budget);
    } else if (arg.starts_with('-')) {
      // Has to come after all known options, since it catches everything else that begins with a
      // hyphen, a lone "-" included.
      return std::unexpected(fmt::format("unknown option `{}`", arg));
    } else if (options.url.empty()) {
      options.url = arg;
    } else {
      return std::unexpected(fmt::format("unexpected argument `{}`", arg));
    }
  }
  // An empty argument in the URL's place also ends here, because emptiness is what marks the URL
  // as not yet given.
  if (options.url.empty()) return std::unexpected(std::string("a URL is required"));
  return options;
}

// Gives one result per requested budget, the overall one first and then the categories in
// command-line order. With no budgets the result is empty.
std::vector<BudgetResult> evaluate_budgets(const records::PageReport& report,
                                           const CheckOptions& options) {
  std::vector<BudgetResult> results;
  if (options.budget) {
    // A score equal to the budget meets it: 80 against 80 passes.
    results.push_back({"overall", report.score, *options.budget, report.score >= *options.budget});
  }
  for (const auto& [category, budget] : options.category_budgets) {
    // Starts out as not measured and not met, so a budget on a category absent from the report
    // counts as missed instead of being passed over.
    BudgetResult result{std::string(records::category_name(category)), std::nullopt, budget, false};
    const auto found = std::ranges::find_if(
        report.category_scores,
        [category](const records::CategoryScore& score) { return score.category == category; });
    if (found != report.category_scores.end()) {
      result.actual = found->score;
      result.met = found->score >= budget;
    }
    results.push_back(std::move(result));
  }
  return results;
}

// Builds the readable report: the final address, a summary line, the category scores, the failing
// checks and then the budgets. Category names and budget names are padded to the same column width
// so that their scores line up.
std::string print_text(const records::PageReport& report,
                       const std::vector<BudgetResult>& budgets) {
  std::string out = fmt::format("{}\n", report.final_url);
  out += fmt::format("  score {} ({})  HTTP {}  {} pass / {} warn / {} fail  {} ms\n", report.score,
                     report.grade.word(), report.status_code, report.pass, report.warn, report.fail,
                     report.elapsed_ms);
  for (const records::CategoryScore& category : report.category_scores) {
    out += fmt::format("  {:<{}} {}\n", category.category.word(), audit::kCategoryColumn,
                       category.score);
  }
  // Lets the heading appear once, before the first failing check, and selects the closing line
  // when there was none.
  bool any_failing = false;
  for (const records::Check& check : report.checks) {
    if (check.status != records::Status::fail) continue;
    if (!any_failing) out += "  failing:\n";
    any_failing = true;
    out += fmt::format("    - {}: {}\n", check.label, check.detail);
  }
  if (!any_failing) out += "  no failing checks\n";
  for (const BudgetResult& budget : budgets) {
    const std::string actual =
        budget.actual ? std::to_string(*budget.actual) : std::string("not measured");
    out += fmt::format("  budget {:<{}} {} (need {}) {}\n", budget.what, audit::kCategoryColumn,
                       actual, budget.budget, budget.met ? "OK" : "MISSED");
  }
  return out;
}

// Starting from json::array() makes a report without failures give an empty array and not null.
json failing_checks(const records::PageReport& report) {
  json out = json::array();
  for (const records::Check& check : report.checks) {
    if (check.status != records::Status::fail) continue;
    out.push_back({{"id", check.id.word()}, {"label", check.label}, {"detail", check.detail}});
  }
  return out;
}

// Builds the machine-readable form of the report. It also serves failed audits, where run_check
// passes no budgets and the error field carries the reason.
json check_json(const records::PageReport& report, const std::vector<BudgetResult>& budgets) {
  json categories = json::array();
  for (const records::CategoryScore& category : report.category_scores) {
    categories.push_back({{"category", category.category.word()}, {"score", category.score}});
  }
  json budget_list = json::array();
  for (const BudgetResult& budget : budgets) {
    // A category that was not measured appears as null, which a reader can tell apart from a score
    // of 0.
    json actual = budget.actual ? json(*budget.actual) : json(nullptr);
    budget_list.push_back({{"what", budget.what},
                           {"budget", budget.budget},
                           {"actual", std::move(actual)},
                           {"met", budget.met}});
  }
  json passages = json::array();
  // At most the first three passages are included, in the report's order; a shorter list is shown
  // whole.
  const std::size_t shown = std::min<std::size_t>(report.passages.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    const records::Passage& passage = report.passages[i];
    passages.push_back({{"score", passage.score},
                        {"words", passage.words},
                        {"text", passage.text},
                        {"gaps", passage.gaps}});
  }
  const records::ReaderView& reader = report.reader;
  // This JSON type keeps object keys sorted by name, so the order of the assignments below does
  // not decide the order in the output.
  json out = json::object();
  out["url"] = report.final_url;
  out["status_code"] = report.status_code;
  out["score"] = report.score;
  out["grade"] = report.grade.word();
  out["locale"] = report.locale;
  out["pass"] = report.pass;
  out["warn"] = report.warn;
  out["fail"] = report.fail;
  out["categories"] = std::move(categories);
  out["failing_checks"] = failing_checks(report);
  out["budgets"] = std::move(budget_list);
  out["reader"] = {{"source", reader.source},
                   {"words", reader.words},
                   {"tokens", reader.tokens},
                   {"boilerplate_words", reader.boilerplate_words},
                   {"budget_tokens", reader.budget_tokens}};
  out["passages"] = std::move(passages);
  out["error"] = report.error;
  return out;
}

int run_check(const std::vector<std::string>& args) {
  // Checked before parsing, so help is shown even when the other arguments are wrong, and it goes
  // to standard output as a success.
  if (asks_for_help(args)) {
    write_all(fmt::format("{}\n", kCheckUsage), stdout);
    return 0;
  }
  auto options = parse_check_args(args);
  if (!options) {
    write_all(fmt::format("error: {}\n\n{}\n", options.error(), kCheckUsage), stderr);
    return 2;
  }

  // libcurl and c-ares before the runtime's threads start.
  if (auto loaded = web::http::load_client_libraries(); !loaded) {
    write_all(fmt::format("error: {}\n", loaded.error()), stderr);
    return 2;
  }
  // Held in an optional so that it can be built inside the try block, used after it, and destroyed
  // at a chosen point.
  std::optional<tavro::rt::Runtime> runtime;
  try {
    runtime.emplace(kCheckWorkers);
  } catch (const std::exception& e) {
    write_all(fmt::format("error: could not start the runtime: {}\n", e.what()), stderr);
    return 2;
  }

  records::PageReport report;
  try {
    // The option values are copied into the request, as `options` is needed again for the error
    // path, the budgets and the output format.
    audit::AuditRequest request{.url = options->url,
                                .keyword = options->keyword,
                                .recipe = records::RecipeWord(options->recipe),
                                .locale = options->locale,
                                .timeout_seconds = options->timeout,
                                // The user typed the address: its origin may be local or private.
                                .trust = web::http::Trust::entered(options->url)};
    report = tavro::rt::block_on(*runtime, audit::analyze(std::move(request)));
  } catch (const std::exception& e) {
    // The audit ended abnormally: the check could not run, as with any analysis failure.
    report = audit::failed_report(web::http::ensure_scheme(options->url));
    // The prefix makes the error text non-empty whatever the exception says, and that sends the
    // report into the failure branch below.
    report.error = fmt::format("panic: {}", e.what());
  }
  // The runtime is taken down before any result is written; the report is a local value and stays
  // usable.
  runtime.reset();

  // A failed audit skips the budgets, so it exits with 2 and never with the 1 of a missed budget.
  // With --json the caller still gets a document on standard output; otherwise only the error is
  // written, to standard error.
  if (!report.error.empty()) {
    if (options->json) {
      write_all(dump(check_json(report, {})) + "\n", stdout);
    } else {
      write_all(fmt::format("error: {}\n", report.error), stderr);
    }
    return 2;
  }

  const std::vector<BudgetResult> budgets = evaluate_budgets(report, *options);
  write_all(options->json ? dump(check_json(report, budgets)) + "\n" : print_text(report, budgets),
            stdout);
  // With no budgets this is true, so a completed audit exits with 0 however low its score or
  // however many checks failed.
  const bool all_met = std::ranges::all_of(budgets, &BudgetResult::met);
  return all_met ? 0 : 1;
}

}  // namespace tavro_mox::cli
