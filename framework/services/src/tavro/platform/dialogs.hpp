#pragma once

// The desktop's file dialogs as the page's "/__sys/dialog.*" routes use them. The desktop layer
// supplies the real panels (shown on the main thread; the awaiting task stays suspended until
// the user closes them); a build without it has the headless dialogs, which show nothing and
// refuse with kNoDialogs rather than pretend the user cancelled.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/rt/executor.hpp"

namespace tavro::platform {

inline constexpr std::string_view kNoDialogs = "this build cannot show file dialogs yet";

// One file-type filter: its label and the extensions it lets through (without the dot).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

struct OpenPanel {
  std::optional<std::string> title;
  std::optional<std::filesystem::path> start_dir;
  std::vector<FileFilter> filters;
  bool folders = false;   // choose folders instead of files
  bool multiple = false;  // allow several choices
  friend bool operator==(const OpenPanel&, const OpenPanel&) = default;
};

struct SavePanel {
  std::optional<std::string> title;
  std::optional<std::string> default_name;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_dir;
  friend bool operator==(const SavePanel&, const SavePanel&) = default;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen paths in the panel's order; empty when the user cancelled.
  virtual rt::Task<std::expected<std::vector<std::filesystem::path>, std::string>> open(
      OpenPanel panel) = 0;
  // The chosen path; none when the user cancelled.
  virtual rt::Task<std::expected<std::optional<std::filesystem::path>, std::string>> save(
      SavePanel panel) = 0;
};

class HeadlessDialogs final : public Dialogs {
 public:
  rt::Task<std::expected<std::vector<std::filesystem::path>, std::string>> open(
      OpenPanel panel) override;
  rt::Task<std::expected<std::optional<std::filesystem::path>, std::string>> save(
      SavePanel panel) override;
};

}  // namespace tavro::platform
