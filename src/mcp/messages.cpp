/*
 * Builds the JSON documents an MCP server sends: JSON-RPC 2.0 envelopes for results and errors,
 * tool output wrapped as content, the tool catalogue and the reply to initialization. The smaller
 * builders nest inside the larger ones, and the catalogue and initialization reply are bare
 * results that still need `result_message` around them. Nothing here sends or parses anything.
 */
#include "mcp/messages.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace tavro_mox::mcp {

namespace {

// A braced list whose items are all pairs starting with a string becomes a JSON object, not an
// array; the literals in these builders rely on that.
Json string_property(std::string_view description) {
  return Json{{"type", "string"}, {"description", description}};
}

// Every tool made here requires `url` and nothing else, so `properties` must define it.
// `Json::array` is spelled out because the schema needs a list even for one name.
Json tool(std::string_view name, std::string_view description, Json properties) {
  return Json{{"name", name},
              {"description", description},
              {"inputSchema",
               {{"type", "object"},
                {"properties", std::move(properties)},
                {"required", Json::array({"url"})}}}};
}

}  // namespace

// The id goes back as the JSON value it came in, so a request numbered 7 is answered with the
// number 7, not the text "7".
Json result_message(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// For failures of the request itself. A tool that ran and failed is answered through
// `tool_result_message` with `is_error` set.
Json error_message(const Json& id, int code, std::string_view message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json tool_content(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return Json::array({std::move(item)});
}

// The outcome of a tool stays inside `result` even when it failed, which lets the model on the
// client's side read the failure text.
Json tool_result_message(const Json& id, std::string text, bool is_error) {
  Json result = Json::object();
  result["content"] = tool_content(std::move(text));
  result["isError"] = is_error;
  return result_message(id, std::move(result));
}

Json tool_list() {
  // Built apart from the other properties because it also needs an `enum`. The description repeats
  // the same six names, so a change to one list belongs in both.
  Json recipe = string_property(
      "Objective that biases scoring: audit, optimize, indexed, monitor, ai_visibility, "
      "research. Default: audit.");
  recipe["enum"] =
      Json::array({"audit", "optimize", "indexed", "monitor", "ai_visibility", "research"});

  Json analyze = tool(
      "analyze_page",
      "Analyze one page for SEO and GEO (AI answer-engine) readiness. Returns an overall score "
      "and grade, per-category scores, and every failing or warning check with its evidence. "
      "Read-only: fetches the page and nothing else.",
      Json{{"url", string_property("Page URL to analyze.")},
           {"keyword",
            string_property("Optional target keyword; enables keyword-placement checks.")},
           {"recipe", std::move(recipe)},
           {"locale", string_property("Market locale (BCP 47, e.g. de-DE) sent as Accept-Language, "
                                      "so a content-negotiating site is analyzed as that market "
                                      "sees it. Omit to analyze the page exactly as served.")}});

  Json robots = tool(
      "robots_check",
      "Whether a specific crawler may fetch a URL, per the site's robots.txt. Resolves the most "
      "specific user-agent group, so a site that allows * but disallows GPTBot is correctly "
      "reported as blocking it.",
      Json{{"url", string_property("URL to test.")},
           {"agent", string_property("Crawler token, e.g. GPTBot, OAI-SearchBot, ClaudeBot, "
                                     "PerplexityBot, Googlebot. Default: GPTBot.")}});

  return Json::array({std::move(analyze), std::move(robots)});
}

// The empty `tools` object declares that tools are offered, with no optional features; it has to
// be an object, since leaving the key out would mean no tools.
Json initialize_result() {
  return Json{{"protocolVersion", kProtocolVersion},
              {"capabilities", {{"tools", Json::object()}}},
              {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
              {"instructions",
               "Read-only SEO/GEO analysis. analyze_page scores a page and lists what fails; "
               "robots_check says whether a given AI crawler is allowed to fetch a URL."}};
}

}  // namespace tavro_mox::mcp
