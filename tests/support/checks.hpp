#pragma once

// Looking checks up in the suites, and printing statuses and categories in failure output.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/checks.hpp"

namespace tavro_mox::testing {

// The first check with the id, or nullptr.
inline const records::Check* find_check(std::span<const records::Check> checks,
                                        std::string_view id) {
  for (const records::Check& check : checks) {
    if (check.id == id) return &check;
  }
  return nullptr;
}

// The first check with the id; a failure of the test (and an empty check) when there is none.
inline records::Check check_named(std::span<const records::Check> checks, std::string_view id) {
  if (const records::Check* check = find_check(checks, id)) return *check;
  ADD_FAILURE() << "no check " << id;
  return {};
}

// The status of the first check with the id; none when there is no such check.
inline std::optional<records::CheckStatus> status_of(std::span<const records::Check> checks,
                                                     std::string_view id) {
  if (const records::Check* check = find_check(checks, id)) return check->status;
  return std::nullopt;
}

// The ids of the checks, in order.
inline std::vector<std::string> ids(std::span<const records::Check> checks) {
  std::vector<std::string> out;
  for (const records::Check& check : checks) out.emplace_back(check.id.word());
  return out;
}

}  // namespace tavro_mox::testing

// Readable failure output (found by GoogleTest through argument-dependent lookup).
namespace tavro_mox::records {
inline void PrintTo(Status status, std::ostream* os) {
  *os << CheckStatus(status).word();
}
inline void PrintTo(Category category, std::ostream* os) {
  *os << category_name(category);
}
inline void PrintTo(const Check& c, std::ostream* os) {
  *os << "{" << c.id.word() << " | " << c.label << " | " << c.status.word() << " | " << c.detail
      << " | " << c.category.word() << " | " << c.weight << "}";
}
}  // namespace tavro_mox::records

namespace tavro::codec {
template <class E>
void PrintTo(const OpenEnum<E>& open, std::ostream* os) {
  *os << '"' << open.word() << '"';
}
}  // namespace tavro::codec
