#pragma once

// The diagnostics report as the page's routes ask for it: its text, or the text saved to a file
// the user picks. The diagnostics module supplies the writer and binds it beside `Setup`; the
// routes answer that the report cannot be written while none is bound.
// Threads: any; both calls suspend only their task.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/container.hpp"
#include "tavro/diagnostics/setup.hpp"
#include "tavro/platform/windows.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::diagnostics {

inline constexpr std::string_view kNoReportWriter =
    "this build cannot write a diagnostics report yet";

class Reporter {
 public:
  virtual ~Reporter() = default;
  // The Markdown report; `seen` is none when the main thread did not answer.
  virtual rt::Task<std::string> build_report(Setup setup, Ctx ctx,
                                             std::optional<platform::Seen> seen) = 0;
  // The saved file's path, none when the user cancelled the save dialog, or the error's text.
  virtual rt::Task<std::expected<std::optional<std::string>, std::string>> save_report(
      Setup setup, Ctx ctx, std::optional<platform::Seen> seen) = 0;
};

}  // namespace tavro::diagnostics
