// Every reader of a provider's reply over arbitrary text: the JSON reader, the Anthropic reply
// readers, the Responses citations, the error-body reader and the schema rewrite.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "tavro_ai/anthropic.hpp"
#include "tavro_ai/openai.hpp"
#include "tavro_ai/openai_responses.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tavro_ai;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)openai::error_message(text);
  auto parsed = parse_json(text);
  if (!parsed) return 0;
  const Json& reply = *parsed;
  const Json& content = json::member(reply, "content");
  auto [answer, citations] = anthropic::answer(content);
  Response response;
  response.text = answer;
  response = std::move(response).citing(std::move(citations));
  (void)anthropic::refusal(reply);
  std::set<std::string> seen;
  (void)anthropic::code_events(content, seen);
  (void)anthropic::code_events(reply, seen);
  if (content.is_array()) {
    for (const Json& block : content) (void)anthropic::called_from_code(block);
  }
  for (const Citation& c : openai_responses::cited(text, reply, 7)) {
    if (c.start >= c.end || c.end > text.size() + 7) __builtin_trap();
  }
  (void)json::compact(anthropic::output_schema(reply));
  return 0;
}
