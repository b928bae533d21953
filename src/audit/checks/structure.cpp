/*
 * Grades the page's headings, word count and image alt texts from counts gathered beforehand. Each
 * helper turns one fact, or the group of image counts, into a single check, and the entry point
 * returns them in a fixed order. Nothing is parsed or stored here, so the verdicts depend on the
 * facts alone.
 */
#include "audit/checks/structure.hpp"

#include <fmt/format.h>

#include "audit/check.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::audit::checks {
namespace {

constexpr CheckMeta kH1 = catalogue_entry("h1");
constexpr CheckMeta kSubheads = catalogue_entry("subheads");
constexpr CheckMeta kDepth = catalogue_entry("depth");
constexpr CheckMeta kAlt = catalogue_entry("alt");

records::Check h1_check(std::span<const std::string> h1) {
  // Only headings with text are in the span, so a page whose sole h1 is empty is reported as
  // having none.
  const std::size_t n = h1.size();
  if (n == 0) return make(kH1, Status::fail, "No H1 heading found.");
  if (n == 1) {
    return make(kH1, Status::pass,
                fmt::format("Exactly one H1: \"{}\"", tavro::text::truncate_chars(h1[0], 60)));
  }
  return make(kH1, Status::warn, fmt::format("{} H1 tags — prefer exactly one.", n));
}

records::Check subheads_check(std::int64_t h2_count) {
  if (h2_count > 0) {
    return make(kSubheads, Status::pass,
                fmt::format("{} H2 subheadings structure the content.", h2_count));
  }
  return make(kSubheads, Status::warn, "No H2 subheadings — content lacks scannable structure.");
}

records::Check depth_check(std::int64_t words) {
  // The limits are tested from the top down and are inclusive: 600 words pass, 599 and 300 warn,
  // 299 fails.
  if (words >= 600) {
    return make(kDepth, Status::pass,
                fmt::format("{} words — enough depth to demonstrate expertise.", words));
  }
  if (words >= 300) {
    return make(kDepth, Status::warn,
                fmt::format("{} words — thin; consider expanding past 600.", words));
  }
  return make(kDepth, Status::fail, fmt::format("{} words — too thin to rank or be cited.", words));
}

records::Check alt_check(const StructureFacts& facts) {
  // Tested first so that a page without images does not fall through to "All 0 images have alt
  // text".
  if (facts.image_count == 0) return make(kAlt, Status::info, "No images on the page.");
  // One missing alt decides the status, however many images are decorative: with 10 images, 1
  // missing and 4 decorative, the result is a warning for 1 of 10.
  if (facts.images_missing_alt > 0) {
    return make(kAlt, Status::warn,
                fmt::format("{} of {} images have no alt attribute. Describe each one, or mark a "
                            "decorative image with alt=\"\".",
                            facts.images_missing_alt, facts.image_count));
  }
  if (facts.images_decorative > 0) {
    return make(kAlt, Status::pass,
                fmt::format("All {} images have alt text or are marked decorative ({} decorative).",
                            facts.image_count, facts.images_decorative));
  }
  return make(kAlt, Status::pass, fmt::format("All {} images have alt text.", facts.image_count));
}

}  // namespace

std::vector<records::Check> structure_checks(const StructureFacts& facts) {
  return {h1_check(facts.h1), subheads_check(facts.h2_count), depth_check(facts.word_count),
          alt_check(facts)};
}

}  // namespace tavro_mox::audit::checks
