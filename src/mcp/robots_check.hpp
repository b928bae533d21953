#pragma once

// The `robots_check` tool: whether a crawler may fetch a URL according to the site's
// robots.txt, which group of rules decides it, and — for a crawler the application knows — who
// runs it and what for. The answer is plain text for an assistant to pass on.

#include <expected>
#include <string>

#include "tavro/rt/executor.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::mcp {

// Takes the trimmed URL (a scheme is added when missing) and the crawler token as given.
// Returns the answer text, or the error text of what went wrong ("invalid URL: …",
// "could not fetch robots.txt: …", "could not read robots.txt: …", "robots.txt returned HTTP …").
// The fetch carries `trust` (none unless the user allowed private targets).
tavro::rt::Task<std::expected<std::string, std::string>> robots_check(std::string url,
                                                                      std::string agent,
                                                                      web::http::Trust trust = {});

}  // namespace tavro_mox::mcp
