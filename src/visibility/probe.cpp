#include "visibility/probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "jev/fan_out.hpp"
#include "jev/judgment.hpp"
#include "jev/mentions.hpp"
#include "jev/page.hpp"
#include "records/page_report.hpp"
#include "tavro/rt/join_set.hpp"
#include "tavro/text.hpp"
#include "visibility/ask.hpp"
#include "visibility/brand.hpp"
#include "visibility/matching.hpp"
#include "visibility/parsers.hpp"
#include "visibility/voice_index.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::visibility {

namespace {

using records::Alert;
using records::CitationResult;

constexpr std::size_t kLostCompetitorsShown = 3;

std::string string_array(const std::vector<std::string>& values) {
  return nlohmann::json(values).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The page as alerts name it: its path, or the whole text when it does not parse.
std::string page_label(std::string_view target) {
  const auto url = web::url::Url::parse(target);
  return url ? url->pathname() : std::string(target);
}

tavro::rt::Task<std::string> project_name(tavro_db::Database db, std::int64_t project_id) {
  if (project_id < 1) co_return std::string();
  tavro_db::Params params{project_id};
  auto rows =
      co_await db.pool().fetch_all("SELECT name FROM projects WHERE id = ?", std::move(params));
  if (!rows || rows->empty()) co_return std::string();
  co_return rows->front().text(0).value_or(std::string());
}

tavro::rt::Task<std::string> organisation(tavro_db::Database db, std::string url) {
  tavro_db::Params params{url};
  auto rows = co_await db.pool().fetch_all(
      "SELECT payload FROM reports WHERE url = ? ORDER BY id DESC LIMIT 1", std::move(params));
  if (!rows || rows->empty()) co_return std::string();
  auto payload = rows->front().text(0);
  if (!payload) co_return std::string();
  auto report = records::PageReport::from_json(*payload);
  if (!report) co_return std::string();
  co_return report->entity.org_name;
}

tavro::rt::Task<std::map<std::string, EarlierVerdict>> earlier_verdicts(tavro_db::Database db,
                                                                        std::int64_t project_id,
                                                                        std::string url) {
  std::map<std::string, EarlierVerdict> earlier;
  tavro_db::Params params{project_id, url};
  auto rows = co_await db.pool().fetch_all(
      "SELECT engine, cited, judgment FROM citations WHERE project_id = ? AND url = ? AND "
      "error = '' ORDER BY id DESC",
      std::move(params));
  if (!rows) co_return earlier;
  for (const auto& row : *rows) {
    std::string engine = row.text(0).value_or(std::string());
    if (earlier.contains(engine)) continue;
    EarlierVerdict verdict;
    verdict.cited = row.integer(1).value_or(0) != 0;
    const std::string stored = row.text(2).value_or(std::string());
    if (auto judgment = jev::parse_judgment(stored)) {
      verdict.fidelity = std::string(judgment->fidelity.word());
    }
    earlier.emplace(std::move(engine), std::move(verdict));
  }
  co_return earlier;
}

// `Sql` is the transaction the rows of a probe are written in, or the pool when none began.
template <class Sql>
tavro::rt::Task<void> store_row(Sql sql, std::int64_t project_id, CitationResult result) {
  const std::string judgment =
      result.judgment ? jev::judgment_json(*result.judgment) : std::string();
  tavro_db::Params params{project_id,
                          result.target,
                          result.query,
                          result.engine,
                          result.model,
                          std::int64_t{result.cited ? 1 : 0},
                          result.position,
                          string_array(result.cited_urls),
                          string_array(result.seen_urls),
                          result.excerpt,
                          result.error,
                          std::int64_t{result.mentioned ? 1 : 0},
                          string_array(result.mentions),
                          judgment};
  auto stored = co_await sql.fetch_all(
      "INSERT INTO citations (project_id, url, query, engine, model, cited, position, "
      "cited_urls, "
      "seen_urls, excerpt, error, mentioned, mentions, judgment) VALUES (?, ?, ?, ?, "
      "?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?) RETURNING id, created_at",
      std::move(params));
  if (!stored || stored->empty()) co_return;
  // The reply's day and hosts for share of voice; a row left without them is worked out when
  // its project is next counted.
  const StoredReply reply{stored->front().integer(0).value_or(0),
                          project_id,
                          std::move(result.engine),
                          result.mentioned,
                          result.error.empty(),
                          std::move(result.cited_urls),
                          stored->front().text(1).value_or(std::string())};
  auto statements = reply_index_statements(reply);
  for (auto& [statement, values] : statements) {
    if (!co_await sql.execute(std::string(statement), std::move(values))) co_return;
  }
}

template <class Sql>
tavro::rt::Task<std::optional<Alert>> store_alert(Sql sql, std::int64_t project_id, std::string url,
                                                  AlertDraft draft) {
  tavro_db::Params params{project_id, url, draft.kind, draft.message};
  auto rows = co_await sql.fetch_all(
      "INSERT INTO alerts (project_id, monitor_id, url, kind, message, old_score, new_score) "
      "VALUES (?, 0, ?, ?, ?, 0, 0) RETURNING id, created_at",
      std::move(params));
  if (!rows || rows->empty()) co_return std::nullopt;
  Alert alert;
  alert.id = rows->front().integer(0).value_or(0);
  alert.created_at = rows->front().text(1).value_or(std::string());
  alert.project_id = project_id;
  alert.url = std::move(url);
  alert.kind = std::move(draft.kind);
  alert.message = std::move(draft.message);
  co_return alert;
}

// Asks one engine and sends its result on before the other engines have answered.
tavro::rt::Task<EngineOutcome> ask_and_send(EngineCredentials engine, std::string query,
                                            std::string page_url, std::vector<std::string> terms,
                                            EngineBases bases, std::size_t reply_limit,
                                            std::function<void(const CitationResult&)> progress) {
  EngineOutcome out =
      co_await ask_engine_task(std::move(engine), std::move(query), std::move(page_url),
                               std::move(terms), std::move(bases), reply_limit);
  if (progress) progress(out.result);
  co_return out;
}

}  // namespace

tavro::rt::Task<EngineOutcome> ask_engine_task(EngineCredentials engine, std::string query,
                                               std::string page_url, std::vector<std::string> terms,
                                               EngineBases bases, std::size_t reply_limit) {
  EngineOutcome out;
  CitationResult& r = out.result;
  r.engine = std::string(engine_id(engine.engine));
  r.query = query;
  r.target = page_url;
  auto answer = co_await ask_engine(engine, std::move(query), std::move(bases), reply_limit);
  if (!answer) {
    r.model = engine.model;
    r.error = tavro::text::utf8_lossy(answer.error());  // a client's description may not be UTF-8
    co_return out;
  }
  const std::string host = url_host(page_url).value_or(std::string());
  r.position = cited_position(host, answer->cited);
  r.competitors = competitor_hosts(host, answer->cited);
  r.mentions = jev::find_mentions(answer->text, terms);
  SourceMatch match = match_sources(page_url, answer->cited, answer->seen);
  r.excerpt = excerpt(answer->text);
  r.retrieval = classify_retrieval(page_url, r.position > 0, answer->seen);
  r.model = std::move(answer->model);
  r.cited = r.position > 0;
  r.cited_urls = std::move(answer->cited);
  r.seen_urls = std::move(answer->seen);
  r.exact_page = match.exact_page;
  r.own_cited = std::move(match.own_cited);
  r.own_seen = std::move(match.own_seen);
  r.mentioned = !r.mentions.empty();
  out.answer = std::move(answer->text);
  co_return out;
}

std::vector<AlertDraft> alerts_for(const CitationResult& result, const EarlierVerdict* earlier) {
  std::vector<AlertDraft> drafts;
  const std::string_view name = display_name_of(result.engine);
  const std::string label = page_label(result.target);
  if (earlier != nullptr && !earlier->cited && result.cited) {
    drafts.push_back(
        {"citation_gained", fmt::format("{} now cites {} for \u00AB{}\u00BB (source {})", name,
                                        label, result.query, result.position)});
  }
  if (earlier != nullptr && earlier->cited && !result.cited) {
    std::string instead;
    if (!result.competitors.empty()) {
      const std::size_t shown = std::min(kLostCompetitorsShown, result.competitors.size());
      instead = " \u2014 cited instead: ";
      for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) instead += ", ";
        instead += result.competitors[i];
      }
    }
    drafts.push_back({"citation_lost", fmt::format("{} no longer cites {} for \u00AB{}\u00BB{}",
                                                   name, label, result.query, instead)});
  }
  if (result.judgment && result.judgment->fidelity.word() == "misrepresented"
      && (earlier == nullptr || earlier->fidelity != "misrepresented")) {
    const records::Claim* claim = jev::strongest_contradiction(result.judgment->claims);
    drafts.push_back({"citation_misrepresented",
                      fmt::format("{} misstates {} for \u00AB{}\u00BB: \u00AB{}\u00BB", name, label,
                                  result.query, claim != nullptr ? claim->text : std::string())});
  }
  return drafts;
}

