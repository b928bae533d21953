/*
 * Builds the JSON values the server sends back, with no I/O and no state kept between calls.
 * Successes go through result() or empty_result(); the specialised failures all end in the
 * four-argument error(), so they share one envelope. tool_error() and cant_ask() return a bare
 * result object without an id, which still needs an envelope around it.
 */
#include "tavro/mcp/server/results.hpp"

#include <fmt/format.h>

#include <utility>

#include "tavro/mcp/server.hpp"

namespace tavro::mcp::server {

Json result(Json id, Json result, const McpServer* server) {
  if (result.is_object()) {
    // A value the handler set itself stays; only a missing one is filled in.
    if (!result.contains("resultType")) result["resultType"] = "complete";
    if (server != nullptr) {
      // Indexing creates a null entry when "_meta" is missing, so the check below turns both a
      // missing and a non-object value into {}. Other keys of an existing object stay.
      Json& meta = result["_meta"];
      if (!meta.is_object()) meta = Json::object();
      meta["io.modelcontextprotocol/serverInfo"] = server->server_info();
    }
  }
  return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

// Bypasses result(), which would add "resultType" to the empty object.
Json empty_result(Json id) {
  return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", Json::object()}};
}

Json error(Json id, std::int64_t code, std::string message, std::optional<Json> data) {
  Json e{{"code", code}, {"message", std::move(message)}};
  // No data means no "data" key, while a held JSON null is still written as null.
  if (data) e["data"] = std::move(*data);
  return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", std::move(e)}};
}

Json error(Json id, ErrorRecord record) {
  return error(std::move(id), record.code, std::move(record.message), std::move(record.data));
}

Json invalid_arguments(Json id, std::string uri, Json errors) {
  return error(std::move(id), kInvalidParams, "Invalid arguments",
               Json{{"uri", std::move(uri)}, {"errors", std::move(errors)}});
}

// Shares its code, -32602, with invalid_arguments(); the message and the absence of "errors" in
// the data tell the two apart.
Json not_found(Json id, std::string uri) {
  return error(std::move(id), kInvalidParams, "Resource not found", Json{{"uri", std::move(uri)}});
}

Json unsupported(Json id, std::string requested) {
  return error(std::move(id), kUnsupportedVersion, "Unsupported protocol version",
               Json{{"supported", supported()}, {"requested", std::move(requested)}});
}

Json supported() {
  return Json::array({kPerRequestVersion, kDefaultVersion, "2025-06-18", "2025-03-26"});
}

Json capabilities() {
  return Json{{"tools", {{"listChanged", false}}},
              {"resources", {{"subscribe", true}, {"listChanged", false}}},
              {"prompts", {{"listChanged", false}}},
              {"completions", Json::object()}};
}

Json tool_error(std::string message) {
  Json item{{"type", "text"}, {"text", std::move(message)}};
  return Json{{"content", Json::array({std::move(item)})}, {"isError", true}};
}

Json cant_ask(std::string_view tool) {
  return tool_error(fmt::format(
      "`{}` needs the user's confirmation, and this client can't ask for it (it doesn't support "
      "elicitation), so it did not run.",
      tool));
}

}  // namespace tavro::mcp::server
