#pragma once

// Google's OAuth 2.0 token endpoint: one form POST, and obtaining the access token a Search
// Console request carries (from the cache, else by refreshing with the stored refresh token).

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "search_console/connection.hpp"
#include "search_console/services.hpp"
#include "tavro/rt/executor.hpp"

namespace tavro_mox::search_console {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// POSTs the pairs, form-encoded in their order, to the token endpoint (30 s). A 2xx answer gives
// its JSON (null when the body is not JSON); fails with "Token request failed: {}" or "Google
// rejected the token request ({}): {}" (the status, then "error_description", else "error",
// else "unknown error").
tavro::rt::Task<std::expected<nlohmann::json, std::string>> token_request(GoogleEndpoints google,
                                                                          FormPairs pairs);

// The connection's access token: the cached one while it lasts, else a refreshed one (then
// cached). A refresh refused with "invalid_grant" forgets the connection. Fails with the
// sentence for the user.
tavro::rt::Task<std::expected<std::string, std::string>> access_token(Services services,
                                                                      GscConnection connection);

}  // namespace tavro_mox::search_console
