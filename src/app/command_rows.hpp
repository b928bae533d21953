#pragma once

// The command table's rows, one function per feature area, each in a source of its own
// (app/command_table_<area>.cpp): a row instantiates the codec for its command's arguments and
// result, which makes the rows the dearest code of the tree to compile, and six sources compile
// side by side where one would take as long as all six. app/command_table calls them in this
// order, which is the table's registration order.

#include <memory>
#include <vector>

#include "tavro/command.hpp"

namespace tavro_mox::app {

using CommandRows = std::vector<std::unique_ptr<tavro::command::Command>>;

// Page audits and their history, settings and projects.
void add_page_rows(CommandRows& t);
// Site crawls.
void add_crawl_rows(CommandRows& t);
// Bot logs, Search Console, a project's trends and report comparisons, Jev and internal links.
void add_log_and_history_rows(CommandRows& t);
// Fixes with AI and the generated artefacts (llms.txt, JSON-LD, the pack, the draft lab).
void add_fix_and_artefact_rows(CommandRows& t);
// Monitors, their alerts and run log, and the background runner.
void add_scheduled_rows(CommandRows& t);
// Citation probes, their schedules, share of voice, questions and competitors.
void add_visibility_rows(CommandRows& t);

}  // namespace tavro_mox::app
