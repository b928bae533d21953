/*
 * Gathers the question headings of a crawl's pages, has a judge grade them in a single request and
 * returns the likely ones, ranked. suggest_questions drives the work: is_question filters and
 * deduplicates, question_state and question_questions build the two halves of the request, and
 * rank_suggestions reads the reply. A candidate's position in the vector is what ties its text,
 * its question and its answer together, so the vector must not be reordered or shortened once the
 * request is built.
 */
#include "visibility/questions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "crawl/store.hpp"
#include "records/failure.hpp"
#include "records/page_report.hpp"
#include "tavro/text.hpp"
#include "tavro/unicode.hpp"
#include "visibility/probe.hpp"

namespace tavro_mox::visibility {

namespace {

// Both limits are themselves accepted: a heading of exactly 3 or exactly 20 words passes.
constexpr std::size_t kFewestWords = 3;
constexpr std::size_t kMostWords = 20;

}  // namespace

// A heading that passes changes both `seen` and `candidates`; one that fails changes neither. The
// first spelling and its page win, so after "What is SEO exactly?" a later "what is seo  exactly?"
// from another page is dropped.
void is_question(std::unordered_set<std::string>& seen, std::string_view text, std::string_view url,
                 std::vector<Candidate>& candidates) {
  std::string normalised = tavro::text::collapse_white_space(text);
  const std::size_t words = tavro::text::count_words(normalised);
  // The empty test has to precede back(), which is undefined on an empty string. "How much?" stops
  // here with two words.
  if (normalised.empty() || words < kFewestWords || words > kMostWords
      || normalised.back() != '?') {
    return;
  }
  // The set gets a lower-cased copy, while the candidate keeps the heading's own capitals for the
  // judge and the result.
  if (!seen.insert(tavro::unicode::lower(normalised)).second) return;
  candidates.emplace_back(std::move(normalised), std::string(url));
}

nlohmann::json question_state(const std::vector<Candidate>& candidates) {
  nlohmann::json listed = nlohmann::json::object();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    listed[fmt::format("q{}", i)] = candidates[i].first;
  }
  return {{"candidates", std::move(listed)},
          {"note", "Question-style headings found on one website."}};
}

// Needs just the count, because each question points at its text in the state through the path
// `candidates.q{i}`; the keys in question_state must keep that form.
nlohmann::json question_questions(std::size_t candidates) {
  nlohmann::json questions = nlohmann::json::object();
  for (std::size_t i = 0; i < candidates; ++i) {
    questions[fmt::format("ask_{}", i)] = {
        {"type", "noul"},
        {"instructions",
         fmt::format("Would a real person plausibly type the question at `candidates.q{}` (as "
                     "written, or nearly so) into an AI assistant such as ChatGPT to find "
                     "something out?",
                     i)},
        {"criteria",
         {{"true",
           "A genuine information need that makes sense without the website around it: how "
           "something works, what it costs, which to choose, what the rules are."},
          {"false",
           "Site navigation or marketing (\"Why choose us?\", \"Want to know more?\"), a "
           "question only meaningful on that page, or too vague to answer."}}}};
  }
  return questions;
}

std::vector<records::SuggestedQuestion> rank_suggestions(
    const std::vector<Candidate>& candidates, const jev::Answers& answers,
    const std::unordered_set<std::string>& tracked) {
  std::vector<records::SuggestedQuestion> out;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto answer = answers.find(fmt::format("ask_{}", i));
    // An answer that is absent or of another kind drops its candidate without failing the whole
    // call.
    if (answer == answers.end() || answer->second.kind != jev::AnswerKind::noul) continue;
    const double probability = answer->second.number;
    if (!(probability >= kLikelyQuestion)) continue;  // NaN too
    out.push_back({candidates[i].first, candidates[i].second, probability,
                   tracked.contains(tavro::unicode::lower(candidates[i].first))});
  }
  // Highest probability first. Equal ones keep the order in which the crawl yielded them, and the
  // cut below then removes the weakest.
  std::ranges::stable_sort(out, [](const auto& a, const auto& b) {
    return std::strong_order(a.probability, b.probability) > 0;
  });
  if (out.size() > kSuggestedQuestions) out.resize(kSuggestedQuestions);
  return out;
}

tavro::rt::Task<std::expected<std::vector<records::SuggestedQuestion>, std::string>>
suggest_questions(Services services, std::int64_t crawl_id) {
  tavro_db::Database db = services.db;
  const ProbeSettings settings = co_await services.settings();
  // Checked before the crawl is read, so a missing judge key ends the call without that work.
  const auto config = jev::config_from_settings(settings.judge);
  if (!config) co_return std::unexpected(std::string(kSuggestNeedsJudge));

  std::int64_t project_id = 0;
  {
    auto origin = co_await crawl::crawl_origin(db, crawl_id);
    if (!origin) co_return records::failure_text(origin);
    if (!*origin) co_return std::unexpected(std::string(kCrawlGone));
    project_id = (*origin)->project_id;
  }

  std::vector<Candidate> candidates;
  {
    auto pages = co_await crawl::crawl_page_reports(db, crawl_id);
    if (!pages) co_return std::unexpected(std::move(pages.error()));
    // One set serves all pages, which makes the deduplication span the whole crawl.
    std::unordered_set<std::string> seen;
    for (const records::PageReport& page : *pages) {
      if (!page.fetched_ok || !page.error.empty()) continue;
      // The address after redirects is preferred, with the requested one as the fallback.
      const std::string& url = page.final_url.empty() ? page.url : page.final_url;
      for (const records::QaPair& pair : page.qa) is_question(seen, pair.question, url, candidates);
      for (const records::ReaderBlock& block : page.reader.blocks) {
        if (block.is_question) is_question(seen, block.text, url, candidates);
      }
    }
  }
  // Cut by order of discovery, not by quality: of 55 candidates the first 40 are graded.
  if (candidates.size() > kQuestionCandidates) candidates.resize(kQuestionCandidates);
  if (candidates.empty()) co_return std::unexpected(std::string(kNoQuestionHeadings));

  std::unordered_set<std::string> tracked;
  {
    tavro_db::Params params{project_id};
    std::string select = "SELECT query FROM probe_schedules WHERE project_id = ?";
    auto rows = co_await db.pool().fetch_all(std::move(select), std::move(params));
    if (!rows) co_return records::failure_text(rows);
    for (const tavro_db::Row& row : *rows) {
      // Lower-cased like the lookup in rank_suggestions, since the set compares exact text.
      auto query = row.text(std::size_t{0});
      if (query) tracked.insert(tavro::unicode::lower(tavro::text::trim_unicode(*query)));
    }
  }

  const auto timeout =
      static_cast<std::uint64_t>(std::max(settings.request_timeout, kPageTimeoutFloor));
  auto state = question_state(candidates);
  auto questions = question_questions(candidates.size());
  auto answers = co_await jev::ask(*config, std::move(state), std::move(questions), timeout);
  if (!answers) co_return std::unexpected(std::move(answers.error()));
  co_return rank_suggestions(candidates, *answers, tracked);
}

}  // namespace tavro_mox::visibility
