/*
 * Builds the generated artefacts from stored crawl data. Each coroutine loads its rows, hands them
 * to a generator and wraps the resulting text in a record that says where it came from. A failed
 * load ends the call with an error text, while a page or crawl that offers nothing to build from
 * is a success with a note.
 */
#include "artefacts/commands.hpp"

#include <fmt/format.h>

#include <utility>

#include "artefacts/generators.hpp"
#include "artefacts/store.hpp"
#include "crawl/store.hpp"
#include "projects/store.hpp"

namespace tavro_mox::artefacts {

// The crawl row is read first because it supplies the project id and seed address needed further
// down. Its result has two layers, a failed query and a missing row, and both become "No such
// crawl" with a different reason.
tavro::rt::Task<std::expected<records::Generated, std::string>> generate_llms_txt(
    tavro_db::Database db, std::int64_t crawl_id) {
  auto origin = co_await crawl::crawl_origin(db, crawl_id);
  if (!origin)
    co_return std::unexpected(fmt::format("No such crawl: {}", origin.error().display()));
  if (!*origin) co_return std::unexpected(fmt::format("No such crawl: {}", tavro_db::kRowNotFound));
  const std::int64_t project_id = (*origin)->project_id;
  const std::string seed_url = std::move((*origin)->seed_url);
  auto pages = co_await crawl::crawl_page_reports(db, crawl_id);
  if (!pages) co_return std::unexpected(std::move(pages.error()));
  const projects::NameAndFolder project = co_await projects::name_and_folder(db, project_id);
  records::Generated out;
  out.suggested_path = kLlmsPath;
  out.content = build_llms_txt(project.name, seed_url, *pages);
  // Counted in the finished text, so the provenance agrees with what was written: 40 stored pages
  // and 12 link lines read "40 pages crawled, 12 listed".
  const std::size_t listed = link_lines(out.content);
  out.provenance = fmt::format(
      "Built from crawl #{}: {} pages crawled, {} listed. Error pages, untitled pages and "
      "anything marked noindex are excluded.",
      crawl_id, pages->size(), listed);
  if (listed == 0) out.note = kNothingListed;
  co_return out;
}

tavro::rt::Task<std::expected<records::Generated, std::string>> generate_faq_schema(
    tavro_db::Database db, std::int64_t report_id) {
  auto page = co_await load_report(db, report_id);
  if (!page) co_return std::unexpected(std::move(page.error()));
  records::Generated out;
  // Without a block, content and provenance stay empty and only the note is set.
  if (auto block = faq_schema(page->qa)) {
    out.content = std::move(*block);
    out.provenance = fmt::format(
        "Built from {} question-style headings found on {} \u2014 every question and answer is "
        "text already on the page.",
        page->qa.size(), page->final_url);
  } else {
    out.note = kNoQuestions;
  }
  co_return out;
}

tavro::rt::Task<std::expected<records::Generated, std::string>> generate_article_schema(
    tavro_db::Database db, std::int64_t report_id) {
  auto page = co_await load_report(db, report_id);
  if (!page) co_return std::unexpected(std::move(page.error()));
  records::Generated out;
  // The generator may decline the page; the note then gives the missing title as the reason, and
  // no provenance is claimed.
  if (auto block = article_schema(*page, article_publisher(*page))) {
    out.content = std::move(*block);
    out.provenance = fmt::format(
        "Built from the page's own title, description and language on {}. No publication date "
        "is claimed \u2014 the crawl never saw one.",
        page->final_url);
  } else {
    out.note = kNoTitle;
  }
  co_return out;
}

}  // namespace tavro_mox::artefacts
