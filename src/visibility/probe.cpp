#include "visibility/probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "jev/fan_out.hpp"
#include "jev/judgment.hpp"
#include "jev/mentions.hpp"
#include "jev/page.hpp"
#include "projects/store.hpp"
#include "records/page_report.hpp"
#include "reports/history.hpp"
#include "scheduled/alerts.hpp"
#include "tavro/rt/blocking.hpp"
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

// What a probe reads before it asks the engines: the project's name, the organisation the
// page's newest report names and, for a probe with alerts, the earlier verdicts. Each read that
// fails leaves its part empty.
struct Before {
  std::string name;
  std::string org;
  std::map<std::string, EarlierVerdict> earlier;
};

// Blocking: inside a unit of `Pool::transact`, so that the three reads cost one trip to the
// database.
void read_rows_before(tavro_db::Connection& conn, const ProbeRequest& request, Before& out) {
  out.name = projects::name_on(conn, request.project_id);
  {
    if (auto payload = reports::newest_payload_on(conn, request.url)) {
      if (auto report = records::PageReport::from_json(*payload)) {
        out.org = std::move(report->entity.org_name);
      }
    }
  }
  if (!request.raise_alerts) return;
  auto rows = conn.query(
      "SELECT engine, cited, judgment FROM citations WHERE project_id = ? AND url = ? AND "
      "error = '' ORDER BY id DESC",
      {request.project_id, request.url});
  if (!rows) return;
  for (const auto& row : *rows) {
    std::string engine = row.text(std::size_t{0}).value_or(std::string());
    if (out.earlier.contains(engine)) continue;
    EarlierVerdict verdict;
    verdict.cited = row.integer(1).value_or(0) != 0;
    const std::string stored = row.text(2).value_or(std::string());
    if (auto judgment = jev::parse_judgment(stored)) {
      verdict.fidelity = std::string(judgment->fidelity.word());
    }
    out.earlier.emplace(std::move(engine), std::move(verdict));
  }
}

tavro::rt::Task<Before> read_before(tavro_db::Database db, ProbeRequest request) {
  auto out = std::make_shared<Before>();
  tavro_db::WorkUnit unit = [out, request = std::move(request)](tavro_db::Connection& conn) {
    *out = Before{};
    read_rows_before(conn, request, *out);
    return tavro_db::Result<void>{};
  };
  // A read that could not begin leaves everything empty, as each failed read does.
  if (!co_await db.pool().transact(std::move(unit))) co_return Before{};
  co_return std::move(*out);
}

// Stores one engine's row, with the day and hosts share of voice counts, on `conn` (blocking:
// inside a unit of `Pool::transact`). A failed insert stores nothing of the row; a row left
// without its day and hosts is worked out when its project is next counted. A failure that says
// the database takes no writes (busy, full) is the answer, ending the unit.
tavro_db::Result<void> store_row(tavro_db::Connection& conn, std::int64_t project_id,
                                 const CitationResult& result) {
  const std::string judgment =
      result.judgment ? jev::judgment_json(*result.judgment) : std::string();
  auto stored = conn.query(
      "INSERT INTO citations (project_id, url, query, engine, model, cited, position, "
      "cited_urls, seen_urls, excerpt, error, mentioned, mentions, judgment) VALUES (?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id, created_at",
      {project_id, result.target, result.query, result.engine, result.model,
       std::int64_t{result.cited ? 1 : 0}, result.position, string_array(result.cited_urls),
       string_array(result.seen_urls), result.excerpt, result.error,
       std::int64_t{result.mentioned ? 1 : 0}, string_array(result.mentions), judgment});
  if (!stored || stored->empty()) return tavro_db::skip_unless_refused(stored);
  const StoredReply reply{stored->front().integer(0).value_or(0),
                          project_id,
                          result.engine,
                          result.mentioned,
                          result.error.empty(),
                          result.cited_urls,
                          stored->front().text(1).value_or(std::string())};
  for (const auto& [statement, values] : reply_index_statements(reply)) {
    if (auto counted = conn.execute(statement, values); !counted) {
      return tavro_db::skip_unless_refused(counted);
    }
  }
  return {};
}

