#pragma once

// OpenAI's Responses protocol, for OpenAI chats that carry provider tools (web search). Nothing
// is stored at the provider: every follow-up resends the whole conversation, the model's own
// output items (its encrypted reasoning among them) included.

#include <cstddef>
#include <string_view>
#include <vector>

#include "tavro/rt/executor.hpp"
#include "tavro_ai/chat.hpp"

namespace tavro_ai::openai_responses {

// Runs one attempt: provider tools and function tools, function calls run and answered, the
// answer's URL annotations as citations with byte offsets.
rt::Task<Result<Response>> send(Ai ai, ChatRequest request, Tools tools);

// The citations of one output text part: its "url_citation" annotations, whose character
// indices become byte offsets into the part (clamped to it), plus `offset`, where the part
// starts in the reply text. Annotations that do not start before they end are dropped.
[[nodiscard]] std::vector<Citation> cited(std::string_view text, const Json& annotations,
                                          std::size_t offset);

// The Responses "tools" entries of the provider tools, in order, or the error of the first one
// OpenAI cannot run.
[[nodiscard]] Result<std::vector<Json>> provider_tool_specs(const std::vector<ProviderTool>& tools);

}  // namespace tavro_ai::openai_responses
