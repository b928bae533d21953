#pragma once

// The facades of the framework services the page reaches under "/__": translations, store,
// cache, storage, queue, the system facade (shell/system_facade.hpp) and the assistant facade
// (shell/assistant_facade.hpp).
//
// Every facade looks its service up in the sealed container first: an unbound service answers
// the family's unavailable text whatever the op. Then the op is matched exactly (an unknown one
// answers "unknown … op: {op}"), the body is decoded (a body that does not decode answers the
// decoder's message and the service is not called), and the one service call is made. Failures
// are the 500 form without a kind (protocol::msgpack_err); successes the MessagePack success form.
//
// Each request runs in its own task; the facades keep no state and hold no lock. File work (the
// store's clear, every storage op) runs on the blocking pool, so the calling task must run on a
// tavro runtime.

#include <string_view>

#include "tavro/i18n.hpp"
#include "tavro/platform/known_paths.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell::facades {

inline constexpr std::string_view kNoStore = "store unavailable";
inline constexpr std::string_view kNoCache = "cache unavailable (add CacheProvider)";
inline constexpr std::string_view kNoQueue = "queue unavailable (add QueueProvider)";
inline constexpr std::string_view kNoStorage = "storage unavailable (add StorageProvider)";
inline constexpr std::string_view kNoI18n = "i18n unavailable (add I18nProvider)";

// "/__i18n" (empty op: the bundle) and "/__i18n/locale" (a locale tag: changes the locale, then
// the bundle).
[[nodiscard]] rt::Task<Reply> serve_i18n(RouteCall call);
// "/__store/": all, get, set, delete, clear.
[[nodiscard]] rt::Task<Reply> serve_store(RouteCall call);
// "/__cache/": get, put, add, has, forget, flush, increment, decrement.
[[nodiscard]] rt::Task<Reply> serve_cache(RouteCall call);
// "/__storage/": put, get, url, size, files, exists, delete.
[[nodiscard]] rt::Task<Reply> serve_storage(RouteCall call);
// "/__queue/": push.
[[nodiscard]] rt::Task<Reply> serve_queue(RouteCall call);
// "/__sys/": see shell/system_facade.hpp.
[[nodiscard]] rt::Task<Reply> serve_system(RouteCall call);
// "/__assistant/" but "complete": see shell/assistant_facade.hpp.
[[nodiscard]] rt::Task<Reply> serve_assistant(RouteCall call);

// The translation bundle {locale, fallback, messages} of the translator's current locale.
[[nodiscard]] Reply respond_i18n(const i18n::Translator& translator);
// {home, config, data, cache, downloads, temp, exe}, each a text or nil.
[[nodiscard]] Reply respond_paths(const platform::KnownPaths& paths);

}  // namespace tavro::shell::facades
