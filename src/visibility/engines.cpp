#include "visibility/engines.hpp"

#include <mutex>

#include "tavro/text.hpp"

namespace tavro_mox::visibility {

namespace {

struct EngineStandIn {
  std::mutex mutex;
  std::optional<std::string> base;
};

EngineStandIn& engine_stand_in() {
  static EngineStandIn stand_in;
  return stand_in;
}

}  // namespace

EngineBases engine_bases() {
  EngineStandIn& stand_in = engine_stand_in();
  std::lock_guard lock(stand_in.mutex);
  if (!stand_in.base) return {};
  return {*stand_in.base, *stand_in.base};
}

void stand_in_for_engines(std::string base) {
  EngineStandIn& stand_in = engine_stand_in();
  std::lock_guard lock(stand_in.mutex);
  stand_in.base = std::move(base);
}

std::string_view engine_id(AnswerEngine engine) {
  switch (engine) {
    case AnswerEngine::chatgpt:
      return "chatgpt";
    case AnswerEngine::claude:
      return "claude";
    case AnswerEngine::perplexity:
      return "perplexity";
    case AnswerEngine::gemini:
      return "gemini";
  }
  return "chatgpt";
}

std::string_view display_name(AnswerEngine engine) {
  switch (engine) {
    case AnswerEngine::chatgpt:
      return "ChatGPT";
    case AnswerEngine::claude:
      return "Claude";
    case AnswerEngine::perplexity:
      return "Perplexity";
    case AnswerEngine::gemini:
      return "Gemini";
  }
  return "ChatGPT";
}

std::string_view display_name_of(std::string_view stored) {
  const auto engine = engine_from_name(stored);
  return engine ? display_name(*engine) : kUnknownEngineName;
}

std::optional<AnswerEngine> engine_from_name(std::string_view name) {
  const std::string word = tavro::text::ascii_lower(tavro::text::trim_unicode(name));
  if (word == "openai" || word == "chatgpt") return AnswerEngine::chatgpt;
  if (word == "claude" || word == "anthropic") return AnswerEngine::claude;
  if (word == "perplexity") return AnswerEngine::perplexity;
  if (word == "gemini" || word == "google") return AnswerEngine::gemini;
  return std::nullopt;
}

std::vector<AnswerEngine> engines_from_names(const std::vector<std::string>& names) {
  std::vector<AnswerEngine> out;
  for (const std::string& name : names) {
    if (auto engine = engine_from_name(name)) out.push_back(*engine);
  }
  return out;
}

std::string engine_key(const ProbeSettings& settings, std::string_view own_key,
                       std::string_view vendor) {
  const std::string_view own = tavro::text::trim_unicode(own_key);
  if (!own.empty()) return std::string(own);
  if (settings.ai_provider == vendor) {
    return std::string(tavro::text::trim_unicode(settings.ai_api_key));
  }
  return {};
}

std::vector<EngineCredentials> available_engines(const ProbeSettings& s) {
  std::vector<EngineCredentials> out;
  const auto add = [&out](AnswerEngine engine, std::string key, const std::string& model,
                          const std::string& endpoint) {
    if (!key.empty()) out.push_back({engine, std::move(key), model, endpoint});
  };
  add(AnswerEngine::chatgpt, engine_key(s, s.probe_openai_key, "openai"), s.probe_openai_model, {});
  add(AnswerEngine::claude, engine_key(s, s.probe_anthropic_key, "anthropic"),
      s.probe_anthropic_model, {});
  add(AnswerEngine::perplexity, std::string(tavro::text::trim_unicode(s.probe_perplexity_key)),
      s.probe_perplexity_model, s.probe_perplexity_endpoint);
  add(AnswerEngine::gemini, std::string(tavro::text::trim_unicode(s.probe_gemini_key)),
      s.probe_gemini_model, s.probe_gemini_endpoint);
  return out;
}

tavro::rt::Task<std::vector<std::string>> probe_engines_available(Services services) {
  const ProbeSettings settings = co_await services.settings();
  std::vector<std::string> ids;
  for (const EngineCredentials& engine : available_engines(settings)) {
    ids.emplace_back(engine_id(engine.engine));
  }
  co_return ids;
}

}  // namespace tavro_mox::visibility
