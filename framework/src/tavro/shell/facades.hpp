#pragma once

// The facades of the framework services the page reaches under "/__": translations, store, cache,
// storage, queue, the system facade and the assistant facade.

#include <string_view>

#include "tavro/rt/task.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::shell::facades {

[[nodiscard]] rt::Task<Reply> serve_i18n(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_store(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_cache(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_storage(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_queue(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_system(RouteCall call);
[[nodiscard]] rt::Task<Reply> serve_assistant(RouteCall call);

}  // namespace tavro::shell::facades