// Stores one citation alert on `conn` (blocking: inside a unit of `Pool::transact`), as
// `scheduled::insert_alert` does: of no monitor, with no scores.
tavro_db::Result<std::optional<Alert>> store_alert(tavro_db::Connection& conn,
                                                   std::int64_t project_id, const std::string& url,
                                                   AlertDraft draft) {
  return scheduled::insert_alert(conn, {.id = 0,
                                        .project_id = project_id,
                                        .monitor_id = 0,
                                        .url = url,
                                        .kind = std::move(draft.kind),
                                        .message = std::move(draft.message),
                                        .old_score = 0,
                                        .new_score = 0,
                                        .read = false,
                                        .created_at = {}});
}

// What a probe writes once its engines have answered and the judge has finished.
struct Writes {
  std::int64_t project_id = 0;
  bool raise_alerts = false;
  std::vector<CitationResult> results;  // in engine order
  std::map<std::string, EarlierVerdict> earlier;
  std::vector<Alert> alerts;  // as stored
  std::string page_error;     // why the judge could not read the page
  decltype(ProbeRequest::along) along;
};

// The rows of a probe, each engine's with its alerts, in one transaction and one trip to the
// database: a probe dropped while it writes leaves all of them or none. A statement that fails
// is skipped and the others go on, unless the database takes no writes (busy, full): then, as
// when the commit fails, nothing is stored and the failure is the answer. The alerts as stored.
tavro::rt::Task<tavro_db::Result<std::vector<Alert>>> store_probe(tavro_db::Database db,
                                                                  std::shared_ptr<Writes> writes) {
  tavro_db::WorkUnit unit = [writes](tavro_db::Connection& conn) -> tavro_db::Result<void> {
    writes->alerts.clear();
    for (const CitationResult& r : writes->results) {
      if (auto stored = store_row(conn, writes->project_id, r); !stored) return stored;
      if (!writes->raise_alerts || !r.error.empty()) continue;
      const auto it = writes->earlier.find(r.engine);
      for (AlertDraft& draft : alerts_for(r, it == writes->earlier.end() ? nullptr : &it->second)) {
        auto alert = store_alert(conn, writes->project_id, r.target, std::move(draft));
        if (!alert) return std::unexpected(alert.error());
        if (*alert) writes->alerts.push_back(std::move(**alert));
      }
    }
    if (writes->along) return writes->along(conn, writes->results, writes->page_error);
    return {};
  };
  if (auto done = co_await db.pool().transact(std::move(unit)); !done) {
    co_return std::unexpected(done.error());
  }
  co_return std::move(writes->alerts);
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
  // Matching a reply of 200,000 sources is work for the blocking pool.
  auto match = [out = std::move(out), answer = std::move(*answer), page_url, terms]() mutable {
    match_answer(out, std::move(answer), page_url, terms);
    return std::move(out);
  };
  co_return co_await tavro::rt::blocking(std::move(match));
}

void match_answer(EngineOutcome& out, EngineAnswer answer, std::string_view page_url,
                  const std::vector<std::string>& terms) {
  CitationResult& r = out.result;
  const std::string host = url_host(page_url).value_or(std::string());
  r.position = cited_position(host, answer.cited);
  r.competitors = competitor_hosts(host, answer.cited);
  r.mentions = jev::find_mentions(answer.text, terms);
  SourceMatch match = match_sources(page_url, answer.cited, answer.seen);
  r.excerpt = excerpt(answer.text);
  r.retrieval = classify_retrieval(page_url, r.position > 0, answer.seen);
  r.model = std::move(answer.model);
  r.cited = r.position > 0;
  r.cited_urls = std::move(answer.cited);
  r.seen_urls = std::move(answer.seen);
  r.exact_page = match.exact_page;
  r.own_cited = std::move(match.own_cited);
  r.own_seen = std::move(match.own_seen);
  r.mentioned = !r.mentions.empty();
  out.answer = std::move(answer.text);
}

