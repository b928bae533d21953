#pragma once

// The assistant facade under "/__assistant/" (every op but "complete", which the router answers
// itself): `facades::serve_assistant` (shell/facades.hpp) is the route.
//
// Without a bound `assistant::Assistants` every op answers the command error kNoAssistant. With
// one, the op is matched exactly ("unknown assistant op: {op}" otherwise, without a kind) and its
// body decoded; a body that does not decode answers the command error with the decoder's text.
//
// The page's client key (trimmed) names the conversation: "prompt" starts a turn that streams
// "tavro:assistant" events to that page, "stop" stops it (and sends {type: "stopped"} when one
// ran), "reset" forgets the conversation and the selection, "confirm" answers a waiting tool
// call, "selected" records what the page has selected, "tools" lists the tools the calling
// window may use, "prompts" the configured prompts and "source" where the model comes from.
// "key" never keeps a key.

#include <string_view>

namespace tavro::shell::facades {

inline constexpr std::string_view kNoAssistant =
    "this app has no assistant: App::assistant(Assistant::new()..)";
inline constexpr std::string_view kNoKeychainKey =
    "Keeping a key needs the keychain: the `secrets` feature.";
inline constexpr std::string_view kNoPromptVariant =
    "data did not match any variant of untagged enum Prompt";

}  // namespace tavro::shell::facades
