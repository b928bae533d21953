/*
 * Reports whether a page carries the OpenGraph and Twitter Card tags that link previews use. Both
 * checks read the same preview record, test only for empty fields and do not judge the values.
 */
#include "audit/checks/social.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "audit/check.hpp"

namespace tavro_mox::audit::checks {
namespace {

constexpr CheckMeta kOpenGraph = catalogue_entry("og");
constexpr CheckMeta kTwitter = catalogue_entry("twitter");

records::Check open_graph_check(const records::SocialPreview& social) {
  if (!social.og_title.empty() && !social.og_description.empty() && !social.og_image.empty()) {
    return make(kOpenGraph, Status::pass, "og:title, description & image set.");
  }
  // The early return above means at least one name ends up in this list, so the detail never reads
  // "Missing: .".
  std::vector<std::string_view> missing;
  if (social.og_title.empty()) missing.push_back("og:title");
  if (social.og_description.empty()) missing.push_back("og:description");
  if (social.og_image.empty()) missing.push_back("og:image");
  // Title and image decide the severity: both absent fails, even with a description present, while
  // a missing description alone warns.
  const Status status =
      social.og_title.empty() && social.og_image.empty() ? Status::fail : Status::warn;
  return make(kOpenGraph, status, fmt::format("Missing: {}.", fmt::join(missing, ", ")));
}

records::Check twitter_check(const records::SocialPreview& social) {
  if (social.twitter_card.empty()) return make(kTwitter, Status::warn, "No twitter:card meta tag.");
  return make(kTwitter, Status::pass, fmt::format("twitter:card = {}", social.twitter_card));
}

}  // namespace

std::vector<records::Check> social_checks(const records::SocialPreview& social) {
  return {open_graph_check(social), twitter_check(social)};
}

}  // namespace tavro_mox::audit::checks
