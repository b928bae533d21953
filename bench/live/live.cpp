// Live-query and store figures: how many committed writes per second reach a subscriber as its
// live envelope (write, change capture, change hub, refresh, event), with capture's default
// poll and with a short one, and how many store changes one settings.json write carries.

#include "tavro/live.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tavro/app.hpp"
#include "tavro/codec/json_value.hpp"
#include "tavro/event.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/store.hpp"
#include "tavro_db/database.hpp"
#include "tavro_test/count_notes.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace rt = tavro::rt;
using Clock = std::chrono::steady_clock;

// Inserts one row and waits until the page's poll brings the envelope of the new count.
rt::Task<bool> round_trip(tavro_db::Database db, tavro::event::EventBus bus, tavro::Bytes expect) {
  std::string insert = "INSERT INTO notes DEFAULT VALUES";
  if (!co_await db.pool().execute(std::move(insert))) co_return false;
  for (;;) {
    std::string client = "page";
    const tavro::Bytes batch =
        co_await tavro::event::serve_events(bus, std::move(client), std::chrono::seconds(5));
    // An empty MessagePack array is the single byte 0x90, so a batch of at most one byte means the
    // five-second poll ended without an event.
    if (batch.size() <= 1) co_return false;  // nothing came
    // The envelope sits somewhere inside the batch, hence a search for its bytes and not a
    // comparison. A batch without it, such as one with other events, leads to another poll.
    if (std::search(batch.begin(), batch.end(), expect.begin(), expect.end()) != batch.end()) {
      co_return true;
    }
  }
}

void BM_CommittedWriteToLiveEnvelope(benchmark::State& state) {
  const auto poll = std::chrono::milliseconds(state.range(0));
  rt::Runtime runtime(4, 8);
  const tavro_test::TempDir scratch;
  const std::string url = "sqlite://" + (scratch / "live.db").string() + "?mode=rwc";
  auto connected = rt::block_on(runtime, tavro_db::Database::connect_with(url));
  if (!connected
      || !rt::block_on(runtime, connected->pool().execute_script(
                                    "CREATE TABLE notes (id INTEGER PRIMARY KEY)"))) {
    state.SkipWithError("no database");
    return;
  }
  // Set before capture_changes starts the capture below, so that it runs with this interval from
  // the start.
  connected->capture()->state()->poll_interval = poll;
  // Moves the database out of connected; from here on only db may be used.
  auto db = std::make_shared<tavro_db::Database>(
      std::move(*connected).capture_changes(runtime.executor()));
  std::vector<std::unique_ptr<tavro::command::Command>> table;
  table.push_back(std::make_unique<tavro::test::CountNotes>());
  tavro::App app = tavro::App::create().windows({}).commands(std::move(table));
  ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
  app.services().bind(db);
  // Taken before prepare() consumes the app. round_trip polls this same bus.
  const auto bus = app.bus();
  // The lambda keeps the runtime entered just for the duration of prepare() and lets the result be
  // const.
  const auto prepared = [&] {
    const auto inside = runtime.enter();
    return std::move(app).prepare();
  }();
  // Changes count from the moment capture has installed its triggers.
  while (!db->capture()->state()->baseline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto live = prepared.ctx.resolve<tavro::live::LiveRegistry>();
  // Subscribes under the client name "page", the one round_trip polls with; another name would
  // leave its polls without the envelopes. The byte 0x90 is an empty MessagePack array: the
  // command gets no arguments.
  if (!rt::block_on(runtime,
                    live->subscribe("page", std::nullopt, tavro::middleware::Origin::page(),
                                    "count_notes", tavro::Bytes{0x90}))) {
    state.SkipWithError("no subscription");
    return;
  }
  std::int64_t rows = 0;
  std::vector<double> millis;
  for (auto _ : state) {
    const auto started = Clock::now();
    // The table starts empty and each iteration inserts one row, so the expected count is 1, then
    // 2, and so on. Each round trip must finish before the next insert, or the counts would no
    // longer match.
    const auto envelope = tavro::live::envelope(tavro::codec::msgpack::encode_json(++rows));
    if (!rt::block_on(runtime, round_trip(*db, bus, envelope))) {
      state.SkipWithError("the envelope did not come");
      break;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(millis.begin(), millis.end());
  state.counters["changes/s"] =
      benchmark::Counter(static_cast<double>(millis.size()), benchmark::Counter::kIsRate);
  // With all 20 samples this is the one at index 10, the upper of the two middle values. If the
  // first round trip fails there are no samples and the figures are 0.
  state.counters["p50_ms"] = millis.empty() ? 0 : millis[millis.size() / 2];
  state.counters["max_ms"] = millis.empty() ? 0 : millis.back();
  state.counters["refresh_runs"] = static_cast<double>(live->runs());
}
BENCHMARK(BM_CommittedWriteToLiveEnvelope)
    ->ArgName("poll_ms")
    ->Arg(250)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// A burst of `sets` changes, then the wait until the delayed write has happened.
void BM_StoreWriteCoalescing(benchmark::State& state) {
  const auto sets = state.range(0);
  rt::Runtime runtime(2, 2);
  const tavro_test::TempDir scratch;
  tavro::store::Store store(scratch / "settings.json");
  std::uint64_t bursts = 0;
  for (auto _ : state) {
    // Read before the first set, so a write that lands while the burst is still going also counts
    // and the wait below cannot miss it.
    const auto before = store.writes();
    {
      const auto inside = runtime.enter();
      // At most 50 distinct keys, so the file stays small however long the burst is: 100,000 sets
      // overwrite each key 2,000 times, while 10 sets touch only key0 to key9.
      for (std::int64_t i = 0; i < sets; ++i) store.set("key" + std::to_string(i % 50), i);
    }
    while (store.writes() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++bursts;
  }
  const auto writes = static_cast<double>(store.writes());
  state.counters["sets"] = static_cast<double>(bursts * sets);
  state.counters["writes"] = writes;
  // Averages over all bursts: four bursts of 1,000 sets that cause four writes give 1,000 sets per
  // write.
  state.counters["sets_per_write"] = writes > 0 ? static_cast<double>(bursts * sets) / writes : 0;
}
BENCHMARK(BM_StoreWriteCoalescing)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
