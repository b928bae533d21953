/*
 * Drives a chat over the Messages endpoint as a loop of HTTP exchanges, and holds the pure
 * functions that build its requests and read its replies. The loop prepares the fixed parts once,
 * then posts, reads the reply and either finishes, continues a paused turn, or runs tools and
 * sends their results back. The growing message list links the exchanges, next to the step
 * counter, token sums, container id and set of reported code events. Within a round the order
 * matters: status, usage, refusal, code events, then tool calls, so a refused reply runs no tool.
 */
#include "tavro_ai/anthropic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tavro_ai/exchange.hpp"
#include "tavro_ai/warnings.hpp"

namespace tavro_ai::anthropic {
namespace {

using json::member;

constexpr std::string_view kWebFetchBeta = "web-fetch-2025-09-10";
constexpr std::string_view kCodeCaller = "code_execution_20260120";

// A content type that announces server-sent events: a header value of visible ASCII (tabs
// allowed) that begins with "text/event-stream".
bool is_event_stream(std::optional<std::string_view> content_type) {
  constexpr std::string_view kPrefix = "text/event-stream";
  if (!content_type || content_type->size() < kPrefix.size()) return false;
  // The whole value is checked, not just the prefix, so one control or non-ASCII byte anywhere
  // makes the reply be read whole. The unsigned cast keeps bytes above 127 from turning negative.
  for (const char ch : *content_type) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 32 || c > 126) && c != '\t') return false;
  }
  return content_type->starts_with(kPrefix);
}

// The texts of a reply's text blocks, joined.
std::string joined_text(const Json& content) {
  std::string out;
  if (!content.is_array()) return out;
  for (const Json& block : content) {
    if (json::has_type(block, "text")) out.append(json::string_or_empty(member(block, "text")));
  }
  return out;
}

// What stays the same between the exchanges of one run, except messages, which run extends with
// every paused turn and tool round.
struct Prepared {
  std::string url;
  std::string system;
  std::vector<Json> messages;
  Json tool_specs = Json::array();
  // Empty means that no anthropic-beta header is sent.
  std::optional<std::string> beta;
};

Prepared prepare(const Ai& ai, const ChatRequest& request, const Tools& tools) {
  Prepared p;
  p.url = std::string(ai.base_url(request.provider)) + "/v1/messages";
  std::tie(p.system, p.messages) = initial_messages(request.system, request.messages);
  // Decided before the loop over the tools, because each tool's spec depends on it.
  const bool code = std::any_of(request.provider_tools.begin(), request.provider_tools.end(),
                                [](const ProviderTool& t) { return t.is_code_execution(); });
  for (const auto& t : tools) {
    Json spec = {
        {"name", t->name()}, {"description", t->description()}, {"input_schema", t->parameters()}};
    // Without this key a tool isn't offered to provider-run code. Both conditions are needed: the
    // request includes code execution and the tool permits it. The run loop checks the tool's
    // permission again when a call arrives.
    if (code && t->callable_from_code()) spec["allowed_callers"] = {"direct", kCodeCaller};
    p.tool_specs.push_back(std::move(spec));
  }
  bool fetch = false;
  for (const ProviderTool& t : request.provider_tools) {
    p.tool_specs.push_back(t.anthropic_spec(request.model));
    fetch = fetch || t.web_fetch() != nullptr;
  }
  if (fetch && !newer_claude_model(request.model)) p.beta = std::string(kWebFetchBeta);
  return p;
}

// Reads the reply of one exchange: streamed when it really came as events for a chat with a
// text callback, else whole (the callback then gets its text at once).
rt::Task<Result<Json>> read_reply(transport::Response response, TextCallback on_text,
                                  std::uint32_t step) {
  // Taken before the response is moved away. A failed status is still parsed as JSON so that run
  // can read its error message, but its text doesn't reach the callback.
  const bool ok = exchange::success(response.status);
  if (ok && on_text && is_event_stream(response.header("content-type"))) {
    co_return co_await read_stream(std::move(response), step, std::move(on_text));
  }
  auto body = co_await transport::read_all(std::move(response));
  if (!body) co_return std::unexpected(Error::decode(std::move(body.error().text)));
  auto reply = parse_json(*body);
  if (!reply) co_return std::unexpected(Error::decode(std::move(reply.error())));
  if (ok && on_text) {
    const std::string text = joined_text(member(*reply, "content"));
    if (!text.empty()) on_text(step, text);
  }
  co_return std::move(*reply);
}

