#pragma once

// What the citation probe and its history use of the application: the database, the settings
// it reads (loaded afresh for each probe), the base addresses of the two engines whose
// addresses are fixed, and where each engine's result goes as soon as that engine has answered.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "jev/config.hpp"
#include "records/answers.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_ai/client.hpp"
#include "tavro_db/database.hpp"

namespace tavro_mox::visibility {

// The settings a probe reads, as stored (the secret ones filled from the keychain).
struct ProbeSettings {
  std::string ai_provider = "openai";
  std::string ai_api_key;
  std::string ai_model;
  std::int64_t request_timeout = 20;  // seconds; the page fetch and the judge get at least 10
  std::string probe_openai_key;
  std::string probe_openai_model;
  std::string probe_anthropic_key;
  std::string probe_anthropic_model;
  std::string probe_perplexity_key;
  std::string probe_perplexity_model;
  std::string probe_perplexity_endpoint;
  std::string probe_gemini_key;
  std::string probe_gemini_model;
  std::string probe_gemini_endpoint;
  jev::JudgeSettings judge;
};

// The scheme and host in front of "/v1/responses" and "/v1/messages". Only the test tree's
// suites put a loopback stand-in here.
struct EngineBases {
  std::string openai = "https://api.openai.com";
  std::string anthropic = "https://api.anthropic.com";
};

// The base addresses probes use: the vendors' own, unless the test tree's executable was
// started with a loopback stand-in for both (`stand_in_for_engines`). The application itself
// never sets one.
[[nodiscard]] EngineBases engine_bases();
void stand_in_for_engines(std::string base);

// The most bytes of an engine's reply that are read; a longer reply is that engine's failure.
inline constexpr std::size_t kReplyLimit = 8'388'608;

// The event channel each engine's result goes to while a probe runs.
inline constexpr std::string_view kProbeEvent = "probe";

struct Services {
  tavro_db::Database db;
  std::function<tavro::rt::Task<ProbeSettings>()> settings;
  EngineBases bases;
  std::size_t reply_limit = kReplyLimit;
  // One engine's result (not yet judged) as soon as it is known; empty: sent nowhere.
  std::function<void(const records::CitationResult&)> progress;
  // A client builder on the application's HTTP transport, for the wording suggestions.
  std::function<tavro_ai::AiBuilder()> ai;
};

}  // namespace tavro_mox::visibility
