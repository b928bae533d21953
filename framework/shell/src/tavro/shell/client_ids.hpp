#pragma once

// Client ids per window. A page draws a random client id per load and sends it with every
// reserved request in `x-tavro-client-id`; events and live queries are addressed to it. Clients
// binds each id to the first window that presents it, so that a page cannot present the id of a
// page in another window, keeps at most 16 ids per window (the oldest goes first) and forgets a
// window's ids when the window goes away.
//
// One mutex guards the three maps; it is never held across I/O or another lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavro/shell/protocol.hpp"

namespace tavro::shell {

class Clients {
 public:
  static constexpr std::size_t ids_per_window = 16;

  // Records the window key of a native window; the window builder calls it when it creates the
  // window's web view.
  void add_window(std::uint64_t native_id, std::uint64_t window_key);

  // True when `id` is (now) bound to the window `window_key`, false when another window holds
  // it. A first claim binds it; a repeated one changes nothing.
  bool claim(std::string_view id, std::uint64_t window_key);

  // Forgets the native window and all its ids; the ids in claim order (empty when unknown).
  std::vector<std::string> release_window(std::uint64_t native_id);

  // A copy of the window's ids in claim order (empty when unknown).
  [[nodiscard]] std::vector<std::string> clients_of(std::uint64_t native_id) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::uint64_t, Hash, std::equal_to<>> owners_;
  std::unordered_map<std::uint64_t, std::deque<std::string>> per_window_;
  std::unordered_map<std::uint64_t, std::uint64_t> windows_;
};

// The client key of a request: its readable, non-empty client id, else "__default".
[[nodiscard]] std::string client_key(std::optional<std::string_view> raw_client_id);

// The router's client-id rule for a reserved request of a window: a readable, non-empty id is
// claimed for the window; when another window holds it, the 403 "forbidden" reply. A missing,
// unreadable or empty id is not checked.
[[nodiscard]] std::optional<Reply> claim_client(Clients& clients,
                                                std::optional<std::string_view> raw_client_id,
                                                std::uint64_t window_key);

}  // namespace tavro::shell
