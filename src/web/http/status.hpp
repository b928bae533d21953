#pragma once

// Classes of HTTP status codes.

#include <cstdint>

namespace tavro_mox::web::http {

// A 2xx status: the request succeeded.
constexpr bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

}  // namespace tavro_mox::web::http
