#pragma once

// Documents the operating system asks the application to open: bound only when the application
// lists the extensions it opens (App::opens). Until the page has asked for the documents of its
// launch they wait in a pending list, whatever brought them (the command line, a second launch,
// the system while the app runs); after that each arrives as a "tavro:open-documents" event.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/container.hpp"
#include "tavro/event.hpp"

namespace tavro::documents {

// Hears opened documents (their paths), with the sealed container.
using OnOpen = std::function<void(const Ctx&, const std::vector<std::string>&)>;

// The canonical path (links, "." and ".." resolved) of a document the application opens, or
// none. The file name as given must have an extension (after its last ".", the dot not its first
// character) that, ASCII-lowered, equals one of `extensions` (given without the dot, compared
// lowered); the path must resolve, its real file must be a regular file, and its real name must
// carry such an extension too, so a link named "x.md" hands over no other kind of file.
[[nodiscard]] std::optional<std::string> accepts(const std::vector<std::string>& extensions,
                                                 const std::filesystem::path& path);

// The document paths among the arguments after the program name: empty arguments, options
// ("-…"), links of the application's scheme and other texts holding "://" are skipped; a
// "file://" URL (host empty or "localhost") becomes its percent-decoded path, and one with a "%"
// not followed by two hex digits, or that decodes to bytes that are not UTF-8, is skipped; an
// absolute path is kept; a relative one is joined to `cwd`.
[[nodiscard]] std::vector<std::filesystem::path> paths_in_args(
    const std::vector<std::string>& args, const std::optional<std::string>& scheme,
    const std::filesystem::path& cwd);

class Documents {
 public:
  Documents(std::vector<std::string> extensions, std::optional<OnOpen> on_open)
      : extensions_(std::move(extensions)), on_open_(std::move(on_open)) {}

  [[nodiscard]] const std::vector<std::string>& extensions() const { return extensions_; }
  [[nodiscard]] const std::optional<OnOpen>& on_open() const { return on_open_; }

  // Adds paths to the pending list while the page has not taken it; false once it has (the
  // paths are then not kept).
  bool keep(const std::vector<std::string>& paths);
  // The pending list, once; none when it was taken already.
  [[nodiscard]] std::optional<std::vector<std::string>> take();

 private:
  std::vector<std::string> extensions_;
  std::optional<OnOpen> on_open_;
  std::mutex mutex_;
  std::optional<std::vector<std::string>> pending_{std::in_place};
};

// Delivers accepted documents: the bound `Documents`' open callback hears them first; then they
// join the pending list, or, once the page has taken it, are granted as chosen documents and
// sent with "tavro:open-documents". Nothing happens for an empty list or without `Documents`.
void open_documents(const Ctx& ctx, const event::EventBus& bus,
                    const std::vector<std::string>& paths);

}  // namespace tavro::documents