rt::Task<Result<Response>> run(Ai ai, ChatRequest request, Tools tools,
                               std::shared_ptr<exchange::Secrets> secrets) {
  Prepared p = prepare(ai, request, tools);
  // Lives across exchanges, so a code block listed again in a later reply is reported once.
  std::set<std::string> seen;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  // Counts paused turns and rounds with a direct tool call, and labels the text given to the
  // callback. Rounds made wholly by code leave it unchanged, so their text arrives under the same
  // step number.
  std::uint32_t step = 0;
  std::uint32_t code_calls = 0;
  std::optional<std::string> container;

  while (true) {
    // Rebuilt for each exchange, because the message list has grown and a container id may have
    // arrived since the last one.
    Json body = base_body(request, p.system, p.messages);
    if (!p.tool_specs.empty()) body["tools"] = p.tool_specs;
    if (container) body["container"] = *container;
    if (request.schema) {
      body["output_config"] = {
          {"format", {{"type", "json_schema"}, {"schema", output_schema(request.schema->schema)}}}};
    }
    // Only a request for streaming: read_reply looks at the content type that comes back and also
    // handles a plain JSON reply.
    if (request.on_text) body["stream"] = true;

    auto auth = secrets->auth(ai, request.provider);
    if (!auth) co_return std::unexpected(std::move(auth.error()));
    transport::Request post = std::move(*auth).apply(exchange::json_post(p.url, body));
    post.header("accept", "application/json");
    post.header("anthropic-version", std::string(kVersion));
    if (p.beta) post.header("anthropic-beta", *p.beta);
    auto response = co_await client::send_with_retry(ai, std::move(post));
    if (!response) co_return std::unexpected(std::move(response.error()));
    // Copied out first, since the response is moved into read_reply on the next line.
    const std::uint16_t status = response->status;
    auto reply = co_await read_reply(std::move(*response), request.on_text, step);
    if (!reply) co_return std::unexpected(std::move(reply.error()));

    if (!exchange::success(status)) {
      const auto message = json::string_at(member(*reply, "error"), "message");
      co_return std::unexpected(Error::api(status, std::string(message.value_or("unknown error"))));
    }
    const Json& usage = member(*reply, "usage");
    // Summed over the exchanges, so the final reply reports the usage of the whole conversation
    // and not just of its last turn.
    input_tokens += json::token_count(member(usage, "input_tokens"));
    output_tokens += json::token_count(member(usage, "output_tokens"));
    if (auto refused = refusal(*reply)) co_return std::unexpected(std::move(*refused));

    const Json& listed = member(*reply, "content");
    // Anything but an array becomes an empty one, which ends the loop with an empty answer unless
    // the turn is paused. This copy must outlive the calls list below, which points into its
    // blocks.
    const Json content = listed.is_array() ? listed : Json::array();
    // The last container id received is sent with later requests; a reply without one keeps the
    // earlier id.
    if (auto id = json::string_at(member(*reply, "container"), "id")) container = std::string(*id);
    if (request.on_code) {
      for (const CodeEvent& event : code_events(content, seen)) request.on_code(event);
    }

    // A paused turn is continued by sending its content back as the assistant's message, with no
    // user message after it. With max_steps 2, pauses at steps 0 and 1 continue and one at step 2
    // fails.
    if (json::string_at(*reply, "stop_reason") == "pause_turn") {
      if (step >= request.max_steps) co_return std::unexpected(Error::max_steps(request.max_steps));
      p.messages.push_back({{"role", "assistant"}, {"content", content}});
      ++step;
      continue;
    }

    std::vector<const Json*> calls;
    for (const Json& block : content) {
      if (json::has_type(block, "tool_use")) calls.push_back(&block);
    }
    // The absence of tool calls ends the conversation here, whatever other stop reason the reply
    // gives.
    if (calls.empty()) {
      auto [text, citations] = answer(content);
      co_return exchange::final_reply(std::move(text), input_tokens, output_tokens, step,
                                      std::move(citations));
    }

    // The list isn't empty here, so all_of can't be true for want of calls. One direct call among
    // them makes the whole round count as a step.
    const bool by_code_only = std::all_of(calls.begin(), calls.end(),
                                          [](const Json* call) { return called_from_code(*call); });
    if (by_code_only) {
      code_calls += static_cast<std::uint32_t>(calls.size());
      // Checked before any call of the round runs: after 498 earlier calls, a round of 3 makes 501
      // and fails without running them. Exactly 500 is still allowed.
      if (code_calls > kMaxCodeCalls) {
        co_return std::unexpected(Error::unsupported(
            fmt::format("code made more than {} tool calls in one prompt", kMaxCodeCalls)));
      }
    } else if (step >= request.max_steps) {
      // Also stops before the tools run. With max_steps 1, the first direct round runs and the
      // second ends here.
      co_return std::unexpected(Error::max_steps(request.max_steps));
    }

    // The assistant's content goes in whole and before the results, because each tool_result
    // refers by id to a tool_use block in it.
    p.messages.push_back({{"role", "assistant"}, {"content", content}});
    Json results = Json::array();
    // Calls run one after another in the order listed, and their results go back together in a
    // single user message.
    for (const Json* call : calls) {
      std::string name = json::string_or_empty(member(*call, "name"));
      const std::string id = json::string_or_empty(member(*call, "id"));
      Json input = member(*call, "input");
      auto found = tool::find(tools, name);
      std::string result;
      if (found && called_from_code(*call) && !found->callable_from_code()) {
        // The refusal is returned as the tool's result, not as an error of the chat, so the model
        // can read it and call the tool directly.
        result = fmt::format(
            "error: `{}` can't be called from code: call it directly, so the user can confirm it",
            name);
      } else {
        result = co_await tool::run_call(std::move(found), std::move(name), std::move(input));
      }
      results.push_back(
          {{"type", "tool_result"}, {"tool_use_id", id}, {"content", std::move(result)}});
    }
    p.messages.push_back({{"role", "user"}, {"content", std::move(results)}});
    if (!by_code_only) ++step;
  }
}

