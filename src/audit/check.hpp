#pragma once

// The two ways the analyser builds a `Check`: from fixed texts only, or with a detail sentence
// composed at run time that is moved into the check. Arguments come in the order id, category,
// label, status, detail, weight; neither can fail.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "records/checks.hpp"

namespace tavro_mox {

// A check owning copies of all its (fixed) texts.
[[nodiscard]] inline records::Check new_check(std::string_view id, std::string_view category,
                                              std::string_view label, std::string_view status,
                                              std::string_view detail, std::int32_t weight) {
  return records::Check{std::string(id),     std::string(label),    std::string(status),
                        std::string(detail), std::string(category), weight};
}

// The same, with a detail built at run time and moved into the check.
[[nodiscard]] inline records::Check new_owned_check(std::string_view id, std::string_view category,
                                                    std::string_view label, std::string_view status,
                                                    std::string detail, std::int32_t weight) {
  return records::Check{std::string(id),   std::string(label),    std::string(status),
                        std::move(detail), std::string(category), weight};
}

}  // namespace tavro_mox
