/*
 * Accepts named jobs, runs their handlers and follows each one to its end. push lists a job in
 * recording mode, journals it and then sends it, or sends it at once; the runner receives it and
 * run_one completes it, schedules another attempt or files it as failed. The spawned tasks hold
 * Shared by shared pointer, so they do not depend on the Queue object staying alive. Handlers are
 * looked up at each attempt, so they must be registered before their jobs run, and a journal must
 * be set before start_recovery.
 */
#include "tavro/queue.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <utility>

#include "tavro/log.hpp"
#include "tavro/rt/join_set.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"

namespace tavro::queue {

namespace {
constexpr std::string_view kTarget = "tavro::queue";

void log_line(log::Level level, const std::string& message) {
  log::log(level, kTarget, message);
}
}  // namespace

struct Shared {
  Clocks clocks;

  std::mutex registrations_mutex;
  std::map<std::string, Registration, std::less<>> registrations;

  std::mutex failed_mutex;
  // The id is empty for a job that was never journaled. New failures go to the back and trimming
  // takes from the front, so the oldest is dropped first.
  std::deque<std::pair<std::optional<std::int64_t>, FailedJob>> failed;

  std::mutex journal_mutex;
  std::shared_ptr<Journal> journal;

  std::mutex recorder_mutex;
  // Holding a value, even an empty list, is what switches recording mode on.
  std::optional<std::vector<std::pair<std::string, nlohmann::json>>> recorder;

