#include "audit/checks/social.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "audit/analyzer.hpp"
#include "audit/check.hpp"
#include "page/html/document.hpp"
#include "web/intl/language.hpp"
#include "web/url/keys.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::audit::checks {
namespace {

constexpr std::string_view kSocial = "social";

}  // namespace

std::vector<records::Check> social_checks(const records::SocialPreview& social) {
  std::vector<records::Check> checks;

  if (!social.og_title.empty() && !social.og_description.empty() && !social.og_image.empty()) {
    checks.push_back(new_check("og", kSocial, "OpenGraph tags", "pass",
                               "og:title, description & image set.", 5));
  } else {
    std::vector<std::string_view> missing;
    if (social.og_title.empty()) missing.push_back("og:title");
    if (social.og_description.empty()) missing.push_back("og:description");
    if (social.og_image.empty()) missing.push_back("og:image");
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

}  // namespace tavro_mox::audit::checks
