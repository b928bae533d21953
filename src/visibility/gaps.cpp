#include "visibility/gaps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <utility>

#include "jev/fan_out.hpp"
#include "jev/fetch.hpp"
#include "jev/judgment.hpp"
#include "jev/page.hpp"
#include "links/words.hpp"
#include "page/extract.hpp"
#include "page/html/document.hpp"
#include "page/html/selector.hpp"
#include "page/passages.hpp"
#include "records/failure.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/text.hpp"
#include "visibility/probe.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::visibility {

namespace {

constexpr std::size_t kTitleChars = 200;
constexpr std::size_t kHeadingChars = 160;
constexpr std::size_t kPassageChars = 700;
constexpr std::size_t kOwnTextChars = 14'000;
constexpr std::size_t kCompetitorTextBytes = 24'000;
constexpr double kCostPerToken = 0.042 / 1'000'000;

// The competitor page as read.
struct CompetitorPage {
  std::string url;  // final, after redirects
  std::string title;
  std::string text;
  std::vector<records::Passage> passages;
};

// Which judge request an outcome answers.
enum class Request : std::uint8_t { own, competitor, passages };

struct JudgeOutcome {
  Request request = Request::own;
  std::expected<jev::JevReply, std::string> reply;
};

tavro::rt::Task<JudgeOutcome> judge(Request request, jev::JevConfig config, nlohmann::json state,
                                    nlohmann::json questions, std::uint64_t timeout) {
  auto reply =
      co_await jev::call(std::move(config), std::move(state), std::move(questions), timeout);
  co_return JudgeOutcome{request, std::move(reply)};
}

// Reads the competitor's body into its title, text and passages; the parser's budget refusal
// when the markup is beyond it.
std::expected<CompetitorPage, std::string> read_competitor(std::string final_url,
                                                           std::string_view body) {
  try {
    const page::html::Document doc = page::html::Document::parse(body);
    CompetitorPage page;
    page.url = std::move(final_url);
    if (page::html::Node title = page::html::select_first(doc, "title")) {
      page.title = passage_text(page::html::all_text(title), kTitleChars);
    }
    const records::ReaderView view = page::reader_view(doc, 0);
    page.text = page::blocks_to_text(view.blocks, kCompetitorTextBytes);
    page.passages = page::passages(view);
    return page;
  } catch (const page::html::BudgetExceeded& refused) {
    return std::unexpected(std::string(refused.what()));
  }
}

tavro::rt::Task<std::expected<CompetitorPage, std::string>> fetch_competitor(
    web::url::Url url, std::uint64_t timeout) {
  // No trust: the client refuses a competitor that resolves to a private or local address.
  web::http::Trust none;
  auto fetched = co_await jev::fetch_text(std::move(url), timeout, std::move(none));
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  co_return read_competitor(std::move(fetched->url), fetched->body);
}

nlohmann::json passage_state(std::string_view question, const jev::PageText& own,
                             const std::vector<ComparedPassage>& passages) {
  nlohmann::json listed = nlohmann::json::object();
  for (std::size_t i = 0; i < passages.size(); ++i) {
    listed[fmt::format("p{}", i)] = {{"heading", passages[i].heading}, {"text", passages[i].text}};
  }
  return {
      {"query", question},
      {"your_page",
       {{"url", own.url}, {"title", own.title}, {"text", passage_text(own.text, kOwnTextChars)}}},
      {"competitor_passages", std::move(listed)},
      {"note",
       "Each competitor passage is a paragraph from another site's page, which an AI answer "
       "engine cited for `query` instead of `your_page`."}};
}

nlohmann::json passage_questions(std::size_t count) {
  nlohmann::json questions = nlohmann::json::object();
  for (std::size_t i = 0; i < count; ++i) {
    questions[fmt::format("rel_{}", i)] = {
        {"type", "noul"},
        {"instructions",
         fmt::format("Does the passage at `competitor_passages.p{}` contain information that "
                     "helps answer the question in `query`?",
                     i)},
        {"criteria",
         {{"true",
           "The passage states a fact, step, number, condition, example or comparison that a "
           "reader asking `query` would want."},
          {"false",
           "The passage is about something else, is navigation or marketing filler, or only "
           "restates the question."}}}};
    questions[fmt::format("have_{}", i)] = {
        {"type", "choice"},
        {"instructions",
         fmt::format("Compare the passage at `competitor_passages.p{}` with the text in "
                     "`your_page.text`. Does your page already give the reader the same "
                     "information?",
                     i)},
        {"criteria",
         {{"covered", "Your page states the same information, in other words or in more detail."},
          {"partial",
           "Your page touches the same point but leaves out the specific fact, number, step or "
           "condition the passage gives."},
          {"missing", "Your page does not give this information at all."}}}};
  }
  return questions;
}

std::string points(std::size_t n) {
  return fmt::format("{} point{}", n, n == 1 ? "" : "s");
}

std::string score(double value) {
  return fmt::format("{:.1f}/4", value);
}

std::string trimmed(std::string_view text) {
  return std::string(tavro::text::trim_unicode(text));
}

}  // namespace

