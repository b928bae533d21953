#pragma once

// Access policy of the page and of agent calls: the route capabilities with their rate gates,
// the targets the system opener may receive, where the web view may navigate, and the
// per-window ability scopes.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tavro/ratelimit.hpp"

namespace tavro::security {

// The closed list of route capabilities; the value is the one-byte wire form.
enum class Capability : std::uint8_t {
  Commands,
  Window,
  Store,
  StoreClear,
  Cache,
  CacheFlush,
  StorageRead,
  StorageWrite,
  StorageDelete,
  Queue,
  Sidecar,
  System,
  Autostart,
  Updater,
  UpdaterInstall,
  Auth,
  Assistant,
  Presence,
  Listen,
  Microphone,
  Diagnostics,
  Menu,
};

inline constexpr std::size_t kCapabilityCount = 22;
// The one-byte value that stands for "no capability".
inline constexpr std::uint8_t kNoCapability = 255;

// The display name used in messages ("Commands", "StoreClear", ...).
[[nodiscard]] std::string_view display_name(Capability c);
// The one-byte form of an optional capability (255 for none).
[[nodiscard]] std::uint8_t to_byte(std::optional<Capability> c);

// The capability a request path needs on its row of the route table (`tavro/route_table.hpp`), or
// none. Byte-wise, case-sensitive, nothing decoded.
[[nodiscard]] std::optional<Capability> for_route(std::string_view path);

// The rate gate of a capability, for the gated ones.
[[nodiscard]] std::optional<ratelimit::Limit> gate_of(Capability c);

// The sixteen capabilities granted to the page unless the application grants more.
[[nodiscard]] std::unordered_set<Capability> default_capabilities();

enum class RouteVerdict : std::uint8_t { Denied, Limited, Allowed };

struct RouteCheck {
  RouteVerdict verdict = RouteVerdict::Allowed;
  std::optional<Capability> capability;  // the capability the verdict was taken for
};

// The reply texts of a refused route check.
[[nodiscard]] std::string denied_message(Capability c);
[[nodiscard]] std::string limited_message(Capability c);

// Why shell.open refused a target; the message is what the caller shows.
class OpenError {
 public:
  explicit OpenError(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const std::string& display() const noexcept { return message_; }
  friend bool operator==(const OpenError&, const OpenError&) = default;

 private:
  std::string message_;
};

// The origin of a URL: lower-case scheme, "://", lower-case host with its port as written;
// none without "://", or with an empty scheme or host. User information is dropped.
[[nodiscard]] std::optional<std::string> origin_of(std::string_view url);

// The origin of the application's own pages.
inline constexpr std::string_view kAppOrigin = "tavro://localhost";

// The application-wide policy, built once at start-up and shared read-only; only the rate
// gate behind its shared handle changes.
struct Policy {
  // The per-run token every page request must carry.
  std::string token;
  // Abilities granted to the frontend.
  std::vector<std::string> frontend_abilities;
  std::unordered_set<Capability> granted = default_capabilities();
  std::shared_ptr<ratelimit::RateGate> gate = std::make_shared<ratelimit::RateGate>();
  // Lower-case schemes shell.open accepts beyond "http", "https" and "mailto".
  std::vector<std::string> open_schemes;
  // Whether shell.open may open local files and folders.
  bool local_paths = true;
  // The development server's origin, when there is one.
  std::optional<std::string> dev_origin;
  // The largest request body the request guard accepts.
  std::size_t max_body = 16 * 1024 * 1024;

  // Checks a request path; an admitted call of a gated capability counts against its gate
  // unless its route is not costly.
  [[nodiscard]] RouteCheck allows_route(std::string_view path) const;
  [[nodiscard]] RouteCheck allows_route(std::string_view path,
                                        ratelimit::RateGate::Clock::time_point now) const;

  // Whether shell.open may hand the target to the system.
  [[nodiscard]] std::expected<void, OpenError> allows_open(std::string_view target) const;

  // Whether the web view may load the URL itself.
  [[nodiscard]] bool allows_navigation(std::string_view url) const;
};

// The abilities one window may use. A pattern ending in "*" matches every ability beginning
// with the text before it; any other pattern only the identical text (byte-wise).
struct WindowScope {
  std::optional<std::vector<std::string>> only;  // allow-list; empty allows nothing
  std::vector<std::string> deny;

  [[nodiscard]] bool allows_ability(std::string_view ability) const;
};

// Whether an ability pattern matches an ability.
[[nodiscard]] bool pattern_matches(std::string_view pattern, std::string_view ability);

}  // namespace tavro::security
