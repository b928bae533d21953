#pragma once

// One page read as text on the guarded client: the fetch, the status check and the body reader,
// with the failure sentences the judge's page and a compared competitor page share.

#include <cstdint>
#include <expected>
#include <string>

#include "tavro/rt/executor.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::jev {

// A page's body as text and its final address, after redirects.
struct FetchedText {
  std::string url;
  std::string body;
};

// Fetches `url` within `timeout_seconds` (clamped to 3..120 by the client) and reads its body as
// text, or says why not: "request failed: …", "HTTP {status}" or the body reader's own sentence.
// `trust` is the run's trust in an address the user entered; the default trusts nothing.
tavro::rt::Task<std::expected<FetchedText, std::string>> fetch_text(web::url::Url url,
                                                                    std::uint64_t timeout_seconds,
                                                                    web::http::Trust trust);

}  // namespace tavro_mox::jev