std::string passage_text(std::string_view text, std::size_t limit) {
  std::string folded = tavro::text::collapse_white_space(text);
  std::size_t chars = 0;
  for (std::size_t at = 0; at < folded.size(); ++at) {
    if ((static_cast<unsigned char>(folded[at]) & 0xC0) == 0x80) continue;
    if (chars == limit) {
      folded.resize(at);
      return folded + "\u2026";
    }
    ++chars;
  }
  return folded;
}

std::string bare_host(std::string_view address) {
  const auto url = web::url::Url::parse(address);
  if (!url || url->hostname().empty()) return std::string(address);
  const std::string host = url->hostname();
  std::string_view rest = host;
  while (rest.starts_with("www.")) rest.remove_prefix(4);
  return std::string(rest);
}

std::optional<std::int32_t> rank_passage(const records::Passage& passage,
                                         const std::vector<std::string>& words) {
  if (passage.words < kFewestPassageWords) return std::nullopt;
  const std::vector<std::string> own = links::content_words(passage.heading + " " + passage.text);
  std::int32_t matches = 0;
  for (const std::string& q : words) {
    if (std::ranges::any_of(own, [&q](const std::string& p) { return links::same_word(p, q); })) {
      ++matches;
    }
  }
  return passage.score / 10 + 20 * matches;
}

std::vector<ComparedPassage> select_passages(const std::vector<records::Passage>& passages,
                                             std::string_view question) {
  const std::vector<std::string> words = links::content_words(question);
  std::vector<std::pair<std::int32_t, const records::Passage*>> ranked;
  for (const records::Passage& passage : passages) {
    if (auto rank = rank_passage(passage, words)) ranked.emplace_back(*rank, &passage);
  }
  std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->index < b.second->index;
  });
  if (ranked.size() > kComparedPassages) ranked.resize(kComparedPassages);
  std::ranges::sort(ranked, {}, [](const auto& r) { return r.second->index; });
  std::vector<ComparedPassage> out;
  out.reserve(ranked.size());
  for (const auto& [rank, passage] : ranked) {
    out.push_back({passage_text(passage->heading, kHeadingChars),
                   passage_text(passage->text, kPassageChars), passage->index});
  }
  return out;
}

PassageVerdicts read_passage_answers(const std::vector<ComparedPassage>& passages,
                                     const jev::Answers& answers) {
  PassageVerdicts out;
  for (std::size_t i = 0; i < passages.size(); ++i) {
    double relevance = 0;
    if (auto rel = answers.find(fmt::format("rel_{}", i));
        rel != answers.end() && rel->second.kind == jev::AnswerKind::noul) {
      relevance = rel->second.number;
    }
    if (!(relevance >= kRelevantPassage)) continue;
    const auto have = answers.find(fmt::format("have_{}", i));
    if (have == answers.end() || have->second.kind != jev::AnswerKind::choice) continue;
    if (have->second.choice == "covered") {
      ++out.covered;
      continue;
    }
    out.points.push_back({passages[i].heading, passages[i].text,
                          tavro::codec::OpenEnum<records::GapStatus>(have->second.choice),
                          relevance, have->second.confidence});
  }
  std::ranges::stable_sort(out.points, [](const records::GapPoint& a, const records::GapPoint& b) {
    const bool a_missing = a.status == records::GapStatus::missing;
    const bool b_missing = b.status == records::GapStatus::missing;
    if (a_missing != b_missing) return a_missing;
    return std::strong_order(a.relevance, b.relevance) > 0;
  });
  return out;
}

