#pragma once

// The bodies of the Search Console commands, each a function of its decoded argument (the
// selected project's id, 0 for none) and the services it uses. Every one resolves the project's
// connection first, which selects a per-project connection only in per-project mode.
//
//   gsc_status (project_id)      → GscStatus
//   gsc_connect (project_id)     → GscStatus     after the Google sign-in
//   gsc_disconnect (project_id)  → GscStatus     after forgetting the tokens
//   gsc_properties (project_id)  → GscProperty[] (properties.hpp)

#include <cstdint>
#include <expected>
#include <string>

#include "records/search_console.hpp"
#include "search_console/services.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::search_console {

tavro::rt::Task<records::GscStatus> gsc_status(Services services, std::int64_t project_id);

// Fails with "Select a project first — Search Console is set to connect per project." (in
// per-project mode without a project) or with the sign-in's sentence.
tavro::rt::Task<std::expected<records::GscStatus, std::string>> gsc_connect(
    Services services, std::int64_t project_id);

// Fails with "Search Console was disconnected in the app, but {}" when the keychain refuses.
tavro::rt::Task<std::expected<records::GscStatus, std::string>> gsc_disconnect(
    Services services, std::int64_t project_id);

}  // namespace tavro_mox::search_console
