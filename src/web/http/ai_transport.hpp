#pragma once

// The AI client's transport over the application's guarded HTTP client: provider requests get
// the same protection as every other request of the application (http and https only, no proxy
// from the environment, the private-address rule on every connect and redirect, the request's
// time-out, cancellation with the awaiting task), and their bodies are read as they arrive, up to
// the library's `kMaxBodyBytes`. A target the address rule refuses fails at once, as final.

#include <memory>

#include "tavro_ai/transport.hpp"

namespace tavro_mox::web::http {

// The transport to give Ai::builder().transport; one instance serves every client.
[[nodiscard]] std::shared_ptr<tavro_ai::transport::Transport> ai_transport();

}  // namespace tavro_mox::web::http
