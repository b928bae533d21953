/*
 * Builds and stores a link plan for one crawl. build_plan checks the judge settings and the crawl,
 * loads the pages, collects one job per source page that has candidates, and has the jobs judged
 * in concurrent batches. Only then does it walk all pages in order to turn judgements into
 * outcomes, suggestions and counters, and hand the plan to insert_plan. Jobs refer to pages by
 * position, so the page list stays fixed from loading to the end. A failed judgement marks its
 * page and doesn't end the plan.
 */
#include "links/planner.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "crawl/store.hpp"
#include "jev/fan_out.hpp"
#include "links/candidates.hpp"
#include "links/store.hpp"
#include "records/failure.hpp"
#include "records/page_report.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::links {

namespace {

using tavro::rt::Task;

// Gives the runtime's sleep the signature that Sleep expects, as the default when the services
// bring none.
Task<void> runtime_sleep(std::chrono::steady_clock::duration wait) {
  co_await tavro::rt::sleep(wait);
}

// The job number travels with the judgement so that build_plan can file the result under its job.
// The parameters are taken by value, so each task owns its configuration and request while it is
// suspended.
Task<std::pair<std::size_t, LinkJudgement>> judge_job(std::size_t job, jev::JevConfig config,
                                                      PageRequest request, std::uint64_t timeout,
                                                      Sleep sleep) {
  auto judgement =
      co_await judge_page_task(std::move(config), std::move(request), timeout, std::move(sleep));
  co_return std::pair<std::size_t, LinkJudgement>(job, std::move(judgement));
}

// The crawl's readable pages, in row order; unreadable payloads are left out.
Task<std::expected<std::vector<LinkPage>, std::string>> load_pages(tavro_db::Database db,
                                                                   std::int64_t crawl_id) {
  auto stored = co_await crawl::crawl_pages(std::move(db), crawl_id);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  std::vector<LinkPage> pages;
  pages.reserve(stored->size());
  for (const crawl::StoredPage& page : *stored) pages.push_back(link_page(page.report, page.id));
  co_return pages;
}

// A caller that sets no emit callback gets the same plan without progress reports.
void emit(const Services& services, records::LinkProgress progress) {
  if (services.emit) services.emit(progress);
}

}  // namespace

// The price is per million tokens, so 500,000 input tokens cost half of kUsdPerMillionTokens.
double cost_usd(std::int64_t input_tokens) {
  return static_cast<double>(input_tokens) * kUsdPerMillionTokens / 1'000'000.0;
}

