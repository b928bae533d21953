/*
 * Runs a manual citation probe and reads stored probes back from the `citations` table, as full
 * rows or folded into summaries. A probe request is cleaned and checked here, then handed to
 * `run_probe` with the settings the services supply. Listing turns each row into a record and
 * derives retrieval, own pages and competitors from the stored address lists at read time, so a
 * change to the matching rules also shows on old rows. Summaries instead walk a project's rows
 * oldest first and let later rows overwrite earlier ones. Database errors come back as display
 * text.
 */
#include "visibility/history.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "jev/judgment.hpp"
#include "tavro/text.hpp"
#include "visibility/engines.hpp"
#include "visibility/matching.hpp"
#include "visibility/probe.hpp"

namespace tavro_mox::visibility {

namespace {

// The column list is written out in both statements: each stays one literal statement.
constexpr std::string_view kProjectRows =
    "SELECT id, project_id, url, query, engine, model, cited, position, cited_urls, seen_urls, "
    "mentioned, mentions, excerpt, error, judgment, created_at FROM citations WHERE project_id = "
    "? ORDER BY id DESC LIMIT 200";
// Binds the project id first, then the address; the address must equal the stored `url` exactly,
// with no canonical matching.
constexpr std::string_view kPageRows =
    "SELECT id, project_id, url, query, engine, model, cited, position, cited_urls, seen_urls, "
    "mentioned, mentions, excerpt, error, judgment, created_at FROM citations WHERE project_id = "
    "? AND url = ? ORDER BY id DESC LIMIT 60";

// The text as stored: valid UTF-8, trimmed.
std::string argument_text(std::string_view text) {
  // The copy is made within the same expression, while the result of `utf8_lossy` that the trimmed
  // view may point into is still alive.
  return std::string(tavro::text::trim_unicode(tavro::text::utf8_lossy(text)));
}

// Reads all columns through two lambdas that keep the first error and return a placeholder, so one
// check after the last read covers the whole row.
std::expected<records::CitationRow, tavro_db::Error> citation_row(const tavro_db::Row& row) {
  std::optional<tavro_db::Error> failure;
  const auto text = [&](std::string_view column) {
    auto value = row.text(column);
    if (value) return std::move(*value);
    if (!failure) failure = std::move(value.error());
    return std::string();
  };
  const auto integer = [&](std::string_view column) -> std::int64_t {
    auto value = row.integer(column);
    if (value) return *value;
    if (!failure) failure = std::move(value.error());
    return 0;
  };
  records::CitationRow r;
  r.id = integer("id");
  r.project_id = integer("project_id");
  r.url = text("url");
  r.query = text("query");
  r.engine = text("engine");
  r.model = text("model");
  r.cited = integer("cited") != 0;
  r.position = integer("position");
  r.mentioned = integer("mentioned") != 0;
  r.excerpt = text("excerpt");
  r.error = text("error");
  r.created_at = text("created_at");
  // These columns are read before the failure check so that an error in them also rejects the row;
  // parsing waits until after it.
  const std::string lists[4] = {text("cited_urls"), text("seen_urls"), text("mentions"),
                                text("judgment")};
  if (failure) return std::unexpected(std::move(*failure));
  r.cited_urls = stored_strings(lists[0]);
  r.seen_urls = stored_strings(lists[1]);
  r.mentions = stored_strings(lists[2]);
  // An empty or unparsable judgment leaves `r.judgment` at its default and does not fail the row.
  if (!lists[3].empty()) {
    if (auto judgment = jev::parse_judgment(lists[3])) r.judgment = std::move(*judgment);
  }
  // The derived fields need `url`, `cited` and both address lists, so they come last.
  r.retrieval = classify_retrieval(r.url, r.cited, r.seen_urls);
  SourceMatch match = match_sources(r.url, r.cited_urls, r.seen_urls);
  r.own_cited = std::move(match.own_cited);
  r.own_seen = std::move(match.own_seen);
  r.exact_page = match.exact_page;
  // A page address without a host becomes an empty string here, and the hosts of other sites are
  // then still listed as competitors.
  r.competitors = competitor_hosts(url_host(r.url).value_or(std::string()), r.cited_urls);
  return r;
}

}  // namespace

// The order of the tests is the precedence: a failed probe is -1 whatever its flags say, and one
// both cited and mentioned is 1, not 2.
std::int32_t verdict(bool failed, bool cited, bool mentioned) {
  if (failed) return -1;
  if (cited) return 1;
  return mentioned ? 2 : 0;
}

std::vector<std::string> stored_strings(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is not an array and so ends
  // as an empty list.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    // One element of another type drops the whole list: ["a", 3] gives nothing, not "a".
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

tavro::rt::Task<std::expected<std::vector<records::CitationResult>, std::string>> probe_citations(
    Services services, std::int64_t project_id, std::string url, std::string query,
    std::vector<std::string> engines) {
  ProbeRequest request;
  request.url = argument_text(url);
  request.query = argument_text(query);
  if (request.url.empty()) co_return std::unexpected(std::string(kUrlRequired));
  if (request.query.empty()) co_return std::unexpected(std::string(kQuestionRequired));
  request.engines = engines_from_names(engines);
  request.project_id = project_id;
  // The settings must be fetched before the next statement moves `services` away.
  ProbeSettings settings = co_await services.settings();
  auto outcome = co_await run_probe(std::move(services), std::move(settings), std::move(request));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return std::move(outcome->results);
}

tavro::rt::Task<std::expected<std::vector<records::CitationRow>, std::string>> list_citations(
    tavro_db::Database db, std::int64_t project_id, std::string url) {
  const std::string page(tavro::text::trim_unicode(url));
  // The choice of statement and the number of bound values hang on the same test: a blank address
  // binds one value, any other binds two.
  std::string sql(page.empty() ? kProjectRows : kPageRows);
  tavro_db::Params params{project_id};
  if (!page.empty()) params.emplace_back(page);
  auto rows = co_await db.pool().fetch_all(std::move(sql), std::move(params));
  if (!rows) co_return std::unexpected(rows.error().display());
  std::vector<records::CitationRow> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto read = citation_row(row);
    // A single unreadable row fails the whole listing; no partial list is returned.
    if (!read) co_return std::unexpected(read.error().display());
    out.push_back(std::move(*read));
  }
  co_return out;
}

tavro::rt::Task<std::expected<void, std::string>> delete_citation(tavro_db::Database db,
                                                                  std::int64_t id) {
  tavro_db::Params params{id};
  std::string remove = "DELETE FROM citations WHERE id = ?";
  auto done = co_await db.pool().execute(std::move(remove), std::move(params));
  if (!done) co_return std::unexpected(done.error().display());
  co_return std::expected<void, std::string>{};
}

tavro::rt::Task<std::expected<std::vector<records::CitationSummary>, std::string>> citation_summary(
    tavro_db::Database db, std::int64_t project_id) {
  tavro_db::Params params{project_id};
  // Ascending ids make the last row met for a page and engine the newest one, and put each history
  // oldest first. The lambdas below read columns by position, so the order of this list matters.
  std::string select =
      "SELECT url, query, engine, cited, mentioned, position, error, created_at FROM citations "
      "WHERE project_id = ? ORDER BY id ASC";
  auto rows = co_await db.pool().fetch_all(std::move(select), std::move(params));
  if (!rows) co_return std::unexpected(rows.error().display());
  std::map<std::pair<std::string, std::string>, records::CitationSummary> by_page;
  std::vector<std::pair<std::string, std::string>> order;
  for (const auto& row : *rows) {
    // An unreadable column counts as empty or 0 here, where `citation_row` would fail.
    const auto text = [&](std::size_t i) { return row.text(i).value_or(std::string()); };
    const auto integer = [&](std::size_t i) { return row.integer(i).value_or(0); };
    std::pair<std::string, std::string> key{text(0), text(2)};
    // The map sorts by key, so `order` separately records when each page and engine pair was first
    // met.
    auto [it, fresh] = by_page.try_emplace(key);
    if (fresh) order.push_back(key);
    records::CitationSummary& s = it->second;
    const bool failed = !text(6).empty();
    s.url = key.first;
    s.engine = key.second;
    // Overwritten on each row, so the summary ends with the latest probe's values while `history`
    // grows by one entry. A failed, then a cited, then a merely mentioned probe give -1, 1, 2.
    s.query = text(1);
    s.cited = !failed && integer(3) != 0;
    s.mentioned = !failed && integer(4) != 0;
    s.position = integer(5);
    s.last_at = text(7);
    s.history.push_back(verdict(failed, integer(3) != 0, integer(4) != 0));
  }
  std::vector<records::CitationSummary> out;
  out.reserve(order.size());
  // Each key is in `order` once, so no summary is moved out twice.
  for (const auto& key : order) out.push_back(std::move(by_page.at(key)));
  co_return out;
}

}  // namespace tavro_mox::visibility
