/*
 * Keeps the writes awaiting approval in one shared map, keyed by ids drawn from an atomic counter;
 * each registered entry leaves by being removed, answered or replaced.
 */
#include "fixes/pending_writes.hpp"

namespace tavro_mox::fixes {

PendingWrites::PendingWrites()
    : map_(std::make_shared<Map>()), counter_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

std::uint64_t PendingWrites::next_id() const {
  return counter_->fetch_add(1) + 1;
}

void PendingWrites::insert(std::uint64_t id, tavro::rt::Sender<bool> answer,
                           std::shared_ptr<const std::string> content) const {
  std::lock_guard lock(map_->mutex);
  map_->entries.insert_or_assign(id, Entry{std::move(answer), std::move(content)});
}

void PendingWrites::remove(std::uint64_t id) const {
  std::lock_guard lock(map_->mutex);
  map_->entries.erase(id);
}

bool PendingWrites::answer(std::uint64_t id, bool approved) const {
  std::lock_guard lock(map_->mutex);
  // Finding and erasing under one lock means that of two answers to the same id, just the first
  // returns true.
  const auto at = map_->entries.find(id);
  if (at == map_->entries.end()) return false;
  (void)at->second.answer.try_send(approved);
  map_->entries.erase(at);
  return true;
}

std::shared_ptr<const std::string> PendingWrites::content(std::uint64_t id) const {
  std::lock_guard lock(map_->mutex);
  const auto at = map_->entries.find(id);
  // The caller shares ownership, so the text stays valid after the entry is gone.
  return at == map_->entries.end() ? nullptr : at->second.content;
}

std::size_t PendingWrites::size() const {
  std::lock_guard lock(map_->mutex);
  return map_->entries.size();
}

}  // namespace tavro_mox::fixes
