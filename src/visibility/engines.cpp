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

std::vector<AnswerEngineInfo> answer_engine_infos() {
  std::vector<AnswerEngineInfo> out;
  for (const EngineRow& row : kEngineRows) {
    out.push_back({row.engine, std::string(row.label), std::string(row.vendor),
                   std::string(row.key_field), std::string(row.key_label),
                   std::string(row.key_form), std::string(row.model_field),
                   std::string(row.default_model), std::string(row.endpoint_field),
                   std::string(row.default_endpoint), std::string(row.endpoint_hint)});
  }
  return out;
}

std::string_view engine_id(AnswerEngine engine) {
  return engine_row(engine).id;
}

std::string_view display_name(AnswerEngine engine) {
  return engine_row(engine).label;
}

std::string_view display_name_of(std::string_view stored) {
  const auto engine = engine_from_name(stored);
  return engine ? display_name(*engine) : kUnknownEngineName;
}

std::optional<AnswerEngine> engine_from_name(std::string_view name) {
  const std::string word = tavro::text::ascii_lower(tavro::text::trim_unicode(name));
  for (const EngineRow& row : kEngineRows) {
    if (word == row.id || (!row.alias.empty() && word == row.alias)) return row.engine;
  }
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
  if (!vendor.empty() && settings.ai_provider == vendor) {
    return std::string(tavro::text::trim_unicode(settings.ai_api_key));
  }
  return {};
}

std::vector<EngineCredentials> available_engines(const ProbeSettings& s) {
  std::vector<EngineCredentials> out;
  for (const EngineRow& row : kEngineRows) {
    std::string key = engine_key(s, s.*row.key, row.vendor);
    if (key.empty()) continue;
    out.push_back({row.engine, std::move(key), s.*row.model,
                   row.endpoint != nullptr ? s.*row.endpoint : std::string()});
  }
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
