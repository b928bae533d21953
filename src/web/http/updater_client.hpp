#pragma once

// The self-updater's HTTP client over the application's guarded HTTP client: the manifest and
// the archive are fetched with the same protection as every other request (http and https
// only, no proxy from the environment, the private-address rule on every connect and redirect),
// the body read as it arrives and as stored (no content decoding, so that Content-Length counts
// the bytes that arrive). The updater bounds what it reads itself.

#include <cstdint>
#include <memory>

#include "tavro/updater/http.hpp"

namespace tavro_mox::web::http {

// One instance serves every check and download; `max_bytes` is the updater's archive limit.
[[nodiscard]] std::shared_ptr<tavro::updater::http::Client> updater_client(std::uint64_t max_bytes);

}  // namespace tavro_mox::web::http
