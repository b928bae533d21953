#pragma once

// `open_report`: the page renders a report as one HTML document and hands it over; it is
// written as "report-{seconds}.html" into the private folder "reports" of the data directory and
// handed to the desktop's default application, which is not waited for. The path goes back to
// the page. Each call first sweeps the folder of entries last changed more than a day ago, so
// rendered reports do not pile up.
//
// The folder is the app's own: when "reports" is a symbolic link it is refused, never followed,
// so neither its mode, the sweep nor the write reaches where it points. A report never replaces
// another: a second one in the same second is "report-{seconds}-2.html", and so on.
//
// Everything here is plain blocking file work; `open_report` runs it on the blocking pool. The
// clock, the data directory and the launcher come in `RenderServices`, so tests choose them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "tavro/rt/executor.hpp"

namespace tavro_mox::reports {

// Entries of the reports folder older than this are removed by the next call.
inline constexpr std::chrono::seconds kReportLifetime{86'400};
inline constexpr std::string_view kReportsFolder = "reports";

// Hands a written file to the default application without waiting for it; the system's
// failure text when it cannot be started.
using Launch = std::function<std::expected<void, std::string>(const std::filesystem::path& file)>;

struct RenderServices {
  std::filesystem::path data_dir;
  std::function<std::chrono::system_clock::time_point()> now;
  Launch launch;
};

// The most reports one second names ("report-{seconds}-{n}.html" up to this n).
inline constexpr int kReportsPerSecond = 1'000;

// "report-{seconds}.html" for the whole seconds since the Unix epoch (0 before it); the `nth`
// report of that second, from the second on, "report-{seconds}-{nth}.html".
[[nodiscard]] std::string report_file_name(std::chrono::system_clock::time_point now, int nth = 1);

// Removes every entry of the folder open as the descriptor `folder` whose own status (a symbolic
// link's, not its target's) says it was last modified strictly before `now` minus a day. Folders
// are never removed; an entry that cannot be read or removed is skipped, and a folder that cannot
// be listed is left alone.
void sweep_reports(int folder, std::chrono::system_clock::time_point now);

// The whole command on the calling thread: the reports folder (created 0700, opened without
// following a link, set to 0700), the sweep, the file written with `html` exactly under the first
// free name of the second (through a temporary file linked in place, so no existing entry is
// replaced and a crash leaves no half file under a report's name), the launch. Answers the path
// as text (invalid UTF-8 shown as U+FFFD). Fails with the sentence above for a linked folder,
// with the system's text when the folder cannot be made or the file cannot be written or the
// launcher cannot be started (the written file then stays).
[[nodiscard]] std::expected<std::string, std::string> write_and_open(const RenderServices& services,
                                                                     std::string_view html);

// `write_and_open` on the blocking pool.
tavro::rt::Task<std::expected<std::string, std::string>> open_report(RenderServices services,
                                                                     std::string html);

}  // namespace tavro_mox::reports
