/*
 * Turns facts already taken from a page into lists of Check records, one function per family of
 * checks. The functions share no state and do not call one another, so they can run in any order;
 * within one function the order of the pushes is the order of the result. Each test picks one
 * branch and pushes one record, and all branches of a test use the same id, category, label and
 * final number, so only the status and the sentence vary. Literal sentences go through new_check
 * and formatted ones through new_owned_check, a pairing that new checks should keep.
 */
#include "analysis/page_checks.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "analysis/analyze.hpp"
#include "analysis/check_builders.hpp"
#include "analysis/html.hpp"
#include "analysis/intl.hpp"
#include "analysis/url.hpp"
#include "analysis/url_keys.hpp"

namespace tavro_mox::seo {
namespace {

constexpr std::string_view kMeta = "meta";
constexpr std::string_view kStructure = "structure";
constexpr std::string_view kSocial = "social";
constexpr std::string_view kIndexing = "indexing";

// Unicode (root locale) lower-casing of UTF-8 text.
std::string lower(std::string_view text) {
  // A string_view need not end in a null byte, so the length is passed along with the pointer; ICU
  // takes it as a 32-bit number.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's settings: "I" becomes "i" even
  // where the system language is Turkish.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Removes every trailing slash, so "/a//" becomes "/a" and a text of slashes alone becomes empty.
// The result is a view into the argument's characters and must not outlive them.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

// Each of the three tests reads only its own argument, so an absent title does not hold back the
// other two and the result has three checks for every input. Nothing is trimmed here: white space
// counts towards the lengths.
std::vector<Check> meta_checks(std::string_view title, std::string_view meta_description,
                               std::string_view lang) {
  std::vector<Check> checks;

  // Both limits are inclusive: 30 and 60 characters pass, 29 and 61 warn. The empty case is tested
  // first because a length of 0 would otherwise end up in the "warn" branch instead of "fail".
  const std::size_t title_chars = html::char_count(title);
  if (title.empty()) {
    checks.push_back(new_check("title", kMeta, "Title tag", "fail", "No <title> found.", 10));
  } else if (title_chars >= 30 && title_chars <= 60) {
    checks.push_back(new_owned_check("title", kMeta, "Title tag", "pass",
                                     fmt::format("{} chars — well within 30–60.", title_chars),
                                     10));
  } else {
    checks.push_back(new_owned_check("title", kMeta, "Title tag", "warn",
                                     fmt::format("{} chars — aim for 30–60.", title_chars), 10));
  }

  // Works like the title test with the limits 70 and 160, both inclusive: 160 characters pass, 161
  // warn.
  const std::size_t desc_chars = html::char_count(meta_description);
  if (meta_description.empty()) {
    checks.push_back(new_check("description", kMeta, "Meta description", "fail",
                               "Missing meta description.", 8));
  } else if (desc_chars >= 70 && desc_chars <= 160) {
    checks.push_back(new_owned_check("description", kMeta, "Meta description", "pass",
                                     fmt::format("{} chars — good length.", desc_chars), 8));
  } else {
    checks.push_back(new_owned_check("description", kMeta, "Meta description", "warn",
                                     fmt::format("{} chars — aim for 70–160.", desc_chars), 8));
  }

  if (lang.empty()) {
    checks.push_back(
        new_check("lang", kMeta, "HTML lang attribute", "warn", "No lang set on <html>.", 3));
  } else if (auto tag = intl::parse_tag(lang); tag) {
    checks.push_back(new_owned_check("lang", kMeta, "HTML lang attribute", "pass",
                                     fmt::format("lang=\"{}\"", lang), 3));
  } else {
    // `tag` was declared in the condition above and is still in scope here. This is the one branch
    // where it holds an error, so tag.error() must not be moved out of it.
    checks.push_back(new_owned_check("lang", kMeta, "HTML lang attribute", "warn",
                                     fmt::format("lang=\"{}\" is not a valid language tag — {}.",
                                                 lang, intl::tag_error_message(tag.error())),
                                     3));
  }
  return checks;
}

std::vector<Check> keyword_checks(std::string_view title, std::string_view meta_description,
                                  std::string_view keyword) {
  std::vector<Check> checks;
  const std::string needle = lower(html::trim(keyword));
  // An empty needle would be found at position 0 of every text, and both checks would pass for a
  // keyword nobody gave.
  if (needle.empty()) return checks;

  // The match is on characters, not on whole words: the keyword "art" is found in the title "Start
  // here".
  if (lower(title).find(needle) != std::string::npos) {
    checks.push_back(new_owned_check("kw_title", kMeta, "Keyword in title", "pass",
                                     fmt::format("\"{}\" appears in the title.", keyword), 6));
  } else {
    checks.push_back(new_owned_check("kw_title", kMeta, "Keyword in title", "fail",
                                     fmt::format("\"{}\" not found in the title.", keyword), 6));
  }

  if (lower(meta_description).find(needle) != std::string::npos) {
    checks.push_back(new_check("kw_desc", kMeta, "Keyword in description", "pass", "Present.", 4));
  } else {
    // An absent keyword only warns here, while the same result for the title fails.
    checks.push_back(new_check("kw_desc", kMeta, "Keyword in description", "warn",
                               "Keyword missing from meta description.", 4));
  }
  return checks;
}

std::vector<Check> structure_checks(const StructureFacts& facts) {
  std::vector<Check> checks;

  // Only headings with text are in this span, so a page whose single h1 is empty counts as having
  // none and fails.
  const std::size_t n = facts.h1.size();
  if (n == 0) {
    checks.push_back(new_check("h1", kStructure, "Single H1", "fail", "No H1 heading found.", 8));
  } else if (n == 1) {
    checks.push_back(
        new_owned_check("h1", kStructure, "Single H1", "pass",
                        fmt::format("Exactly one H1: \"{}\"", truncate_chars(facts.h1[0], 60)), 8));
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

  // Each limit belongs to the better status: 600 words pass, 599 and 300 warn, 299 fail.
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

  // The order of these branches matters. Without images the later sentences would speak of "All 0
  // images", so that case comes first. Images without an alt attribute come before decorative
  // ones: with 10 images, 1 lacking alt and 4 decorative, the result is a warning about "1 of 10"
  // and the decorative ones go unmentioned.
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

std::vector<Check> social_checks(const SocialPreview& social) {
  std::vector<Check> checks;

  if (!social.og_title.empty() && !social.og_description.empty() && !social.og_image.empty()) {
    checks.push_back(new_check("og", kSocial, "OpenGraph tags", "pass",
                               "og:title, description & image set.", 5));
  } else {
    // Filled in the fixed order title, description, image. It cannot stay empty in this branch,
    // because at least one of the three texts is empty here. The views point at string literals,
    // so they stay valid.
    std::vector<std::string_view> missing;
    if (social.og_title.empty()) missing.push_back("og:title");
    if (social.og_description.empty()) missing.push_back("og:description");
    if (social.og_image.empty()) missing.push_back("og:image");
    // Fails only when title and image are both empty. A title alone or an image alone gives
    // "warn", a description alone gives "fail"; the description never changes the status.
    const std::string_view status =
        !social.og_title.empty() ? "warn" : (social.og_image.empty() ? "fail" : "warn");
    checks.push_back(new_owned_check("og", kSocial, "OpenGraph tags", status,
                                     fmt::format("Missing: {}.", fmt::join(missing, ", ")), 5));
  }

  if (!social.twitter_card.empty()) {
    checks.push_back(new_owned_check("twitter", kSocial, "Twitter Card", "pass",
                                     fmt::format("twitter:card = {}", social.twitter_card), 3));
  } else {
    checks.push_back(
        new_check("twitter", kSocial, "Twitter Card", "warn", "No twitter:card meta tag.", 3));
  }
  return checks;
}

std::vector<Check> indexing_checks(const IndexingFacts& facts) {
  std::vector<Check> checks;

  // The header is tested before the meta tag, so a page that sets noindex in both gets a single
  // check, which names the header. "none" is looked for as well because in robots directives it
  // stands for noindex together with nofollow.
  if (has_directive(facts.robots_header, "noindex", "none")) {
    checks.push_back(
        new_check("robots_meta", kIndexing, "Indexable", "fail",
                  "The X-Robots-Tag header sets noindex — the page won't appear in search.", 10));
  } else if (has_directive(facts.robots_meta, "noindex", "none")) {
    checks.push_back(new_check("robots_meta", kIndexing, "Indexable", "fail",
                               "Page is set to noindex — it won't appear in search.", 10));
  } else {
    checks.push_back(
        new_check("robots_meta", kIndexing, "Indexable", "pass", "No noindex directive.", 10));
  }

  // The test for a value must come first, since it guards the dereference after it. An empty href
  // is treated like an absent link.
  if (!facts.canonical || facts.canonical->empty()) {
    checks.push_back(new_check("canonical", kIndexing, "Canonical URL", "warn",
                               "No canonical link — duplicate-content risk.", 6));
  } else {
    // Resolving against the page address lets a relative href such as "/a" count as
    // self-referential when the page is at that path.
    const std::optional<url::Url> resolved = url::Url::parse(*facts.canonical, facts.page_url);
    // `resolved` is tested before it is dereferenced; an href that does not parse takes the other
    // branch. Slashes are cut only at the very end of the whole address, so "/a/" equals "/a", but
    // "/a/?x=1" and "/a?x=1" stay different.
    if (resolved
        && without_trailing_slashes(resolved->href()) == without_trailing_slashes(facts.page_url)) {
      checks.push_back(new_check("canonical", kIndexing, "Canonical URL", "pass",
                                 "Self-referential canonical set.", 6));
    } else {
      // The sentence quotes the href as it was passed in, shortened by truncate_chars, and not its
      // resolved form.
      checks.push_back(new_owned_check(
          "canonical", kIndexing, "Canonical URL", "warn",
          fmt::format("Canonical points elsewhere: {}", truncate_chars(*facts.canonical, 60)), 6));
    }
  }

  if (facts.has_robots_txt) {
    checks.push_back(
        new_check("robots_txt", kIndexing, "robots.txt", "pass", "/robots.txt is reachable.", 3));
  } else {
    checks.push_back(new_check("robots_txt", kIndexing, "robots.txt", "warn",
                               "No /robots.txt found at the origin.", 3));
  }

  // The limit is inclusive: 3 links pass, 2 warn.
  if (facts.internal_links >= 3) {
    checks.push_back(new_owned_check(
        "internal_links", kIndexing, "Internal linking", "pass",
        fmt::format("{} internal links help discovery & crawl depth.", facts.internal_links), 4));
  } else {
    checks.push_back(new_owned_check(
        "internal_links", kIndexing, "Internal linking", "warn",
        fmt::format("Only {} internal links — add contextual links.", facts.internal_links), 4));
  }
  return checks;
}

}  // namespace tavro_mox::seo
