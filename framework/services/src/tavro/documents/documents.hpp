#pragma once

// Documents the operating system asks the application to open: bound only when the application
// lists the extensions it opens (App::opens).

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/container.hpp"

namespace tavro::documents {

// Hears opened documents (their paths), with the sealed container.
using OnOpen = std::function<void(const Ctx&, const std::vector<std::string>&)>;

// The path as text when its extension, lower-cased, is one of `extensions` (given without the
// dot) and the path exists; otherwise none.
[[nodiscard]] std::optional<std::string> accepts(const std::vector<std::string>& extensions,
                                                 const std::filesystem::path& path);

// The document paths among the arguments after the program name: empty arguments, options
// ("-…"), links of the application's scheme and other texts holding "://" are skipped; a
// "file://" URL (host empty or "localhost") becomes its percent-decoded path; an absolute path is
// kept; a relative one is joined to `cwd`.
[[nodiscard]] std::vector<std::filesystem::path> paths_in_args(
    const std::vector<std::string>& args, const std::optional<std::string>& scheme,
    const std::filesystem::path& cwd);

class Documents {
 public:
  Documents(std::vector<std::string> extensions, std::optional<OnOpen> on_open)
      : extensions_(std::move(extensions)), on_open_(std::move(on_open)) {}

  [[nodiscard]] const std::vector<std::string>& extensions() const { return extensions_; }
  [[nodiscard]] const std::optional<OnOpen>& on_open() const { return on_open_; }

  // Keeps paths for the page's first request (until it has taken them).
  void keep(std::vector<std::string> paths);
  // The kept list, once; none when nothing is kept or it was taken already.
  [[nodiscard]] std::optional<std::vector<std::string>> take();

 private:
  std::vector<std::string> extensions_;
  std::optional<OnOpen> on_open_;
  std::mutex mutex_;
  std::optional<std::vector<std::string>> pending_;
};

}  // namespace tavro::documents
