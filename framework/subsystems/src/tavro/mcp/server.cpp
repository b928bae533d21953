/*
 * Builds the server from a grant and answers lookups on it. build_server makes the tool catalog,
 * checks the grant's prompts and completions against it and only then constructs the server. The
 * constructor hands the rate store to the caller identity as well, so throttled and the calls made
 * under that caller see the same store.
 */
#include "tavro/mcp/server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tavro/agent/tools.hpp"
#include "tavro/mcp/server/connection.hpp"
#include "tavro/security.hpp"

namespace tavro::mcp {

namespace {
// The rate store of the server's own calls, not the application's cache.
constexpr cache::Limits kLimiterBounds{10'000, 67'108'864};
}  // namespace

McpServer::McpServer(Ctx ctx, std::shared_ptr<const command::CommandRegistry> registry, Mcp grant,
                     std::vector<agent::Tool> tools, std::string name, std::string version)
    : tools_(std::move(tools)),
      grant_(std::move(grant)),
      name_(std::move(name)),
      version_(std::move(version)),
      limiter_(std::make_shared<cache::Cache>(kLimiterBounds)),
      confirmations_(std::make_unique<Confirmations>(security::random_token())) {
  // Made in the body because it shares limiter_, which must exist first, and takes over `ctx` and
  // `registry`.
  caller_ = std::make_shared<const agent::Caller>(
      agent::Caller{std::move(ctx), std::move(registry), limiter_, std::string(kLogTarget),
                    std::nullopt, false, std::string("tavro:mcp")});
}

// The pointer leads into tools_, which does not change after construction, so it holds as long as
// the server does. An unknown name gives null.
const agent::Tool* McpServer::tool(std::string_view name) const {
  const auto it = std::find_if(tools_.begin(), tools_.end(),
                               [&](const agent::Tool& t) { return t.name == name; });
  return it == tools_.end() ? nullptr : &*it;
}

nlohmann::json McpServer::server_info() const {
  return {{"name", name_}, {"version", version_}};
}

// The counter is kept per tool name while the limit comes from the tool's ability, so two tools of
// one ability have the same limit but separate counts.
std::expected<void, std::string> McpServer::throttled(const agent::Tool& tool, bool count) const {
  const Limit limit = grant_.limit_for(tool.ability);
  bool passes = false;
  if (count) {
    // Test and increment are one operation, so concurrent calls cannot both take the last place.
    passes = limiter_->increment_if_below(tool.name, static_cast<std::int64_t>(limit.calls),
                                          std::chrono::duration_cast<cache::Ttl>(limit.window));
  } else {
    const auto seen = limiter_->get(tool.name);
    // No entry, or one that is not an integer, counts as zero calls. With a limit of 3, a count of
    // 2 passes and a count of 3 is refused.
    const std::int64_t n = seen && seen->is_number_integer() ? seen->get<std::int64_t>() : 0;
    passes = n < static_cast<std::int64_t>(limit.calls);
  }
  if (passes) return {};
  return std::unexpected(agent::rate_limited(tool.name, limit));
}

const Prompt* McpServer::prompt(std::string_view name) const {
  for (const Prompt& p : grant_.prompts()) {
    // A prompt the grant does not offer looks the same to the caller as one that does not exist.
    if (p.name == name && is_offered(p, grant_.allowed())) return &p;
  }
  return nullptr;
}

std::shared_ptr<server::Connection> McpServer::connect() {
  // Needs a server owned by a shared_ptr, as build_server makes it; otherwise shared_from_this
  // throws. The connection then shares ownership of the server.
  return std::make_shared<server::Connection>(shared_from_this());
}

// The catalog and both checks read `registry` and `grant` by reference, so they are moved only in
// the last statement. `registry` must not be null.
std::expected<std::shared_ptr<McpServer>, std::string> build_server(
    Ctx ctx, std::shared_ptr<const command::CommandRegistry> registry, Mcp grant, std::string name,
    std::string version) {
  auto tools = agent::catalog(*registry, grant.allowed(), grant.confirmations());
  if (!tools) return std::unexpected(std::move(tools.error()));
  if (auto checked = check_prompts(grant.prompts()); !checked) {
    return std::unexpected(fmt::format("mcp: {}", checked.error()));
  }
  if (auto checked = agent::check_completions(grant, *tools, true); !checked) {
    return std::unexpected(fmt::format("mcp: {}", checked.error()));
  }
  return std::make_shared<McpServer>(std::move(ctx), std::move(registry), std::move(grant),
                                     std::move(*tools), std::move(name), std::move(version));
}

}  // namespace tavro::mcp
