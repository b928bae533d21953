#pragma once

// Background jobs: a job name with a JSON payload, handed over a bounded channel to the runner
// that calls the handler registered for the name.
//
// With a journal every pushed job is written down before it is sent, so that it survives a
// restart: at start-up the journal's unfinished jobs are sent again (once per queue), and jobs
// that failed for good are kept in a list of the newest 100. Room on the channel is reserved
// before a journaled job's task starts, so an accepted job is never lost to a full channel; it
// can only wait for the journal's answer. Recovery and delayed retries wait for room instead.
//
// Log target: tavro::queue. Each mutex (registrations, failed list, journal, recorder) is held
// only for a copy or an append, never across an await.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavro/container.hpp"
#include "tavro/provider.hpp"
#include "tavro/rt/channel.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro::queue {

// The unit that travels on the channel.
struct Job {
  std::optional<std::int64_t> id;  // the journal's id; none when never journaled
  std::string name;
  nlohmann::json payload;
  std::uint32_t attempt = 1;
  friend bool operator==(const Job&, const Job&) = default;
};

// A job that failed for good: its last attempt and why.
struct FailedJob {
  Job job;
  std::string error;
  std::int64_t failed_at_ms = 0;
  friend bool operator==(const FailedJob&, const FailedJob&) = default;
};

// An unfinished job as the journal hands it back.
struct PendingJob {
  std::string name;
  nlohmann::json payload;
  std::int64_t id = 0;
  std::int64_t due_ms = 0;  // when it is due, ms since the Unix epoch
  std::uint32_t attempt = 1;
};

struct Recovered {
  std::vector<PendingJob> pending;
  std::vector<std::pair<std::int64_t, FailedJob>> failed;  // oldest first
};

template <class T>
using Answer = rt::Task<std::expected<T, std::string>>;

// Where jobs are kept across restarts. Errors are texts the queue logs.
class Journal {
 public:
  virtual ~Journal() = default;
  // Writes a pushed job down; gives its id.
  virtual Answer<std::int64_t> append(std::string name, nlohmann::json payload,
                                      std::int64_t pushed_ms) = 0;
  // The job finished; it is not recovered again.
  virtual Answer<void> complete(std::int64_t id) = 0;
  // The job failed and runs again as attempt `attempt` from `due_ms`.
  virtual Answer<void> retry(std::int64_t id, std::uint32_t attempt, std::int64_t due_ms) = 0;
  // The job failed for good.
  virtual Answer<void> fail(std::int64_t id, FailedJob failed) = 0;
  // The unfinished jobs and the failed ones.
  virtual Answer<Recovered> recover() = 0;
};

// What runs the jobs of one name. A failure is the text kept with a failed job.
using Handler = std::function<rt::Task<std::expected<void, std::string>>(Ctx, nlohmann::json)>;

struct Registration {
  Handler handler;
  std::uint32_t max_attempts = 3;
  // A failed attempt n runs again after n times this.
  std::chrono::milliseconds backoff{1000};
};

using Duration = std::chrono::steady_clock::duration;

// Where the queue reads the wall clock and how it waits; the system's unless a test gives its
// own.
struct Clocks {
  std::function<std::int64_t()> now_ms;           // ms since the Unix epoch, 0 before it
  std::function<rt::Task<void>(Duration)> sleep;  // rt::sleep
};

inline constexpr std::size_t kDefaultCapacity = 1024;
inline constexpr std::size_t kFailedKept = 100;
inline constexpr std::size_t kDefaultConcurrency = 4;
inline constexpr std::string_view kFullAnswer = "queue is full; job was not enqueued";

struct Shared;

class Queue {
 public:
  explicit Queue(std::size_t capacity = kDefaultCapacity, Clocks clocks = {});
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue();

  void register_job(std::string name, Registration registration);
  void set_journal(std::shared_ptr<Journal> journal);
  [[nodiscard]] std::shared_ptr<Journal> journal() const;

  // Recording mode: pushed jobs are listed, never run.
  void record_jobs();
  [[nodiscard]] std::vector<std::pair<std::string, nlohmann::json>> recorded() const;
  // In recording mode appends (name, payload) and says true; otherwise false.
  bool record(const std::string& name, const nlohmann::json& payload);

  // Puts the job on the channel without waiting; false when full (logged) or closed.
  bool enqueue(Job job);
  // Room for one job without waiting; none when full (logged) or closed.
  std::optional<rt::Slot<Job>> reserve(std::string_view job_name);

  // The push procedure of the page: recorded, or journaled and sent by a task spawned on
  // `executor` (the room is reserved first), or sent at once. False when refused.
  bool push(rt::Executor executor, std::string name, nlohmann::json payload);

  // The jobs that failed for good, oldest first, with their journal ids.
  [[nodiscard]] std::vector<std::pair<std::optional<std::int64_t>, FailedJob>> failed() const;

  // Starts the journal's recovery on `executor`, once per queue and only with a journal; true
  // when this call started it.
  bool start_recovery(rt::Executor executor);
  // Starts the job runner on `executor` (it takes the receiving end), once per queue; true when
  // this call started it. At most `concurrency` jobs run at a time.
  bool start_runner(rt::Executor executor, WeakCtx ctx,
                    std::size_t concurrency = kDefaultConcurrency);

 private:
  Queue(std::pair<rt::Sender<Job>, rt::Receiver<Job>> channel, Clocks clocks);

  std::shared_ptr<Shared> shared_;
  rt::Sender<Job> sender_;
  std::mutex receiver_mutex_;
  std::optional<rt::Receiver<Job>> receiver_;
  std::atomic<bool> recovery_started_{false};
  std::atomic<bool> runner_started_{false};
};

// The recovery: re-sends the journal's unfinished jobs (each at its due time) and puts its
// failed ones in front of the failed list.
rt::Task<void> recover(std::shared_ptr<Shared> shared, std::shared_ptr<Journal> journal,
                       rt::Sender<Job> sender);

// Binds a Queue made by `make` (an empty queue without a journal by default).
class QueueProvider final : public ServiceProvider {
 public:
  explicit QueueProvider(std::function<std::shared_ptr<Queue>()> make = {});
  void register_services(Container& container) override;

 private:
  std::function<std::shared_ptr<Queue>()> make_;
};

}  // namespace tavro::queue
