// The generated artefacts of a stored 100-page crawl: `generate_llms_txt` and the whole agency
// pack (`export_agency_pack`, written into a temporary folder), each timed against reading the
// crawl's page reports back (`crawl::crawl_page_reports`), the part both share. Prints the median
// time of each and its ratio to that reference, measured in the same run.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "app/startup.hpp"
#include "artefacts/commands.hpp"
#include "artefacts/pack.hpp"
#include "crawl/store.hpp"
#include "records/page_report.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace rt = tavro::rt;
namespace artefacts = tavro_mox::artefacts;
using tavro_mox::records::PageReport;

constexpr int kPages = 100;
// An odd count gives the median a true middle: index 7 of 15 sorted times.
constexpr int kRounds = 15;

// The report depends on i alone, so every run stores the same crawl. Page 0 is the home page, the
// others are guides.
PageReport crawled_page(int i) {
  PageReport r;
  r.url = i == 0 ? "https://www.example.com/"
                 : fmt::format("https://www.example.com/guides/page-{}", i);
  r.final_url = r.url;
  r.fetched_ok = true;
  r.status_code = 200;
  r.title = fmt::format("Guide {}: choosing a family tent for every season", i);
  r.meta_description =
      "How to pick a family tent that keeps everyone dry: berth sizes, pole types, seasons and "
      "the features worth paying for.";
  // Spreads the lengths over 250 to 1149 words: page 1 has 287, page 24 has 1138, and page 25
  // wraps round to 275. No two of the 100 pages share a length.
  r.reader.words = 250 + (i * 37) % 900;
  for (int q = 0; q < 4; ++q) {
    r.qa.push_back({fmt::format("What size tent does a family of {} need?", q + 2),
                    "A tent rated for two more people than will sleep in it leaves room for bags "
                    "and a dry corner for boots."});
  }
  // Every page carries the same 80 links, so reading the crawl back has 8,000 of them to decode.
  for (int l = 0; l < 80; ++l) r.links.push_back(fmt::format("https://www.example.com/g/{}", l));
  return r;
}

// Runs the work kRounds times in a row and takes the middle time, so a slow first round or a stray
// pause does not shift the figure. An exception from the work passes through and ends the
// measurement.
double median_ms(const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  // Declared first so that it is destroyed last, after the database and the runtime that use the
  // files in it.
  tavro_test::TempDir scratch;
  rt::Runtime runtime{2, 4};
  const auto file = scratch / "tavro-mox.db";
  // mode=rwc lets SQLite create the file, which does not exist yet in the new folder.
  const std::string url = "sqlite://" + file.string() + "?mode=rwc";
  const auto migrations = tavro_mox::app::write_migrations(scratch.path());
  // Has to finish before the inserts below, which need the tables in place.
  auto prepared =
      rt::block_on(runtime, tavro_mox::app::prepare_database(migrations, url, file, {}));
  if (!prepared) throw std::runtime_error(prepared.error().message);
  tavro_db::Database db = rt::block_on(runtime, tavro_db::Database::connect_with(url)).value();
  auto project = rt::block_on(
      runtime, db.pool().fetch_one("INSERT INTO projects (name) VALUES ('Tents') RETURNING id"));
  const std::int64_t project_id = project.value().integer("id").value();
  // Rows are added from parent to child: the crawl needs the project's id, and the pages need the
  // crawl's.
  auto crawl = rt::block_on(
      runtime, db.pool().fetch_one("INSERT INTO crawls (project_id, seed_url) VALUES (?, "
                                   "'https://www.example.com/') RETURNING id",
                                   {project_id}));
  const std::int64_t crawl_id = crawl.value().integer("id").value();
  // The url and score columns hold the same constants in every row. What differs from page to page
  // is in the JSON payload. None of this storing is timed.
  for (int i = 0; i < kPages; ++i) {
    auto done = rt::block_on(
        runtime,
        db.pool().execute(
            "INSERT INTO crawl_pages (crawl_id, url, score, payload) VALUES (?, 'u', 70, ?)",
            {crawl_id, crawled_page(i).to_json()}));
    if (!done) throw std::runtime_error(done.error().display());
  }

  // A folder apart from the database's. All rounds of the pack export write into it.
  const tavro_test::TempDir packs;
  artefacts::PackServices services{db, [] { return std::chrono::system_clock::now(); }, {}, {}};
  std::size_t files = 0;
  const double load = median_ms([&] {
    auto pages = rt::block_on(runtime, tavro_mox::crawl::crawl_page_reports(db, crawl_id));
    // The count is checked so that a short read cannot pass as a fast reference, which would
    // inflate both ratios.
    if (!pages || pages->size() != kPages) throw std::runtime_error("the pages did not read back");
  });
  const double llms = median_ms([&] {
    auto got = rt::block_on(runtime, artefacts::generate_llms_txt(db, crawl_id));
    // A result with a note counts as a failure too, so only a run that returned without one is
    // timed.
    if (!got || !got->note.empty()) throw std::runtime_error("no llms.txt");
  });
  const double pack = median_ms([&] {
    auto got =
        rt::block_on(runtime, artefacts::export_pack(services, project_id, crawl_id,
                                                     packs.path().string(), "<html></html>"));
    if (!got) throw std::runtime_error(got.error());
    // Overwritten in each round, so the number printed below is the last round's.
    files = got->files.size();
  });

  fmt::print("Artefacts of a stored {}-page crawl, median of {} runs each\n", kPages, kRounds);
  // The ratio is to the plain read: with a load of 20 ms, an artefact taking 25 ms prints 1.25.
  const auto line = [](const std::string& what, double ms, double ratio) {
    fmt::print("  {:<46} {:8.2f} ms  {:6.2f} x reference\n", what, ms, ratio);
  };
  line("reading the crawl's pages back (reference)", load, 1.0);
  line("generate_llms_txt", llms, llms / load);
  line(fmt::format("export_agency_pack ({} files, each flushed)", files), pack, pack / load);
  return 0;
}
