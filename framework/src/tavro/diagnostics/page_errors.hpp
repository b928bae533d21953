#pragma once

// The page's own failures as the diagnostics report shows them: the newest 50 reports, oldest
// first. Always bound; the page-error route fills it.

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "tavro/shell/records.hpp"

namespace tavro::diagnostics {

struct KeptPageError {
  std::string window;
  std::chrono::system_clock::time_point at;
  PageError error;
};

class PageErrors {
 public:
  static constexpr std::size_t kKept = 50;

  void keep(KeptPageError report) {
    const std::lock_guard lock(mutex_);
    kept_.push_back(std::move(report));
    while (kept_.size() > kKept) kept_.pop_front();
  }
  [[nodiscard]] std::vector<KeptPageError> all() const {
    const std::lock_guard lock(mutex_);
    return {kept_.begin(), kept_.end()};
  }

 private:
  mutable std::mutex mutex_;
  std::deque<KeptPageError> kept_;
};

}  // namespace tavro::diagnostics
