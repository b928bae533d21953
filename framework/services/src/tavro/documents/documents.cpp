#include "tavro/documents/documents.hpp"

#include <algorithm>
#include <utility>

#include "tavro/text.hpp"

namespace tavro::documents {

namespace fs = std::filesystem;

namespace {

// "%xx" sequences decoded; a "%" without two hex digits stays as it is.
std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = text::hex_digit_value(s[i + 1]);
      const int lo = text::hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The path of a "file://" URL whose host is empty or "localhost"; none for another host.
std::optional<fs::path> file_url_path(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("file://").size());
  if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  if (!rest.starts_with('/')) return std::nullopt;
  return fs::path(percent_decoded(rest));
}

}  // namespace

std::optional<std::string> accepts(const std::vector<std::string>& extensions,
                                   const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2) return std::nullopt;
  ext = text::ascii_lower(std::string_view(ext).substr(1));
  const bool listed = std::any_of(extensions.begin(), extensions.end(), [&](const std::string& e) {
    return text::ascii_lower(e) == ext;
  });
  std::error_code ec;
  if (!listed || !fs::exists(path, ec)) return std::nullopt;
  return path.string();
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
    out.push_back(path.is_absolute() ? path : cwd / path);
  }
  return out;
}

void Documents::keep(std::vector<std::string> paths) {
  const std::lock_guard lock(mutex_);
  pending_ = std::move(paths);
}

std::optional<std::vector<std::string>> Documents::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(pending_, std::nullopt);
}

}  // namespace tavro::documents
