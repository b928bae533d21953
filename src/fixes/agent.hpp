#pragma once

// The AI fix agent and the save of a generated file: the command bodies over the project's local
// code folder. `run_fix` sends the page's fix prompt, with the earlier turns of its
// conversation, to the configured model; when the project has a local folder the model gets the
// three file tools (fixes/file_tools) and edits the real files, each write approved by the user
// when `confirm_writes` is on, else it answers with corrections to copy. `save_generated` writes
// one generated file through the same sandbox and approval. Progress goes to "ai:fix".

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixes/pending_writes.hpp"
#include "records/args.hpp"
#include "tavro/event.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_ai/client.hpp"

namespace tavro_mox::fixes {

inline constexpr std::string_view kNoKey =
    "No AI API key set. Open Settings (Ctrl+,) and add your key.";
inline constexpr std::string_view kNoLocalPath =
    "This project has no local code path, so there is nowhere to save. Add one in the project "
    "settings, or copy the text instead.";

// What a run reads of the settings, afresh for every call.
struct FixSettings {
  std::string ai_provider;
  std::string ai_api_key;
  std::string ai_model;
  bool confirm_writes = true;
};

// What the fix commands use of the application around them.
struct Services {
  tavro::event::EventBus events;
  PendingWrites pending;
  std::function<tavro::rt::Task<FixSettings>()> settings;
  // The project's stored local folder as stored: none for no row, NULL, or a failed look-up.
  std::function<tavro::rt::Task<std::optional<std::string>>(std::int64_t)> local_path;
  // The AI client's builder before the key and the model are given: the application's guarded
  // transport (the suites: a scripted fake, or a loopback base URL).
  std::function<tavro_ai::AiBuilder()> ai;
  // How long a write waits for the user's answer.
  std::chrono::steady_clock::duration answer_wait = kAnswerWait;
  // The temporary files' staging names and their notes.
  tavro::files::Staging staging;
};

// The system prompt of a run, with the ending for a project with or without a local folder.
[[nodiscard]] std::string fix_system_prompt(bool local_folder);

// `run_fix`: the model's final answer, or the sentence of the failure (also sent as an "error"
// line). A key that is blank fails before anything is sent. The key never appears in a line or
// an error.
tavro::rt::Task<std::expected<std::string, std::string>> run_fix(
    Services services, std::int64_t project_id, std::string prompt,
    std::vector<records::FixTurn> history);

// `save_generated`: "Wrote {} bytes to {}", or the sentence of the refusal or failure.
tavro::rt::Task<std::expected<std::string, std::string>> save_generated(Services services,
                                                                        std::int64_t project_id,
                                                                        std::string rel_path,
                                                                        std::string content);

}  // namespace tavro_mox::fixes
