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

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavro/codec/value.hpp"
#include "tavro/command.hpp"
#include "tavro/container.hpp"
#include "tavro/event.hpp"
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
  Bytes body;  // empty when the page sent none

  // The raw value of the first header of that name (ASCII letter case ignored), or nothing.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  // The URI's path without query or fragment; "/" when it is empty.
  [[nodiscard]] std::string path() const;
};

// Delivers the one reply of a request to the web view; called at most once.
using Responder = std::function<void(Reply)>;

// The per-launch token and the optional development-server origin.
struct SecuritySettings {
  std::string token;
  std::optional<std::string> dev_origin;
};

// One embedded asset as the application's resolver returns it.
struct Asset {
  std::string_view mime;
  std::span<const std::uint8_t> bytes;
  std::optional<std::string_view> etag;  // the content hash, unquoted
};
using AssetResolver = std::function<std::optional<Asset>(std::string_view name)>;

// Abort handles of running command tasks by cancel key (label "\n" request id).
class CancelRegistry {
 public:
  void insert(std::string key, rt::AbortHandle handle);
  // Removes the key; its handle when it was there.
  std::optional<rt::AbortHandle> take(std::string_view key);
  // Removes the key only while it still names this very task.
  void remove_if(std::string_view key, const rt::AbortHandle& handle);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, rt::AbortHandle> running_;
};

struct Runner {
  std::optional<rt::Executor> runtime;  // none: the calling thread's runtime
  SecuritySettings security;
  std::optional<std::vector<std::string>> launch_args;
  std::optional<std::string> main_label;
  std::shared_ptr<const command::CommandRegistry> commands;
  Ctx ctx;  // the sealed container; services are resolved per request
  event::EventBus events;
  AssetResolver assets;                 // empty: only the built-in page
  std::optional<std::string> csp;       // the Content-Security-Policy of HTML pages
  CancelRegistry cancels;
  Clients clients;
};

struct WindowRef {
  std::optional<std::uint64_t> native_id;
  std::string label;
  security::WindowScope scope;
  bool read_only = false;
  std::uint64_t window_key = 0;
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
