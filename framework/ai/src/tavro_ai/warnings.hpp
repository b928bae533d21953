#pragma once

// The library's once-only warnings: each is printed to standard error at most once per process,
// whatever client or thread meets its case first.

namespace tavro_ai::warnings {

// "tavro-ai: temperature is ignored for Anthropic; Claude models sample at their defaults"
void temperature_on_anthropic();
// "tavro-ai: WebSearch::max is ignored on OpenAI; its web search has no limit on the number of
// searches"
void web_search_max_on_openai();

}  // namespace tavro_ai::warnings
