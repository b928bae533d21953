/*
 * Turns a source page and its link candidates into a judge request, sends it, and turns the
 * numbers that come back into suggestions. The builder names each candidate by its position and
 * the reader rebuilds the same names from the same positions, so a job's candidate list and the
 * page span must keep their order from building the request until the last suggestion is drawn.
 * Nothing is kept between calls: the caller holds the job, the pairs and the cursor that walks
 * them.
 */
#include "links/questions.hpp"

#include <fmt/format.h>

#include <utility>

#include "tavro/text.hpp"

namespace tavro_mox::links {

namespace {

using nlohmann::json;

constexpr std::string_view kNote =
    "Each candidate is another page on the same site that the source page does not link to yet. "
    "`anchor` is a phrase that occurs in the source text and matches the candidate's title; it "
    "is empty when no such phrase exists.";

// Position 2 asks about `candidates.c2`, the key `plan_page_links` gives that candidate in the
// state; the two spellings must change together.
json link_question(std::size_t i) {
  return {{"type", "noul"},
          {"instructions",
           fmt::format("Would a reader of the source page (`source.text`) be served by a link "
                       "from it to the page `candidates.c{}`? Judge from the source text: does "
                       "it discuss the candidate's subject at a point where the candidate page "
                       "is the natural next thing to read?",
                       i)},
          {"criteria",
           {{"true",
             "The source text discusses the candidate's subject specifically, so a reader there "
             "plausibly wants the candidate page next."},
            {"false",
             "The two pages share only a brand or site-wide word, the overlap is incidental, or "
             "the candidate would be a detour from what the source page is about."}}}};
}

// `{0}` stands twice so that the one argument fills both places. The wording supposes that the
// phrase occurs in the source text, so it suits only candidates with a non-empty anchor.
json anchor_question(std::size_t i) {
  return {{"type", "noul"},
          {"instructions",
           fmt::format("In the source text, does the phrase `candidates.c{0}.anchor` read "
                       "naturally as link text pointing to the page `candidates.c{0}`, in the "
                       "sentence where the phrase appears?",
                       i)},
          {"criteria",
           {{"true",
             "The phrase refers to the candidate page's subject in that sentence; making it a "
             "link would not surprise the reader."},
            {"false",
             "The phrase is used in another sense, as a generic word, or in a sentence about "
             "something else; it would be a misleading link."}}}};
}

// Searches the failure's text, the form in which the error arrives here, so the retry depends on
// the status being spelled exactly this way in it.
bool rate_limited(const std::string& error) {
  return error.find("HTTP 429") != std::string::npos || error.find("HTTP 529") != std::string::npos;
}

double number_answer(const jev::Answers& answers, const std::string& id) {
  auto it = answers.find(id);
  // 0.0 lies below both thresholds, so an incomplete reply can cost a link or an anchor but cannot
  // add one.
  if (it == answers.end() || it->second.kind == jev::AnswerKind::choice) return 0.0;
  return it->second.number;
}

}  // namespace

std::string target_summary(const LinkPage& target) {
  std::string summary = tavro::text::collapse_white_space(
      target.description.empty() ? target.text : target.description);
  // The limit is checked after collapsing, so runs of white space do not use it up. 300 characters
  // pass unchanged; 301 become the first 300 and the ellipsis.
  if (tavro::text::char_count(summary) <= kSummaryChars) return summary;
  return std::string(tavro::text::first_chars(summary, kSummaryChars)) + "\u2026";
}

// `job.source` and each candidate's `target` must be positions within `pages`, since both index it
// directly.
PageRequest plan_page_links(const LinkJob& job, std::span<const LinkPage> pages) {
  const LinkPage& source = pages[job.source];
  json candidates = json::object();
  json questions = json::object();
  for (std::size_t i = 0; i < job.candidates.size(); ++i) {
    const LinkCandidate& c = job.candidates[i];
    const LinkPage& target = pages[c.target];
    candidates[fmt::format("c{}", i)] = {{"url", target.url},
                                         {"title", display_title(target)},
                                         {"summary", target_summary(target)},
                                         {"anchor", c.anchor}};
    questions[fmt::format("link_{}", i)] = link_question(i);
    // The absent id is what later tells `read_confidences` to leave the anchor at -1 instead of
    // reading 0.0.
    if (!c.anchor.empty()) questions[fmt::format("anchor_{}", i)] = anchor_question(i);
  }
  json state = {
      {"source", {{"url", source.url}, {"title", display_title(source)}, {"text", source.text}}},
      {"candidates", std::move(candidates)},
      {"note", kNote}};
  return {std::move(state), std::move(questions)};
}

// Looks every answer up by its id, so key order has no effect: "c10" sorts before "c2" in a `json`
// object, yet pair 10 still belongs to candidate 10.
std::vector<ConfidencePair> read_confidences(const json& questions, std::size_t candidates,
                                             const jev::Answers& answers) {
  std::vector<ConfidencePair> out;
  out.reserve(candidates);
  for (std::size_t i = 0; i < candidates; ++i) {
    ConfidencePair pair;
    pair.link = number_answer(answers, fmt::format("link_{}", i));
    const std::string anchor_id = fmt::format("anchor_{}", i);
    if (questions.contains(anchor_id)) pair.anchor = number_answer(answers, anchor_id);
    out.push_back(pair);
  }
  return out;
}

// The parameters are taken by value because the coroutine keeps using them after it suspends, when
// the caller's own objects may be gone.
tavro::rt::Task<LinkJudgement> judge_page_task(jev::JevConfig config, PageRequest request,
                                               std::uint64_t timeout_seconds, Sleep sleep) {
  // `request` is not moved into the call: a retry sends it again, and its candidates and questions
  // are needed to read the answers.
  auto reply = co_await jev::call(config, request.state, request.questions, timeout_seconds);
  if (!reply && rate_limited(reply.error())) {
    co_await sleep(kRetryWait);
    reply = co_await jev::call(config, request.state, request.questions, timeout_seconds);
  }
  LinkJudgement judgement;
  if (!reply) {
    judgement.error = std::move(reply.error());
    co_return judgement;
  }
  // Each candidate has a key of its own in this object, so its size is the number of pairs to
  // read.
  const auto candidates =
      request.state.contains("candidates") ? request.state["candidates"].size() : std::size_t{0};
  judgement.pairs = read_confidences(request.questions, candidates, reply->answers);
  judgement.input_tokens = reply->input_tokens;
  co_return judgement;
}

// `next` is the caller's cursor and starts at 0 for a job. With link confidences 0.4, 0.8 and 0.5,
// the first call passes over 0, returns candidate 1 and leaves `next` at 2; the second passes over
// 2 and returns nothing.
std::optional<records::LinkSuggestion> next_suggestion(const LinkJob& job,
                                                       std::span<const LinkPage> pages,
                                                       std::span<const ConfidencePair> pairs,
                                                       std::size_t& next) {
  // A failed judgement has no pairs, so the count is 0 and the job yields no suggestions.
  const std::size_t count = std::min(job.candidates.size(), pairs.size());
  while (next < count) {
    const std::size_t i = next++;
    const ConfidencePair& pair = pairs[i];
    if (pair.link < kMinLinkConfidence) continue;
    const LinkCandidate& c = job.candidates[i];
    const LinkPage& source = pages[job.source];
    const LinkPage& target = pages[c.target];
    records::LinkSuggestion s;
    s.source_page_id = source.page_id;
    s.source_url = source.url;
    s.source_title = display_title(source);
    s.target_url = target.url;
    s.target_title = display_title(target);
    // A candidate without an anchor holds -1 and fails this test too. The confidence is stored
    // below either way, so a dropped phrase still shows its score.
    if (pair.anchor >= kMinAnchorConfidence) s.anchor = c.anchor;
    s.link_confidence = pair.link;
    s.anchor_confidence = pair.anchor;
    s.evidence = c.matched;
    return s;
  }
  return std::nullopt;
}

}  // namespace tavro_mox::links
