/*
 * Keeps the results of live commands current for their subscribers. subscribe runs a command once
 * and stores its outcome with the tables it read; invalidate notes a changed table, and a single
 * background refresh runs the affected commands again and pushes outcomes that differ from the
 * last. attach must come first, because runs take their context and executor from it.
 * pending_mutex_ guards the noted changes and the scheduled_ flag, subs_mutex_ the subscriptions;
 * neither is held across a co_await, so subscriptions can come and go while a command runs.
 */
#include "tavro/live.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "tavro/codec/msgpack.hpp"
#include "tavro/codec/value.hpp"
#include "tavro/log.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/security.hpp"

namespace tavro::live {

namespace msgpack = codec::msgpack;

namespace {

// The value decoded and written again; nil when the bytes hold no value.
void write_value(msgpack::Writer& w, std::span<const std::uint8_t> bytes) {
  // Decoding first keeps malformed bytes out of the surrounding map, whose header has already
  // promised a fixed number of entries; nil fills the place instead.
  auto value = msgpack::read_value(bytes);
  if (!value) {
    w.write_nil();
    return;
  }
  msgpack::write_dynamic(w, *value);
}

// Walks two sorted sets in step, moving on whichever has the smaller name. For {a, c} and {b, c}
// it passes a, then b, and meets at c. An empty set shares nothing, which is why refresh tests for
// an empty read set separately.
bool shares_a_table(const TableSet& a, const TableSet& b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i == *j) return true;
    if (*i < *j) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

// Runs the command through dispatch with the calling window and the subscription's origin.
rt::Task<command::Outcome> dispatch_once(std::shared_ptr<const command::CommandRegistry> registry,
                                         Ctx ctx, std::string command, Bytes args,
                                         std::optional<std::string> window,
                                         middleware::Origin origin) {
  // The parameters are taken by value so that the coroutine owns them while it is suspended;
  // references could outlive the caller's variables.
  co_return co_await command::dispatch(std::move(registry), std::move(ctx), std::move(command),
                                       std::move(args), std::move(window), std::move(origin));
}

// Wraps an outcome for use without a read scope. The empty table set stands for unknown reads, so
// refresh runs such a command on each pass.
rt::Task<Tracked> untracked(rt::Task<command::Outcome> run) {
  auto outcome = co_await std::move(run);
  co_return Tracked{std::move(outcome), TableSet{}};
}

}  // namespace

Outcome outcome_of(const command::Outcome& result) {
  if (result) return *result;
  const Error& e = result.error();
  std::optional<std::string> kind;
  // Other variants leave the kind empty, and envelope then works it out from the message.
  if (e.variant() == Error::Variant::Kind) kind = std::string(e.kind_word());
  return Failure{e.display(), std::move(kind)};
}

Bytes subscribed_body(std::string_view id, std::span<const std::uint8_t> value) {
  Bytes out;
  msgpack::Writer w(out);
  w.write_map_header(2);
  w.write_str("id");
  w.write_str(id);
  w.write_str("value");
  write_value(w, value);
  return out;
}

// Gives {"value": v} for a result and {"error": {"message": m, "kind": k}} for a failure. The map
// headers state the entry counts, so a new field needs its header raised too.
Bytes envelope(const Outcome& outcome) {
  Bytes out;
  msgpack::Writer w(out);
  w.write_map_header(1);
  if (const auto* value = std::get_if<Bytes>(&outcome)) {
    w.write_str("value");
    write_value(w, *value);
    return out;
  }
  const auto& failure = std::get<Failure>(outcome);
  // The kind as the page's command route gives it: the error's own, else "validation" for a
  // JSON bag of field errors, else "command".
  const std::string kind =
      failure.kind ? *failure.kind : std::string(Error::command(failure.message).page_kind());
  w.write_str("error");
  w.write_map_header(2);
  w.write_str("message");
  w.write_str(failure.message);
  w.write_str("kind");
  w.write_str(kind);
  return out;
}

LiveRegistry::LiveRegistry(event::EventBus bus, std::size_t per_owner, Duration batch_window,
                           Sleep sleep)
    : bus_(std::move(bus)),
      per_owner_(per_owner),
      batch_window_(batch_window),
      sleep_(std::move(sleep)) {}

void LiveRegistry::attach(WeakCtx ctx, std::shared_ptr<const command::CommandRegistry> registry,
                          std::optional<rt::Executor> executor, ReadScope scope) {
  const std::lock_guard lock(attach_mutex_);
  // The first attachment stays; later calls change nothing.
  if (attachment_) return;
  attachment_ =
      Attachment{std::move(ctx), std::move(registry), std::move(executor), std::move(scope)};
}

std::optional<LiveRegistry::Attachment> LiveRegistry::attachment() const {
  const std::lock_guard lock(attach_mutex_);
  // A copy is returned, so callers work with it after the lock is released.
  return attachment_;
}

std::expected<std::pair<Ctx, rt::Executor>, Error> LiveRegistry::runtime() const {
  const auto attached = attachment();
  if (!attached) return std::unexpected(Error::command(std::string(kNotAttached)));
  // The attachment holds the context weakly and so doesn't keep the application alive; a failed
  // lock is reported as shut down.
  auto ctx = attached->ctx.lock();
  if (!ctx) return std::unexpected(Error::command(std::string(kShutDown)));
  // The executor given to attach comes first; otherwise the calling thread must have a current
  // one.
  auto executor = attached->executor ? attached->executor : rt::current_executor();
  if (!executor) return std::unexpected(Error::command(std::string(kNotAttached)));
  return std::pair<Ctx, rt::Executor>{std::move(*ctx), std::move(*executor)};
}

rt::Task<Tracked> LiveRegistry::run_command(std::string command, Bytes args,
                                            std::optional<std::string> window,
                                            middleware::Origin origin) const {
  auto rt_ctx = runtime();
  if (!rt_ctx) co_return Tracked{std::unexpected(rt_ctx.error()), TableSet{}};
  // Present whenever runtime succeeded, since an attachment is set once and not cleared.
  const auto attached = attachment();
  // `command` is copied here because the panic message below still needs it.
  auto run = dispatch_once(attached->registry, rt_ctx->first, command, std::move(args),
                           std::move(window), std::move(origin));
  auto tracked = attached->scope ? attached->scope(std::move(run)) : untracked(std::move(run));
  // Run as a task of its own, so that a panic in the command arrives through join and becomes an
  // ordinary error.
  auto handle = rt::spawn(rt_ctx->second, std::move(tracked));
  auto joined = co_await handle.join();
  if (!joined) {
    co_return Tracked{
        std::unexpected(Error::command(fmt::format(
            "live command `{}` panicked: {}", command,
            joined.error().is_panic() ? joined.error().message : joined.error().display()))),
        TableSet{}};
  }
  co_return std::move(*joined);
}

rt::Task<std::expected<Subscribed, Error>> LiveRegistry::subscribe(
    std::string owner, std::optional<std::string> window, middleware::Origin origin,
    std::string command, Bytes args, std::optional<Watch> watch) {
  auto self = shared_from_this();  // keeps the registry for the whole subscription
  if (auto rt_ctx = self->runtime(); !rt_ctx) co_return std::unexpected(rt_ctx.error());
  const auto attached = self->attachment();
  if (!attached->registry->is_live(command)) {
    co_return std::unexpected(Error::command(
        fmt::format("`{}` isn't a live command \u2014 declare it `#[command(live)]`", command)));
  }
  {
    // Counts this owner's subscriptions and lets the lock go before the command runs. With a limit
    // of 2, an owner that holds 2 is refused.
    const std::lock_guard lock(self->subs_mutex_);
    const auto held = static_cast<std::size_t>(
        std::count_if(self->subs_.begin(), self->subs_.end(),
                      [&](const auto& entry) { return entry.second.owner == owner; }));
    if (held >= self->per_owner_) {
      co_return std::unexpected(Error::command(
          fmt::format("this window already holds {} live subscriptions (the limit)", held)));
    }
  }
  // Passed as copies, because the subscription keeps the same values for later runs.
  auto [first, read] = co_await self->run_command(command, args, window, origin);
  // A command that fails on its first run returns its error and leaves no subscription behind.
  if (!first) co_return std::unexpected(std::move(first.error()));
  if (!watch) (void)self->bus_.subscriber(owner);

  std::string id = security::random_token();
  // The first outcome is stored as the last one sent, so a later run with the same result pushes
  // nothing. The increasing sequence number gives showing its order.
  Sub sub{owner,
          std::move(command),
          std::move(args),
          std::move(window),
          std::move(origin),
          Outcome(*first),
          std::chrono::steady_clock::now(),
          std::move(watch),
          std::move(read),
          self->sequence_.fetch_add(1)};
  {
    const std::lock_guard lock(self->subs_mutex_);
    self->subs_.emplace(id, std::move(sub));
  }
  co_return Subscribed{std::move(id), std::move(*first)};
}

bool LiveRegistry::unsubscribe(std::string_view owner, std::string_view id) {
  const std::lock_guard lock(subs_mutex_);
  const auto it = subs_.find(id);
  // An id held by another owner gives the same answer as an unknown one.
  if (it == subs_.end() || it->second.owner != owner) return false;
  subs_.erase(it);
  return true;
}

void LiveRegistry::invalidate(std::string_view table) {
  {
    const std::lock_guard lock(pending_mutex_);
    pending_.emplace(table);
  }
  // The table is noted before this call, so a refresh already under way finds it, either when it
  // takes the changes or in its closing check.
  spawn_refresh();
}

void LiveRegistry::invalidate_all() {
  {
    const std::lock_guard lock(pending_mutex_);
    everything_ = true;
  }
  spawn_refresh();
}

void LiveRegistry::spawn_refresh() {
  {
    const std::lock_guard lock(pending_mutex_);
    // A refresh already scheduled or running will pick up the noted change, so no second one is
    // started.
    if (scheduled_) return;
    scheduled_ = true;
  }
  auto executor = rt::current_executor();
  if (!executor) {
    const std::lock_guard lock(pending_mutex_);
    // Without an executor nothing can run; clearing the flag lets a later call try again, and the
    // changes noted so far stay pending.
    scheduled_ = false;
    return;
  }
  (void)rt::spawn(*executor, refresh(shared_from_this()));
}

// Takes a shared pointer by value, so the registry outlives each suspension of the loop.
rt::Task<void> LiveRegistry::refresh(std::shared_ptr<LiveRegistry> self) {
  for (;;) {
    // Changes that arrive during this wait join the same pass: three invalidations within one
    // window run an affected command once.
    if (self->batch_window_ > Duration::zero()) {
      if (self->sleep_) {
        co_await self->sleep_(self->batch_window_);
      } else {
        co_await rt::sleep(self->batch_window_);
      }
    }
    TableSet changed;
    bool everything = false;
    {
      const std::lock_guard lock(self->pending_mutex_);
      // Takes the changes and empties the set in one step; tables noted from here on belong to the
      // next turn of the loop.
      changed.swap(self->pending_);
      everything = std::exchange(self->everything_, false);
    }

    std::vector<Chosen> chosen;
    {
      const std::lock_guard lock(self->subs_mutex_);
      // Drops subscriptions that nobody listens to before choosing, so their commands don't run
      // again. A watched one is judged by its Watch, another by its owner's connection to the bus.
      std::erase_if(self->subs_, [&](const auto& entry) {
        const Sub& sub = entry.second;
        return sub.watch ? sub.watch->closed() : !self->bus_.is_connected(sub.owner);
      });
      for (const auto& [id, sub] : self->subs_) {
        // A run that reported no table read may have read any: it runs again on every change.
        if (everything || sub.read.empty() || shares_a_table(sub.read, changed)) {
          // The fields are copied so that the commands can run without the lock.
          chosen.push_back({id, sub.command, sub.args, sub.window, sub.origin});
        }
      }
    }

    for (Chosen& c : chosen) {
      if (!self->runtime()) break;  // not attached, or the app is ending: abandon the pass
      auto [result, read] =
          co_await self->run_command(c.command, std::move(c.args), c.window, c.origin);
      Outcome outcome = outcome_of(result);
      std::optional<Watch> watch;
      std::string owner;
      {
        const std::lock_guard lock(self->subs_mutex_);
        // Looked up again by id, because the map may have changed while the command ran and an
        // earlier iterator could be invalid.
        const auto it = self->subs_.find(c.id);
        if (it == self->subs_.end()) continue;  // stopped meanwhile
        Sub& sub = it->second;
        ++sub.runs;
        self->runs_.fetch_add(1);
        // Replaced even when the outcome is unchanged, since a run may read other tables than the
        // one before, and the next choice depends on it.
        sub.read = std::move(read);
        // An equal outcome counts as a run but not as a push.
        if (sub.last == outcome) continue;
        watch = sub.watch;
        owner = sub.owner;
      }
      // A Watch gets a bare notice without the value, while the bus carries the whole envelope to
      // the owner under the subscription's own event name.
      if (watch) {
        (void)watch->try_send(Notice{});
      } else {
        self->bus_.emit_encoded_to(owner, event::live_event_name(c.id), envelope(outcome));
      }
      self->pushes_.fetch_add(1);
      {
        const std::lock_guard lock(self->subs_mutex_);
        // The lock was released for sending, so the subscription may be gone by now and is looked
        // up once more.
        if (const auto it = self->subs_.find(c.id); it != self->subs_.end()) {
          it->second.last = std::move(outcome);
          ++it->second.pushes;
          it->second.last_sent = std::chrono::steady_clock::now();
        }
      }
    }

    self->passes_.fetch_add(1);
    const std::lock_guard lock(self->pending_mutex_);
    // The check and the clearing of scheduled_ share one lock. A change noted before it makes the
    // loop go round again; one noted after it finds the flag clear and starts a new refresh, so
    // none is lost in between.
    if (self->pending_.empty() && !self->everything_) {
      self->scheduled_ = false;
      co_return;
    }
  }
}

std::size_t LiveRegistry::size() const {
  const std::lock_guard lock(subs_mutex_);
  return subs_.size();
}

std::vector<LiveRegistry::Shown> LiveRegistry::showing(std::string_view owner) const {
  std::vector<std::pair<std::uint64_t, Shown>> found;
  {
    const std::lock_guard lock(subs_mutex_);
    for (const auto& [id, sub] : subs_) {
      if (sub.owner == owner) found.push_back({sub.sequence, Shown{sub.command, sub.args}});
    }
  }
  // Newest first: sequence numbers 4, 9 and 7 come out as 9, 7, 4. Sorting works on copies, after
  // the lock is released.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Shown> out;
  out.reserve(found.size());
  for (auto& [sequence, shown] : found) out.push_back(std::move(shown));
  return out;
}

}  // namespace tavro::live
