#pragma once

// The page's own failures as the diagnostics report shows them: the newest 50 reports, oldest
// first, and each window's budget of 20 accepted reports per one-minute period. Always bound;
// the page-error route fills it.
//
// Two locks, taken one after the other and never together: the budget lock (the map of
// periods) and the list lock (the kept reports).

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/diagnostics/page_error.hpp"

namespace tavro::diagnostics {

struct KeptPageError {
  std::string window;
  std::chrono::system_clock::time_point at;
  PageError error;
};

// Where a report falls in its window's budget.
struct Counted {
  std::uint32_t count = 0;  // reports of the current period, this one included
  bool over = false;        // past the budget: answered, not kept
  bool first_over = false;  // the report that just went past it (warned about once)
};

class PageErrors {
 public:
  static constexpr std::size_t kKept = 50;
  static constexpr std::uint32_t kPerMinute = 20;
  static constexpr std::chrono::seconds kPeriod{60};

  // Counts one report of `window` at `now` (monotonic). A period starts with the first report
  // after the previous one has run 60 seconds.
  Counted count(std::string_view window, std::chrono::steady_clock::time_point now) {
    const std::lock_guard lock(budget_mutex_);
    auto it = budgets_.find(window);
    if (it == budgets_.end()) it = budgets_.emplace(std::string(window), Budget{now, 0}).first;
    Budget& b = it->second;
    if (now - b.start >= kPeriod) {
      b.start = now;
      b.count = 1;
    } else if (b.count < UINT32_MAX) {
      ++b.count;
    }
    return {b.count, b.count > kPerMinute, b.count == kPerMinute + 1};
  }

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
  struct Budget {
    std::chrono::steady_clock::time_point start;
    std::uint32_t count = 0;
  };

  std::mutex budget_mutex_;
  std::map<std::string, Budget, std::less<>> budgets_;

  mutable std::mutex mutex_;
  std::deque<KeptPageError> kept_;
};

}  // namespace tavro::diagnostics
