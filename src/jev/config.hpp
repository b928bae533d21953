#pragma once

// The judge configuration: which TypeSafe key, model and endpoint the judge requests use. It is
// made from the three stored settings that the application hands in (this library cannot see
// the settings record); judging is opt-in, so without a key there is no configuration at all.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/rt/executor.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::jev {

// The TypeSafe API endpoint, used when the endpoint setting is blank.
inline constexpr std::string_view kDefaultEndpoint = "https://api.typesafe.ai/v1/systemone";
// The judge model sent when the model setting is blank.
inline constexpr std::string_view kDefaultModel = "jev-latest";

// The stored settings the judge is made of, exactly as stored.
struct JudgeSettings {
  std::string key;  // the TypeSafe API key (a secret from the keychain)
  std::string model;
  std::string endpoint;
};

struct JevConfig {
  std::string key;       // trimmed, never empty
  std::string model;     // as stored; trimmed when a request is made
  std::string endpoint;  // as stored; trimmed when a request is made
  // The trust of the run that asks (a link plan) in the endpoint, the user's own setting; none:
  // the endpoint may not be on a private or local address.
  web::http::Trust trust;
};

// The endpoint the judge requests go to: the setting trimmed, the default when blank.
[[nodiscard]] std::string endpoint_of(const JevConfig& config);

// A configuration when the key is not blank (Unicode white space trimmed), else none.
[[nodiscard]] std::optional<JevConfig> config_from_settings(const JudgeSettings& settings);

// Where `jev_available` reads the judge settings: afresh for each call.
struct JudgeSource {
  std::function<tavro::rt::Task<JudgeSettings>()> settings;
};

// `jev_available`: the settings make a configuration, so the judge can be asked.
tavro::rt::Task<bool> jev_available(JudgeSource source);

}  // namespace tavro_mox::jev
