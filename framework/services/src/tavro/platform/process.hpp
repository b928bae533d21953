#pragma once

// What the running process was started with: its arguments and its environment.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::platform {

// The arguments after the program name, as bytes (from /proc/self/cmdline).
[[nodiscard]] std::vector<std::string> process_args();

// An environment variable's value as bytes; none when it is not set (an empty value is set).
[[nodiscard]] std::optional<std::string> env(const char* name);
// The same, but a value that is not valid UTF-8 counts as not set.
[[nodiscard]] std::optional<std::string> env_utf8(const char* name);

}  // namespace tavro::platform