  [[nodiscard]] std::int64_t now_ms() const {
    if (clocks.now_ms) return clocks.now_ms();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : ms;
  }
  [[nodiscard]] rt::Task<void> sleep(Duration d) const {
    return clocks.sleep ? clocks.sleep(d) : rt::sleep(d);
  }
  // Hands out a copy of the pointer, so callers can await the journal after the mutex is released,
  // and a later set_journal does not pull it away from them.
  [[nodiscard]] std::shared_ptr<Journal> current_journal() {
    const std::lock_guard lock(journal_mutex);
    return journal;
  }
  // Returns a copy, so replacing a registration while an attempt runs does not affect that
  // attempt's handler or limits.
  [[nodiscard]] std::optional<Registration> registration(std::string_view name) {
    const std::lock_guard lock(registrations_mutex);
    const auto it = registrations.find(name);
    if (it == registrations.end()) return std::nullopt;
    return it->second;
  }
  void keep_failed(std::optional<std::int64_t> id, FailedJob job) {
    const std::lock_guard lock(failed_mutex);
    failed.emplace_back(id, std::move(job));
    while (failed.size() > kFailedKept) failed.pop_front();
  }
};

namespace {

using SharedPtr = std::shared_ptr<Shared>;

// Records in the journal what became of a job; a failure is logged, the job's fate stands.
rt::Task<void> note(std::string job, Answer<void> answer) {
  auto done = co_await std::move(answer);
  if (!done) {
    log_line(log::Level::error, fmt::format("could not record the end of `{}` in the journal ({})",
                                            job, done.error()));
  }
}

// The slot was reserved by push, so the send at the end cannot meet a full channel. If the append
// fails the job keeps no id, and run_one then skips every journal step for it.
rt::Task<void> journal_and_send(SharedPtr s, Job job, std::shared_ptr<Journal> journal,
                                rt::Slot<Job> slot) {
  const std::int64_t pushed = s->now_ms();
  auto id = co_await journal->append(job.name, job.payload, pushed);
  if (id) {
    job.id = *id;
  } else {
    log_line(log::Level::error,
             fmt::format("could not journal `{}` ({}); it will run but not survive a restart",
                         job.name, id.error()));
  }
  std::move(slot).send(std::move(job));
}

// Serves both retries and recovered jobs that are not yet due. After the delay it waits for room
// on the channel; the result is ignored, so a closed channel drops the job.
rt::Task<void> delayed_send(SharedPtr s, rt::Sender<Job> sender, Job job, Duration delay) {
  co_await s->sleep(delay);
  (void)co_await sender.send(std::move(job));
}

// One attempt of one job, and what follows from its outcome.
rt::Task<void> run_one(SharedPtr s, rt::Sender<Job> sender, WeakCtx weak, Job job) {
  const auto registration = s->registration(job.name);
  const auto journal = s->current_journal();
  std::string error;
  if (!registration) {
    // Without a registration the retry branch below is skipped, so an unknown name fails for good
    // at once.
    error = fmt::format("no job is registered under `{}`", job.name);
  } else {
    auto ctx = weak.lock();
    // The journal is told nothing here, so a journaled job stays unfinished there and recovery can
    // send it again.
    if (!ctx) co_return;  // the app is ending
    auto ex = co_await asio::this_coro::executor;
    auto attempt = registration->handler(*ctx, job.payload);
    // The handler runs as a task of its own. A failed join means that the task itself broke off,
    // while a failed value inside it is the handler's own answer; both end up as the error text.
    auto handle = rt::spawn(ex, std::move(attempt));
    auto joined = co_await handle.join();
    if (joined && *joined) {
      if (job.id && journal) {
        auto completed = journal->complete(*job.id);
        co_await note(job.name, std::move(completed));
      }
      co_return;
    }
    error = joined ? joined->error() : joined.error().display();
  }

  if (registration && job.attempt < registration->max_attempts) {
    // The wait grows with the attempt number. With the defaults of 3 attempts and 1000 ms, the
    // first failure waits 1000 ms, the second 2000 ms, and the third is final.
    const auto wait = registration->backoff * job.attempt;
    Job again = job;
    again.attempt = job.attempt + 1;
    if (job.id && journal) {
      // The next attempt and its due time are journaled before the re-send is spawned, so a
      // restart during the wait still finds them.
      const std::int64_t due = s->now_ms() + wait.count();
      auto retried = journal->retry(*job.id, again.attempt, due);
      co_await note(job.name, std::move(retried));
    }
    log_line(log::Level::warn, fmt::format("`{}` failed (attempt {}): {}; it runs again in {} ms",
                                           job.name, job.attempt, error, wait.count()));
    // The wait is spawned outside the runner's set, so a job waiting for its retry does not take
    // up one of the concurrent places.
    auto ex = co_await asio::this_coro::executor;
    (void)rt::spawn(ex, delayed_send(s, std::move(sender), std::move(again), wait));
    co_return;
  }
  log_line(log::Level::error, fmt::format("`{}` failed for good after {} attempt(s): {}", job.name,
                                          job.attempt, error));
  FailedJob failed{job, error, s->now_ms()};
  // Stored as a copy, because the journal call below takes the original by move.
  s->keep_failed(job.id, failed);
  if (job.id && journal) {
    auto kept = journal->fail(*job.id, std::move(failed));
    co_await note(job.name, std::move(kept));
  }
}

rt::Task<void> run_jobs(SharedPtr s, rt::Receiver<Job> receiver, rt::Sender<Job> sender,
                        WeakCtx ctx, std::size_t concurrency) {
  auto ex = co_await asio::this_coro::executor;
  rt::JoinSet<void> running;
  // A free place is awaited before the next job is received. At the limit, further jobs therefore
  // stay on the channel, where its capacity bounds them.
  for (;;) {
    while (running.size() >= concurrency) (void)co_await running.join_next();
    auto job = co_await receiver.recv();
    if (!job) break;
    running.spawn(ex, run_one(s, sender, ctx, std::move(*job)));
  }
  while (co_await running.join_next()) {
  }
}

}  // namespace

rt::Task<void> recover(SharedPtr s, std::shared_ptr<Journal> journal, rt::Sender<Job> sender) {
  auto recovered = co_await journal->recover();
  if (!recovered) {
    log_line(log::Level::error, fmt::format("recovery failed: {}", recovered.error()));
    co_return;
  }
  {
    // The inner block releases the lock before the awaits that follow.
    const std::lock_guard lock(s->failed_mutex);
    // Walking backwards while adding at the front keeps the order: journal entries A, B before a
    // present C give A, B, C. Trimming then removes the oldest.
    for (auto it = recovered->failed.rbegin(); it != recovered->failed.rend(); ++it) {
      s->failed.emplace_front(it->first, std::move(it->second));
    }
    while (s->failed.size() > kFailedKept) s->failed.pop_front();
  }
  auto ex = co_await asio::this_coro::executor;
  for (PendingJob& pending : recovered->pending) {
    Job job{pending.id, std::move(pending.name), std::move(pending.payload), pending.attempt};
    // A job due at 9000 ms when it is 7000 waits 2000 ms; one due at 5000 gives a negative
    // difference, clamped to 0, and is sent now.
    const std::int64_t delay = std::max<std::int64_t>(0, pending.due_ms - s->now_ms());
    // Waiting jobs get a task each, so they do not hold up the others. Due jobs are sent one after
    // another in the journal's order, and when the channel is full this waits until the runner
    // takes some.
    if (delay > 0) {
      (void)rt::spawn(ex,
                      delayed_send(s, sender, std::move(job), std::chrono::milliseconds(delay)));
    } else {
      (void)co_await sender.send(std::move(job));  // a closed channel drops it; go on
    }
  }
  if (!recovered->pending.empty()) {
    log_line(log::Level::info,
             fmt::format("recovered {} job(s) from the journal", recovered->pending.size()));
  }
}

// The channel function returns both ends as one pair, so a second constructor is needed to split
// them into their members.
Queue::Queue(std::size_t capacity, Clocks clocks)
    : Queue(rt::channel<Job>(capacity), std::move(clocks)) {}

Queue::Queue(std::pair<rt::Sender<Job>, rt::Receiver<Job>> channel, Clocks clocks)
    : shared_(std::make_shared<Shared>()),
      sender_(std::move(channel.first)),
      receiver_(std::move(channel.second)) {
  shared_->clocks = std::move(clocks);
}

Queue::~Queue() = default;

void Queue::register_job(std::string name, Registration registration) {
  const std::lock_guard lock(shared_->registrations_mutex);
  // Registering a name again replaces the earlier handler and its limits.
  shared_->registrations.insert_or_assign(std::move(name), std::move(registration));
}

void Queue::set_journal(std::shared_ptr<Journal> journal) {
  const std::lock_guard lock(shared_->journal_mutex);
  shared_->journal = std::move(journal);
}

std::shared_ptr<Journal> Queue::journal() const {
  return shared_->current_journal();
}

void Queue::record_jobs() {
  const std::lock_guard lock(shared_->recorder_mutex);
  // Calling this again keeps what has been recorded so far.
  if (!shared_->recorder) shared_->recorder.emplace();
}

std::vector<std::pair<std::string, nlohmann::json>> Queue::recorded() const {
  const std::lock_guard lock(shared_->recorder_mutex);
  return shared_->recorder.value_or(std::vector<std::pair<std::string, nlohmann::json>>{});
}

bool Queue::record(const std::string& name, const nlohmann::json& payload) {
  const std::lock_guard lock(shared_->recorder_mutex);
  if (!shared_->recorder) return false;
  shared_->recorder->emplace_back(name, payload);
  return true;
}

bool Queue::enqueue(Job job) {
  // The name is copied first because the job is moved away before the log line needs it.
  std::string name = job.name;
  switch (sender_.try_send(std::move(job))) {
    case rt::TrySend::sent:
      return true;
    case rt::TrySend::full:
      log_line(log::Level::warn, fmt::format("queue is full; dropping job `{}`", name));
      return false;
    case rt::TrySend::closed:
      return false;
  }
  return false;
}

std::optional<rt::Slot<Job>> Queue::reserve(std::string_view job_name) {
  auto slot = sender_.try_reserve();
  // Only a full channel is logged; a closed one is refused silently, as in enqueue.
  if (!slot && !sender_.closed()) {
    log_line(log::Level::warn, fmt::format("queue is full; dropping job `{}`", job_name));
  }
  return slot;
}

bool Queue::push(rt::Executor executor, std::string name, nlohmann::json payload) {
  if (record(name, payload)) return true;
  Job job{std::nullopt, std::move(name), std::move(payload), 1};
  if (auto journal = this->journal()) {
    // Reserving before the journal task starts means a refused job is never written down and an
    // accepted one has its place. True therefore means accepted, not yet journaled or sent.
    auto slot = reserve(job.name);
    if (!slot) return false;
    (void)rt::spawn(std::move(executor), journal_and_send(shared_, std::move(job),
                                                          std::move(journal), std::move(*slot)));
    return true;
  }
  return enqueue(std::move(job));
}

std::vector<std::pair<std::optional<std::int64_t>, FailedJob>> Queue::failed() const {
  const std::lock_guard lock(shared_->failed_mutex);
  return {shared_->failed.begin(), shared_->failed.end()};
}

bool Queue::start_recovery(rt::Executor executor) {
  auto journal = this->journal();
  if (!journal) return false;
  // The journal is tested before the flag is set, so a call made without one does not use up the
  // single start.
  if (recovery_started_.exchange(true)) return false;
  (void)rt::spawn(std::move(executor), recover(shared_, std::move(journal), sender_));
  return true;
}

bool Queue::start_runner(rt::Executor executor, WeakCtx ctx, std::size_t concurrency) {
  // The atomic exchange lets one of several simultaneous callers through; that one moves the
  // receiving end out, leaving the member empty.
  if (runner_started_.exchange(true)) return false;
  std::optional<rt::Receiver<Job>> receiver;
  {
    const std::lock_guard lock(receiver_mutex_);
    receiver.swap(receiver_);
  }
  // A concurrency of 0 is raised to 1, since the runner's test for a free place would otherwise
  // hold even with nothing running.
  if (!receiver) return false;
  (void)rt::spawn(std::move(executor),
                  run_jobs(shared_, std::move(*receiver), sender_, std::move(ctx),
                           concurrency == 0 ? 1 : concurrency));
  return true;
}

QueueProvider::QueueProvider(std::function<std::shared_ptr<Queue>()> make)
    : make_(std::move(make)) {}

void QueueProvider::register_services(Container& container) {
  container.bind(make_ ? make_() : std::make_shared<Queue>());
}

}  // namespace tavro::queue
