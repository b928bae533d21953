#include "audit/checks/structure.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "audit/analyzer.hpp"
#include "audit/check.hpp"
#include "page/html/document.hpp"
#include "tavro/text.hpp"
#include "web/intl/language.hpp"
#include "web/url/keys.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::audit::checks {
namespace {

constexpr std::string_view kStructure = "structure";

}  // namespace

std::vector<records::Check> structure_checks(const StructureFacts& facts) {
  std::vector<records::Check> checks;

  const std::size_t n = facts.h1.size();
  if (n == 0) {
    checks.push_back(new_check("h1", kStructure, "Single H1", "fail", "No H1 heading found.", 8));
  } else if (n == 1) {
    checks.push_back(new_owned_check(
        "h1", kStructure, "Single H1", "pass",
        fmt::format("Exactly one H1: \"{}\"", tavro::text::truncate_chars(facts.h1[0], 60)), 8));
  } else {
    checks.push_back(new_owned_check("h1", kStructure, "Single H1", "warn",
                                     fmt::format("{} H1 tags — prefer exactly one.", n), 8));
  }

  if (facts.h2_count > 0) {
    checks.push_back(new_owned_check(
        "subheads", kStructure, "Subheadings", "pass",
        fmt::format("{} H2 subheadings structure the content.", facts.h2_count), 4));
  } else {
    checks.push_back(new_check("subheads", kStructure, "Subheadings", "warn",
                               "No H2 subheadings — content lacks scannable structure.", 4));
  }

  const std::int64_t w = facts.word_count;
  if (w >= 600) {
    checks.push_back(
        new_owned_check("depth", kStructure, "Content depth", "pass",
                        fmt::format("{} words — enough depth to demonstrate expertise.", w), 6));
  } else if (w >= 300) {
    checks.push_back(
        new_owned_check("depth", kStructure, "Content depth", "warn",
                        fmt::format("{} words — thin; consider expanding past 600.", w), 6));
  } else {
    checks.push_back(new_owned_check("depth", kStructure, "Content depth", "fail",
                                     fmt::format("{} words — too thin to rank or be cited.", w),
                                     6));
  }

  if (facts.image_count == 0) {
    checks.push_back(
        new_check("alt", kStructure, "Image alt text", "info", "No images on the page.", 3));
  } else if (facts.images_missing_alt > 0) {
    checks.push_back(new_owned_check(
        "alt", kStructure, "Image alt text", "warn",
        fmt::format("{} of {} images have no alt attribute. Describe each one, or mark a "
                    "decorative image with alt=\"\".",
                    facts.images_missing_alt, facts.image_count),
        3));
  } else if (facts.images_decorative > 0) {
    checks.push_back(new_owned_check(
        "alt", kStructure, "Image alt text", "pass",
        fmt::format("All {} images have alt text or are marked decorative ({} decorative).",
                    facts.image_count, facts.images_decorative),
        3));
  } else {
    checks.push_back(new_owned_check("alt", kStructure, "Image alt text", "pass",
                                     fmt::format("All {} images have alt text.", facts.image_count),
                                     3));
  }
  return checks;
}

}  // namespace tavro_mox::audit::checks
