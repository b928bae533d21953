#pragma once

// The checks of the category "structure": headings, content depth and image alt text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/checks.hpp"

namespace tavro_mox::audit::checks {

// What the structure checks look at.
struct StructureFacts {
  std::span<const std::string> h1;      // texts of the h1 headings with non-empty text
  std::int64_t h2_count = 0;            // every h2 element, empty ones included
  std::int64_t word_count = 0;          // visible words of the page
  std::int64_t image_count = 0;         // img elements
  std::int64_t images_missing_alt = 0;  // without an alt attribute and not marked decorative
  std::int64_t images_decorative = 0;   // alt="" (or otherwise marked decorative)
};

// "h1", "subheads", "depth" and "alt".
[[nodiscard]] std::vector<records::Check> structure_checks(const StructureFacts& facts);

}  // namespace tavro_mox::audit::checks
