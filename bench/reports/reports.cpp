// Reading a stored page report back as the page's `get_report` does: one row of a migrated
// SQLite file with a payload of about 300 checks, 300 links and the usual text fields, fetched
// and parsed into a report. Prints the time per read (the goal is under 5 ms) and, apart, the
// JSON parse of the same payload alone, with the payload's size.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <stdexcept>

#include "app/startup.hpp"
#include "records/page_report.hpp"
#include "reports/history.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace rt = tavro::rt;
using tavro_mox::records::PageReport;

// Sets how many checks go into the report and how many must come back from the read, so the two
// agree after a change. The 300 links are a separate literal in large_report.
constexpr int kChecks = 300;

// Builds the same report on every call, which lets the stored read and the bare parse work on
// equal content and be set side by side.
PageReport large_report() {
  PageReport r;
  r.url = "https://www.example.com/guides/choosing-a-tent";
  r.final_url = r.url;
  r.keyword = "family tent";
  r.recipe = tavro_mox::records::AuditRecipe::audit;
  r.fetched_ok = true;
  r.status_code = 200;
  r.score = 78;
  r.grade = tavro_mox::records::Grade::C;
  r.title = "Choosing a family tent: sizes, seasons and what actually matters";
  r.meta_description =
      "How to pick a family tent that keeps everyone dry: berth sizes, pole types, seasons and "
      "the features worth paying for.";
  const char* statuses[] = {"pass", "warn", "fail", "info"};
  const tavro_mox::records::Category categories[] = {
      tavro_mox::records::Category::meta, tavro_mox::records::Category::structure,
      tavro_mox::records::Category::geo, tavro_mox::records::Category::indexing};
  // The remainders vary the text and fields without random numbers. For i = 7 the status is
  // "info", the category is indexing, the detail says 0 found and at least 3 expected, and the
  // last field is 7. Status and category share i % 4, so each status always comes with the same
  // category.
  for (int i = 0; i < kChecks; ++i) {
    r.checks.push_back({tavro_mox::records::CheckName(fmt::format("check_{}", i)),
                        fmt::format("Check number {} of the page", i),
                        tavro_mox::records::CheckStatus(statuses[i % 4]),
                        fmt::format("The page has {} of what this check looks for; a reader "
                                    "expects at least {} here, and engines quote it.",
                                    i % 7, i % 5 + 1),
                        categories[i % 4], i % 10});
  }
  for (int i = 0; i < 300; ++i) {
    r.links.push_back(fmt::format("https://www.example.com/guides/page-{}", i));
  }
  for (int i = 0; i < 12; ++i) {
    r.qa.push_back({fmt::format("What size tent does a family of {} need?", i + 2),
                    "A tent rated for two more people than will sleep in it leaves room for bags "
                    "and a dry corner for boots."});
  }
  return r;
}

// Member order matters because destruction runs in reverse: the database goes first while its
// runtime still exists, then the runtime, and the scratch directory last, once nothing holds the
// file open.
struct Stored {
  tavro_test::TempDir scratch;
  rt::Runtime runtime{2, 4};
  std::optional<tavro_db::Database> db;
  std::int64_t id = 0;
  std::string payload;

  Stored() {
    const auto file = scratch / "tavro-mox.db";
    const std::string url = "sqlite://" + file.string() + "?mode=rwc";
    const auto migrations = tavro_mox::app::write_migrations(scratch.path());
    // The file has to be prepared before the connection below is opened, since the insert needs
    // the migrated tables. Any failure in this constructor throws, so a benchmark never starts on
    // a half-built store.
    auto prepared =
        rt::block_on(runtime, tavro_mox::app::prepare_database(migrations, url, file, {}));
    if (!prepared) throw std::runtime_error(prepared.error().message);
    db.emplace(rt::block_on(runtime, tavro_db::Database::connect_with(url)).value());
    PageReport report = large_report();
    // Kept for its length alone, which BM_GetReport turns into the payload counter; the timed read
    // goes through the row's id.
    payload = report.to_json();
    auto row = rt::block_on(
        runtime, tavro_mox::reports::insert_report(*db, 1, "family tent",
                                                   tavro_mox::records::AuditRecipe::audit, report));
    if (!row) throw std::runtime_error(row.error());
    id = row->id;
  }
};

// The store is built before the loop and stays out of the timing. The library may call this
// function several times while it settles on an iteration count, and each call gets its own
// database.
void BM_GetReport(benchmark::State& state) {
  Stored stored;
  for (auto _ : state) {
    auto row = rt::block_on(stored.runtime, tavro_mox::reports::get_report(*stored.db, stored.id));
    // A failed or short read would otherwise be timed as a fast one. The row is tested first
    // because it can't be dereferenced when the read failed, and the break is needed because
    // SkipWithError doesn't leave the loop itself.
    if (!row || row->report.checks.size() != kChecks) {
      state.SkipWithError("the stored report did not read back");
      break;
    }
    benchmark::DoNotOptimize(row);
  }
  state.counters["payload_kib"] = static_cast<double>(stored.payload.size()) / 1024.0;
  state.counters["checks"] = kChecks;
}
// Wall-clock time is used because work done on the runtime's own threads would not show in the CPU
// time of the thread that waits in block_on.
BENCHMARK(BM_GetReport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParsePayloadOnly(benchmark::State& state) {
  const std::string payload = large_report().to_json();
  for (auto _ : state) {
    auto report = PageReport::from_json(payload);
    if (!report) {
      state.SkipWithError("the payload did not parse");
      break;
    }
    benchmark::DoNotOptimize(report);
  }
  state.counters["payload_kib"] = static_cast<double>(payload.size()) / 1024.0;
}
BENCHMARK(BM_ParsePayloadOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  fmt::print("Reading a stored report with {} checks back (get_report); goal: under 5 ms.\n",
             kChecks);
  benchmark::Initialize(&argc, argv);
  // Returns true when flags remain that Initialize did not recognise, so a mistyped option ends
  // the run instead of being ignored.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