void conclude(records::GapReport& report) {
  const std::size_t n = report.gaps.size();
  const auto m =
      static_cast<std::size_t>(std::ranges::count_if(report.gaps, [](const records::GapPoint& p) {
        return p.status == records::GapStatus::missing;
      }));
  const std::string host = bare_host(report.competitor_url);
  const double own = report.own_coverage;
  const double theirs = report.competitor_coverage;
  if (own < 0 || theirs < 0) {
    report.verdict = records::GapVerdict::unknown;
    report.summary = "Coverage could not be judged; the points below are what Jev could compare.";
  } else if (n >= 1 && theirs - own >= 0.75) {
    report.verdict = records::GapVerdict::content;
    const std::string touching =
        n == m ? std::string() : fmt::format(" and {} yours only touches", points(n - m));
    report.summary = fmt::format(
        "{} answers the question more completely ({} against your {}). It makes {} your page "
        "does not{}. Closing those is the content work.",
        host, score(theirs), score(own), points(m), touching);
  } else if (m <= 1 && own >= theirs - 0.25) {
    report.verdict = records::GapVerdict::authority;
    report.summary = fmt::format(
        "Your page answers as fully as {} ({} against {}). The engine chose them for another "
        "reason \u2014 authority, freshness, links or mentions \u2014 not for what the page says.",
        host, score(own), score(theirs));
  } else {
    report.verdict = records::GapVerdict::mixed;
    report.summary = fmt::format(
        "{} is somewhat more complete ({} against your {}) with {} you do not make. Worth "
        "closing, but content alone may not flip the citation.",
        host, score(theirs), score(own), points(n));
  }
}

tavro::rt::Task<std::expected<records::GapReport, std::string>> compare_competitor_inner(
    std::string url, std::string competitor_url, std::string question,
    std::uint64_t timeout_seconds, jev::JevConfig config) {
  using Failure = std::unexpected<std::string>;
  const std::string competitor = trimmed(competitor_url);
  auto parsed = web::http::parse_absolute(competitor);
  if (!parsed) co_return Failure(fmt::format("Invalid competitor URL: {}", parsed.error()));
  // A test's loopback stand-in for a page elsewhere on the web passes, as it does the guard.
  if (!parsed->hostname().empty() && web::http::is_local_host(parsed->hostname())
      && !web::http::may_reach_private(*parsed, web::http::Trust{})) {
    co_return Failure(fmt::format(
        "{} is a local or private address, which this app only fetches when you enter it "
        "yourself",
        parsed->hostname()));
  }
  web::http::Trust entered = web::http::Trust::entered(url);
  auto own = co_await jev::page_text(url, timeout_seconds, std::move(entered));
  if (!own) co_return Failure(fmt::format("Could not read your page: {}", own.error()));
  auto fetched = co_await fetch_competitor(*parsed, timeout_seconds);
  if (!fetched) {
    co_return Failure(fmt::format("Could not read {}: {}", bare_host(competitor), fetched.error()));
  }
  const std::vector<ComparedPassage> passages = select_passages(fetched->passages, question);
  if (tavro::text::count_words(fetched->text) < kFewestCompetitorWords) {
    co_return Failure(fmt::format(
        "{} returned too little readable text to compare (a bot wall or a script-only page).",
        bare_host(fetched->url)));
  }

  const jev::PageText theirs{fetched->url, fetched->title, fetched->text};
  std::vector<tavro::rt::Task<JudgeOutcome>> jobs;
  jobs.push_back(judge(Request::own, config, jev::page_state(question, *own),
                       jev::coverage_question(), timeout_seconds));
  jobs.push_back(judge(Request::competitor, config, jev::page_state(question, theirs),
                       jev::coverage_question(), timeout_seconds));
  if (!passages.empty()) {
    jobs.push_back(judge(Request::passages, config, passage_state(question, *own, passages),
                         passage_questions(passages.size()), timeout_seconds));
  }
  const std::vector<JudgeOutcome> outcomes = co_await jev::fan_out<JudgeOutcome>(std::move(jobs));

  records::GapReport report;
  report.url = own->url;
  report.query = question;
  report.competitor_url = fetched->url;
  report.competitor_title = fetched->title;
  report.model = trimmed(config.model);
  if (report.model.empty()) report.model = std::string(jev::kDefaultModel);
  report.own_coverage = -1;
  report.competitor_coverage = -1;
  report.judged = static_cast<std::int32_t>(passages.size());
  std::vector<std::string> failures;
  for (const Request request : {Request::own, Request::competitor, Request::passages}) {
    const auto outcome = std::ranges::find(outcomes, request, &JudgeOutcome::request);
    if (outcome == outcomes.end()) {
      if (request != Request::passages || !passages.empty()) {
        failures.emplace_back(jev::kNotJudged);
      }
      continue;
    }
    if (!outcome->reply) {
      failures.push_back(outcome->reply.error());
      continue;
    }
    report.input_tokens += outcome->reply->input_tokens;
    const jev::Answers& answers = outcome->reply->answers;
    if (request == Request::passages) {
      PassageVerdicts verdicts = read_passage_answers(passages, answers);
      report.gaps = std::move(verdicts.points);
      report.covered = verdicts.covered;
      continue;
    }
    const auto coverage = answers.find(std::string(jev::kCoverageId));
    if (coverage == answers.end() || coverage->second.kind != jev::AnswerKind::score) {
      failures.emplace_back(jev::kNoCoverage);
      continue;
    }
    (request == Request::own ? report.own_coverage : report.competitor_coverage) =
        coverage->second.number;
  }
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0 && failures[i] == failures[i - 1]) continue;
    if (!report.error.empty()) report.error += "; ";
    report.error += failures[i];
  }
  report.cost_usd = static_cast<double>(report.input_tokens) * kCostPerToken;
  conclude(report);
  co_return report;
}

