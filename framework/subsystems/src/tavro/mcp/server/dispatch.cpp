/*
 * Turns one input line into at most one reply line. handle_line parses it, deals with answers,
 * notifications and listen requests itself and passes other requests to dispatch, which selects by
 * method. Two kinds of client are served: those that opened with `initialize`, whose version is
 * kept in the Connection, and those that name a version in each request's "_meta", called
 * stateless here. Tool calls, resource reads and command completions all run through call_tool and
 * so share one caller and the limits of the grant.
 */
#include "tavro/mcp/server/dispatch.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "tavro/agent/tools.hpp"
#include "tavro/codec/json_value.hpp"
#include "tavro/log.hpp"
#include "tavro/mcp/confirm.hpp"
#include "tavro/mcp/line.hpp"
#include "tavro/mcp/prompt.hpp"
#include "tavro/mcp/resolve.hpp"
#include "tavro/mcp/server.hpp"
#include "tavro/mcp/server/subscriptions.hpp"
#include "tavro/unicode.hpp"

namespace tavro::mcp::server {

namespace {

// One hour in milliseconds, 60 * 60 * 1000, given with lists and server/discover; a resource read
// gives 0 instead.
constexpr std::uint64_t kListTtlMs = 3'600'000;
constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";

// Null for a missing key and for a value that is not an object, so lookups in client data can be
// chained without a throw. The pointer leads into `object` and ends with it.
const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json* meta_of(const Json& params) {
  const Json* meta = find_member(params, "_meta");
  return meta && meta->is_object() ? meta : nullptr;
}

// A version that is not a string counts as none, so the request is then judged by what
// `initialize` agreed.
std::optional<std::string> per_request_version(const Json& params) {
  const Json* meta = meta_of(params);
  const Json* v = meta ? find_member(*meta, kVersionKey) : nullptr;
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

void add_cache_hints(Json& result, std::uint64_t ttl) {
  result["ttlMs"] = ttl;
  result["cacheScope"] = "private";
}

Json text_content(std::string text) {
  return Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
}

// The bytes of a positional argument array, or the encoder's text.
std::expected<Bytes, std::string> encode_args(const std::vector<Json>& args) {
  Bytes out = codec::msgpack::encode_json(Json(args));
  // Even an empty argument list takes one byte in MessagePack, so no bytes at all means that
  // encoding failed.
  if (out.empty()) return std::unexpected(std::string("the arguments cannot be encoded"));
  return out;
}

// Bytes that do not decode become null, so a reply can still be built.
Json decode_result(const Bytes& bytes) {
  auto value = codec::msgpack::decode_json(bytes);
  return value ? std::move(*value) : Json(nullptr);
}

std::string task_failure(const rt::JoinError& e) {
  // Only a panic brings a message of its own; other kinds are told as a cancellation.
  return e.kind == rt::JoinError::Kind::panic ? fmt::format("it panicked: {}", e.message)
                                              : std::string("it was cancelled");
}

// Whether the client's answer to a confirmation is an acceptance: "/result/action" is the
// string "accept". An answer of any other shape (a result that is an array, a string, null) is
// a refusal; none can make the call throw.
bool accepted(const Json& answer) {
  const Json* result = find_member(answer, "result");
  const Json* action = result ? find_member(*result, "action") : nullptr;
  return action != nullptr && action->is_string() && *action == "accept";
}

std::string not_confirmed(std::string_view tool) {
  return fmt::format("The user didn't confirm `{}`, so it did not run.", tool);
}

// Whether the confirmation step lets the call run, or the result it ends the call with.
rt::Task<std::optional<Json>> confirm_step(std::shared_ptr<Connection> conn, std::string client,
                                           const agent::Tool* tool, Json arguments, Json params,
                                           bool stateless) {
  McpServer& server = conn->server();
  if (!server.grant().needs_confirmation(tool->ability)) co_return std::nullopt;
  std::string text = confirmation_message(client, tool->name, tool->description, arguments);
  // A stateless call is confirmed in two requests. The first ends with "input_required" and a
  // requestState; the client then repeats the call with that state and its inputResponses, and
  // this branch reads the answer.
  if (stateless) {
    // The answer is checked together with the tool, the arguments and the client, the same three
    // that issue receives below. When it is neither confirmed nor declined, the question is put as
    // for a first call.
    const auto answer = server.confirmations().answer(find_member(params, "requestState"),
                                                      find_member(params, "inputResponses"),
                                                      tool->name, arguments, client);
    if (answer == Confirmations::Answer::confirmed) co_return std::nullopt;
    if (answer == Confirmations::Answer::declined) {
      log::log(log::Level::info, kLogTarget,
               fmt::format("{} called {}: not confirmed", client, tool->name));
      co_return tool_error(not_confirmed(tool->name));
    }
    const Json* meta = meta_of(params);
    // There was no `initialize` to remember, so the capabilities are read from this request's own
    // "_meta".
    const Json* caps =
        meta ? find_member(*meta, "io.modelcontextprotocol/clientCapabilities") : nullptr;
    if (!can_elicit(caps)) co_return cant_ask(tool->name);
    log::log(log::Level::info, kLogTarget,
             fmt::format("{} asks to run {}: confirming", client, tool->name));
    Json request{{"method", "elicitation/create"}, {"params", elicitation(std::move(text), true)}};
    co_return Json{{"resultType", "input_required"},
                   {"inputRequests", {{"confirm", std::move(request)}}},
                   {"requestState", server.confirmations().issue(tool->name, arguments, client)}};
  }
  // The form flag is set for each stateless question, but in a session only under the default
  // version.
  const bool form = conn->version() == kDefaultVersion;
  std::string method = "elicitation/create";
  Json question = elicitation(std::move(text), form);
  // The tool call stays suspended here for up to kAnswerWait, until the client answers or the
  // connection closes.
  auto asked = co_await conn->request(std::move(method), std::move(question));
  if (asked.asked == Connection::Asked::cannot_ask) co_return cant_ask(tool->name);
  // Only an explicit acceptance lets the call run; no answer in time and a closed connection end
  // like a refusal.
  if (asked.asked == Connection::Asked::answered && accepted(asked.answer)) co_return std::nullopt;
  log::log(log::Level::info, kLogTarget,
           fmt::format("{} called {}: not confirmed", client, tool->name));
  co_return tool_error(not_confirmed(tool->name));
}

Json initialize(Connection& conn, const Json& params) {
  static constexpr std::string_view kAgreeable[] = {"2025-11-25", "2025-06-18", "2025-03-26"};
  std::string version(kDefaultVersion);
  if (const Json* asked = find_member(params, "protocolVersion"); asked && asked->is_string()) {
    for (const auto v : kAgreeable) {
      // Only an exact match is taken over. "2025-06-18" is answered with itself, an unknown
      // version with the default, and it is then up to the client whether to go on.
      if (*asked == v) version = std::string(v);
    }
  }
  std::optional<std::string> client;
  if (const Json* info = find_member(params, "clientInfo")) {
    if (const Json* name = find_member(*info, "name"); name && name->is_string()) {
      client = name->get<std::string>();
    }
  }
  bool elicits = false;
  // Elicitation came into the protocol after 2025-03-26, so under that version the capability is
  // ignored even when the client sends it.
  if (version != "2025-03-26") {
    const Json* caps = find_member(params, "capabilities");
    const Json* e = caps ? find_member(*caps, "elicitation") : nullptr;
    // An empty object is enough to declare support.
    elicits = e && e->is_object();
  }
  // A repeated `initialize` overwrites what was agreed before. `version` is copied because the
  // reply below needs it too.
  conn.initialized(version, std::move(client), elicits);
  return Json{{"protocolVersion", version},
              {"capabilities", capabilities()},
              {"serverInfo", conn.server().server_info()}};
}

// Runs the command behind the URI and returns its value as JSON text. Bad arguments are reported
// in one form, whether resolve finds them or the command's own validation does.
rt::Task<Json> read_resource(std::shared_ptr<Connection> conn, Json id, Json params,
                             bool stateless) {
  // Set for stateless requests only, so their result is built with the server at hand; a session
  // got the server info from `initialize`.
  const McpServer* info = stateless ? &conn->server() : nullptr;
  const Json* uri_member = find_member(params, "uri");
  if (!uri_member || !uri_member->is_string()) {
    co_return error(std::move(id), kInvalidParams, "`uri` is required");
  }
  const std::string uri = uri_member->get<std::string>();
  auto resolved = resolve(conn->server().tools(), uri);
  if (std::holds_alternative<NotFound>(resolved)) co_return not_found(std::move(id), uri);
  if (auto* invalid = std::get_if<Invalid>(&resolved)) {
    co_return invalid_arguments(std::move(id), uri, std::move(invalid->problems));
  }
  auto& found = std::get<Found>(resolved);
  auto bytes = encode_args(found.arguments);
  if (!bytes) co_return error(std::move(id), kInternalError, std::move(bytes.error()));
  const std::string client = conn->client_name(meta_of(params));
  const agent::Tool tool = *found.tool;
  std::string verb = "read";
  auto outcome = co_await call_tool(conn, tool, client, std::move(*bytes), std::move(verb));
  // Two layers can fail: the outer one when the task panicked or was cancelled, the inner one when
  // the command itself returned an error.
  if (!outcome) {
    co_return error(std::move(id), kInternalError,
                    fmt::format("`{}` panicked: {}", tool.name, task_failure(outcome.error())),
                    Json{{"uri", uri}});
  }
  if (!*outcome) {
    const std::string text = outcome->error().display();
    // An error text that holds validation messages concerns the URI's arguments, so it is not
    // reported as an internal error.
    if (auto bag = agent::validation_bag(text)) {
      co_return invalid_arguments(std::move(id), uri, agent::bag_json(*bag));
    }
    co_return error(std::move(id), kInternalError, text, Json{{"uri", uri}});
  }
  Json item{{"uri", uri},
            {"mimeType", "application/json"},
            {"text", write_message(decode_result(**outcome))}};
  Json out{{"contents", Json::array({std::move(item)})}};
  // A lifetime of 0, unlike the hour for lists, because the command's value can differ at the next
  // read.
  if (stateless) add_cache_hints(out, 0);
  co_return result(std::move(id), std::move(out), info);
}

rt::Task<Json> subscribe(std::shared_ptr<Connection> conn, Json id, Json params) {
  const Json* uri_member = find_member(params, "uri");
  if (!uri_member || !uri_member->is_string()) {
    co_return error(std::move(id), kInvalidParams, "`uri` is required");
  }
  const std::string uri = uri_member->get<std::string>();
  const std::string key = "uri:" + uri;
  // Subscribing again to a watched URI succeeds without opening a second live subscription.
  if (conn->watches(key)) co_return empty_result(std::move(id));
  auto resolved = resolve(conn->server().tools(), uri);
  // Only bad arguments end here. A URI that names nothing goes on to watch, and a failure there is
  // answered as not found.
  if (auto* invalid = std::get_if<Invalid>(&resolved)) {
    co_return invalid_arguments(std::move(id), uri, std::move(invalid->problems));
  }
  // Taken before watching, since without an output there is nowhere to send the notices.
  auto out = conn->stream();
  if (!out) co_return not_found(std::move(id), uri);
  auto watching = watch(uri, conn->client_name(meta_of(params)), conn);
  auto made = co_await std::move(watching);
  if (!made) co_return not_found(std::move(id), uri);
  auto executor = co_await asio::this_coro::executor;
  forward(executor, std::move(made->notices), std::move(*out), updated(uri, std::nullopt));
  // If the connection closed during the await, record ends the new subscription at once, which
  // also stops the forwarder started above.
  conn->record(key, {made->id});
  co_return empty_result(std::move(id));
}

// The built-in candidates of a template variable: its choices, or the two booleans.
std::vector<std::string> builtin_candidates(const Var& v, std::string_view typed) {
  std::vector<std::string> words;
  // Variables of the remaining kinds have no built-in words and get an empty list.
  if (v.kind == VarKind::boolean) words = {"true", "false"};
  if (v.kind == VarKind::choice) words = v.choices;
  const std::string prefix = unicode::lower(typed);
  std::vector<std::string> out;
  for (auto& w : words) {
    if (out.size() == kMaxCompletions) break;
    // Both sides are lowered, so typing "T" offers "true"; an empty text matches every word.
    if (unicode::lower(w).starts_with(prefix)) out.push_back(std::move(w));
  }
  return out;
}

// Runs a completion's command for the typed text; no values when anything fails.
rt::Task<std::vector<std::string>> run_completion(std::shared_ptr<Connection> conn,
                                                  Completion completion, std::string typed,
                                                  std::string client) {
  auto source = agent::completion_source(completion, conn->server().tools());
  if (!source) co_return std::vector<std::string>{};
  // Copied, because call_tool takes the tool by value.
  const agent::Tool tool = **source;
  // The completion names its arguments; positional puts them into the order the command expects,
  // as for a tool call.
  auto positions = agent::positional(tool.name, tool.arguments, completion.arguments(typed));
  if (!positions) co_return std::vector<std::string>{};
  auto bytes = encode_args(*positions);
  if (!bytes) co_return std::vector<std::string>{};
  std::string verb = "completed";
  auto outcome =
      co_await call_tool(conn, tool, std::move(client), std::move(*bytes), std::move(verb));
  // Covers a panicked or cancelled task as well as an error the command returned.
  if (!outcome || !*outcome) co_return std::vector<std::string>{};
  co_return completion.values(decode_result(**outcome));
}

// completion/complete: the candidates, or the text of a malformed request.
rt::Task<std::expected<std::vector<std::string>, std::string>> complete(
    std::shared_ptr<Connection> conn, Json params) {
  using Values = std::expected<std::vector<std::string>, std::string>;
  const McpServer& server = conn->server();
  const Json* argument = find_member(params, "argument");
  const Json* arg_name = argument ? find_member(*argument, "name") : nullptr;
  if (!arg_name || !arg_name->is_string())
    co_return Values(std::unexpected("`argument.name` is required"));
  const std::string name = arg_name->get<std::string>();
  // `argument` cannot be null here, since its name was found. A missing value, or one that is not
  // a string, counts as nothing typed yet.
  const Json* value = find_member(*argument, "value");
  const std::string typed = value && value->is_string() ? value->get<std::string>() : "";
  const Json* ref = find_member(params, "ref");
  const Json* type = ref ? find_member(*ref, "type") : nullptr;
  const std::string client = conn->client_name(meta_of(params));
  // A missing or malformed member becomes an empty text, which then goes through the same lookup
  // as a name that was sent.
  auto text_of = [&](const char* key) {
    const Json* v = ref ? find_member(*ref, key) : nullptr;
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  if (type && *type == "ref/prompt") {
    const std::string prompt_name = text_of("name");
    const Prompt* prompt = server.prompt(prompt_name);
    if (!prompt) co_return Values(std::unexpected(fmt::format("no prompt `{}`", prompt_name)));
    const auto arg = std::find_if(prompt->arguments.begin(), prompt->arguments.end(),
                                  [&](const PromptArgument& a) { return a.name == name; });
    if (arg == prompt->arguments.end()) {
      co_return Values(
          std::unexpected(fmt::format("`{}` has no argument `{}`", prompt_name, name)));
    }
    // A known argument without a completion is a success with no values; only an unknown prompt or
    // argument is an error.
    if (!arg->completion) co_return Values(std::vector<std::string>{});
    co_return Values(co_await run_completion(conn, *arg->completion, typed, client));
  }
  if (type && *type == "ref/resource") {
    const std::string uri = text_of("uri");
    const auto& tools = server.tools();
    const auto tool = std::find_if(tools.begin(), tools.end(), [&](const agent::Tool& t) {
      return t.uri_template && t.uri_template->text == uri;
    });
    if (tool == tools.end()) {
      co_return Values(std::unexpected(fmt::format("no resource template `{}`", uri)));
    }
    const auto& vars = tool->uri_template->vars;
    const auto var =
        std::find_if(vars.begin(), vars.end(), [&](const Var& v) { return v.name == name; });
    if (var == vars.end()) {
      co_return Values(std::unexpected(fmt::format("`{}` has no variable `{}`", uri, name)));
    }
    // A completion from the grant takes precedence over the built-in words; the first entry for
    // this command and variable is used.
    for (const auto& rc : server.grant().resource_completions()) {
      if (rc.command == tool->name && rc.variable == name) {
        co_return Values(co_await run_completion(conn, rc.completion, typed, client));
      }
    }
    co_return Values(builtin_candidates(*var, typed));
  }
  co_return Values(std::unexpected("completions are for resource templates and prompts"));
}

}  // namespace

// The single way from here to a command. The limit is looked up by the tool's ability and travels
// with the call, and `verb` tells what the call was for: "called", "read" or "completed".
rt::Task<agent::CallResult> call_tool(std::shared_ptr<Connection> conn, agent::Tool tool,
                                      std::string client, Bytes args, std::string verb) {
  const Limit limit = conn->server().grant().limit_for(tool.ability);
  // Named, not a temporary inside the co_await (the co_await rule of tavro/rt/blocking.hpp).
  agent::AgentCall request{tool.name, std::move(args), limit, std::move(client), std::move(verb)};
  auto caller = conn->server().caller();
  co_return co_await agent::call(std::move(caller), std::move(request));
}

// Answers tools/call in two kinds of failure. A missing name, an unknown tool or arguments that
// cannot be encoded give an ErrorRecord, which dispatch turns into a JSON-RPC error; the rest are
// tool results marked as errors, which the model can read and react to.
rt::Task<std::variant<Json, ErrorRecord>> handle_request(std::shared_ptr<Connection> conn,
                                                         Json params, std::string client,
                                                         bool stateless) {
  const Json* name = find_member(params, "name");
  if (!name || !name->is_string()) co_return ErrorRecord{kInvalidParams, "`name` is required", {}};
  const agent::Tool* tool = conn->server().tool(name->get_ref<const std::string&>());
  if (tool == nullptr) {
    co_return ErrorRecord{
        kInvalidParams, fmt::format("unknown tool `{}`", name->get_ref<const std::string&>()), {}};
  }
  Json arguments = Json::object();
  // Null arguments are treated like missing ones, as an empty object.
  if (const Json* given = find_member(params, "arguments"); given && !given->is_null()) {
    if (!given->is_object()) co_return tool_error("`arguments` must be an object");
    arguments = *given;
  }
  // Arguments are ordered and encoded before the confirmation, so the user is not asked about a
  // call that could not be sent, and what runs is what was encoded before the question.
  auto positions = agent::positional(tool->name, tool->arguments, arguments);
  if (!positions) co_return tool_error(std::move(positions.error()));
  auto bytes = encode_args(*positions);
  if (!bytes) co_return ErrorRecord{kInvalidParams, std::move(bytes.error()), {}};
  // Looks at the counter without counting, so the user is not asked to confirm a call that is over
  // its limit at this point.
  if (auto refused = conn->server().throttled(*tool, false); !refused) {
    co_return tool_error(std::move(refused.error()));
  }
  auto stop = co_await confirm_step(conn, client, tool, arguments, params, stateless);
  if (stop) co_return std::move(*stop);

  std::string verb = "called";
  auto outcome = co_await call_tool(conn, *tool, client, std::move(*bytes), std::move(verb));
  if (!outcome) {
    co_return tool_error(
        fmt::format("`{}` panicked: {}", tool->name, task_failure(outcome.error())));
  }
  if (!*outcome) {
    const std::string text = outcome->error().display();
    if (auto bag = agent::validation_bag(text)) {
      Json out = tool_error(agent::invalid_input(*bag));
      // The messages are given twice: as text for the model, and per argument in structured form.
      out["structuredContent"] = Json{{"errors", agent::bag_json(*bag)}};
      co_return out;
    }
    co_return tool_error(text);
  }
  Json value = decode_result(**outcome);
  // The text is written before `value` is moved into the structured content below.
  Json out{{"content", text_content(write_message(value))}, {"isError", false}};
  // Session versions of the protocol define structuredContent as an object, so there a list or a
  // number is given as text only; stateless clients get every value.
  if (stateless || value.is_object()) out["structuredContent"] = std::move(value);
  co_return out;
}

// The order of the checks matters: ping, server/discover and `initialize` come first because they
// must work before a version is agreed. The version is settled next, and the methods after that
// can rely on `stateless`.
rt::Task<Json> dispatch(std::shared_ptr<Connection> conn, Json id, std::string method,
                        Json params) {
  McpServer& server = conn->server();
  const auto requested = per_request_version(params);
  const auto agreed = conn->version();

  if (method == "ping") {
    // A session gets the bare empty result; a request with its own version, or one before
    // `initialize`, gets a result built with the server.
    if (agreed && !requested) co_return empty_result(std::move(id));
    co_return result(std::move(id), Json::object(), &server);
  }
  if (method == "server/discover") {
    Json out{{"supportedVersions", supported()}, {"capabilities", capabilities()}};
    add_cache_hints(out, kListTtlMs);
    co_return result(std::move(id), std::move(out), &server);
  }
  if (method == "initialize") co_return result(std::move(id), initialize(*conn, params));

  // Checked even on a connection that has agreed a version: a request that names one must name
  // exactly this one.
  if (requested && *requested != kPerRequestVersion) {
    co_return unsupported(std::move(id), *requested);
  }
  // A version in the request outweighs the session's, so one connection can mix both kinds of
  // request.
  const bool stateless = requested.has_value();
  if (!stateless && !agreed) {
    co_return error(std::move(id), kInvalidParams,
                    "requests carry `io.modelcontextprotocol/protocolVersion` in `_meta` (or the "
                    "connection opens with `initialize`)",
                    Json{{"supported", supported()}});
  }
  const McpServer* info = stateless ? &server : nullptr;
  auto listed = [&](std::string_view key, Json entries) {
    Json out{{key, std::move(entries)}};
    if (stateless) add_cache_hints(out, kListTtlMs);
    // `id` is copied, not moved, because the lambda captures it by reference and the handlers
    // below still use it.
    return result(id, std::move(out), info);
  };

  if (method == "tools/list") {
    Json tools = Json::array();
    for (const agent::Tool& t : server.tools()) tools.push_back(agent::tool_json(t, stateless));
    co_return listed("tools", std::move(tools));
  }
  if (method == "tools/call") {
    const std::string client = conn->client_name(meta_of(params));
    auto answer = co_await handle_request(conn, std::move(params), client, stateless);
    // This is where the two kinds of failure part: a record becomes a JSON-RPC error, while a
    // failed tool is still a successful response.
    if (auto* record = std::get_if<ErrorRecord>(&answer)) {
      co_return error(std::move(id), record->code, std::move(record->message));
    }
    co_return result(std::move(id), std::move(std::get<Json>(answer)), info);
  }
  if (method == "prompts/list") {
    Json prompts = Json::array();
    for (const Prompt& p : server.grant().prompts()) {
      // The same test as in McpServer::prompt, so the prompts listed are the ones prompts/get can
      // find.
      if (is_offered(p, server.grant().allowed())) {
        prompts.push_back(prompt_json(p.localized_in(server.caller()->ctx)));
      }
    }
    co_return listed("prompts", std::move(prompts));
  }
  if (method == "prompts/get") {
    const Json* name = find_member(params, "name");
    // A missing name becomes an empty one and goes through the lookup below like other names.
    const std::string asked = name && name->is_string() ? name->get<std::string>() : "";
    const Prompt* offered = server.prompt(asked);
    if (offered == nullptr) {
      co_return error(std::move(id), kInvalidParams, "Prompt not found", Json{{"name", asked}});
    }
    // The lookup uses the name as granted; the copy made for the context supplies the text and the
    // description.
    const Prompt localized = offered->localized_in(server.caller()->ctx);
    const Prompt* prompt = &localized;
    const Json* given = find_member(params, "arguments");
    if (given && !given->is_null() && !given->is_object()) {
      co_return error(std::move(id), kInvalidParams, "`arguments` must be an object");
    }
    // Missing arguments are passed as null, the same as an explicit null.
    auto rendered = prompt->render(given ? *given : Json(nullptr));
    if (!rendered) {
      co_return error(std::move(id), kInvalidParams,
                      fmt::format("Invalid arguments: {}", rendered.error()),
                      Json{{"name", asked}});
    }
    Json message{{"role", "user"}, {"content", {{"type", "text"}, {"text", std::move(*rendered)}}}};
    Json out{{"messages", Json::array({std::move(message)})}};
    if (prompt->description) out["description"] = *prompt->description;
    co_return result(std::move(id), std::move(out), info);
  }
  if (method == "resources/list")
    co_return listed("resources", agent::resource_entries(server.tools()));
  if (method == "resources/templates/list") {
    co_return listed("resourceTemplates", agent::template_entries(server.tools()));
  }
  if (method == "resources/read") {
    co_return co_await read_resource(conn, std::move(id), std::move(params), stateless);
  }
  // Subscribing by URI needs a session. For a stateless request both methods fall through to the
  // unknown-method error at the end.
  if (!stateless && method == "resources/subscribe") {
    co_return co_await subscribe(conn, std::move(id), std::move(params));
  }
  if (!stateless && method == "resources/unsubscribe") {
    if (const Json* uri = find_member(params, "uri"); uri && uri->is_string()) {
      // The prefix must match the one subscribe uses. An unknown or missing URI is still answered
      // with success.
      conn->unwatch("uri:" + uri->get<std::string>());
    }
    co_return empty_result(std::move(id));
  }
  if (method == "completion/complete") {
    auto values = co_await complete(conn, params);
    if (!values) co_return error(std::move(id), kInvalidParams, std::move(values.error()));
    // Counted before the values are moved out. The total is the number returned here, so "hasMore"
    // is false.
    const std::size_t total = values->size();
    Json out{
        {"completion", {{"values", std::move(*values)}, {"total", total}, {"hasMore", false}}}};
    co_return result(std::move(id), std::move(out), info);
  }
  co_return error(std::move(id), kMethodNotFound, fmt::format("unknown method `{}`", method));
}

// No value means that nothing is written back, as for answers, notifications and an accepted
// listen request.
rt::Task<std::optional<std::string>> handle_line(std::shared_ptr<Connection> conn,
                                                 std::string line) {
  auto message = read_message(line, kMaxDepth);
  if (!message) {
    const auto& e = message.error();
    std::string why = e.text;
    if (e.kind == LineError::Kind::nul) {
      why = fmt::format("a NUL byte at column {}", e.column);
    } else if (e.kind == LineError::Kind::too_deep) {
      why = fmt::format("recursion limit exceeded (more than {} levels)", kMaxDepth);
    }
    // The id is null because none could be read from a line that does not parse.
    co_return write_message(error(nullptr, kParseError, fmt::format("not JSON: {}", why)));
  }
  Json& m = *message;
  if (!m.is_object()) {
    co_return write_message(error(nullptr, kInvalidRequest,
                                  "a JSON-RPC message is an object (batches aren't part of MCP)"));
  }
  const bool has_method = m.contains("method");
  // Without a method, a result or an error is the client's answer to one of the server's own
  // requests.
  if (!has_method && (m.contains("result") || m.contains("error"))) {
    const Json* id = find_member(m, "id");
    // Server requests have string ids such as "tavro-1", so an id of another type cannot match. An
    // answer nobody waits for is dropped.
    if (id && id->is_string()) (void)conn->deliver(id->get<std::string>(), m);
    co_return std::nullopt;
  }
  // A missing method, or one that is not a string, stays empty and ends as an unknown method if
  // the message has an id.
  std::string method;
  if (const Json* mm = find_member(m, "method"); mm && mm->is_string()) {
    method = mm->get<std::string>();
  }
  // Missing params become null, on which find_member simply finds nothing.
  Json params = m.contains("params") ? std::move(m["params"]) : Json(nullptr);
  const auto id = m.find("id");
  // A message without an id is a notification and gets no reply, even when its method is unknown.
  if (id == m.end()) {
    if (method == "notifications/cancelled") {
      // Cancelling ends the watches kept under that listen request's key; for other requests there
      // is no such key, so nothing happens.
      if (const Json* request = find_member(params, "requestId"))
        conn->unwatch(listen_key(*request));
    }
    co_return std::nullopt;
  }
  // An explicit null passes this check and is answered as a request, unlike a missing id.
  if (id->is_boolean() || id->is_array() || id->is_object()) {
    co_return write_message(
        error(nullptr, kInvalidRequest, "`id` must be a string, a number or null"));
  }
  if (method == "subscriptions/listen") {
    auto listening = listen(conn, std::move(*id), std::move(params));
    auto refused = co_await std::move(listening);
    // A returned value is the refusal to write back. Otherwise no reply follows from here, and the
    // stream of notices stands in for it.
    if (refused) co_return write_message(*refused);
    co_return std::nullopt;
  }
  Json reply = co_await dispatch(conn, std::move(*id), std::move(method), std::move(params));
  co_return write_message(reply);
}

}  // namespace tavro::mcp::server