// ---- output schema --------------------------------------------------------------------------

bool is_keyword_moved(std::string_view key) {
  // minItems is left out because output_schema decides by its value whether it moves.
  constexpr std::array<std::string_view, 9> kMoved = {
      "minimum",   "maximum",   "exclusiveMinimum", "exclusiveMaximum", "multipleOf",
      "minLength", "maxLength", "maxItems",         "uniqueItems",
  };
  return std::find(kMoved.begin(), kMoved.end(), key) != kMoved.end();
}

bool is_accepted_format(const Json& value) {
  constexpr std::array<std::string_view, 10> kFormats = {
      "date-time", "time", "date", "duration", "email", "hostname", "uri", "ipv4", "ipv6", "uuid",
  };
  // A value that isn't a string is not accepted either, so it ends up in the description.
  const auto text = json::string(value);
  return text && std::find(kFormats.begin(), kFormats.end(), *text) != kFormats.end();
}

// Accepts both spellings of a type: "object" alone, or a list that contains it, such as ["object",
// "null"].
bool names_object_type(const Json& type) {
  if (json::string(type) == "object") return true;
  if (!type.is_array()) return false;
  return std::any_of(type.begin(), type.end(),
                     [](const Json& t) { return json::string(t) == "object"; });
}

}  // namespace

// System messages are lifted out wherever they stand in the conversation. A prompt "A" with
// messages system "B", user "hi", system "C" gives the text "A\nB\nC" and one user message.
std::pair<std::string, std::vector<Json>> initial_messages(const std::optional<std::string>& system,
                                                           const std::vector<Message>& messages) {
  std::string text = system.value_or("");
  std::vector<Json> out;
  for (const Message& m : messages) {
    if (m.role == Role::System) {
      if (!text.empty()) text.push_back('\n');
      text.append(m.content);
    } else {
      out.push_back({{"role", role_name(m.role)}, {"content", m.content}});
    }
  }
  return {std::move(text), std::move(out)};
}

Json base_body(const ChatRequest& request, const std::string& system,
               const std::vector<Json>& messages) {
  Json body = {
      {"model", request.model}, {"max_tokens", request.max_tokens}, {"messages", messages}};
  if (!system.empty()) body["system"] = system;
  if (request.temperature) warnings::temperature_on_anthropic();
  return body;
}

// Walks the schema recursively and builds a copy. For example, {"type": "integer", "minimum": 1,
// "description": "Age"} keeps its type and gets the description Age {"minimum":1}.
Json output_schema(const Json& schema) {
  if (schema.is_array()) {
    Json out = Json::array();
    for (const Json& element : schema) out.push_back(output_schema(element));
    return out;
  }
  if (!schema.is_object()) return schema;
  Json out = Json::object();
  Json moved = Json::object();
  for (const auto& [key, value] : schema.items()) {
    if (key == "$schema") continue;
    // The keys below these are names chosen by the schema's author, not keywords. They are copied
    // as they are and only their values rewritten, so a property called "minimum" or "format"
    // isn't moved away.
    if (key == "properties" || key == "$defs" || key == "definitions") {
      Json members = Json::object();
      if (value.is_object()) {
        for (const auto& [name, member_schema] : value.items()) {
          members[name] = output_schema(member_schema);
        }
      }
      out[key] = std::move(members);
    } else if (is_keyword_moved(key)) {
      moved[key] = value;
    } else if (key == "minItems") {
      const auto n = json::non_negative(value);
      // A minimum of 0 or 1 stays a keyword and 2 or more moves. A value that non_negative can't
      // read stays as well.
      if (n && *n >= 2) {
        moved[key] = value;
      } else {
        out[key] = value;
      }
    } else if (key == "format") {
      if (is_accepted_format(value)) {
        out[key] = value;
      } else {
        moved[key] = value;
      }
    } else {
      // Carries the rewrite into nested schemas, such as those under items or in an anyOf list;
      // plain values come back unchanged.
      out[key] = output_schema(value);
    }
  }
  // Waits until all keys are copied, so the order of type and properties doesn't matter. The
  // assignment replaces an additionalProperties the schema set itself.
  if (out.contains("properties") || names_object_type(member(out, "type"))) {
    out["additionalProperties"] = false;
  }
  // Merged after the loop, since a description copied later would overwrite the constraints. A
  // description that isn't a string is replaced by them.
  if (!moved.empty()) {
    const std::string constraints = json::compact(moved);
    if (auto description = json::string_at(out, "description")) {
      out["description"] = fmt::format("{} {}", *description, constraints);
    } else {
      out["description"] = constraints;
    }
  }
  return out;
}

