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
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavro_mox::botlogs {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

template <class Count>
class TextCounts {
 public:
  TextCounts(std::size_t max_texts, std::size_t max_bytes)
      : max_texts_(max_texts), max_bytes_(max_bytes) {}

  // No further text fits: the map holds `max_texts` texts or `max_bytes` bytes of them.
  [[nodiscard]] bool full() const { return counts_.size() >= max_texts_ || bytes_ >= max_bytes_; }
  [[nodiscard]] std::size_t size() const { return counts_.size(); }

  // Adds one to the text's count. A text not yet in the map is taken only while the map is not
  // full; false when it was not counted.
  bool add(std::string_view text) {
    if (const auto it = counts_.find(text); it != counts_.end()) {
      ++it->second;
      return true;
    }
    if (full()) return false;
    counts_.emplace(std::string(text), Count{1});
    bytes_ += text.size();
    return true;
  }

  // The texts with their counts, most first and equal counts in ascending byte order of the
  // text; at most `limit` of them.
  [[nodiscard]] std::vector<std::pair<std::string, Count>> ranked(std::size_t limit) const {
    std::vector<std::pair<std::string, Count>> out(counts_.begin(), counts_.end());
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
  std::unordered_map<std::string, Count, TextHash, std::equal_to<>> counts_;
  std::size_t max_texts_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
};

}  // namespace tavro_mox::botlogs
