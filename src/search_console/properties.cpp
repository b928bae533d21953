/*
 * Fetches the account's property list from Google and prepares it for one project.
 * `gsc_properties` resolves the connection, gets an access token for it, requests the list and
 * judges the HTTP status before the body. A good reply goes through `parse_sites` and
 * `sort_properties`, and then `covers` marks each property against the project's address, if there
 * is a usable one. Failures end as a sentence for the user.
 */
#include "search_console/properties.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "projects/store.hpp"
#include "search_console/connection.hpp"
#include "search_console/token.hpp"
#include "tavro/codec/outside_json.hpp"
#include "tavro/secrets.hpp"
#include "tavro/text.hpp"
#include "web/http/client.hpp"
#include "web/http/guard.hpp"
#include "web/http/status.hpp"
#include "web/http/text.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::search_console {

namespace {

namespace http = web::http;
using nlohmann::json;

constexpr std::chrono::seconds kApiTimeout{30};
constexpr std::string_view kDomainPrefix = "sc-domain:";
constexpr std::string_view kUnverified = "siteUnverifiedUser";

// Strips every trailing slash; the result is a view into the caller's text, which must outlive it.
std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The project's address as a URL with a host, when the project has one.
tavro::rt::Task<std::optional<web::url::Url>> project_url(tavro_db::Database db,
                                                          std::int64_t project_id) {
  // No project, no address, an address that does not parse and one without a host all give none,
  // and the caller then leaves the properties unmarked.
  if (project_id < 1) co_return std::nullopt;
  const std::string site = co_await projects::site_url(std::move(db), project_id);
  const std::string address = http::ensure_scheme(site);
  if (address.empty()) co_return std::nullopt;
  auto url = web::url::Url::parse(address);
  if (!url || url->hostname().empty()) co_return std::nullopt;
  co_return url;
}

}  // namespace

std::vector<records::GscProperty> parse_sites(const json& reply) {
  std::vector<records::GscProperty> out;
  if (!reply.is_object()) return out;
  const auto entries = reply.find("siteEntry");
  if (entries == reply.end() || !entries->is_array()) return out;
  for (const json& entry : *entries) {
    // A malformed entry is skipped on its own and does not cost the rest of the list.
    if (!entry.is_object()) continue;
    const auto site = entry.find("siteUrl");
    if (site == entry.end() || !site->is_string()) continue;
    records::GscProperty p;
    p.site_url = site->get<std::string>();
    const auto level = entry.find("permissionLevel");
    // "unknown" differs from the unverified level, so such a property sorts among the verified
    // ones.
    p.permission_level =
        level != entry.end() && level->is_string() ? level->get<std::string>() : "unknown";
    p.domain_property = std::string_view(p.site_url).starts_with(kDomainPrefix);
    p.unverified = p.permission_level == kUnverified;
    out.push_back(std::move(p));
  }
  return out;
}

void sort_properties(std::vector<records::GscProperty>& properties) {
  std::stable_sort(properties.begin(), properties.end(), [](const auto& a, const auto& b) {
    const bool a_unverified = a.permission_level == kUnverified;
    const bool b_unverified = b.permission_level == kUnverified;
    // When just one of the two is unverified, `a` goes first exactly if `b` is that one.
    if (a_unverified != b_unverified) return b_unverified;
    return a.site_url < b.site_url;
  });
}

bool covers(const records::GscProperty& property, const web::url::Url& project) {
  if (property.domain_property) {
    // Relies on `domain_property` being set only for a URL that starts with the prefix, as
    // `parse_sites` does; `substr` throws on a shorter text.
    std::string_view domain =
        tavro::text::trim_unicode(std::string_view(property.site_url).substr(kDomainPrefix.size()));
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    const std::string wanted = tavro::text::ascii_lower(domain);
    const std::string host = tavro::text::ascii_lower(project.hostname());
    // The character before the suffix must be a dot, so that only whole labels match. For
    // "example.com" (11 characters), "shop.example.com" (16) has its dot at index 4 and is
    // covered; "notexample.com" (14) has a "t" at index 2 and is not.
    return host == wanted
           || (host.size() > wanted.size() && host.ends_with(wanted)
               && host[host.size() - wanted.size() - 1] == '.');
  }
  const std::string_view prefix = without_trailing_slashes(property.site_url);
  // Scheme, host, path and query: a serialized URL's first "#" starts its fragment.
  const std::string_view href = project.href();
  const std::string_view address = without_trailing_slashes(href.substr(0, href.find('#')));
  return address == prefix
         || (address.size() > prefix.size() && address.starts_with(prefix)
             && address[prefix.size()] == '/');
}

// `message` stays empty when the body is not JSON or lacks the expected shape; the caller passes a
// null value for a body it could not parse.
std::string api_failure(std::uint16_t status, const json& body) {
  std::string message;
  if (body.is_object()) {
    if (const auto error = body.find("error"); error != body.end() && error->is_object()) {
      if (const auto text = error->find("message"); text != error->end() && text->is_string()) {
        message = std::string(tavro::text::trim_unicode(text->get_ref<const std::string&>()));
      }
    }
  }
  switch (status) {
    case 401:
      return "Google rejected the token (401). Try connecting Search Console again.";
    case 403:
      // A 403 has two causes told apart only by Google's wording; the match is case-sensitive, and
      // other wording falls through to the general sentence.
      if (message.find("has not been used") != std::string::npos
          || message.find("disabled") != std::string::npos) {
        return "The Search Console API is not enabled on your Google Cloud project. Enable "
               "\"Google Search Console API\" and try again.";
      }
      return "Google denied access (403): " + message;
    case 429:
      return "Google rate-limited the request (429). Wait a minute and retry.";
    default:
      if (message.empty()) return fmt::format("Search Console returned HTTP {}.", status);
      return fmt::format("Search Console returned HTTP {}: {}", status, message);
  }
}

tavro::rt::Task<std::expected<std::vector<records::GscProperty>, std::string>> gsc_properties(
    Services services, std::int64_t project_id) {
  const GscConnection conn = co_await connection(services, project_id);
  auto token = co_await access_token(services, conn);
  if (!token) co_return std::unexpected(std::move(token.error()));

  auto request = http::shared_client().get(services.google.api + "/sites");
  request.credential("Authorization", "Bearer " + *token).timeout(kApiTimeout);
  auto response = co_await request.send();
  if (!response) {
    co_return std::unexpected(tavro::secrets::without_secrets("Search Console request failed: "
                                                              + response.error().text()));
  }
  // Taken now because the response is moved into the body read on the next line.
  const std::uint16_t status = response->status();
  auto body = co_await http::read_bytes(std::move(*response), http::kTextCap);
  // A body that could not be read counts as empty text, so an HTTP failure still gets the sentence
  // for its status.
  auto read =
      tavro::codec::read_outside_json(body ? *body : std::string(), {.max_bytes = http::kTextCap});
  // Comes before the parse check: an HTML error page with status 502 then gives "Search Console
  // returned HTTP 502." and not a parse error.
  if (!web::http::is_success(status)) {
    co_return std::unexpected(
        tavro::secrets::without_secrets(api_failure(status, read ? *read : json())));
  }
  if (!read) co_return std::unexpected("Search Console parse error: " + read.error().text);
  const json reply = std::move(*read);

  std::vector<records::GscProperty> properties = parse_sites(reply);
  sort_properties(properties);
  if (const auto site = co_await project_url(services.db, project_id)) {
    for (records::GscProperty& p : properties) p.covers_project = covers(p, *site);
  }
  co_return properties;
}

}  // namespace tavro_mox::search_console
