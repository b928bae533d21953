#pragma once

// The application's command surface: the command table `main` hands to App::commands, and the
// event channels and named types it declares for the bindings.
//
// Every command is one row (app/command_row.hpp) naming its feature function, which lives with its
// feature; the services it takes come from app/providers. The table holds the commands whose
// features this build has; a feature that arrives later adds its own rows.

#include <memory>
#include <vector>

#include "tavro/codegen/bindings.hpp"
#include "tavro/command.hpp"

namespace tavro_mox::app {

// The rows in registration order (app/command_rows.hpp has them by area).
std::vector<std::unique_ptr<tavro::command::Command>> command_table();

// The application's event channels with their payload descriptions ("ai:fix", "crawl", "links",
// "ai:confirm", "ai:confirm:closed", "probe", "botlog").
std::vector<tavro::codegen::EventDecl> command_events();

// Every record and vocabulary the page receives (records::Exported, the check catalogue's
// `CheckId` among them), so that the bindings declare each whether or not a command mentions it.
std::vector<tavro::codegen::TypeDecl> exported_types();

}  // namespace tavro_mox::app
