#pragma once

// The walk over a page's JSON-LD values: declared types, the required and recommended
// properties those types lack (as sentences), FAQ and Q&A problems, the organisation or site
// behind the page and the date properties. Object members are visited in ascending byte order
// of their keys (nlohmann::json keeps objects sorted), which fixes the order of what is
// collected and which organisation is taken.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/dates.hpp"
#include "records/checks.hpp"

namespace tavro_mox::page {

// What the walk collects over all JSON-LD values of one page.
struct SchemaScan {
  std::vector<std::string> types;
  std::vector<std::string> missing;
  std::vector<std::string> recommended;
  std::vector<page::DateCandidate> dates;
  records::EntityFacts entity;

  friend bool operator==(const SchemaScan&, const SchemaScan&) = default;
};

// Values nested deeper than this below a block's top value are not examined.
inline constexpr int MAX_DEPTH = 24;

// One JSON-LD block's text as a JSON value; none when it is not valid JSON.
[[nodiscard]] std::optional<nlohmann::json> parse_jsonld_block(std::string_view text);

// Adds what the value holds to the scan; `depth` is 0 for a block's top value.
void walk_jsonld(const nlohmann::json& value, SchemaScan& scan, int depth);

// Absent and null are not present; a text when not empty after trimming; an array or object
// when not empty; a boolean or number always.
[[nodiscard]] bool has_property(const nlohmann::json& object, std::string_view key);

// A text value trimmed; for an object its "@id", else its "@value" (trimmed text, or empty when
// not a text); empty for anything else.
[[nodiscard]] std::string property_text(const nlohmann::json& object, std::string_view key);

// Names ending in "Organization" and the listed business types; exact and case-sensitive.
[[nodiscard]] bool is_organization_type(std::string_view type);

}  // namespace tavro_mox::page
