/*
 * Reads an installed folder's manifest and checks the folder against it, filling a CodeSignature
 * with what was found. The check runs in both directions: a walk over the disk requires each file
 * and link to be listed and to match, then a pass over the lists requires each listed name to have
 * been met. The first mismatch ends it with a problem text. The manifest readers share one loader,
 * which treats a missing, oversized or malformed manifest alike as none.
 */
#include "tavro/updater/bundle/folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "tavro/codec/json.hpp"
#include "tavro/platform/files.hpp"
#include "tavro/text.hpp"

namespace tavro::updater::bundle {
namespace {

constexpr std::uintmax_t kMaxManifest = 1'048'576;

// The type is taken without following links, so a manifest that is itself a link gives none. The
// size is tested before the content is loaded; exactly 1,048,576 bytes still passes.
std::optional<FolderManifest> read_manifest(const fs::path& folder) {
  std::error_code ec;
  const fs::path path = folder / kManifestName;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status) || fs::file_size(path, ec) > kMaxManifest || ec) {
    return std::nullopt;
  }
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  auto manifest = codec::json::read<FolderManifest>(*text);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

}  // namespace

CodeSignature check_structure(const fs::path& folder) {
  CodeSignature sig;
  std::error_code ec;
  // The link's own status is asked, so even a dangling link under the manifest's name counts as a
  // manifest that does not read, not as an unsigned folder.
  if (!fs::exists(fs::symlink_status(folder / kManifestName, ec))) return sig;
  sig.is_signed = true;
  auto manifest = read_manifest(folder);
  if (!manifest) {
    sig.problem = fmt::format("{} does not read", kManifestName);
    return sig;
  }
  if (!manifest->identifier.empty()) sig.identifier = manifest->identifier;
  std::set<std::string> seen;
  std::set<std::string> seen_links;
  // The iterator does not descend into linked folders by default, so such a link is met once, as a
  // link. An error in stepping ends the loop and stays in ec for the test after it.
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    const std::string rel = it->path().lexically_relative(folder).generic_string();
    // The manifest cannot hold its own hash, so it is skipped, but only at the top:
    // "sub/tavro-bundle.json" must be listed like other files.
    if (rel == kManifestName || fs::is_directory(status)) continue;
    if (fs::is_symlink(status)) {
      // A link decides what a name in the folder opens, as a file's bytes do: it is covered too.
      const auto listed = manifest->links.find(rel);
      if (listed == manifest->links.end()) {
        sig.problem = fmt::format("the link {} is not listed in {}", rel, kManifestName);
        return sig;
      }
      std::error_code read_ec;
      const fs::path target = fs::read_symlink(it->path(), read_ec);
      // The targets are compared as text, not resolved: "./a" does not match a listed "a".
      if (read_ec || target.string() != listed->second) {
        sig.problem = fmt::format("the link {} does not point where {} says", rel, kManifestName);
        return sig;
      }
      seen_links.insert(rel);
      continue;
    }
    if (!fs::is_regular_file(status)) {
      sig.problem = fmt::format("{} is not a plain file", rel);
      return sig;
    }
    const auto listed = manifest->files.find(rel);
    if (listed == manifest->files.end()) {
      sig.problem = fmt::format("{} is not listed in {}", rel, kManifestName);
      return sig;
    }
    const auto digest = sha256_of_file(it->path());
    // The listed hash may be in either case, since "AB12" is lowered to "ab12" before comparing.
    if (!digest || *digest != text::ascii_lower(listed->second)) {
      sig.problem = fmt::format("{} does not match its SHA-256", rel);
      return sig;
    }
    seen.insert(rel);
  }
  if (ec) {
    sig.problem = ec.message();
    return sig;
  }
  // With a and b listed and only a on disk, the walk finds no fault; this pass reports b.
  for (const auto& [rel, digest] : manifest->files) {
    if (!seen.contains(rel)) {
      sig.problem = fmt::format("{} is missing", rel);
      return sig;
    }
  }
  for (const auto& [rel, target] : manifest->links) {
    if (!seen_links.contains(rel)) {
      sig.problem = fmt::format("the link {} is missing", rel);
      return sig;
    }
  }
  struct stat st {};
  const fs::path exe = folder / manifest->executable;
  // Membership in seen means the walk hashed it as a plain file, so a listed link is no executable
  // here. Mode 0644 fails, 0755 passes.
  if (manifest->executable.empty() || !seen.contains(manifest->executable)
      || ::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    sig.problem = fmt::format("the executable {} is not in the folder", manifest->executable);
  }
  return sig;
}

BundleInfo read_info(const fs::path& folder) {
  BundleInfo info;
  if (auto manifest = read_manifest(folder)) {
    if (!manifest->identifier.empty()) info.identifier = std::move(manifest->identifier);
    if (!manifest->version.empty()) info.version = std::move(manifest->version);
  }
  return info;
}

// Only joins the name to the folder; whether that file exists and matches is for check_structure
// to tell.
std::optional<fs::path> folder_executable(const fs::path& folder) {
  auto manifest = read_manifest(folder);
  if (!manifest || manifest->executable.empty()) return std::nullopt;
  return folder / manifest->executable;
}

}  // namespace tavro::updater::bundle
