/*
 * Runs a chat against a chat-completions endpoint. send turns away provider tools and starts run
 * under hiding_secrets; run posts the whole conversation each round, runs the tools the reply asks
 * for, appends their results and repeats until a reply has no calls. A chat with a schema instead
 * ends after its first reply. post handles one HTTP exchange, and each call registers its
 * credential in the Secrets shared across the attempt.
 */
#include "tavro_ai/openai.hpp"

#include <fmt/format.h>

#include "tavro/text.hpp"
#include "tavro_ai/exchange.hpp"

namespace tavro_ai::openai {
namespace {

using json::member;

// Bounds only the raw-body fallback in error_message; a message found in the JSON is returned at
// full length.
constexpr std::size_t kMessageChars = 500;

Json function_spec(std::string name, std::string description, Json parameters) {
  return {{"type", "function"},
          {"function",
           {{"name", std::move(name)},
            {"description", std::move(description)},
            {"parameters", std::move(parameters)}}}};
}

rt::Task<Result<Response>> run(Ai ai, ChatRequest request, Tools tools,
                               std::shared_ptr<exchange::Secrets> secrets) {
  auto url = ai.chat_url(request.provider);
  if (!url) co_return std::unexpected(std::move(url.error()));
  std::vector<Json> messages = initial_messages(request.system, request.messages);
  Json specs = Json::array();
  for (const auto& t : tools)
    specs.push_back(function_spec(t->name(), t->description(), t->parameters()));
  // The schema is offered as one more function, and tool_choice below makes the model call it, so
  // the structured result arrives as that call's arguments.
  if (request.schema) {
    specs.push_back(function_spec(request.schema->name, "Return the final structured result.",
                                  request.schema->schema));
  }

  std::uint32_t steps = 0;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  while (true) {
    Json body = {
        {"model", request.model}, {"messages", messages}, {"max_tokens", request.max_tokens}};
    if (request.temperature) body["temperature"] = json::number_or_null(*request.temperature);
    // Left out when there are no functions, rather than sent as an empty array.
    if (!specs.empty()) body["tools"] = specs;
    if (request.schema) {
      body["tool_choice"] = {{"type", "function"}, {"function", {{"name", request.schema->name}}}};
    }
    // The URL and messages are copied into each request because the next round needs them again.
    auto posted = co_await post(ai, secrets, request.provider, *url, std::move(body));
    if (!posted) co_return std::unexpected(std::move(posted.error()));
    const Json* reply = &posted->body;

    const Json& usage = member(*reply, "usage");
    input_tokens += json::token_count(member(usage, "prompt_tokens"));
    output_tokens += json::token_count(member(usage, "completion_tokens"));

    const Json& choices = member(*reply, "choices");
    // A reply without choices gives a null message, which has no calls and no content, so a plain
    // chat ends in EmptyResponse instead of a crash.
    const Json message =
        choices.is_array() && !choices.empty() ? member(choices.front(), "message") : Json();
    const Json& calls = member(message, "tool_calls");
    const bool has_calls = calls.is_array() && !calls.empty();

    // No tool is run here. The first call bearing the schema's name supplies the reply, its
    // arguments passed on as unparsed text; calls to other functions are skipped, and without a
    // match the chat fails as empty.
    if (request.schema) {
      if (calls.is_array()) {
        for (const Json& call : calls) {
          const Json& function = member(call, "function");
          if (json::string_at(function, "name") != request.schema->name) continue;
          Response out;
          out.text = std::string(json::string_at(function, "arguments").value_or("{}"));
          out.input_tokens = input_tokens;
          out.output_tokens = output_tokens;
          co_return out;
        }
      }
      co_return std::unexpected(Error::empty_response());
    }

    if (!has_calls) {
      co_return exchange::final_reply(json::string_or_empty(member(message, "content")),
                                      input_tokens, output_tokens, steps);
    }
    // Checked before any tool runs: with max_steps at 2, two rounds of calls are run and a third
    // request for tools is an error.
    if (steps >= request.max_steps) co_return std::unexpected(Error::max_steps(request.max_steps));
    // The assistant message must precede the tool messages that answer its call ids. It is copied,
    // not moved, because `calls` still refers into `message`.
    messages.push_back(message);
    for (const Json& call : calls) {
      const Json& function = member(call, "function");
      std::string id = json::string_or_empty(member(call, "id"));
      std::string name = json::string_or_empty(member(function, "name"));
      Json arguments =
          tool::arguments_from_text(json::string_at(function, "arguments").value_or("{}"));
      // The lookup needs `name` before the next statement moves it away.
      auto found = tool::find(tools, name);
      std::string result =
          co_await tool::run_call(std::move(found), std::move(name), std::move(arguments));
      messages.push_back(
          {{"role", "tool"}, {"tool_call_id", std::move(id)}, {"content", std::move(result)}});
    }
    ++steps;
  }
}

}  // namespace

// One exchange from credential to parsed reply. A failed step returns its error at once: Http when
// reading the body fails, Api for a status outside 200–299, Decode when a successful reply is not
// valid JSON.
rt::Task<Result<Reply>> post(Ai ai, std::shared_ptr<exchange::Secrets> secrets, Provider provider,
                             std::string url, Json body) {
  auto auth = secrets->auth(ai, provider);
  if (!auth) co_return std::unexpected(std::move(auth.error()));
  transport::Request request = std::move(*auth).apply(exchange::json_post(std::move(url), body));
  auto response = co_await client::send_with_retry(ai, std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  // Taken out now because the response is moved into read_body on the next line.
  const std::uint16_t status = response->status;
  auto text = co_await exchange::read_body(std::move(*response));
  if (!text) co_return std::unexpected(std::move(text.error()));
  if (!exchange::success(status)) {
    co_return std::unexpected(Error::api(status, error_message(*text)));
  }
  auto parsed = parse_json(*text);
  if (!parsed) co_return std::unexpected(Error::decode(std::move(parsed.error())));
  co_return Reply{status, std::move(*parsed)};
}

std::vector<Json> initial_messages(const std::optional<std::string>& system,
                                   const std::vector<Message>& messages) {
  std::vector<Json> out;
  // An empty prompt is dropped. System messages in the list stay in their places, so a chat may
  // send several.
  if (system && !system->empty()) out.push_back({{"role", "system"}, {"content", *system}});
  for (const Message& m : messages) {
    out.push_back({{"role", role_name(m.role)}, {"content", m.content}});
  }
  return out;
}

// Finds the most specific text in an error body, whose shape varies between servers.
// {"error":{"message":"bad key"}} and {"error":"bad key"} both give "bad key"; of an array only
// the first element is searched.
std::string error_message(std::string_view body) {
  if (auto parsed = parse_json(body)) {
    const Json& root = parsed->is_array() ? (parsed->empty() ? Json() : parsed->front()) : *parsed;
    const Json& error = member(root, "error");
    // Order decides: the nested message wins over a top-level one, then `error` itself if it is a
    // string, then "detail". Empty strings are passed over.
    for (const Json* candidate :
         {&member(error, "message"), &member(root, "message"), &error, &member(root, "detail")}) {
      if (auto text = json::string(*candidate); text && !text->empty()) return std::string(*text);
    }
  }
  // Reached for a body that is not JSON, such as an HTML page, or JSON without a usable text.
  // Ill-formed UTF-8 is replaced first, so trimming and cutting work on whole characters.
  const std::string text = tavro::text::utf8_lossy(body);
  const std::string_view trimmed = tavro::text::trim_unicode(text);
  if (trimmed.empty()) return "no message";
  return std::string(tavro::text::first_chars(trimmed, kMessageChars));
}

rt::Task<Result<Response>> send(Ai ai, ChatRequest request, Tools tools) {
  // Refused before any request goes out, so the caller gets an error rather than an answer made
  // without the tools it asked for.
  if (!request.provider_tools.empty()) {
    co_return std::unexpected(Error::unsupported(
        fmt::format("provider tools on {}: web search runs on Anthropic and OpenAI, web fetch and "
                    "code execution on Anthropic",
                    name(request.provider))));
  }
  co_return co_await exchange::hiding_secrets(&run, std::move(ai), std::move(request),
                                              std::move(tools));
}

}  // namespace tavro_ai::openai