std::string gap_report_json(const records::GapReport& report) {
  return tavro::codec::json::to_string(report);
}

std::optional<records::GapReport> parse_gap_report(std::string_view text) {
  auto report = tavro::codec::json::read<records::GapReport>(text);
  if (!report) return std::nullopt;
  return std::move(*report);
}

tavro::rt::Task<std::expected<records::GapReport, std::string>> compare_competitor(
    Services services, std::int64_t project_id, std::string url, std::string query,
    std::string competitor_url) {
  const std::string question = trimmed(query);
  if (question.empty()) co_return std::unexpected(std::string(kComparisonNeedsQuestion));
  const ProbeSettings settings = co_await services.settings();
  const auto config = jev::config_from_settings(settings.judge);
  if (!config) co_return std::unexpected(std::string(kComparisonNeedsJudge));
  const auto timeout =
      static_cast<std::uint64_t>(std::max(settings.request_timeout, kPageTimeoutFloor));
  std::string page_url = trimmed(url);
  std::string competitor = trimmed(competitor_url);
  auto compared = co_await compare_competitor_inner(std::move(page_url), std::move(competitor),
                                                    question, timeout, *config);
  if (!compared) co_return std::unexpected(std::move(compared.error()));
  records::GapReport report = std::move(*compared);
  report.project_id = project_id;
  tavro_db::Params params{project_id, report.url, report.query, report.competitor_url,
                          gap_report_json(report)};
  std::string insert =
      "INSERT INTO gap_reports (project_id, url, query, competitor_url, payload) VALUES (?, ?, "
      "?, ?, ?) RETURNING id, created_at";
  auto row = co_await services.db.pool().fetch_one(std::move(insert), std::move(params));
  if (!row) co_return records::failure_text(row);
  report.id = row->integer("id").value_or(0);
  report.created_at = row->text("created_at").value_or(std::string());
  co_return report;
}

tavro::rt::Task<std::expected<std::vector<records::GapReport>, std::string>> list_gap_reports(
    tavro_db::Database db, std::int64_t project_id, std::string url) {
  const std::string page = trimmed(url);
  tavro_db::Params params{project_id};
  std::string sql;
  if (page.empty()) {
    sql =
        "SELECT id, project_id, payload, created_at FROM gap_reports WHERE project_id = ? ORDER "
        "BY id DESC LIMIT 50";
  } else {
    sql =
        "SELECT id, project_id, payload, created_at FROM gap_reports WHERE project_id = ? AND url "
        "= ? ORDER BY id DESC LIMIT 10";
    params.emplace_back(page);
  }
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows) co_return records::failure_text(rows);
  std::vector<records::GapReport> out;
  out.reserve(rows->size());
  for (const tavro_db::Row& row : *rows) {
    auto id = row.integer("id");
    if (!id) co_return records::failure_text(id);
    auto project = row.integer("project_id");
    if (!project) co_return records::failure_text(project);
    auto payload = row.text("payload");
    if (!payload) co_return records::failure_text(payload);
    auto created_at = row.text("created_at");
    if (!created_at) co_return records::failure_text(created_at);
    records::GapReport report = parse_gap_report(*payload).value_or(records::GapReport{});
    report.id = *id;
    report.project_id = *project;
    report.created_at = std::move(*created_at);
    out.push_back(std::move(report));
  }
  co_return out;
}

tavro::rt::Task<std::expected<void, std::string>> delete_gap_report(tavro_db::Database db,
                                                                    std::int64_t id) {
  tavro_db::Params params{id};
  std::string remove = "DELETE FROM gap_reports WHERE id = ?";
  auto done = co_await db.pool().execute(std::move(remove), std::move(params));
  if (!done) co_return records::failure_text(done);
  co_return std::expected<void, std::string>{};
}

tavro::rt::Task<tavro_db::Result<tavro_db::Rows>> newest_gap_payloads(tavro_db::Database db,
                                                                      std::int64_t project_id,
                                                                      std::int64_t limit) {
  std::string sql(kNewestGapPayloads);
  tavro_db::Params params{project_id, limit};
  co_return co_await db.pool().fetch_all(std::move(sql), std::move(params));
}

}  // namespace tavro_mox::visibility
