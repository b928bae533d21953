#pragma once

// The assistant facade under "/__assistant/" (every op but "complete", which the router answers
// itself): `facades::serve_assistant` (shell/facades.hpp) is the route.
//
// Without a bound `assistant::Assistants` every op answers the command error kNoAssistant. With
// one, the op is matched exactly ("unknown assistant op: {op}" otherwise, without a kind) and its
// body decoded; a body that does not decode answers the command error with the decoder's text.
//
// The assistants of this build carry their settings and, once wired, their tools, but no
// conversation engine: "tools" lists the tools the calling window may use and "prompts" the
// configured prompts; nothing can be running or waiting, so "stop" and "confirm" answer false,
// "reset" true and "source" "none"; "prompt" and "selected", which would start or feed a
// conversation, answer the command error kNoConversations instead of a success that did nothing.
// "key" never keeps a key.

#include <string_view>

namespace tavro::shell::facades {

inline constexpr std::string_view kNoAssistant =
    "this app has no assistant: App::assistant(Assistant::new()..)";
inline constexpr std::string_view kNoConversations =
    "this build's assistant cannot hold a conversation yet";
inline constexpr std::string_view kNoKeychainKey =
    "Keeping a key needs the keychain: the `secrets` feature.";
inline constexpr std::string_view kNoPromptVariant =
    "data did not match any variant of untagged enum Prompt";

}  // namespace tavro::shell::facades
