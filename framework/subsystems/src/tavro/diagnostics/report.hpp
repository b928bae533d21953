#pragma once

// The diagnostics report: a Markdown text a user can save and send to support, holding who the
// application is, the system, the updater's state, the windows, the page's own errors, the last
// log lines and the application's own sections. The whole text passes through the log's
// redaction, and the home folder is written as "~".
// Threads: the tasks suspend only themselves; the file is written on the blocking pool.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/container.hpp"
#include "tavro/diagnostics/page_errors.hpp"
#include "tavro/diagnostics/setup.hpp"
#include "tavro/platform/windows.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::diagnostics {

inline constexpr std::string_view kFrameworkVersion = "0.64.0";
inline constexpr std::size_t kLogLines = 300;

// The report; `seen` is none when the main thread did not answer.
rt::Task<std::string> build_report(Setup setup, Ctx ctx, std::optional<platform::Seen> seen);

// Asks where to save the report and writes it there: the path, none when the user cancelled,
// or "couldn't write {path}: {error}".
rt::Task<std::expected<std::optional<std::string>, std::string>> save_report(
    Setup setup, Ctx ctx, std::optional<platform::Seen> seen);

// The menu's "Save Diagnostics…": saves the report and logs a failure ("couldn't save the
// diagnostics: {}"); a cancelled dialog ends it quietly.
rt::Task<void> save_diagnostics(Setup setup, Ctx ctx, std::optional<platform::Seen> seen);

// The sections' bodies.
[[nodiscard]] std::string app(const Setup& setup);
[[nodiscard]] std::string system(const Setup& setup, const std::optional<platform::Seen>& seen);
[[nodiscard]] std::string updates(const Ctx& ctx);
[[nodiscard]] std::string windows(const std::optional<platform::Seen>& seen);
[[nodiscard]] std::string page(const std::vector<KeptPageError>& errors);
[[nodiscard]] std::vector<std::string> log_lines(std::size_t count);

// Appends "\n## {title}\n" and the body without its trailing white space ("(nothing)" for an
// empty one), and a line feed.
void section(std::string& report, std::string_view title, std::string_view body);

// Secrets replaced by the log's redaction, then the home folder written as "~".
[[nodiscard]] std::string tidy(std::string text);

// A wall-clock time in the system's time zone, formatted with a strftime pattern ("%:z" gives
// the offset as "+01:00").
[[nodiscard]] std::string local(std::chrono::system_clock::time_point time,
                                std::string_view pattern);

// "{slug}-diagnostics-{%Y-%m-%d-%H%M}.txt".
[[nodiscard]] std::string file_name(const Setup& setup);

// "{uptime}" as "59 s", "59 min", "1 h 0 min".
[[nodiscard]] std::string uptime(std::chrono::seconds elapsed);

// Shows the saved file in the file manager (its folder opened), without waiting; a failure is
// only logged.
void reveal(const Ctx& ctx, const std::filesystem::path& path);

}  // namespace tavro::diagnostics
