#include "tavro_ai/warnings.hpp"

#include <cstdio>
#include <mutex>

namespace tavro_ai::warnings {
namespace {

void print_once(std::once_flag& flag, const char* text) {
  std::call_once(flag, [text] { std::fprintf(stderr, "%s\n", text); });
}

}  // namespace

void temperature_on_anthropic() {
  static std::once_flag flag;
  print_once(flag,
             "tavro-ai: temperature is ignored for Anthropic; Claude models sample at their "
             "defaults");
}

void web_search_max_on_openai() {
  static std::once_flag flag;
  print_once(flag,
             "tavro-ai: WebSearch::max is ignored on OpenAI; its web search has no limit on the "
             "number of searches");
}

}  // namespace tavro_ai::warnings
