/*
 * Turns a finished page report into plain text in one pass: a string is started with the headline
 * and the later blocks are appended in reading order. Nothing is fetched, scored or sorted here,
 * so entries come out in the order of the report's own lists. The locale, question, reader and
 * passage parts appear only when the report has data for them.
 */
#include "mcp/report_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "audit/score.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::mcp {

namespace {

using tavro::text::ascii_upper;

// One test serves both the choice of block and the filter inside it, so the attention heading
// never stands over an empty list.
bool needs_attention(const records::Check& check) {
  return check.status == records::Status::fail || check.status == records::Status::warn;
}

}  // namespace

std::string report_text(const records::PageReport& report) {
  std::string out = fmt::format("{} \u2014 score {}/100 ({})\n", report.final_url, report.score,
                                report.grade.word());
  out += fmt::format("HTTP {} \u00b7 {} pass / {} warn / {} fail", report.status_code, report.pass,
                     report.warn, report.fail);
  if (!report.locale.empty()) out += fmt::format(" \u00b7 analyzed as {}", report.locale);

  out += "\n\nCategories:\n";
  for (const records::CategoryScore& category : report.category_scores) {
    // The nested braces take the column width from the next argument: a shorter word is padded on
    // the right so that the scores line up, a longer one is printed whole.
    out += fmt::format("  {:<{}} {}\n", category.category.word(), audit::kCategoryColumn,
                       category.score);
  }

  if (std::any_of(report.checks.begin(), report.checks.end(), needs_attention)) {
    out += "\nNeeds attention:\n";
    for (const records::Check& check : report.checks) {
      if (!needs_attention(check)) continue;
      out += fmt::format("  [{}] {} ({}) \u2014 {}\n", ascii_upper(check.status.word()),
                         check.label, check.category.word(), check.detail);
    }
  } else {
    out += "\nNothing failing or warning.\n";
  }

  if (!report.qa.empty()) {
    out +=
        fmt::format("\n{} question-style headings with answers on the page.\n", report.qa.size());
  }

  if (report.reader.words > 0) {
    out += fmt::format(
        "\nAs extracted: {} words (\u2248{} tokens) of main content from <{}>, {} words of "
        "boilerplate discarded.\n",
        report.reader.words, report.reader.tokens, report.reader.source,
        report.reader.boilerplate_words);
  }

  if (!report.passages.empty()) {
    out += "\nMost quotable passages:\n";
    // With two passages both are shown, with five the first three; the bound also keeps the index
    // inside the list.
    const std::size_t shown = std::min<std::size_t>(report.passages.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
      const records::Passage& passage = report.passages[i];
      out += fmt::format("  {}/100 \u2014 \u00ab{}\u00bb\n", passage.score,
                         tavro::text::truncate_chars(passage.text, kPassageQuoteChars));
      // A passage without gaps gets no hint line, and one with several shows just the first.
      if (!passage.gaps.empty()) {
        out += fmt::format("         to improve: {}\n", passage.gaps.front());
      }
    }
  }
  return out;
}

}  // namespace tavro_mox::mcp
