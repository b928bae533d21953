#pragma once

// Live queries over the change hub: the listener that feeds the framework's live-query registry
// with changed table names, and this library's read tracking as the registry's scope.

#include <memory>

#include "tavro/live.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro_db/live.hpp"

namespace tavro_db::live {

// Until the hub closes or the registry is gone: each changed table invalidates the registry;
// lost notices (the receiver lagged) make its next pass refresh every subscription. The
// listener never runs a command itself, so it keeps up with the hub.
tavro::rt::Task<void> listen_changes(ChangeReceiver receiver,
                                     std::weak_ptr<tavro::live::LiveRegistry> registry);

// The read-tracking scope live commands run in.
[[nodiscard]] tavro::live::ReadScope read_scope();

}  // namespace tavro_db::live
