#pragma once

// The queue's journal in the application's database: pushed jobs in `tavro_jobs` until they
// finish, jobs that failed for good in `tavro_failed_jobs` (the newest 100). Change capture
// leaves both tables unwatched, so the journal never wakes live queries.

#include <memory>

#include "tavro/queue.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/database.hpp"

namespace tavro_db::jobs {

inline constexpr std::string_view kJobs = "tavro_jobs";
inline constexpr std::string_view kFailed = "tavro_failed_jobs";

class DatabaseJournal final : public tavro::queue::Journal {
 public:
  // The journal of `db`, its two tables created when missing.
  static tavro::rt::Task<Result<std::shared_ptr<DatabaseJournal>>> open(Database db);

  tavro::queue::Answer<std::int64_t> append(std::string name, nlohmann::json payload,
                                            std::int64_t pushed_ms) override;
  tavro::queue::Answer<void> complete(std::int64_t id) override;
  tavro::queue::Answer<void> retry(std::int64_t id, std::uint32_t attempt,
                                   std::int64_t due_ms) override;
  tavro::queue::Answer<void> fail(std::int64_t id, tavro::queue::FailedJob failed) override;
  tavro::queue::Answer<tavro::queue::Recovered> recover() override;

  explicit DatabaseJournal(Database db) : db_(std::move(db)) {}

 private:
  Database db_;
};

}  // namespace tavro_db::jobs
