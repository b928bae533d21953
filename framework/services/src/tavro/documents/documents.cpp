/*
 * Picks out the files the application was asked to open and delivers them to the page.
 * paths_in_args gathers candidates from text alone, without touching the disk, while accepts
 * checks a single path against the extensions and the file system. open_documents repeats neither
 * check and expects paths that were accepted before. The pending list decides the route: it
 * collects paths until take empties it for good, and later paths go out as events.
 */
#include "tavro/documents/documents.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

#include "tavro/files/registry.hpp"
#include "tavro/text.hpp"

namespace tavro::documents {

namespace fs = std::filesystem;

namespace {

// "%xx" sequences decoded; none when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // The second digit sits at i + 2, so "%4" is refused while "%41" gives 4 * 16 + 1 = 65, "A".
    // Decoding is a single pass: "%2541" becomes "%41" and stays so.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = text::hex_digit_value(s[i + 1]);
    const int lo = text::hex_digit_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The path of a "file://" URL whose host is empty or "localhost"; none for another host, a
// broken escape or a path that is not UTF-8.
std::optional<fs::path> file_url_path(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("file://").size());
  if (rest.starts_with("localhost")) rest.remove_prefix(std::string_view("localhost").size());
  // Requiring the slash after the host is removed also turns away hosts that merely begin with
  // "localhost", such as "localhost2/a.md".
  if (!rest.starts_with('/')) return std::nullopt;
  auto decoded = percent_decoded(rest);
  if (!decoded || !text::valid_utf8(*decoded)) return std::nullopt;
  return fs::path(std::move(*decoded));
}

// Whether the file name has an extension that, ASCII-lowered, is one of `extensions`.
bool opened_extension(const std::vector<std::string>& extensions, const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // "a.tar.md" counts as "md", ".md" has no extension, and "notes." falls to the empty check
  // below.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.empty() || !text::valid_utf8(ext)) return false;
  const std::string lowered = text::ascii_lower(ext);
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& e) { return text::ascii_lower(e) == lowered; });
}

// The system's real path, or none when it cannot be resolved.
std::optional<fs::path> real_path(const fs::path& path) {
  const std::string& native = path.native();
  // c_str() ends at the first zero byte, so a path containing one would resolve as a different,
  // shorter path.
  if (native.empty() || native.find('\0') != std::string::npos) return std::nullopt;
  // Given a null buffer, realpath allocates the result with malloc, hence the free deleter. It
  // fails for a path that doesn't exist.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(native.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

}  // namespace

std::optional<std::string> accepts(const std::vector<std::string>& extensions,
                                   const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The given name is tested first because that needs no disk access.
  if (!opened_extension(extensions, name.native())) return std::nullopt;
  const auto real = real_path(path);
  if (!real || !opened_extension(extensions, real->filename().native())) return std::nullopt;
  struct stat info {};
  // Rules out directories, pipes and devices whose names happen to carry a listed extension.
  if (::stat(real->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return real->native();
}

std::vector<fs::path> paths_in_args(const std::vector<std::string>& args,
                                    const std::optional<std::string>& scheme, const fs::path& cwd) {
  std::vector<fs::path> out;
  for (const std::string& arg : args) {
    if (arg.empty() || arg.starts_with('-')) continue;
    if (scheme && arg.starts_with(*scheme + "://")) continue;
    if (arg.starts_with("file://")) {
      if (auto path = file_url_path(arg)) out.push_back(std::move(*path));
      continue;
    }
    if (arg.find("://") != std::string::npos) continue;
    const fs::path path(arg);
    // Joined to the caller's directory, not the process's own: "a.md" with cwd "/home/u" gives
    // "/home/u/a.md". Links and ".." remain for accepts to resolve.
    out.push_back(path.is_absolute() ? path : cwd / path);
  }
  return out;
}

bool Documents::keep(const std::vector<std::string>& paths) {
  const std::lock_guard lock(mutex_);
  // Tested and appended under one lock, so a concurrent take either returns these paths or makes
  // this call answer false; none are lost in between.
  if (!pending_) return false;
  pending_->insert(pending_->end(), paths.begin(), paths.end());
  return true;
}

std::optional<std::vector<std::string>> Documents::take() {
  const std::lock_guard lock(mutex_);
  // The exchange is what closes the list. Merely moving from the optional would leave it engaged,
  // and keep would go on queueing paths nobody collects.
  return std::exchange(pending_, std::nullopt);
}

void open_documents(const Ctx& ctx, const event::EventBus& bus,
                    const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto docs = ctx.resolve<Documents>();
  if (!docs) return;
  // Runs with no lock held, so the callback may itself call into Documents.
  if (const auto& on_open = docs->on_open()) (*on_open)(ctx, paths);
  if (docs->keep(paths)) return;
  auto registry = files::registry_in(ctx);
  std::vector<files::ChosenFile> granted;
  granted.reserve(paths.size());
  for (const auto& path : paths) {
    // Grants are made only on the event route; paths that joined the pending list are kept as
    // plain strings. One event carries all files of this call.
    granted.push_back(registry->grant(path, files::ChosenKind::document));
  }
  (void)bus.emit(event::names::open_documents, granted);
}

}  // namespace tavro::documents
