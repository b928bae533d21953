#include "visibility/brand.hpp"

#include <algorithm>
#include <array>

#include "tavro/text.hpp"
#include "visibility/matching.hpp"

namespace tavro_mox::visibility {

namespace {

// Labels that name a kind of site, not a brand.
constexpr std::array<std::string_view, 14> kGenericLabels = {
    "web",  "app",  "shop", "blog",  "news",   "mail",    "home",
    "site", "info", "test", "store", "online", "example", "localhost"};

// The label of the host that names the brand: the first of one or two labels, else the
// second-to-last unless it is shorter than 4 bytes (a suffix like "co"), then the one before.
std::string_view domain_label(const std::vector<std::string_view>& labels) {
  if (labels.size() <= 2) return labels.front();
  const std::string_view second_last = labels[labels.size() - 2];
  return second_last.size() >= 4 ? second_last : labels[labels.size() - 3];
}

}  // namespace

void add_brand_term(std::vector<std::string>& terms, std::string_view candidate) {
  const std::string_view term = tavro::text::trim_unicode(candidate);
  if (tavro::text::char_count(term) < 3) return;
  if (std::any_of(terms.begin(), terms.end(),
                  [&](const std::string& t) { return tavro::text::ascii_iequals(t, term); })) {
    return;
  }
  terms.emplace_back(term);
}

std::optional<std::string> page_host(std::string_view url) {
  return url_host(url);
}

std::vector<std::string> brand_terms(std::string_view project_name, std::string_view org_name,
                                     std::string_view page_url) {
  std::vector<std::string> terms;
  add_brand_term(terms, project_name);
  add_brand_term(terms, org_name);
  const auto host = page_host(page_url);
  if (!host) return terms;
  std::vector<std::string_view> labels;
  std::string_view rest = *host;
  while (true) {
    const std::size_t dot = rest.find('.');
    labels.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const std::string_view label = domain_label(labels);
  if (std::find(kGenericLabels.begin(), kGenericLabels.end(), label) != kGenericLabels.end()) {
    return terms;
  }
  add_brand_term(terms, label);
  return terms;
}

}  // namespace tavro_mox::visibility
