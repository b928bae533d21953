/*
 * Binds client ids to windows through three maps: native id to window key, client id to window
 * key, and window key to its ids in claim order. claim writes the last two together and
 * release_window clears a window from all three. release_window and clients_of start from the
 * native id, so they find nothing until add_window has recorded it. client_key and claim_client
 * share usable_id, so both treat an unreadable or empty id as absent.
 */
#include "tavro/shell/client_ids.hpp"

#include <iterator>

#include "tavro/event.hpp"

namespace tavro::shell {

void Clients::add_window(std::uint64_t native_id, std::uint64_t window_key) {
  std::lock_guard lock(mu_);
  windows_.insert_or_assign(native_id, window_key);
}

bool Clients::claim(std::string_view id, std::uint64_t window_key) {
  std::lock_guard lock(mu_);
  if (auto it = owners_.find(id); it != owners_.end()) return it->second == window_key;
  owners_.emplace(std::string(id), window_key);
  auto& ids = per_window_[window_key];
  ids.emplace_back(id);
  if (ids.size() > ids_per_window) {
    // A 17th id evicts the first. The owner entry goes before pop_front, because front() is a
    // reference into the deque that pop_front destroys.
    owners_.erase(ids.front());
    ids.pop_front();
  }
  return true;
}

std::vector<std::string> Clients::release_window(std::uint64_t native_id) {
  std::uint64_t key = 0;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(native_id);
    if (it == windows_.end()) return {};
    key = it->second;
    windows_.erase(it);
  }
  std::lock_guard lock(mu_);
  auto it = per_window_.find(key);
  if (it == per_window_.end()) return {};
  // The strings are moved out before the erase destroys their deque; the loop below still needs
  // them as keys into owners_.
  std::vector<std::string> ids(std::make_move_iterator(it->second.begin()),
                               std::make_move_iterator(it->second.end()));
  per_window_.erase(it);
  for (const auto& id : ids) owners_.erase(id);
  return ids;
}

std::vector<std::string> Clients::clients_of(std::uint64_t native_id) const {
  std::lock_guard lock(mu_);
  auto w = windows_.find(native_id);
  if (w == windows_.end()) return {};
  auto it = per_window_.find(w->second);
  if (it == per_window_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

namespace {
std::optional<std::string_view> usable_id(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  auto text = protocol::header_text(*raw);
  if (!text || text->empty()) return std::nullopt;
  return text;
}
}  // namespace

std::string client_key(std::optional<std::string_view> raw_client_id) {
  if (auto id = usable_id(raw_client_id)) return std::string(*id);
  return std::string(event::default_client);
}

std::optional<Reply> claim_client(Clients& clients, std::optional<std::string_view> raw_client_id,
                                  std::uint64_t window_key) {
  auto id = usable_id(raw_client_id);
  if (!id || clients.claim(*id, window_key)) return std::nullopt;
  return protocol::error_response_str(403, "forbidden",
                                      "x-tavro-client-id belongs to another window");
}

}  // namespace tavro::shell
