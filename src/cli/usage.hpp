#pragma once

#include <string>
#include <string_view>

#include "tavro_mox/version.hpp"

namespace tavro_mox::cli {

// "tavro-mox <version>\n", what `--version` prints.
[[nodiscard]] inline std::string version_line() {
  return "tavro-mox " + std::string(kVersion) + "\n";
}

// The help of the page check, which `check --help` prints too.
inline constexpr std::string_view kCheckUsage =
    "tavro-mox check <url> [options]\n"
    "\n"
    "Analyze one page and exit non-zero if it misses a budget. No window, no database,\n"
    "nothing written to disk.\n"
    "\n"
    "Options:\n"
    "  --keyword <text>        Keyword to score placement against\n"
    "  --recipe <id>           Objective/recipe (default: audit)\n"
    "  --locale <tag>          Market locale, sent as Accept-Language (e.g. de-DE)\n"
    "  --timeout <seconds>     Per-request timeout (default: 20)\n"
    "  --budget <0-100>        Fail if the overall score is lower\n"
    "  --budget-<category>     Fail if that category is lower, e.g. --budget-geo 70\n"
    "                          (meta, structure, social, geo, indexing, international)\n"
    "  --json                  Machine-readable output\n"
    "  -h, --help              This text\n"
    "\n"
    "Exit codes: 0 = budgets met, 1 = budget missed, 2 = could not run.\n";

// `-h` / `--help`: the check usage, an empty line, then one line per other headless mode.
inline constexpr std::string_view kOtherModes =
    "\n"
    "tavro-mox mcp    Run as an MCP server on stdio (read-only tools)\n"
    "tavro-mox tick   Run due monitors and scheduled probes once (the background agent's job)\n";

}  // namespace tavro_mox::cli
