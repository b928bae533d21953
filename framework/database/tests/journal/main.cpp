// The journal tests start this executable again as "--child push <database file>": it pushes
// one job through a queue whose journal stops the process right after the job was written down
// (it says "journaled <id>" and waits to be killed), so the job never reaches the channel.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "tavro/queue.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_db/job_journal.hpp"

namespace {

namespace rt = tavro::rt;

class StopAfterAppend final : public tavro::queue::Journal {
 public:
  explicit StopAfterAppend(std::shared_ptr<tavro::queue::Journal> inner)
      : inner_(std::move(inner)) {}

  tavro::queue::Answer<std::int64_t> append(std::string name, nlohmann::json payload,
                                            std::int64_t pushed_ms) override {
    return append_then_stop(inner_, std::move(name), std::move(payload), pushed_ms);
  }
  tavro::queue::Answer<void> complete(std::int64_t id) override { return inner_->complete(id); }
  tavro::queue::Answer<void> retry(std::int64_t id, std::uint32_t a, std::int64_t d) override {
    return inner_->retry(id, a, d);
  }
  tavro::queue::Answer<void> fail(std::int64_t id, tavro::queue::FailedJob f) override {
    return inner_->fail(id, std::move(f));
  }
  tavro::queue::Answer<tavro::queue::Recovered> recover() override { return inner_->recover(); }

 private:
  static tavro::queue::Answer<std::int64_t> append_then_stop(
      std::shared_ptr<tavro::queue::Journal> inner, std::string name, nlohmann::json payload,
      std::int64_t pushed_ms) {
    auto id = co_await inner->append(std::move(name), std::move(payload), pushed_ms);
    std::printf("journaled %lld\n", id ? static_cast<long long>(*id) : -1LL);
    std::fflush(stdout);
    for (;;) ::pause();  // killed here, between the journal and the send
  }
  std::shared_ptr<tavro::queue::Journal> inner_;
};

int push_child(const std::string& file) {
  rt::Runtime runtime(2, 2);
  auto db = tavro_db::Database::connect_lazy_with("sqlite://" + file + "?mode=rwc", {});
  if (!db) return 3;
  auto journal = rt::block_on(runtime, tavro_db::jobs::DatabaseJournal::open(*db));
  if (!journal) return 4;
  tavro::queue::Queue queue;
  queue.set_journal(std::make_shared<StopAfterAppend>(*journal));
  if (!queue.push(runtime.executor(), "mail", nlohmann::json{{"to", "ada@example.org"}})) return 5;
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--child" && std::string_view(argv[2]) == "push") {
    return push_child(argv[3]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
