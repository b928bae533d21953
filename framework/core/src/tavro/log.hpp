#pragma once

// The framework's one logging call and its secret filter. Every line goes to standard error and
// every record into an in-memory ring of the newest 1,000; no log file is written.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::log {

// Levels in increasing verbosity. `off` is only a threshold: nothing is ever written at it.
enum class Level : std::uint8_t { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

// One kept record; the message is already redacted.
struct Record {
  std::string target;
  std::string message;
  std::timespec time{};  // wall-clock time of the call, since the Unix epoch
  Level level = Level::info;
};

// Writes one record when `level` is not above the threshold (read from TAVRO_LOG on the first
// call). Never fails; a failed write to standard error is ignored.
void log(Level level, std::string_view target, std::string_view message);

// The text with the secrets the process keeps (tavro/secrets.hpp) replaced by "[key]", and what
// has the form of a secret (a credential after its name, a provider's key format, a password in
// a URL) replaced by "•••". When nothing needs replacing the argument is handed back as it came
// in, so a moved-in text costs no copy.
[[nodiscard]] std::string redact(std::string text);

// Copies of the newest `n` records, oldest first (all of them when fewer are kept).
[[nodiscard]] std::vector<Record> recent(std::size_t n);

// The log file's path; no file is kept, so always none.
[[nodiscard]] std::optional<std::filesystem::path> log_path();

// The threshold a TAVRO_LOG value selects (null: unset or not valid UTF-8).
[[nodiscard]] Level parse_level(const char* value);

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" (empty for off).
[[nodiscard]] std::string_view level_name(Level level);

// One line without its line feed: "2026-01-02T03:04:05.678Z ERROR [target] message".
[[nodiscard]] std::string format_line(Level level, std::string_view target,
                                      std::string_view message, std::timespec time);

}  // namespace tavro::log
