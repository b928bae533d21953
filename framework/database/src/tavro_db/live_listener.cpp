/*
 * Forwards hub messages to the live-query registry: a name invalidates that table, a lag
 * invalidates everything because the lost names are unknown.
 */
#include "tavro_db/live_listener.hpp"

#include <variant>

namespace tavro_db::live {

tavro::rt::Task<void> listen_changes(ChangeReceiver receiver,
                                     std::weak_ptr<tavro::live::LiveRegistry> registry) {
  for (;;) {
    Received message = co_await receiver.recv();
    // Locked only after a message arrives, so a waiting listener does not keep the registry alive.
    auto live = registry.lock();
    if (!live) co_return;
    if (const auto* table = std::get_if<TableName>(&message)) {
      live->invalidate(**table);
    } else if (std::holds_alternative<Lagged>(message)) {
      live->invalidate_all();
    } else {
      co_return;  // the hub is gone
    }
  }
}

tavro::live::ReadScope read_scope() {
  return [](tavro::rt::Task<tavro::command::Outcome> run) {
    return tracking_scope<tavro::command::Outcome>(std::move(run));
  };
}

}  // namespace tavro_db::live
