#include "fixes/pending_writes.hpp"

namespace tavro_mox::fixes {

PendingWrites::PendingWrites()
    : map_(std::make_shared<Map>()), counter_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

std::uint64_t PendingWrites::next_id() const {
  return counter_->fetch_add(1) + 1;
}

void PendingWrites::insert(std::uint64_t id, tavro::rt::Sender<bool> answer) const {
  std::lock_guard lock(map_->mutex);
  map_->senders.insert_or_assign(id, std::move(answer));
}

void PendingWrites::remove(std::uint64_t id) const {
  std::lock_guard lock(map_->mutex);
  map_->senders.erase(id);
}

bool PendingWrites::answer(std::uint64_t id, bool approved) const {
  std::lock_guard lock(map_->mutex);
  const auto at = map_->senders.find(id);
  if (at == map_->senders.end()) return false;
  (void)at->second.try_send(approved);
  map_->senders.erase(at);
  return true;
}

std::size_t PendingWrites::size() const {
  std::lock_guard lock(map_->mutex);
  return map_->senders.size();
}

}  // namespace tavro_mox::fixes
