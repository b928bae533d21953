#pragma once

// The records of the Search Console connection: one property of the connected account
// (`search_console::GscProperty`) and the state of the connection (`search_console::GscStatus`).
// Both are only ever sent, as MessagePack maps.

#include <cstdint>
#include <string>

#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// One Search Console property of the connected account.
struct GscProperty {
  std::string site_url;          // as Google lists it: a URL prefix, or "sc-domain:" + a domain
  std::string permission_level;  // Google's word, "unknown" when the entry has none
  bool domain_property = false;
  bool covers_project = false;  // this property's data applies to the project's `site_url`
  // Unverified properties return no data, so the interface can grey them out.
  bool unverified = false;

  friend bool operator==(const GscProperty&, const GscProperty&) = default;
};

constexpr auto describe(tavro::codec::type_t<GscProperty>) {
  using namespace tavro::codec;
  using G = GscProperty;
  return record<G>(
             "GscProperty", field<&G::site_url>("site_url"),
             field<&G::permission_level>("permission_level"),
             field<&G::domain_property>("domain_property"),
             field<&G::covers_project>("covers_project", doc("This property's data applies to "
                                                             "the project's `site_url`.")),
             field<&G::unverified>("unverified", doc("Unverified properties return no data, so "
                                                     "the UI can grey them out.")))
      .in("tavro_mox::search_console")
      .doc("A property, plus whether it covers the current project's site.");
}

// The state of one Search Console connection.
struct GscStatus {
  bool configured = false;      // an OAuth client id and secret are saved
  bool connected = false;       // a refresh token is stored for the connection resolved to
  bool per_project = false;     // connections are per project rather than app-wide
  std::int64_t project_id = 0;  // 0 for the shared, app-wide connection

  friend bool operator==(const GscStatus&, const GscStatus&) = default;
};

constexpr auto describe(tavro::codec::type_t<GscStatus>) {
  using namespace tavro::codec;
  using G = GscStatus;
  return record<G>(
             "GscStatus",
             field<&G::configured>("configured", doc("An OAuth client id + secret are saved, so "
                                                     "a connection can be attempted.")),
             field<&G::connected>("connected", doc("A refresh token is stored for the connection "
                                                   "this call resolved to.")),
             field<&G::per_project>("per_project",
                                    doc("Connections are per project rather than app-wide.")),
             field<&G::project_id>("project_id", doc("The project this status refers to (0 = "
                                                     "the shared, app-wide connection).")))
      .in("tavro_mox::search_console")
      .doc("What the UI needs to render the Search Console panel.");
}

}  // namespace tavro_mox::records
