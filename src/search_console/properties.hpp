#pragma once

// The Search Console properties of the connected account, each marked with whether its data
// applies to the project's site.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "records/search_console.hpp"
#include "search_console/services.hpp"
#include "tavro/rt/executor.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::search_console {

// The properties of a sites-list reply ("siteEntry"), in Google's order: entries that are
// objects with a text "siteUrl", the permission "unknown" when the entry has none. None when the
// reply has no "siteEntry" array (an account without properties).
[[nodiscard]] std::vector<records::GscProperty> parse_sites(const nlohmann::json& reply);

// Verified properties first, then by site URL in byte order; otherwise Google's order.
void sort_properties(std::vector<records::GscProperty>& properties);

// Whether a property covers the project's address: a domain property covers the domain and every
// host below it (letter case aside); a URL prefix covers the address itself and everything below
// it, byte for byte (scheme, a www label and letter case all count).
[[nodiscard]] bool covers(const records::GscProperty& property, const web::url::Url& project);

// The sentence for a failed sites-list answer, from its status and the "error"."message" of its
// JSON body.
[[nodiscard]] std::string api_failure(std::uint16_t status, const nlohmann::json& body);

// `gsc_properties`: the account's properties, sorted, marked against the project's site (only a
// project id of 1 or more has one). Fails with the sentence for the user.
tavro::rt::Task<std::expected<std::vector<records::GscProperty>, std::string>> gsc_properties(
    Services services, std::int64_t project_id);

}  // namespace tavro_mox::search_console
