#pragma once

// The state every request of a page travels with. A page's fetch on the private scheme becomes
// one `Request`; the scheme handler (shell/handler.hpp) starts one task per request that routes it
// (shell/router.hpp) with the application's `Runner` and the calling window's `WindowRef` and
// hands the single `Reply` to the web view's `Responder`.
//
// `Runner` is made once per application and shared by every window and every request task;
// `WindowRef` once per window, when its web view is built, and never changed afterwards. Both
// travel as shared handles, so a window that closes with requests in flight stays alive until the
// last of them has answered. The fields that change (the cancel registry, the client ids) carry
// their own locks; neither lock is held across an await.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tavro/codec/value.hpp"
#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/event.hpp"
#include "tavro/live.hpp"
#include "tavro/policy.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/shell/client_ids.hpp"
#include "tavro/shell/protocol.hpp"

namespace tavro::shell {

// One request of a page, as the web view delivers it and its task owns it.
struct Request {
  std::string method = "GET";
  std::string uri;  // path and optional query; only the path is routed
  std::vector<std::pair<std::string, std::string>> headers;  // names compared case-insensitively
  Bytes body;                                                // empty when the page sent none

  // The raw value of the first header of that name (ASCII letter case ignored), or nothing.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // The URI's path without query or fragment; "/" when it is empty.
  [[nodiscard]] std::string path() const;
};

// Delivers the one reply of a request to the web view; called at most once.
using Responder = std::function<void(Reply)>;

// What the request guard and the CORS step read: the access policy, which holds the per-launch
// token, the optional development-server origin, the granted abilities and capabilities with
// their rate gates, and the body limit.
using SecuritySettings = security::Policy;

// One embedded asset as the application's resolver returns it.
struct Asset {
  std::string_view mime;
  std::span<const std::uint8_t> bytes;
  std::optional<std::string_view> etag;  // the content hash, unquoted
};
using AssetResolver = std::function<std::optional<Asset>(std::string_view name)>;

// Abort handles of running command tasks by cancel key (label "\n" request id), and of the calls
// that named no request id by their window's label alone: the page cannot cancel those, but they
// end with their window.
class CancelRegistry {
 public:
  // Stores the handle under the key; a handle already there is replaced (and not aborted).
  void insert(std::string key, rt::AbortHandle handle);
  // Removes the key, whichever task it names; its handle when it was there.
  std::optional<rt::AbortHandle> take(std::string_view key);
  // Removes the key and aborts its task; whether there was one.
  bool cancel(std::string_view key);
  // Whether a call is registered under the key (a call becomes cancellable only once it is).
  [[nodiscard]] bool contains(std::string_view key) const;

  // Stores the handle of a call without a request id under its window's label; the ticket
  // removes it again (`take_unnamed`).
  [[nodiscard]] std::uint64_t insert_unnamed(std::string label, rt::AbortHandle handle);
  void take_unnamed(std::uint64_t ticket);
  // Aborts every registered call of the window `label`, with a request id or without (the
  // window has closed, so no page is left to take their answers); how many there were.
  std::size_t cancel_window(std::string_view label);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Unnamed {
    std::string label;
    rt::AbortHandle handle;
  };

  mutable std::mutex mu_;
  std::unordered_map<std::string, rt::AbortHandle, Hash, std::equal_to<>> running_;
  std::unordered_map<std::uint64_t, Unnamed> unnamed_;
  std::uint64_t next_ticket_ = 0;
};

// How the event poll waits out its 20 s: rt::sleep's steady timer unless a test gives its own.
using PollSleep = std::function<rt::Task<void>(std::chrono::steady_clock::duration)>;

struct Runner {
  Runner(Ctx ctx, std::shared_ptr<const command::CommandRegistry> commands, event::EventBus events)
      : commands(std::move(commands)), ctx(std::move(ctx)), events(std::move(events)) {}
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  std::optional<rt::Executor> runtime;  // none: the calling thread's runtime
  SecuritySettings security;
  // The process arguments of this launch, the program name first.
  std::optional<std::vector<std::string>> launch_args;
  // The application's own URL scheme for deep links, when it has one.
  std::optional<std::string> deep_link_scheme;
  std::optional<std::string> main_label;
  std::shared_ptr<const command::CommandRegistry> commands;
  Ctx ctx;  // the sealed container; services are resolved per request
  event::EventBus events;
  AssetResolver assets;            // empty: only the built-in page
  std::optional<std::string> csp;  // the Content-Security-Policy of HTML pages
  event::AboutEvent about;         // the /__about body
  bool bigint = false;             // the page's bindings use big integers for 64-bit values
  // The read-tracking scope of the database library; commands of read-only windows run inside
  // it. Empty: no tracking.
  live::ReadScope read_scope;
  PollSleep poll_sleep;  // empty: the event poll's own timer
  CancelRegistry cancels;
  Clients clients;
};

struct WindowRef {
  std::optional<std::uint64_t> native_id;
  std::string label;
  security::WindowScope scope;
  bool read_only = false;
  std::uint64_t window_key = 0;
  // Capabilities this window may not use, and, when set, the only ones it may use.
  std::unordered_set<security::Capability> denied_capabilities;
  std::optional<std::unordered_set<security::Capability>> only_capabilities;
};

// What a route group receives: the request (its body may be moved out), the shared state, the
// calling window, the op (the path after the route's prefix) and the page's client key
// ("__default" when the request names none).
struct RouteCall {
  Request& request;
  const std::shared_ptr<Runner>& runner;
  const std::shared_ptr<const WindowRef>& window;
  std::string_view op;
  std::string client;
};

}  // namespace tavro::shell
