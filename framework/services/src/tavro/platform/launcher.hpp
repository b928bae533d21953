#pragma once

// Handing a local file to the desktop's default application for its type, without waiting for
// that application: GIO's default-app launch of the file's `file://` URI. Nothing goes through
// a shell and no argument is built from the file's name. Used for files the application wrote
// itself (a rendered report), where the caller answers as soon as the launch has started.
//
// `launch_default` may block briefly (GIO reads the MIME database and the desktop entries):
// call it from the blocking pool. The started application is reaped by GIO from the default
// main context, which the window's GTK loop runs.

#include <expected>
#include <filesystem>
#include <string>

namespace tavro::platform {

// Starts the default application for `file` (an absolute path). Fails with GIO's message when
// the path cannot be made a URI, no application handles its type, or the launch fails.
std::expected<void, std::string> launch_default(const std::filesystem::path& file);

}  // namespace tavro::platform
