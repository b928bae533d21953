#pragma once

// The last step of every PDF export: the print system has written (or failed to write) the page
// into a temporary file; this reads it, checks that it is a PDF, deletes it and sends the bytes
// or the reason there are none into the export's answer channel. No toolkit calls: the desktop
// layer runs it on the main thread when its print operation ends, and when an export cannot start
// at all it runs it with that error as the prior outcome.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavro/platform/windows.hpp"

namespace tavro::shell::pdf {

inline constexpr std::string_view kNotMade = "the PDF couldn't be made";
inline constexpr std::string_view kNoPdf = "the webview wrote no PDF";

// With a successful prior outcome reads `path` (a failure answers "the PDF wasn't written: {}"
// with the system's message) and accepts the bytes only when they begin with "%PDF" (else "the
// webview wrote no PDF"); with a failed one answers its text. The file is deleted in every case
// (a failed delete is ignored). A reply whose request stopped waiting drops the answer.
void read_written_pdf(const std::filesystem::path& path, platform::PdfReply reply,
                      std::expected<void, std::string> prior);

}  // namespace tavro::shell::pdf
