#pragma once

// `open_report`: the page renders a report as one HTML document and hands it over; it is
// written as "report-{seconds}.html" into the private folder "reports" of the data directory and
// handed to the desktop's default application, which is not waited for. The path goes back to
// the page. Each call first sweeps the folder of entries last changed more than a day ago, so
// rendered reports do not pile up.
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

// "report-{seconds}.html" for the whole seconds since the Unix epoch (0 before it).
[[nodiscard]] std::string report_file_name(std::chrono::system_clock::time_point now);

// Removes every entry of `folder` whose own status (a symbolic link's, not its target's) says it
// was last modified strictly before `now` minus a day. Folders are never removed; an entry that
// cannot be read or removed is skipped, and a folder that cannot be listed is left alone.
void sweep_reports(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// The whole command on the calling thread: the reports folder (created, set to 0700), the sweep,
// the file written with `html` exactly (through a temporary file and a rename, so neither a
// link at the name nor a crash leaves a wrong file), the launch. Answers the path as text
// (invalid UTF-8 shown as U+FFFD). Fails with the system's text when the folder cannot be made,
// the file cannot be written or the launcher cannot be started; the written file then stays.
[[nodiscard]] std::expected<std::string, std::string> write_and_open(const RenderServices& services,
                                                                     std::string_view html);

// `write_and_open` on the blocking pool.
tavro::rt::Task<std::expected<std::string, std::string>> open_report(RenderServices services,
                                                                     std::string html);

}  // namespace tavro_mox::reports
