/*
 * Decides whether judging is configured, which depends on a non-blank key alone, and picks the
 * endpoint.
 */
#include "jev/config.hpp"

#include "tavro/text.hpp"

namespace tavro_mox::jev {

std::optional<JevConfig> config_from_settings(const JudgeSettings& settings) {
  const std::string_view key = tavro::text::trim_unicode(settings.key);
  if (key.empty()) return std::nullopt;
  // Model and endpoint stay untrimmed here. The empty trust grants nothing, so a caller with a
  // trusted run must set it afterwards.
  return JevConfig{std::string(key), settings.model, settings.endpoint, {}};
}

std::string endpoint_of(const JevConfig& config) {
  const std::string_view trimmed = tavro::text::trim_unicode(config.endpoint);
  return std::string(trimmed.empty() ? kDefaultEndpoint : trimmed);
}

tavro::rt::Task<bool> jev_available(JudgeSource source) {
  const JudgeSettings settings = co_await source.settings();
  co_return config_from_settings(settings).has_value();
}

}  // namespace tavro_mox::jev