// Offsets count bytes in the joined text. With blocks "Hi " and "there", a citation on the second
// spans 3 to 8, and several citations on one block share its span.
std::pair<std::string, std::vector<Citation>> answer(const Json& content) {
  std::string text;
  std::vector<Citation> citations;
  if (!content.is_array()) return {text, citations};
  for (const Json& block : content) {
    if (!json::has_type(block, "text")) continue;
    const std::size_t start = text.size();
    text.append(json::string_or_empty(member(block, "text")));
    const std::size_t end = text.size();
    const Json& listed = member(block, "citations");
    // A block that added no text would give an empty span, so its citations are dropped.
    if (end <= start || !listed.is_array()) continue;
    for (const Json& entry : listed) {
      const auto url = json::string_at(entry, "url");
      if (!url || !json::has_type(entry, "web_search_result_location")) continue;
      Citation c;
      c.url = std::string(*url);
      if (auto title = json::string_at(entry, "title")) c.title = std::string(*title);
      if (auto quoted = json::string_at(entry, "cited_text")) c.cited_text = std::string(*quoted);
      c.start = start;
      c.end = end;
      citations.push_back(std::move(c));
    }
  }
  return {std::move(text), std::move(citations)};
}

// Takes the most specific reason available: the explanation, else the category, else a fixed
// sentence.
std::optional<Error> refusal(const Json& reply) {
  if (json::string_at(reply, "stop_reason") != "refusal") return std::nullopt;
  const Json& details = member(reply, "stop_details");
  if (auto explanation = json::string_at(details, "explanation")) {
    return Error::refused(std::string(*explanation));
  }
  if (auto category = json::string_at(details, "category")) {
    return Error::refused(std::string(*category));
  }
  return Error::refused("declined by the model's safeguards");
}

bool called_from_code(const Json& block) {
  const auto type = json::string_at(member(block, "caller"), "type");
  // Matches by prefix, so kCodeCaller and other suffixes pass while "direct" or a missing caller
  // counts as a direct call. The prefix itself is 14 characters long.
  return type && type->size() >= 14 && type->starts_with("code_execution");
}

std::vector<CodeEvent> code_events(const Json& content, std::set<std::string>& seen) {
  std::vector<CodeEvent> events;
  if (!content.is_array()) return events;
  for (const Json& block : content) {
    if (!block.is_object()) continue;
    // A start block carries its own id and a result block refers to it by tool_use_id, so both
    // events of a call get the same id. The "start:" and "end:" prefixes keep them apart in the
    // set.
    std::string id(
        json::string_at(block, "id").value_or(json::string_at(block, "tool_use_id").value_or("")));
    if (json::has_type(block, "code_execution_tool_result")) {
      if (!seen.insert("end:" + id).second) continue;
      const Json& result = member(block, "content");
      const Json& code = member(result, "return_code");
      CodeEvent::End end;
      end.id = std::move(id);
      // Success needs both a return code of 0 and the normal result type, so an error result
      // counts as failed. Its error_code then stands in for the absent stderr.
      end.ok = json::non_negative(code) == 0u && json::has_type(result, "code_execution_result");
      end.stdout_text = json::string_or_empty(member(result, "stdout"));
      end.stderr_text =
          std::string(json::string_at(result, "stderr")
                          .value_or(json::string_at(result, "error_code").value_or("")));
      events.push_back({std::move(end)});
    } else if (json::has_type(block, "server_tool_use")
               && json::string_at(block, "name") == "code_execution") {
      if (!seen.insert("start:" + id).second) continue;
      CodeEvent::Start start;
      start.id = std::move(id);
      start.code = json::string_or_empty(member(member(block, "input"), "code"));
      events.push_back({std::move(start)});
    }
  }
  return events;
}

// Passes run as a function, because hiding_secrets supplies the Secrets argument that callers of
// send don't have.
rt::Task<Result<Response>> send(Ai ai, ChatRequest request, Tools tools) {
  return exchange::hiding_secrets(&run, std::move(ai), std::move(request), std::move(tools));
}

}  // namespace tavro_ai::anthropic
