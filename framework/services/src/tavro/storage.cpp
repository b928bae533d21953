/*
 * Maps relative paths to files under a root folder and reads, writes, lists and removes them
 * there. Each operation first passes its path through resolve, which works on the text alone; put
 * and remove then call inside, which looks at the disk and resolves links. A temporary storage
 * shares ownership of its folder, so copies of a Storage keep it alive together. The provider
 * binds one shared Storage into the container.
 */
#include "tavro/storage.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "tavro/platform/files.hpp"
#include "tavro/text.hpp"

namespace tavro::storage {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> failure(std::error_code ec) {
  return std::unexpected(Error(ec));
}

// Whether `inner` is `outer` or lies below it, component by component.
bool within(const fs::path& outer, const fs::path& inner) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    // Whole components are compared, so "/a/bc" is not within "/a/b", which a plain text prefix
    // would accept. Running out of inner components means that inner lies above outer.
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

Result<fs::path> resolve(const fs::path& root, std::string_view relative) {
  if (relative.starts_with('/')) return std::unexpected(Error::escapes());
  std::string out = root.string();
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    const std::string_view name = relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    // Only the exact name is refused; "..a" is an ordinary name. With root "/r", "a//./b/" becomes
    // "/r/a/b", while "a/../b" stops here.
    if (name == "..") return std::unexpected(Error::escapes());
    if (!out.ends_with('/')) out += '/';
    out += name;
  }
  return fs::path(out);
}

Result<std::shared_ptr<TempRoot>> TempRoot::make() {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return failure(ec);
  std::string pattern = (tmp / "tavro-storage-XXXXXX").string();
  // mkdtemp replaces the six X's in place, which is why the pattern is a mutable string, and
  // creates the folder for its owner alone.
  if (::mkdtemp(pattern.data()) == nullptr) return failure({errno, std::system_category()});
  return std::make_shared<TempRoot>(fs::path(pattern));
}

TempRoot::~TempRoot() {
  // The overload with an error code is used because a destructor must not let a filesystem
  // exception out.
  std::error_code ec;
  fs::remove_all(path_, ec);  // a link at the path is removed, not followed
}

Storage::Storage(fs::path root, std::shared_ptr<TempRoot> temp)
    : root_(std::move(root)), temp_(std::move(temp)) {}

Result<Storage> Storage::temporary() {
  auto temp = TempRoot::make();
  if (!temp) return std::unexpected(temp.error());
  // The path is copied out before the pointer is moved into the Storage; after that move temp no
  // longer leads to the folder.
  fs::path root = (*temp)->path();
  return Storage(std::move(root), std::move(*temp));
}

Result<void> Storage::inside(const fs::path& folder) const {
  std::error_code ec;
  // The root is resolved as well, since it may itself be reached through a link and would then
  // never match a resolved folder. canonical fails on a missing path, so both folders must exist
  // when this is called.
  const fs::path real_root = fs::canonical(root_, ec);
  if (ec) return failure(ec);
  const fs::path real = fs::canonical(folder, ec);
  if (ec) return failure(ec);
  if (!within(real_root, real)) return std::unexpected(Error::escapes());
  return {};
}

Result<void> Storage::put(std::string_view relative, std::string_view contents) const {
  auto target = resolve(root_, relative);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  // The root has to exist before inside can resolve it.
  fs::create_directories(root_, ec);
  if (ec) return failure(ec);
  // The deepest folder that exists already must lie inside the root before anything is made
  // below it, and the target's folder once it exists.
  const fs::path folder = target->parent_path();
  fs::path existing = folder;
  // Climbs to the nearest existing folder, but not above the root. With root "/r" holding only
  // "a", the target "/r/a/b/c/f.txt" goes from "/r/a/b/c" over "/r/a/b" to "/r/a"; if "a" is a
  // link that leads outside, the call ends before "b" is made there.
  while (!fs::exists(existing, ec) && within(root_, existing.parent_path())) {
    existing = existing.parent_path();
  }
  if (auto ok = inside(existing); !ok) return ok;
  fs::create_directories(folder, ec);
  if (ec) return failure(ec);
  // Checked again because the folders just made, or found in the meantime, were not part of the
  // first check.
  if (auto ok = inside(folder); !ok) return ok;
  std::string temp_prefix(1, '.');
  temp_prefix += target->filename().string();
  temp_prefix += ".tmp-";
  if (auto written = platform::write_file_atomically(*target, contents, temp_prefix); !written) {
    return failure(written.error());
  }
  return {};
}

Result<std::string> Storage::get_str(std::string_view relative) const {
  auto target = resolve(root_, relative);
  if (!target) return std::unexpected(target.error());
  auto text = platform::read_file(*target);
  if (!text) return failure(text.error());
  if (!text::valid_utf8(*text)) {
    return std::unexpected(Error(std::make_error_code(std::errc::illegal_byte_sequence),
                                 "stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

Result<std::string> Storage::url(std::string_view relative) const {
  auto target = resolve(root_, relative);
  if (!target) return std::unexpected(target.error());
  return "file://" + target->string();
}

Result<std::uint64_t> Storage::size(std::string_view relative) const {
  auto target = resolve(root_, relative);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  const auto n = fs::file_size(*target, ec);
  if (ec) return failure(ec);
  return n;
}

Result<std::vector<std::string>> Storage::files(std::string_view relative) const {
  auto target = resolve(root_, relative);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  // status follows links, so a link to a folder is listed too. A failed lookup also counts as "not
  // a folder" and gives the empty list.
  if (!fs::is_directory(fs::status(*target, ec))) return std::vector<std::string>{};
  fs::directory_iterator it(*target, ec);
  if (ec) return failure(ec);
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return failure(ec);
    std::error_code type_ec;
    // The entry itself is examined, not what it points to, so links are left out even when they
    // lead to regular files. An entry whose type cannot be read is skipped without failing the
    // listing.
    const auto type = it->symlink_status(type_ec);
    if (type_ec || !fs::is_regular_file(type)) continue;
    names.push_back(text::utf8_lossy(it->path().filename().string()));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is found here.
  if (ec) return failure(ec);
  std::sort(names.begin(), names.end());
  return names;
}

bool Storage::exists(std::string_view relative) const {
  auto target = resolve(root_, relative);
  if (!target) return false;
  std::error_code ec;
  // Links are followed, so a link whose target is gone counts as absent here, although remove can
  // still unlink it.
  return fs::exists(fs::status(*target, ec));
}

Result<void> Storage::remove(std::string_view relative) const {
  auto target = resolve(root_, relative);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  // Answered before the folder check, because inside would report an error for a missing folder
  // where a missing file counts as removed.
  if (!fs::exists(fs::symlink_status(*target, ec))) return {};
  if (auto ok = inside(target->parent_path()); !ok) return ok;
  if (::unlink(target->c_str()) != 0) {
    // The file went away between the look above and the unlink, which is the wanted result.
    if (errno == ENOENT) return {};
    return failure({errno, std::system_category()});
  }
  return {};
}

void StorageProvider::register_services(Container& container) {
  if (root_) {
    // The given root is not created here; the first put does that.
    container.bind(std::make_shared<Storage>(*root_));
    return;
  }
  // Without a temporary folder there is no storage to offer: nothing is bound, and the facade
  // answers that storage is unavailable.
  if (auto temp = Storage::temporary()) container.bind(std::make_shared<Storage>(std::move(*temp)));
}

}  // namespace tavro::storage
