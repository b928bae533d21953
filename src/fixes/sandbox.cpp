/*
 * Turns a path into a canonical one below the project root, or into a sentence saying why not.
 * Paths are split into names, compared and rebuilt name by name, so "/a/bc" is never taken for a
 * child of "/a/b". Resolution first applies ".." as text, then asks the file system for the
 * deepest existing part, checks that part against the root and appends the missing names. The
 * check before writing and the shortened display text build on the same splitting; the check
 * expects a path that was already resolved.
 */
#include "fixes/sandbox.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fixes/hidden_text.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::fixes {

namespace {

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// The path of the first `count` names of `parts`.
std::string prefix_text(const PathParts& parts, std::size_t count) {
  PathParts head{parts.absolute, {parts.names.begin(), parts.names.begin() + count}};
  return head.text();
}

// The operating system's real path, or its error number.
std::expected<std::string, int> real_path(const std::string& path) {
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  // With a null buffer realpath allocates the result with malloc, so it has to be released with
  // free rather than delete.
  const std::unique_ptr<char, Free> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::unexpected(errno);
  return std::string(resolved.get());
}

// Looks at the entry itself and not at a link's target, so a dangling link counts as existing and
// can be told from a missing name.
bool exists_here(const std::string& path, struct stat& st) {
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string system_text(int error) {
  return std::strerror(error);
}

std::string PathParts::text() const {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  return out;
}

PathParts split_path(std::string_view path) {
  PathParts parts;
  parts.absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  while (i < path.size()) {
    // The last name has no separator after it, so npos is cut to the path's length. "/a//b/"
    // passes through empty names at each extra slash and yields a and b.
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view name = path.substr(i, end - i);
    if (!name.empty() && name != ".") parts.names.emplace_back(name);
    i = end + 1;
  }
  return parts;
}

bool lies_under(const PathParts& path, const PathParts& root) {
  if (path.absolute != root.absolute || path.names.size() < root.names.size()) return false;
  for (std::size_t i = 0; i < root.names.size(); ++i) {
    if (path.names[i] != root.names[i]) return false;
  }
  return true;
}

std::string normalize_lexically(std::string_view path) {
  const PathParts in = split_path(path);
  PathParts out{in.absolute, {}};
  for (const std::string& name : in.names) {
    if (name == "..") {
      // A ".." with nothing left to drop is ignored, so the result never climbs above its start.
      if (!out.names.empty()) out.names.pop_back();
    } else {
      out.names.push_back(name);
    }
  }
  return out.text();
}

std::expected<std::string, std::string> canonical_root(std::string_view root) {
  if (has_nul(root)) {
    return std::unexpected("cannot resolve project root: " + system_text(EINVAL));
  }
  auto real = real_path(std::string(root));
  if (!real) return std::unexpected("cannot resolve project root: " + system_text(real.error()));
  return std::move(*real);
}

std::expected<std::string, std::string> resolve_in_project(std::string_view root,
                                                           std::string_view path) {
  std::string joined;
  if (!path.empty() && path.front() == '/') {
    joined = path;
  } else {
    joined = root;
    if (!path.empty()) joined.append("/").append(path);
  }
  // Applied before any look-up, so the walk below meets no ".." name.
  const std::string normalised = normalize_lexically(joined);

  auto canon_root = canonical_root(root);
  if (!canon_root) return std::unexpected(std::move(canon_root.error()));
  // A NUL would end the path early in every system call; an overlong path or name is refused
  // before any look-up, so no call below ever sees one.
  if (has_nul(path)) return std::unexpected("cannot resolve path: " + system_text(EINVAL));
  const PathParts parts = split_path(normalised);
  bool overlong = normalised.size() > kMaxPathBytes;
  for (const std::string& name : parts.names) overlong = overlong || name.size() > kMaxNameBytes;
  if (overlong) return std::unexpected("cannot resolve path: " + system_text(ENAMETOOLONG));

  // The deepest part of the path that exists, looked up without following a final link.
  std::size_t kept = parts.names.size();
  struct stat st {};
  std::string existing = prefix_text(parts, kept);
  bool found = exists_here(existing, st);
  // Drops names from the end until one exists. With root /p and path new/x.txt, where new is
  // missing, kept goes from 3 to 1 and existing ends as /p.
  while (!found && kept > 0) {
    existing = prefix_text(parts, --kept);
    found = exists_here(existing, st);
  }
  // Following the link with stat fails when its target is missing; without this test the path
  // would get realpath's general error instead.
  if (found && S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (::stat(existing.c_str(), &target) != 0) return std::unexpected(std::string(kDanglingLink));
  }
  auto canon = real_path(existing);
  if (!canon) return std::unexpected("cannot resolve path: " + system_text(canon.error()));
  const PathParts canon_parts = split_path(*canon);
  // Both sides are canonical here, so a link inside the project that points elsewhere shows its
  // real place and is refused.
  if (!lies_under(canon_parts, split_path(*canon_root))) {
    return std::unexpected(std::string(kEscapes));
  }

  // The part that does not exist yet goes below the canonical part; a link that appeared there
  // since the walk above is refused.
  PathParts result = canon_parts;
  // Starts at the first name the walk did not find. In the example above new and then x.txt are
  // appended, giving /p/new/x.txt if /p is its own canonical form.
  for (std::size_t i = kept; i < parts.names.size(); ++i) {
    result.names.push_back(parts.names[i]);
    if (exists_here(result.text(), st) && S_ISLNK(st.st_mode)) {
      return std::unexpected(std::string(kThroughLink));
    }
  }
  return result.text();
}

bool names_plain(std::string_view root, std::string_view resolved) {
  const auto canon = canonical_root(root);
  const PathParts r = split_path(canon ? std::string_view(*canon) : root);
  const PathParts p = split_path(resolved);
  // Names of the root itself are exempt: for root /p and /p/a/b, checking starts at a. A path
  // outside the root has every name checked.
  const std::size_t below = lies_under(p, r) ? r.names.size() : 0;
  for (std::size_t i = below; i < p.names.size(); ++i) {
    if (name_refused(p.names[i])) return false;
  }
  return true;
}

std::string display_path(std::string_view root, std::string_view path) {
  const PathParts r = split_path(normalize_lexically(root));
  const PathParts p = split_path(normalize_lexically(path));
  if (!lies_under(p, r)) return tavro::text::utf8_lossy(path);
  // Keeps the names after the root's, as a relative path: root /p and path /p/a/../b show as b.
  PathParts rest{false,
                 {p.names.begin() + static_cast<std::ptrdiff_t>(r.names.size()), p.names.end()}};
  return tavro::text::utf8_lossy(rest.text());
}

}  // namespace tavro_mox::fixes