std::vector<AlertDraft> alerts_for(const CitationResult& result, const EarlierVerdict* earlier) {
  std::vector<AlertDraft> drafts;
  const std::string_view name = display_name_of(result.engine);
  const std::string label = page_label(result.target);
  if (earlier != nullptr && !earlier->cited && result.cited) {
    drafts.push_back({records::AlertKind::citation_gained,
                      fmt::format("{} now cites {} for \u00AB{}\u00BB (source {})", name, label,
                                  result.query, result.position)});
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
    drafts.push_back({records::AlertKind::citation_lost,
                      fmt::format("{} no longer cites {} for \u00AB{}\u00BB{}", name, label,
                                  result.query, instead)});
  }
  if (result.judgment && result.judgment->fidelity.word() == "misrepresented"
      && (earlier == nullptr || earlier->fidelity != "misrepresented")) {
    const records::Claim* claim = jev::strongest_contradiction(result.judgment->claims);
    drafts.push_back({records::AlertKind::citation_misrepresented,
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
  Before before = co_await read_before(db, request);
  std::vector<std::string> terms = brand_terms(before.name, before.org, request.url);

  auto judge = jev::config_from_settings(settings.judge);
  if (judge) judge->trust = web::http::Trust::entered(jev::endpoint_of(*judge));
  const auto page_timeout =
      static_cast<std::uint64_t>(std::max(settings.request_timeout, kPageTimeoutFloor));

  // The page for the judge is fetched while the engines are asked; the set aborts the fetch
  // when the probe is dropped.
  tavro::rt::JoinSet<std::expected<jev::PageText, std::string>> page_fetch;
  // The user entered the probed address: a page of their own may be on a private address, if it
  // was on one when they entered it.
  const web::http::Trust page_trust = web::http::Trust::entered(request.url, request.reach);
  if (judge) {
    page_fetch.spawn(co_await asio::this_coro::executor,
                     jev::page_text(request.url, page_timeout, page_trust));
  }
  std::vector<tavro::rt::Task<EngineOutcome>> jobs;
  jobs.reserve(engines.size());
  for (EngineCredentials& engine : engines) {
    jobs.push_back(ask_and_send(std::move(engine), request.query, request.url, terms,
                                services.bases, services.reply_limit, services.progress));
  }
  std::vector<EngineOutcome> outcomes = co_await jev::fan_out<EngineOutcome>(std::move(jobs));

  std::string page_error;
  if (judge) {
    std::expected<jev::PageText, std::string> page = std::unexpected(std::string("not fetched"));
    if (auto fetched = co_await page_fetch.join_next(); fetched && fetched->has_value()) {
      page = std::move(**fetched);
    }
    if (!page) page_error = page.error();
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
      std::string site = page_host(request.url).value_or(std::string());
      std::vector<records::Judgment> judgments =
          co_await jev::judge_answer(std::move(page), *judge, request.query, std::move(site), terms,
                                     std::move(items), page_timeout);
      for (std::size_t k = 0; k < judgments.size() && k < judged.size(); ++k) {
        outcomes[judged[k]].result.judgment = std::move(judgments[k]);
      }
    }
  }

  auto writes = std::make_shared<Writes>();
  writes->project_id = request.project_id;
  writes->raise_alerts = request.raise_alerts;
  writes->along = std::move(request.along);
  writes->page_error = page_error;
  writes->earlier = std::move(before.earlier);
  writes->results.reserve(outcomes.size());
  for (EngineOutcome& outcome : outcomes) writes->results.push_back(std::move(outcome.result));
  ProbeOutcome out;
  auto stored = co_await store_probe(db, writes);
  out.results = std::move(writes->results);
  out.page_error = std::move(page_error);
  out.reach = page_trust.reach();
  if (stored) {
    out.alerts = std::move(*stored);
    co_return out;
  }
  // The results are still the answer, each saying that it was not kept; the event stream hears
  // it too, each result again.
  out.not_saved = tavro_db::not_saved(stored.error());
  for (CitationResult& r : out.results) {
    r.not_saved = out.not_saved;
    if (services.progress) services.progress(r);
  }
  co_return out;
}

}  // namespace tavro_mox::visibility
