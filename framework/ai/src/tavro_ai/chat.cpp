/*
 * Collects the settings of a chat and runs it against one or more providers. The setters fill the
 * request, tool list and fallback list, and return the chat so that calls can be chained. Running
 * it checks the token budget, settles the first provider and model, looks in the cache, then tries
 * the candidates in order until one replies. A successful reply is added to the used tokens and,
 * when the chat has no tools, stored under a key hashed from the request.
 */
#include "tavro_ai/chat.hpp"

#include <algorithm>
#include <bit>

#include "tavro_ai/anthropic.hpp"
#include "tavro_ai/fake.hpp"
#include "tavro_ai/openai.hpp"
#include "tavro_ai/openai_responses.hpp"
#include "tavro_ai/siphash.hpp"

namespace tavro_ai {

Chat& Chat::message(Message m) {
  request_.messages.push_back(std::move(m));
  return *this;
}
// Replaces the whole list, so messages added earlier are lost, while message() appends to what is
// there.
Chat& Chat::messages(std::vector<Message> list) {
  request_.messages = std::move(list);
  return *this;
}
Chat& Chat::tool(std::shared_ptr<Tool> t) {
  tools_.push_back(std::move(t));
  return *this;
}
Chat& Chat::provider_tool(ProviderTool t) {
  request_.provider_tools.push_back(std::move(t));
  return *this;
}
Chat& Chat::fallback(Provider p) {
  fallbacks_.push_back(p);
  return *this;
}
// Applies to the first provider; fallbacks use the model configured for them.
Chat& Chat::model(std::string m) {
  model_ = std::move(m);
  return *this;
}
Chat& Chat::system(std::string prompt) {
  request_.system = std::move(prompt);
  return *this;
}
Chat& Chat::temperature(float t) {
  request_.temperature = t;
  return *this;
}
Chat& Chat::max_tokens(std::uint32_t tokens) {
  request_.max_tokens = tokens;
  return *this;
}
Chat& Chat::max_steps(std::uint32_t steps) {
  request_.max_steps = steps;
  return *this;
}
Chat& Chat::provider(Provider p) {
  provider_ = p;
  return *this;
}
Chat& Chat::schema(OutputSchema s) {
  request_.schema = std::move(s);
  return *this;
}
Chat& Chat::on_text(TextCallback callback) {
  request_.on_text = std::move(callback);
  return *this;
}
Chat& Chat::on_code(CodeCallback callback) {
  request_.on_code = std::move(callback);
  return *this;
}

namespace {

// One candidate of the attempt list: a provider and its model, or why it has none.
struct Candidate {
  Provider provider;
  // Holds the error instead of failing at once, so a fallback without a model is passed over and
  // the others still get their turn.
  Result<std::string> model;
};

enum class Adapter : std::uint8_t { Fake, Responses, Messages, Completions };

// A fake wins over any provider. A provider on the responses wire uses that protocol only when the
// request has provider tools, and plain completions otherwise.
Adapter adapter_for(const Ai& ai, const ChatRequest& request) {
  if (ai.fake()) return Adapter::Fake;
  switch (wire(request.provider)) {
    case Wire::messages:
      return Adapter::Messages;
    case Wire::responses:
      return request.provider_tools.empty() ? Adapter::Completions : Adapter::Responses;
    case Wire::completions:
      break;
  }
  return Adapter::Completions;
}

// Takes its arguments by value so that the coroutine owns them while it is suspended.
rt::Task<Result<Response>> attempt(Ai ai, Adapter adapter, ChatRequest request, Tools tools) {
  switch (adapter) {
    case Adapter::Fake:
      co_return co_await fake::exchange(std::move(ai), std::move(request), std::move(tools));
    case Adapter::Responses:
      co_return co_await openai_responses::send(std::move(ai), std::move(request),
                                                std::move(tools));
    case Adapter::Messages:
      co_return co_await anthropic::send(std::move(ai), std::move(request), std::move(tools));
    case Adapter::Completions:
      break;
  }
  co_return co_await openai::send(std::move(ai), std::move(request), std::move(tools));
}

// The closing 0xFF byte can't occur in valid UTF-8, so it marks where a string ends: "ab" then "c"
// hashes differently from "a" then "bc".
void write_string(SipHasher13& h, std::string_view s) {
  h.write(s);
  h.write_u8(0xFF);
}

}  // namespace

rt::Task<Result<Response>> chat::run(Chat chat) {
  // Refers into the chat parameter, which the coroutine frame keeps alive across the awaits below.
  const Ai& ai = chat.ai_;
  // Checked once, before the cache and any request. With a budget of 1000, a chat starting at 999
  // used tokens goes ahead and may pass the limit; one starting at 1000 is refused.
  if (const auto budget = ai.token_budget(); budget && ai.used_tokens() >= *budget) {
    co_return std::unexpected(Error::token_budget());
  }
  const Provider provider = chat.provider_.value_or(ai.default_provider());
  std::string model;
  if (chat.model_) {
    model = *chat.model_;
  } else {
    auto configured = ai.model_for(provider);
    // A first provider without a model ends the chat here, before any fallback is considered.
    if (!configured) co_return std::unexpected(std::move(configured.error()));
    model = std::move(*configured);
  }

  const ChatRequest& base = chat.request_;
  // A cached text would skip the tools and whatever they do, so chats with tools are neither
  // looked up nor stored.
  const bool cacheable = chat.tools_.empty() && base.provider_tools.empty() && ai.has_cache();
  std::uint64_t key = 0;
  if (cacheable) {
    key = chat::cache_key(provider, model, base.system, base.messages, base.temperature,
                          base.max_tokens, base.schema);
    if (auto cached = ai.cache_get(key)) {
      // A hit delivers the stored text as step 0 and adds nothing to the used tokens.
      if (base.on_text) base.on_text(0, *cached);
      Response hit;
      hit.text = std::move(*cached);
      co_return hit;
    }
  }

  std::vector<Candidate> candidates;
  candidates.push_back({provider, model});
  for (const Provider fallback : chat.fallbacks_) {
    // Keeps the first mention of a provider, so naming the primary or the same fallback twice
    // doesn't send a second attempt.
    const bool listed = std::any_of(candidates.begin(), candidates.end(),
                                    [&](const Candidate& c) { return c.provider == fallback; });
    if (!listed) candidates.push_back({fallback, ai.model_for(fallback)});
  }

  // EmptyResponse doubles as the mark for nothing recorded yet. A missing model is recorded only
  // over that mark, while a failed attempt always replaces it: if the primary fails with an API
  // error and the fallback has no model, the API error is returned.
  Error recorded = Error::empty_response();
  for (Candidate& candidate : candidates) {
    if (!candidate.model) {
      if (recorded.kind() == Error::Kind::EmptyResponse) recorded = candidate.model.error();
      continue;
    }
    // A fresh copy for each candidate, because the attempt consumes the request and the next
    // candidate needs the original.
    ChatRequest request = base;
    request.provider = candidate.provider;
    request.model = *candidate.model;
    const Adapter adapter = adapter_for(ai, request);
    auto reply = co_await attempt(ai, adapter, std::move(request), chat.tools_);
    if (!reply) {
      recorded = std::move(reply.error());
      continue;
    }
    // Widened to 64 bits before adding, so two large 32-bit counts can't wrap around.
    ai.add_used_tokens(std::uint64_t{reply->input_tokens} + reply->output_tokens);
    // The key was made from the first provider and model, so a fallback's reply is stored under it
    // too.
    if (cacheable) ai.cache_put(key, reply->text);
    // These two adapters get their text delivered here in one piece. The Messages adapter calls
    // on_text while reading its replies, so including it would deliver the text twice.
    if ((adapter == Adapter::Completions || adapter == Adapter::Responses) && base.on_text) {
      base.on_text(reply->steps, reply->text);
    }
    co_return std::move(*reply);
  }
  co_return std::unexpected(std::move(recorded));
}

namespace chat {

rt::Task<Result<Response>> ask(Chat chat, std::string prompt) {
  chat.message(Message::user(std::move(prompt)));
  co_return co_await run(std::move(chat));
}

std::uint64_t cache_key(Provider provider, std::string_view model,
                        const std::optional<std::string>& system,
                        const std::vector<Message>& messages, std::optional<float> temperature,
                        std::uint32_t max_tokens, const std::optional<OutputSchema>& schema) {
  SipHasher13 h;
  write_string(h, name(provider));
  write_string(h, model);
  // The 1 or 0 in front separates an empty system prompt from none at all; temperature is marked
  // the same way.
  if (system) {
    h.write_u64(1);
    write_string(h, *system);
  } else {
    h.write_u64(0);
  }
  for (const Message& m : messages) {
    write_string(h, role_name(m.role));
    write_string(h, m.content);
  }
  if (temperature) {
    h.write_u64(1);
    // Hashes the exact bits of the float, so even 0.0 and -0.0 give different keys.
    h.write_u32(std::bit_cast<std::uint32_t>(*temperature));
  } else {
    h.write_u64(0);
  }
  h.write_u32(max_tokens);
  // Needs no marker for absence, because nothing is written after it.
  if (schema) {
    write_string(h, schema->name);
    write_string(h, json::compact(schema->schema));
  }
  return h.finish();
}

}  // namespace chat
}  // namespace tavro_ai
