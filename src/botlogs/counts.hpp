#pragma once

// Counting texts (paths, user agents, client addresses) read from a log, within bounds: a map
// holds at most so many texts and so many bytes of them, so that a hostile log of long unique
// lines cannot make it grow with the file. Looking up a text allocates nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro_mox::botlogs {

// An open-addressing table: each slot holds half of a text's hash and where its entry is, the
// entries (the texts and their counts) lie in one array in the order they came. A lookup reads
// the slots in a row from where the hash points, and an entry only when its slot's half of the
// hash matches: a line of a log costs one or two cache misses, not the walk of a bucket's nodes.
template <class Count>
class TextCounts {
 public:
  TextCounts(std::size_t max_texts, std::size_t max_bytes)
      : max_texts_(max_texts), max_bytes_(max_bytes) {}

  // No further text fits: the map holds `max_texts` texts or `max_bytes` bytes of them.
  [[nodiscard]] bool full() const { return entries_.size() >= max_texts_ || bytes_ >= max_bytes_; }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

  // Adds one to the text's count. A text not yet in the map is taken only while the map is not
  // full; false when it was not counted.
  bool add(std::string_view text) {
    const std::uint64_t hash = std::hash<std::string_view>{}(text);
    std::size_t at = slots_.empty() ? 0 : find(hash, text);
    if (!slots_.empty() && slots_[at].entry != kFree) {
      ++entries_[slots_[at].entry].second;
      return true;
    }
    if (full()) return false;
    // At most three quarters of the slots are taken, so that a run of taken slots stays short.
    if (4 * (entries_.size() + 1) > 3 * slots_.size()) {
      grow();
      at = find(hash, text);
    }
    slots_[at] = {tag(hash), static_cast<std::uint32_t>(entries_.size())};
    entries_.emplace_back(std::string(text), Count{1});
    bytes_ += text.size();
    return true;
  }

  // The texts with their counts, most first and equal counts in ascending byte order of the
  // text; at most `limit` of them.
  [[nodiscard]] std::vector<std::pair<std::string, Count>> ranked(std::size_t limit) const {
    std::vector<std::pair<std::string, Count>> out(entries_.begin(), entries_.end());
    const auto order = [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    };
    if (out.size() > limit) {
      std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(limit), out.end(),
                        order);
      out.resize(limit);
    } else {
      std::sort(out.begin(), out.end(), order);
    }
    return out;
  }

 private:
  static constexpr std::uint32_t kFree = UINT32_MAX;
  // Eight bytes: the hash's high half (its low bits pick the slot) and the entry's index.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t entry = kFree;
  };
  static std::uint32_t tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  // The slot that holds the text, else the free slot where it would go.
  [[nodiscard]] std::size_t find(std::uint64_t hash, std::string_view text) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.entry == kFree || (slot.tag == tag(hash) && entries_[slot.entry].first == text)) {
        return at;
      }
    }
  }

  // Twice the slots, each text's hash worked out again from its text.
  void grow() {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(16, 2 * slots_.size())));
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.entry == kFree) continue;
      std::size_t at = std::hash<std::string_view>{}(entries_[slot.entry].first) & mask;
      while (slots_[at].entry != kFree) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;  // a power of two of them, or none before the first text
  std::vector<std::pair<std::string, Count>> entries_;
  std::size_t max_texts_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
};

}  // namespace tavro_mox::botlogs
