#pragma once

// The file writes that wait for the user's approval, and the context a write is made in. One
// registry exists per process (bound in the service container at start); copies share its map
// and its counter. Each entry holds the answer channel and the whole new content, which the
// dialog fetches when the user asks to see all of it. The map's one mutex is held only to
// insert, to remove, to look up, and to remove and answer; never while waiting, emitting or
// writing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tavro/event.hpp"
#include "tavro/files/staging.hpp"
#include "tavro/rt/channel.hpp"

namespace tavro_mox::fixes {

class PendingWrites {
 public:
  PendingWrites();

  // The next confirmation id: 1 for the first of the process, never reused.
  [[nodiscard]] std::uint64_t next_id() const;
  // Registers the answer channel of `id` and the content it would write; an earlier entry of the
  // same id is dropped.
  void insert(std::uint64_t id, tavro::rt::Sender<bool> answer,
              std::shared_ptr<const std::string> content) const;
  // Removes the entry of `id` when it is there (its sender dropped).
  void remove(std::uint64_t id) const;
  // Removes the entry of `id` and sends `approved` on it; whether there was one. An answer whose
  // waiting side is gone is dropped.
  bool answer(std::uint64_t id, bool approved) const;
  // The content of the write `id` while it waits; none once it no longer does.
  [[nodiscard]] std::shared_ptr<const std::string> content(std::uint64_t id) const;
  // How many writes wait now.
  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    tavro::rt::Sender<bool> answer;
    std::shared_ptr<const std::string> content;
  };
  struct Map {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, Entry> entries;
  };
  std::shared_ptr<Map> map_;
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

// How long a write waits for the user's answer.
inline constexpr std::chrono::seconds kAnswerWait{180};

// Where a write goes and how: the project root as the caller has it (not canonicalised), the bus
// for "ai:fix" and "ai:confirm", the registry, and whether to ask first.
struct FsContext {
  std::string root;
  tavro::event::EventBus events;
  PendingWrites pending;
  bool confirm = true;
  // How long to wait for the answer (three minutes; the suites shorten it).
  std::chrono::steady_clock::duration answer_wait = kAnswerWait;
  // The staging names of the temporary files, and the notes that let the next start remove
  // those a killed process left.
  tavro::files::Staging staging;
};

}  // namespace tavro_mox::fixes
