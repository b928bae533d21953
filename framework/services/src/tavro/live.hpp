#pragma once

// Live queries: a live command (`Command::is_live`) that the page subscribes to instead of
// calling it once. The first run answers with a subscription id; from then on the command runs
// again whenever a table it read has changed, and its new outcome goes to the subscriber as the
// event "tavro:live:<id>", but only when it differs from the one sent last.
//
// Changed table names come from the database library's change hub through a listener that
// calls `invalidate` (or `invalidate_all` when notices were lost); every run happens inside a
// read-tracking scope handed over with `attach`, which reports the tables the run read. A run
// that reports none (the database library does not record reads yet) may have read anything, so
// its subscription runs again on every change rather than never. Changes
// that arrive within the batch window (16 ms) of the first are handled in one pass, and at most
// one refresh task runs at a time.
//
// Two locks, never held together and never across a command run or a send: the subscription
// lock (the map) and the pending lock (changed tables and the two flags). MCP resource watches
// use the same registry with a channel of bare notices instead of events.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/error.hpp"
#include "tavro/event.hpp"
#include "tavro/middleware.hpp"
#include "tavro/rt/channel.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro::live {

using TableSet = std::set<std::string>;
using Tracked = std::pair<command::Outcome, TableSet>;
// Runs one command run and reports the tables it read (the database library's tracking scope).
using ReadScope = std::function<rt::Task<Tracked>(rt::Task<command::Outcome>)>;
using Duration = std::chrono::steady_clock::duration;
// How the refresh task waits out the batch window (rt::sleep unless a test gives its own).
using Sleep = std::function<rt::Task<void>(Duration)>;

inline constexpr std::size_t kPerOwner = 64;
inline constexpr std::chrono::milliseconds kBatchWindow{16};

inline constexpr std::string_view kNotAttached = "live queries aren't attached to an app";
inline constexpr std::string_view kShutDown = "the app has shut down";
inline constexpr std::string_view kNotSetUp = "live queries aren't set up";

// A failed run as it is compared and sent: its text and its own kind, if it has one.
struct Failure {
  std::string message;
  std::optional<std::string> kind;
  friend bool operator==(const Failure&, const Failure&) = default;
};
// A value's MessagePack bytes, or a failure.
using Outcome = std::variant<Bytes, Failure>;

[[nodiscard]] Outcome outcome_of(const command::Outcome& result);

// The subscribe reply's body: the map {id, value}.
[[nodiscard]] Bytes subscribed_body(std::string_view id, std::span<const std::uint8_t> value);
// A refresh's event payload: {value} or {error: {message, kind}}. Values are decoded and written
// again (nesting up to 1,024); bytes that do not decode are sent as nil.
[[nodiscard]] Bytes envelope(const Outcome& outcome);

// The bare notice an MCP watch receives.
struct Notice {};
using Watch = rt::Sender<Notice>;

struct Subscribed {
  std::string id;
  Bytes value;
};

class LiveRegistry : public std::enable_shared_from_this<LiveRegistry> {
 public:
  explicit LiveRegistry(event::EventBus bus, std::size_t per_owner = kPerOwner,
                        Duration batch_window = kBatchWindow, Sleep sleep = {});

  // Hands over, once, the container, the final command registry, the runtime the runs go to
  // (none: the calling thread's at run time) and the read-tracking scope (none: no tracking).
  // A second hand-over is dropped.
  void attach(WeakCtx ctx, std::shared_ptr<const command::CommandRegistry> registry,
              std::optional<rt::Executor> executor, ReadScope scope = {});

  // Runs the live command once and registers it for `owner` (the caller's event key, or the MCP
  // connection). Every run, the first and each refresh, is dispatched with `origin`: the page for
  // a page's subscription, whatever its client id. `watch` is the notice channel of an MCP watch;
  // none for the page.
  rt::Task<std::expected<Subscribed, Error>> subscribe(std::string owner,
                                                       std::optional<std::string> window,
                                                       middleware::Origin origin,
                                                       std::string command, Bytes args,
                                                       std::optional<Watch> watch = std::nullopt);
  // True when `owner`'s subscription `id` was removed.
  bool unsubscribe(std::string_view owner, std::string_view id);

  // One changed table; schedules a refresh.
  void invalidate(std::string_view table);
  // Change notices were lost: the next pass refreshes every subscription.
  void invalidate_all();

  // The container and the runtime for a run, or why there are none.
  [[nodiscard]] std::expected<std::pair<Ctx, rt::Executor>, Error> runtime() const;
  // Schedules the refresh task on the calling thread's runtime unless one is scheduled.
  void spawn_refresh();

  // Runs the command once on the registry's runtime inside the tracking scope; a panic becomes
  // the failure "live command `name` panicked: …".
  rt::Task<Tracked> run_command(std::string command, Bytes args, std::optional<std::string> window,
                                middleware::Origin origin) const;

  [[nodiscard]] std::size_t size() const;
  // The commands and arguments `owner`'s subscriptions show, newest first.
  struct Shown {
    std::string command;
    Bytes args;
  };
  [[nodiscard]] std::vector<Shown> showing(std::string_view owner) const;
  [[nodiscard]] std::uint64_t runs() const { return runs_.load(); }
  [[nodiscard]] std::uint64_t pushes() const { return pushes_.load(); }
  // Refresh passes finished so far.
  [[nodiscard]] std::uint64_t passes() const { return passes_.load(); }
  [[nodiscard]] const event::EventBus& bus() const { return bus_; }

 private:
  struct Sub {
    std::string owner;
    std::string command;
    Bytes args;
    std::optional<std::string> window;
    middleware::Origin origin;
    Outcome last;
    std::chrono::steady_clock::time_point last_sent;
    std::optional<Watch> watch;
    TableSet read;
    std::uint64_t sequence = 0;
    std::uint64_t runs = 0;
    std::uint64_t pushes = 0;
  };
  struct Attachment {
    WeakCtx ctx;
    std::shared_ptr<const command::CommandRegistry> registry;
    std::optional<rt::Executor> executor;
    ReadScope scope;
  };
  struct Chosen {
    std::string id;
    std::string command;
    Bytes args;
    std::optional<std::string> window;
    middleware::Origin origin;
  };

  static rt::Task<void> refresh(std::shared_ptr<LiveRegistry> self);
  [[nodiscard]] std::optional<Attachment> attachment() const;

  event::EventBus bus_;
  std::size_t per_owner_;
  Duration batch_window_;
  Sleep sleep_;

  mutable std::mutex attach_mutex_;
  std::optional<Attachment> attachment_;

  mutable std::mutex subs_mutex_;
  std::map<std::string, Sub, std::less<>> subs_;

  std::mutex pending_mutex_;
  TableSet pending_;
  bool everything_ = false;
  bool scheduled_ = false;

  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> runs_{0};
  std::atomic<std::uint64_t> pushes_{0};
  std::atomic<std::uint64_t> passes_{0};
};

}  // namespace tavro::live