Task<std::expected<records::LinkPlan, std::string>> build_plan(Services services,
                                                               std::int64_t crawl_id) {
  // Settings are read once, so a change made while the plan runs doesn't affect it. A missing key
  // is reported before the database is touched.
  const PlannerSettings settings = co_await services.settings();
  auto config = jev::config_from_settings(settings.judge);
  if (!config) co_return std::unexpected(std::string(kNeedsKey));
  // The endpoint is the user's own setting, typed in the window's settings: like any address the
  // user entered it may be a private or local one (a proxy on the user's network), for this plan.
  config->trust = web::http::Trust::entered(jev::endpoint_of(*config));

  auto origin = co_await crawl::crawl_origin(services.db, crawl_id);
  // Two cases are kept apart: the lookup itself failed, or it worked and found no such crawl.
  if (!origin) co_return records::failure_text(origin);
  if (!*origin) co_return std::unexpected(std::string(kNoCrawl));
  const std::int64_t project_id = (*origin)->project_id;

  auto loaded = co_await load_pages(services.db, crawl_id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  const std::vector<LinkPage> pages = std::move(*loaded);
  if (pages.size() < 2) co_return std::unexpected(std::string(kTooFewPages));
  // Candidates are excluded by the links a page already has. If no page has any recorded, nothing
  // could be excluded and existing links might be suggested again; one page with a link is enough
  // to go on.
  if (std::all_of(pages.begin(), pages.end(),
                  [](const LinkPage& p) { return p.link_keys.empty(); })) {
    co_return std::unexpected(std::string(kNoLinks));
  }

  const Sleep sleep = services.sleep ? services.sleep : Sleep(&runtime_sleep);
  const std::function<std::chrono::steady_clock::time_point()> now =
      services.now ? services.now : [] { return std::chrono::steady_clock::now(); };
  // A configured timeout below kJudgeTimeoutFloor is raised to it; a longer one is kept.
  const auto timeout =
      static_cast<std::uint64_t>(std::max(settings.request_timeout, kJudgeTimeoutFloor));
  // The clock starts after loading and is read again before the plan is assembled, so the elapsed
  // time covers the candidate search and the judging, not the database work.
  const auto started = now();
  // This is a view into `config`, read again when the plan is filled in. The tasks below therefore
  // get copies of the configuration; moving it away would leave the view dangling.
  const std::string_view model = tavro::text::trim_unicode(config->model);

  const WordSet site_wide = site_wide_words(pages);
  std::vector<LinkJob> jobs;
  for (std::size_t next = 0;;) {
    auto job = next_page_candidates(pages, site_wide, next);
    if (!job) break;
    jobs.push_back(std::move(*job));
  }

  // Judging, 4 pages at a time; a batch's judgements are counted and announced in job order
  // before the next batch starts.
  std::vector<std::optional<LinkJudgement>> judgements(jobs.size());
  std::int64_t input_tokens = 0;
  std::int64_t judged = 0;
  const auto total = static_cast<std::int64_t>(jobs.size());
  // With a batch size of 4, 10 jobs run as 0 to 3, 4 to 7, then 8 and 9. The next batch waits for
  // the whole current one.
  for (std::size_t start = 0; start < jobs.size(); start += kJudgeBatch) {
    const std::size_t end = std::min(jobs.size(), start + kJudgeBatch);
    std::vector<Task<std::pair<std::size_t, LinkJudgement>>> batch;
    for (std::size_t j = start; j < end; ++j) {
      batch.push_back(judge_job(j, *config, plan_page_links(jobs[j], pages), timeout, sleep));
    }
    auto results = co_await jev::fan_out(std::move(batch));
    // A failed judgement also adds its tokens and advances the progress count, so `judged` reaches
    // `total` even when requests fail. The tokens are read before the judgement is moved into its
    // slot.
    for (auto& [j, judgement] : results) {
      input_tokens += judgement.input_tokens;
      ++judged;
      emit(services, {records::LinkProgressKind::page, pages[jobs[j].source].url, judged, total});
      judgements[j] = std::move(judgement);
    }
  }
  // Sent once judging is over, even when there were no jobs, but before the plan is stored: a
  // failed insert can still follow it.
  emit(services, {records::LinkProgressKind::done, "", judged, total});
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - started);

  records::LinkPlan plan;
  plan.project_id = project_id;
  plan.crawl_id = crawl_id;
  plan.model = model.empty() ? std::string(jev::kDefaultModel) : std::string(model);
  // Pages without candidates have no job, so job numbers and page positions differ. This table
  // leads from a page to its job, if it has one.
  std::vector<std::optional<std::size_t>> job_of(pages.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) job_of[jobs[j].source] = j;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const LinkPage& page = pages[i];
    records::PageOutcome outcome{page.page_id, page.url, display_title(page), 0, 0, {}, ""};
    // A skipped page gets an outcome but isn't counted in `plan.pages`. Each page past this point
    // adds one to `plan.pages` and one to exactly one of the four counters below: no candidates,
    // failed, with links or nothing fits.
    if (!page.eligible) {
      outcome.status = records::OutcomeStatus::skipped;
      plan.outcomes.push_back(std::move(outcome));
      continue;
    }
    ++plan.pages;
    const std::optional<std::size_t> j = job_of[i];
    if (!j || !judgements[*j]) {
      outcome.status = records::OutcomeStatus::no_candidates;
      ++plan.pages_no_candidates;
      plan.outcomes.push_back(std::move(outcome));
      continue;
    }
    const LinkJob& job = jobs[*j];
    const LinkJudgement& judgement = *judgements[*j];
    outcome.candidates = static_cast<std::int32_t>(job.candidates.size());
    if (judgement.error) {
      outcome.status = records::OutcomeStatus::failed;
      outcome.error = *judgement.error;
      ++plan.pages_failed;
      plan.outcomes.push_back(std::move(outcome));
      continue;
    }
    // next_suggestion is called until it returns none, with `next` holding its place between
    // calls; it must start at 0 for each job.
    std::size_t next = 0;
    while (auto suggestion = next_suggestion(job, pages, judgement.pairs, next)) {
      plan.suggestions.push_back(std::move(*suggestion));
      ++outcome.suggested;
    }
    if (outcome.suggested > 0) {
      outcome.status = records::OutcomeStatus::suggested;
      ++plan.pages_with_links;
    } else {
      outcome.status = records::OutcomeStatus::nothing_fits;
      ++plan.pages_nothing_fits;
    }
    plan.outcomes.push_back(std::move(outcome));
  }
  plan.input_tokens = input_tokens;
  plan.cost_usd = cost_usd(input_tokens);
  // An injected clock may run backwards, so a negative duration is stored as 0.
  plan.elapsed_ms = std::max<std::int64_t>(elapsed.count(), 0);
  // The result of the insert is the result of the call, so a plan that can't be stored is reported
  // as a failure.
  co_return co_await insert_plan(services.db, std::move(plan));
}

}  // namespace tavro_mox::links
