#pragma once

// The brand terms of one probe (the project's name, the organisation the page declares and the
// domain's own label) and the page's host in the form hosts are compared in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro_mox::visibility {

// Appends the trimmed candidate unless it has fewer than 3 characters or the list holds it
// already (ASCII case ignored).
void add_brand_term(std::vector<std::string>& terms, std::string_view candidate);

// The project name, the organisation and the page's domain label, each when it counts.
[[nodiscard]] std::vector<std::string> brand_terms(std::string_view project_name,
                                                   std::string_view org_name,
                                                   std::string_view page_url);

// The page's host without its leading "www." in ASCII lower case; none without a host.
[[nodiscard]] std::optional<std::string> page_host(std::string_view url);

}  // namespace tavro_mox::visibility
