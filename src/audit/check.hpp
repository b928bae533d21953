#pragma once

// How the audit builds a `Check`. What stays the same for every verdict of a check (its id,
// category, label and weight) is its entry of the catalogue (records/catalogue.hpp), which the
// rules that judge it take by id:
//
//   constexpr CheckMeta kTitle = catalogue_entry("title");
//
// and each branch of those rules only picks a status and says what it found:
//
//   return make(kTitle, Status::fail, "No <title> found.");

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "records/catalogue.hpp"
#include "records/checks.hpp"

namespace tavro_mox::audit {

using records::catalogue_entry;
using records::Category;
using records::CheckMeta;
using records::Status;

// The check with its verdict and the sentence that says what was found.
[[nodiscard]] inline records::Check make(const CheckMeta& meta, Status status, std::string detail) {
  return records::Check{records::CheckName(meta.id), std::string(meta.label), status,
                        std::move(detail),           meta.category,           meta.weight};
}

// A finding that takes no part in any score: status "info" and weight 0, whatever the weight
// of the check's other verdicts.
[[nodiscard]] inline records::Check note(const CheckMeta& meta, std::string detail) {
  records::Check check = make(meta, Status::info, std::move(detail));
  check.weight = 0;
  return check;
}

}  // namespace tavro_mox::audit
