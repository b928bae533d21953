#include "mcp/messages.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "tavro/security.hpp"

namespace tavro_mox::mcp {

namespace {

// The start of a marked id: a control character, a word and this process's secret.
const std::string& marker_prefix() {
  static const std::string prefix =
      fmt::format("\x01tavro-raw-id {} ", tavro::security::random_token().substr(0, 32));
  return prefix;
}

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_ws(std::string_view text, std::size_t i) {
  while (i < text.size() && is_ws(text[i])) ++i;
  return i;
}

// The end of the string token starting at `i` (its opening quote), past the closing quote.
std::size_t string_end(std::string_view text, std::size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the JSON value starting at `i`; the text is known to be valid JSON.
std::size_t value_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return string_end(text, i);
  if (text[i] == '{' || text[i] == '[') {
    std::size_t depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"') {
        i = string_end(text, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < text.size() && !is_ws(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') {
    ++i;
  }
  return i;
}

// The text of the last `id` member of the object starting at `i`, and the object's end.
std::pair<std::optional<std::string_view>, std::size_t> raw_id(std::string_view text,
                                                               std::size_t i) {
  std::optional<std::string_view> id;
  i = skip_ws(text, i + 1);
  while (i < text.size() && text[i] != '}') {
    const std::size_t key_end = string_end(text, i);
    const Json key = Json::parse(text.substr(i, key_end - i));
    i = skip_ws(text, key_end) + 1;  // past the colon
    const std::size_t start = skip_ws(text, i);
    const std::size_t end = value_end(text, start);
    if (key == "id") id = text.substr(start, end - start);
    i = skip_ws(text, end);
    if (i < text.size() && text[i] == ',') i = skip_ws(text, i + 1);
  }
  return {id, i + 1};
}

void mark_id(Json& object, std::optional<std::string_view> raw) {
  if (!raw || !object.is_object()) return;
  const auto it = object.find("id");
  if (it == object.end() || !it->is_number() || it->dump() == *raw) return;
  *it = marker_prefix() + std::string(*raw);
}

Json string_property(std::string_view description) {
  return Json{{"type", "string"}, {"description", description}};
}

Json tool(std::string_view name, std::string_view description, Json properties) {
  return Json{{"name", name},
              {"description", description},
              {"inputSchema",
               {{"type", "object"},
                {"properties", std::move(properties)},
                {"required", Json::array({"url"})}}}};
}

}  // namespace

Json result_message(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_message(const Json& id, int code, std::string_view message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

void keep_raw_ids(std::string_view line, Json& message) {
  const std::size_t start = skip_ws(line, 0);
  if (start >= line.size()) return;
  if (line[start] == '{') {
    mark_id(message, raw_id(line, start).first);
    return;
  }
  if (line[start] != '[' || !message.is_array()) return;
  std::size_t i = skip_ws(line, start + 1);
  for (Json& member : message) {
    if (i < line.size() && line[i] == '{') {
      auto [id, end] = raw_id(line, i);
      mark_id(member, id);
      i = end;
    } else {
      i = value_end(line, i);
    }
    i = skip_ws(line, i);
    if (i < line.size() && line[i] == ',') i = skip_ws(line, i + 1);
  }
}

std::string reply_text(const Json& reply) {
  std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
  // The marker as the dump writes it: quoted, its control character escaped.
  const std::string quoted = fmt::format("\"\\u0001{}", marker_prefix().substr(1));
  for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at)) {
    const std::size_t digits = at + quoted.size();
    const std::size_t close = text.find('"', digits);
    if (close == std::string::npos) break;
    std::string number = text.substr(digits, close - digits);
    text.replace(at, close + 1 - at, number);
    at += number.size();
  }
  return text;
}

Json tool_content(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return Json::array({std::move(item)});
}

Json tool_result_message(const Json& id, std::string text, bool is_error) {
  Json result = Json::object();
  result["content"] = tool_content(std::move(text));
  result["isError"] = is_error;
  return result_message(id, std::move(result));
}

Json tool_list() {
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

Json initialize_result() {
  return Json{{"protocolVersion", kProtocolVersion},
              {"capabilities", {{"tools", Json::object()}}},
              {"serverInfo", {{"name", kServerName}, {"version", kServerVersion}}},
              {"instructions",
               "Read-only SEO/GEO analysis. analyze_page scores a page and lists what fails; "
               "robots_check says whether a given AI crawler is allowed to fetch a URL."}};
}

}  // namespace tavro_mox::mcp
