/*
 * Decides whether a crawler may fetch a URL by asking the site: the URL is parsed, robots.txt is
 * fetched from its root, and the parsed rules are matched against the path. A step that fails ends
 * the coroutine with an error text, so a verdict is written only once the rules are settled. The
 * explanation works on the same groups and the same agent as the verdict, which keeps the two
 * parts of the answer in step.
 */
#include "mcp/robots_check.hpp"

#include <fmt/format.h>

#include <utility>

#include "web/http/client.hpp"
#include "web/http/guard.hpp"
#include "web/http/status.hpp"
#include "web/http/text.hpp"
#include "web/site/crawlers.hpp"
#include "web/site/robots.hpp"
#include "web/url/url.hpp"

namespace tavro_mox::mcp {

namespace {

// The per-request limit of the robots.txt fetch, in seconds.
constexpr std::uint64_t kFetchTimeout = 20;

// The separator goes before each part but the first, so one part comes out bare and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The lines after the verdict: what in the file decides it, then who runs the crawler.
std::string explanation(const web::site::RobotsTxt& rules, const std::string& agent) {
  std::string out;
  // Tested before the group lookup, because a file without directives has no group to name and
  // deserves its own wording.
  if (rules.empty) {
    out += "There is no robots.txt (or it has no directives), so everything is allowed.\n";
  } else if (const web::site::RobotsGroup* group = web::site::group_for(rules.groups, agent)) {
    out += fmt::format("Governed by the group for: {}\n  {} disallow rule(s), {} allow rule(s)\n",
                       join(group->agents, ", "), group->disallow.size(), group->allow.size());
    // The delay is optional and a group without one prints no line. Dividing as a double keeps the
    // fraction: 1500 ms prints as 1.5s, where integer division would give 1.
    if (group->crawl_delay_ms) {
      out += fmt::format("  Crawl-delay: {:.1f}s\n",
                         static_cast<double>(*group->crawl_delay_ms) / 1000.0);
    }
  } else {
    out += "No user-agent group matches, and there is no `*` group.\n";
  }
  // This lookup does not depend on the rules, so a known crawler is described even when no group
  // matches; an unknown token adds nothing.
  if (const web::site::KnownBot* bot = web::site::known_bot_by_robots_token(agent)) {
    out += fmt::format("\n{} is operated by {} and is used for {}.", bot->name, bot->operator_,
                       web::site::description(bot->purpose));
  }
  return out;
}

}  // namespace

tavro::rt::Task<std::expected<std::string, std::string>> robots_check(std::string url,
                                                                      std::string agent,
                                                                      web::http::Trust trust) {
  const std::string with_scheme = web::http::ensure_scheme(url);
  auto parsed = web::http::parse_absolute(with_scheme);
  if (!parsed) co_return std::unexpected(fmt::format("invalid URL: {}", parsed.error()));
  // Taken from the URL that was asked about, not from the robots.txt address built next, since
  // this is what the rules are matched against.
  const std::string path = web::http::path_and_query(*parsed);

  // robots.txt sits at the root of the same scheme, host and port.
  auto robots_url = web::url::Url::parse("/robots.txt", &*parsed);
  if (!robots_url) {
    co_return std::unexpected(
        fmt::format("invalid URL: `{}` has no root for a robots.txt", with_scheme));
  }

  auto request = web::http::get(*robots_url, kFetchTimeout);
  request.trust(std::move(trust));
  auto response = co_await request.send();
  if (!response) {
    co_return std::unexpected(
        fmt::format("could not fetch robots.txt: {}", response.error().text()));
  }

  web::site::RobotsTxt rules;  // no file: no directives
  const std::uint16_t status = response->status();
  if (web::http::is_success(status)) {
    auto text = co_await web::http::read_text(std::move(*response));
    if (!text)
      co_return std::unexpected(fmt::format("could not read robots.txt: {}", text.error()));
    rules = web::site::parse_robots_txt(*text);
  } else if (status != 404) {
    // Statuses such as 403 or 500 leave the rules unknown, so the caller gets an error and no
    // verdict. A 404 enters neither branch and goes on with the default rules.
    co_return std::unexpected(fmt::format("robots.txt returned HTTP {}", status));
  }

  const bool blocked = web::site::is_disallowed(rules.groups, agent, path);
  std::string answer = fmt::format("{} is {} to fetch {}\n", agent,
                                   blocked ? "NOT allowed" : "allowed", with_scheme);
  answer += explanation(rules, agent);
  co_return answer;
}

}  // namespace tavro_mox::mcp
