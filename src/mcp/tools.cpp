/*
 * Carries one tool call from its raw parameters to a finished reply. The gates run in a fixed
 * order: parameters present, rate limit, URL present, URL valid, address permitted, and only then
 * is the tool chosen by name. The tools are coroutines, and the calling thread blocks until theirs
 * has finished. The list of accepted times in the shared state is changed without a lock, so calls
 * must come from one thread at a time.
 */
#include "mcp/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "audit/driver.hpp"
#include "mcp/report_text.hpp"
#include "mcp/robots_check.hpp"
#include "tavro/text.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::mcp {

namespace {

// The per-request limit of the audit's fetches, in seconds.
constexpr std::uint64_t kAuditTimeout = 20;

// A string member of an object, or nothing (also when `object` is not an object).
std::optional<std::string> string_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  // A member of the wrong type counts as absent, so a numeric `url` ends in the same "required"
  // reply as a missing one.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string local_refusal(std::string_view host) {
  return fmt::format(
      "{} is a local or private address, which this app only fetches when you enter it "
      "yourself. To audit a local dev server through an assistant, start the MCP server with "
      "TAVRO_MOX_ALLOW_PRIVATE=1.",
      host);
}

Json analyze_page(ServerState& state, const Json& id, const std::string& url, const Json& args,
                  web::http::Trust trust) {
  // Optional members fall back here: no keyword, the "audit" recipe and no locale. The URL is
  // copied, because the failure text below still needs it.
  audit::AuditRequest request{
      .url = url,
      .keyword = string_member(args, "keyword").value_or(""),
      .recipe = records::RecipeWord(string_member(args, "recipe").value_or("audit")),
      .locale = string_member(args, "locale").value_or(""),
      .timeout_seconds = kAuditTimeout,
      .trust = std::move(trust)};
  records::PageReport report;
  try {
    report = tavro::rt::block_on(state.runtime, audit::analyze(std::move(request)));
  } catch (const std::exception& e) {
    // The audit never fails as an operation; a task that ended abnormally is reported as its
    // failure so the loop keeps serving.
    report.error = e.what();
  }
  // The error text is the one sign of failure, whether the audit filled it in or the handler above
  // did. It must be checked before the report is rendered, since the other fields may then hold
  // nothing but defaults.
  if (!report.error.empty()) {
    return tool_result_message(id, fmt::format("Could not analyze {}: {}", url, report.error),
                               true);
  }
  return tool_result_message(id, report_text(report), false);
}

Json check_robots(ServerState& state, const Json& id, const std::string& url, const Json& args,
                  web::http::Trust trust) {
  std::string agent = string_member(args, "agent").value_or("GPTBot");
  std::expected<std::string, std::string> answer;
  try {
    answer =
        tavro::rt::block_on(state.runtime, robots_check(url, std::move(agent), std::move(trust)));
  } catch (const std::exception& e) {
    // An exception is folded into the error side of the result, so both kinds of failure leave
    // through the same reply.
    answer = std::unexpected(std::string(e.what()));
  }
  if (!answer) return tool_result_message(id, std::move(answer.error()), true);
  return tool_result_message(id, std::move(*answer), false);
}

}  // namespace

bool admit_call(std::vector<Clock::time_point>& accepted, Clock::time_point now) {
  // Expired times go first, so that they free their slots for this very call. An entry made at 0 s
  // still counts at 59 s and is dropped at 60 s. As the size is checked before a time is added, a
  // list that starts empty never grows past the limit.
  std::erase_if(accepted, [now](Clock::time_point t) { return now - t >= kCallWindow; });
  if (accepted.size() >= kCallsPerWindow) return false;
  accepted.push_back(now);
  return true;
}

bool private_targets_allowed() {
  return std::getenv("TAVRO_MOX_ALLOW_PRIVATE") != nullptr;
}

Json call_tool(ServerState& state, const Json& id, const Json* params) {
  if (params == nullptr) return error_message(id, kInvalidParams, "missing params");

  std::string name;
  Json args = Json::object();
  if (params->is_object()) {
    name = string_member(*params, "name").value_or("");
    // Taken whatever its type: if it is not an object, the member lookups below find nothing and
    // the call ends at the missing URL.
    if (const auto it = params->find("arguments"); it != params->end()) args = *it;
  } else {
    args = Json();
  }

  // The slot is spent before the URL or the tool name is looked at, so malformed calls and unknown
  // tools use up the limit too.
  if (!admit_call(state.accepted, state.now())) {
    return tool_result_message(id, std::string(kRateLimitText), true);
  }

  const std::string url(tavro::text::trim_ascii(string_member(args, "url").value_or("")));
  if (url.empty()) return tool_result_message(id, "`url` is required.", true);

  const auto parsed = web::http::parse_absolute(web::http::ensure_scheme(url));
  if (!parsed) return tool_result_message(id, fmt::format("invalid URL: {}", parsed.error()), true);

  // The user's own switch: the call's address counts as typed by the user, for this call.
  web::http::Trust trust;
  // With the switch on, the local address test is skipped and the trust is built from this call's
  // URL. Otherwise the trust stays default-constructed and a local host is refused before any
  // request is made.
  if (private_targets_allowed()) {
    trust = web::http::Trust::entered(url);
  } else if (const std::string host = parsed->hostname();
             !host.empty() && web::http::is_local_host(host)) {
    return tool_result_message(id, local_refusal(host), true);
  }

  if (name == "analyze_page") return analyze_page(state, id, url, args, std::move(trust));
  if (name == "robots_check") return check_robots(state, id, url, args, std::move(trust));
  // Reached only with a valid, permitted URL: an unknown tool called without one gets the `url`
  // reply instead.
  return error_message(id, kInvalidParams, fmt::format("unknown tool `{}`", name));
}

}  // namespace tavro_mox::mcp