tavro::rt::Task<std::expected<ProbeOutcome, std::string>> run_probe(Services services,
                                                                    ProbeSettings settings,
                                                                    ProbeRequest request) {
  // Every text a row stores is valid UTF-8.
  request.url = tavro::text::utf8_lossy(request.url);
  request.query = tavro::text::utf8_lossy(request.query);
  std::vector<EngineCredentials> engines = available_engines(settings);
  if (!request.engines.empty()) {
    std::erase_if(engines, [&](const EngineCredentials& e) {
      return std::find(request.engines.begin(), request.engines.end(), e.engine)
             == request.engines.end();
    });
  }
  if (engines.empty()) co_return std::unexpected(std::string(kNoEngine));

  const tavro_db::Database& db = services.db;
  const std::string name = co_await project_name(db, request.project_id);
  const std::string org = co_await organisation(db, request.url);
  std::vector<std::string> terms = brand_terms(name, org, request.url);

  auto judge = jev::config_from_settings(settings.judge);
  if (judge) judge->trust = web::http::Trust::entered(jev::endpoint_of(*judge));
  const auto page_timeout =
      static_cast<std::uint64_t>(std::max(settings.request_timeout, kPageTimeoutFloor));

  std::map<std::string, EarlierVerdict> earlier;
  if (request.raise_alerts) {
    earlier = co_await earlier_verdicts(db, request.project_id, request.url);
  }

  // The page for the judge is fetched while the engines are asked; the set aborts the fetch
  // when the probe is dropped.
  tavro::rt::JoinSet<std::expected<jev::PageText, std::string>> page_fetch;
  if (judge) {
    // The user entered the probed address: a page of their own may be on a private address.
    page_fetch.spawn(
        co_await asio::this_coro::executor,
        jev::page_text(request.url, page_timeout, web::http::Trust::entered(request.url)));
  }
  std::vector<tavro::rt::Task<EngineOutcome>> jobs;
  jobs.reserve(engines.size());
  for (EngineCredentials& engine : engines) {
    jobs.push_back(ask_and_send(std::move(engine), request.query, request.url, terms,
                                services.bases, services.reply_limit, services.progress));
  }
  std::vector<EngineOutcome> outcomes = co_await jev::fan_out<EngineOutcome>(std::move(jobs));

  if (judge) {
    std::expected<jev::PageText, std::string> page = std::unexpected(std::string("not fetched"));
    if (auto fetched = co_await page_fetch.join_next(); fetched && fetched->has_value()) {
      page = std::move(**fetched);
    }
    std::vector<jev::JudgedAnswer> items;
    std::vector<std::size_t> judged;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const CitationResult& r = outcomes[i].result;
      if (!r.error.empty()) continue;
      items.push_back({std::string(display_name_of(r.engine)), outcomes[i].answer, r.cited,
                       r.cited || r.mentioned});
      judged.push_back(i);
    }
    if (!items.empty()) {
      std::vector<records::Judgment> judgments = co_await jev::judge_answer(
          std::move(page), *judge, request.query, page_host(request.url).value_or(std::string()),
          terms, std::move(items), page_timeout);
      for (std::size_t k = 0; k < judgments.size() && k < judged.size(); ++k) {
        outcomes[judged[k]].result.judgment = std::move(judgments[k]);
      }
    }
  }

  ProbeOutcome out;
  auto tx = co_await db.pool().begin();
  for (EngineOutcome& outcome : outcomes) {
    CitationResult& r = outcome.result;
    if (tx) {
      co_await store_row(*tx, request.project_id, r);
    } else {
      co_await store_row(db.pool(), request.project_id, r);
    }
    if (request.raise_alerts && r.error.empty()) {
      const auto it = earlier.find(r.engine);
      for (AlertDraft& draft : alerts_for(r, it == earlier.end() ? nullptr : &it->second)) {
        auto alert =
            tx ? co_await store_alert(*tx, request.project_id, r.target, std::move(draft))
               : co_await store_alert(db.pool(), request.project_id, r.target, std::move(draft));
        if (alert) out.alerts.push_back(std::move(*alert));
      }
    }
    out.results.push_back(std::move(r));
  }
  // One transaction for the probe's rows: a probe dropped while it writes leaves none of them.
  if (tx && !(co_await tx->commit())) out.alerts.clear();
  co_return out;
}

}  // namespace tavro_mox::visibility
