/*
 * Carries an OpenAI chat through the Responses protocol as a loop of requests. A round posts the
 * whole conversation so far; when the reply holds function calls, they are run, and the model's
 * items and the results are appended to the input for the next round, until a reply without calls
 * becomes the answer. Provider tools are translated before the first request, so an unsupported
 * one fails before anything is posted. The step limit counts the rounds that ran tools, and token
 * counts add up across rounds.
 */
#include "tavro_ai/openai_responses.hpp"

#include "tavro/text.hpp"
#include "tavro_ai/exchange.hpp"
#include "tavro_ai/openai.hpp"
#include "tavro_ai/warnings.hpp"

namespace tavro_ai::openai_responses {
namespace {

using json::member;

// A positive character index as a byte position in `text` (the byte after that many characters,
// its length when shorter), else 0.
std::size_t position(std::string_view text, const Json& index) {
  // The index counts characters while the text is UTF-8, so the prefix is measured in bytes: index
  // 2 in "héllo" gives 3. An unusable index gives 0, which as an end drops the annotation, since
  // no start lies below it.
  const auto n = json::non_negative(index);
  return n && *n > 0 ? tavro::text::first_chars(text, *n).size() : 0;
}

rt::Task<Result<Response>> run(Ai ai, ChatRequest request, Tools tools,
                               std::shared_ptr<exchange::Secrets> secrets) {
  auto specs = provider_tool_specs(request.provider_tools);
  if (!specs) co_return std::unexpected(std::move(specs.error()));
  Json tool_list = Json::array();
  for (Json& spec : *specs) tool_list.push_back(std::move(spec));
  for (const auto& t : tools) {
    tool_list.push_back({{"type", "function"},
                         {"name", t->name()},
                         {"description", t->description()},
                         {"parameters", t->parameters()}});
  }
  // Trailing slashes go first, so a base URL set with or without one gives the same address.
  std::string_view base = ai.base_url(Provider::OpenAi);
  while (base.ends_with('/')) base.remove_suffix(1);
  const std::string url = std::string(base) + "/v1/responses";
  Json input = Json::array();
  for (const Message& m : request.messages) {
    input.push_back({{"role", role_name(m.role)}, {"content", m.content}});
  }

  std::uint32_t steps = 0;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  while (true) {
    // Rebuilt in each round because the body is moved into post, while input stays behind and
    // grows. With "store" off there is no earlier response to refer back to, so the encrypted
    // reasoning is requested here and returned among the items.
    Json body = {{"model", request.model}, {"input", input},
                 {"tools", tool_list},     {"max_output_tokens", request.max_tokens},
                 {"store", false},         {"include", {"reasoning.encrypted_content"}}};
    if (request.system && !request.system->empty()) body["instructions"] = *request.system;
    if (request.temperature) body["temperature"] = json::number_or_null(*request.temperature);
    // The schema is an output format here, not a function, so the tools stay callable in the
    // rounds before the answer and the JSON arrives as ordinary output text.
    if (request.schema) {
      body["text"] = {{"format",
                       {{"type", "json_schema"},
                        {"name", request.schema->name},
                        {"schema", request.schema->schema},
                        {"strict", false}}}};
    }
    auto posted = co_await openai::post(ai, secrets, Provider::OpenAi, url, std::move(body));
    if (!posted) co_return std::unexpected(std::move(posted.error()));
    const std::uint16_t status = posted->status;
    const Json* reply = &posted->body;
    // The response can report failure inside a 2xx reply, which post has let through, so its own
    // status is checked before anything else is read.
    if (json::string_at(*reply, "status") == "failed") {
      const auto message = json::string_at(member(*reply, "error"), "message");
      co_return std::unexpected(
          Error::api(status, std::string(message.value_or("the response failed"))));
    }
    const Json& usage = member(*reply, "usage");
    input_tokens += json::token_count(member(usage, "input_tokens"));
    output_tokens += json::token_count(member(usage, "output_tokens"));

    const Json& output = member(*reply, "output");
    // The pointers in calls refer to this copy, so it must stay unchanged until the round is over.
    // An output that is not an array counts as no items.
    const Json items = output.is_array() ? output : Json::array();
    std::vector<const Json*> calls;
    for (const Json& item : items) {
      if (json::has_type(item, "function_call")) calls.push_back(&item);
    }

    if (!calls.empty()) {
      // With a limit of 1, the first reply with calls is served and raises steps to 1; a second
      // one ends here, before any of its tools run. A limit of 0 refuses the first call.
      if (steps >= request.max_steps) {
        co_return std::unexpected(Error::max_steps(request.max_steps));
      }
      std::vector<Json> results;
      for (const Json* call : calls) {
        std::string name = json::string_or_empty(member(*call, "name"));
        Json arguments =
            tool::arguments_from_text(json::string_at(*call, "arguments").value_or("{}"));
        // The lookup is a statement of its own because the next one moves name away. The calls of
        // one reply run one after another, in the order the model listed them.
        auto found = tool::find(tools, name);
        std::string result =
            co_await tool::run_call(std::move(found), std::move(name), std::move(arguments));
        results.push_back({{"type", "function_call_output"},
                           {"call_id", member(*call, "call_id")},
                           {"output", std::move(result)}});
      }
      // The model's items go in before the results, so each output follows the call its call_id
      // refers to. Every item is returned, not just the calls, which keeps the reasoning with
      // them.
      for (const Json& item : items) input.push_back(item);
      for (Json& result : results) input.push_back(std::move(result));
      ++steps;
      continue;
    }

    std::string answer;
    std::vector<Citation> citations;
    for (const Json& item : items) {
      if (!json::has_type(item, "message")) continue;
      const Json& content = member(item, "content");
      if (!content.is_array()) continue;
      for (const Json& part : content) {
        if (json::has_type(part, "output_text")) {
          const std::string piece = json::string_or_empty(member(part, "text"));
          // Must run before the append, while answer.size() is still where this piece starts:
          // after 10 bytes of earlier text, a citation at 2 to 5 in the piece becomes 12 to 15.
          for (Citation& c : cited(piece, member(part, "annotations"), answer.size())) {
            citations.push_back(std::move(c));
          }
          answer.append(piece);
        } else if (json::has_type(part, "refusal")) {
          // A refusal ends the attempt, and text gathered from earlier parts is discarded.
          co_return std::unexpected(
              Error::refused(std::string(json::string_at(part, "refusal").value_or("refused"))));
        }
      }
    }
    co_return exchange::final_reply(std::move(answer), input_tokens, output_tokens, steps,
                                    std::move(citations));
  }
}

}  // namespace

std::vector<Citation> cited(std::string_view text, const Json& annotations, std::size_t offset) {
  std::vector<Citation> out;
  if (!annotations.is_array()) return out;
  for (const Json& a : annotations) {
    if (!json::has_type(a, "url_citation")) continue;
    const auto url = json::string_at(a, "url");
    if (!url) continue;
    const std::size_t start = position(text, member(a, "start_index"));
    const std::size_t end = position(text, member(a, "end_index"));
    if (start >= end) continue;
    Citation c;
    c.url = std::string(*url);
    if (auto title = json::string_at(a, "title")) c.title = std::string(*title);
    c.start = start + offset;
    c.end = end + offset;
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<Json>> provider_tool_specs(const std::vector<ProviderTool>& tools) {
  std::vector<Json> out;
  for (const ProviderTool& t : tools) {
    if (const auto* search = t.web_search()) {
      if (!search->blocked_domains.empty()) {
        return std::unexpected(
            Error::unsupported("WebSearch::block on OpenAI: its web search has no blocked domains "
                               "(use allow, or the Anthropic provider)"));
      }
      // The limit is not written to the spec: the search is still offered, without it.
      if (search->max_uses) warnings::web_search_max_on_openai();
      Json spec = {{"type", "web_search"}};
      if (!search->allowed_domains.empty()) {
        spec["filters"] = {{"allowed_domains", search->allowed_domains}};
      }
      if (search->user_location) spec["user_location"] = user_location_json(*search->user_location);
      out.push_back(std::move(spec));
    } else if (t.web_fetch()) {
      return std::unexpected(Error::unsupported(
          "web fetch requires the Anthropic provider (OpenAI has no tool that fetches a given "
          "URL)"));
    } else {
      // ProviderTool holds one of three kinds, so what is neither a search nor a fetch is code
      // execution.
      return std::unexpected(Error::unsupported("code execution requires the Anthropic provider"));
    }
  }
  return out;
}

rt::Task<Result<Response>> send(Ai ai, ChatRequest request, Tools tools) {
  // Unlike send, run needs the shared secrets that post takes; hiding_secrets calls it with them.
  return exchange::hiding_secrets(&run, std::move(ai), std::move(request), std::move(tools));
}

}  // namespace tavro_ai::openai_responses
