#pragma once

// The system facade under "/__sys/": opening links and files with the system ("shell.open"),
// the open and save dialogs, writing a file the user chose in a save dialog ("file.write"), the
// clipboard ("clipboard.read", "clipboard.write", "clipboard.image"), notifications ("notify")
// and the well-known paths ("paths"). `facades::serve_system` (shell/facades.hpp) is the route.
//
// The op is matched first (exactly; anything else is "unknown system op: {op}" and the body is
// not read), then the body is decoded as the op's record, then the service is called. Every
// failure is the 500 form without a kind, carrying the decoder's, the policy's or the service's
// message. A cancelled dialog is no failure: an empty list, or nil.
//
// The desktop services are looked up in the container per request; where one is not bound the
// build's own is used: the policy's defaults, `xdg-open`, and the headless clipboard and dialogs
// (which refuse). Every file a dialog returns is granted in the registry of chosen files
// (`files::Registry` when bound, else the run's) before the page hears of it; "file.write" uses
// up the save grant it writes through.

#include <expected>
#include <string>
#include <string_view>

#include "tavro/policy.hpp"

namespace tavro::shell::facades {

inline constexpr std::string_view kNoSuchTarget = "shell.open: no such file or directory";

// What "shell.open" hands to the opener for a target, after the policy has admitted it: a URL
// as checked (white space around it trimmed), a local path with every link resolved, checked by
// the policy once more in that form, so the value that was checked is the one opened. The
// policy's message (or kNoSuchTarget) when refused. Reads the file system.
[[nodiscard]] std::expected<std::string, std::string> open_target(const security::Policy& policy,
                                                                  std::string_view target);

}  // namespace tavro::shell::facades
