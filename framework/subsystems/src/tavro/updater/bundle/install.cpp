/*
 * Takes a downloaded archive through to the running application's folder: unpack into a work
 * folder, find the one application folder, judge its signature result, compare identity and
 * version, and only then swap. Until the swap, the running folder is only read, so a refusal
 * leaves it as it was. The swap works through hidden sibling names carrying the process id, and
 * the sweep later finds what remains under those names. The last functions decide whether the
 * running executable lives in a folder that may be replaced at all.
 */
#include "tavro/updater/bundle/install.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include "tavro/log.hpp"
#include "tavro/text.hpp"
#include "tavro/updater/bundle/folder.hpp"
#include "tavro/updater/log_target.hpp"

namespace tavro::updater::bundle {
namespace {

// Both permission codes give one plain wording; other errors keep the system's text.
std::string inner_text(const std::error_code& ec) {
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    return "permission denied";
  }
  return ec.message();
}

}  // namespace

// False has two meanings, told apart by error: text in it means the file could not be opened,
// while an untouched error means the first bytes are wrong or fewer than four.
bool looks_like_zip(const fs::path& archive, std::string& error) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) {
    error = std::error_code(errno, std::system_category()).message();
    return false;
  }
  std::array<char, 4> head{};
  in.read(head.data(), head.size());
  if (in.gcount() != 4) return false;
  return head[0] == 'P' && head[1] == 'K'
         && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

// The order matters for the message: a missing signature or failed check is reported before the
// team and identifier are compared, so identity is only judged on contents that matched. None
// means accepted.
std::optional<std::string> judge(const CodeSignature& sig, const DeveloperId& id) {
  if (!sig.is_signed) return "the update is not signed";
  if (sig.problem)
    return fmt::format("the update's signature does not match its contents ({})", *sig.problem);
  if (!sig.team) return "the update is not signed with a Developer ID";
  if (*sig.team != id.team) {
    return fmt::format("the update is signed by team {}, not {}", *sig.team, id.team);
  }
  if (!sig.identifier || *sig.identifier != id.identifier) {
    return fmt::format("the update is a different application ({}, expected {})",
                       sig.identifier.value_or("no identifier"), id.identifier);
  }
  if (!sig.developer_id) return "the update's certificate is not an Apple-issued Developer ID";
  return std::nullopt;
}

// Used when no expected identity is given: it asks for a present signature without a problem and
// compares neither team nor identifier.
std::optional<std::string> judge_intact(const CodeSignature& sig) {
  if (!sig.is_signed) return "the update is not signed";
  if (sig.problem)
    return fmt::format("the update's code signature does not verify ({})", *sig.problem);
  return std::nullopt;
}

std::expected<void, Error> install_bundle(const std::shared_ptr<BundleSystem>& system,
                                          const fs::path& archive, const fs::path& bundle,
                                          const fs::path& work,
                                          const std::optional<DeveloperId>& developer_id,
                                          const std::optional<Version>& current) {
  std::string open_error;
  if (!looks_like_zip(archive, open_error)) {
    return std::unexpected(Error::io(
        open_error.empty() ? "update artifact is not a zip; refusing to modify the installed app"
                           : open_error));
  }
  if (auto expanded = system->expand(archive, work); !expanded) {
    return std::unexpected(
        Error::io(fmt::format("could not expand the update archive: {}", expanded.error())));
  }
  std::error_code ec;
  std::optional<fs::path> found;
  for (auto it = fs::directory_iterator(work, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    // A link is no candidate: moved into place, it would point into the work folder, which goes.
    std::error_code entry_ec;
    if (!fs::is_directory(it->symlink_status(entry_ec)) || entry_ec) continue;
    // Other folders in the archive are passed over; only one holding a manifest is a candidate.
    if (!fs::exists(it->path() / kManifestName, entry_ec)) continue;
    // Directory order is unspecified, so taking the first of two would make the choice arbitrary.
    if (found) {
      return std::unexpected(Error::io("update archive contains more than one application folder"));
    }
    found = it->path();
  }
  // Must come before the test of found, or a failed listing would be reported as an archive
  // without an application.
  if (ec) return std::unexpected(Error::io(ec.message()));
  if (!found) return std::unexpected(Error::io("update archive contains no application folder"));

  const CodeSignature sig = system->code_signature(*found, developer_id);
  const auto refusal = developer_id ? judge(sig, *developer_id) : judge_intact(sig);
  if (refusal) return std::unexpected(Error::refused(*refusal));

  const BundleInfo incoming = system->bundle_info(*found);
  const BundleInfo running = system->bundle_info(bundle);
  // Compared only when both sides give an identifier; an empty one in a manifest reaches
  // read_info's result as none.
  if (incoming.identifier && running.identifier && *incoming.identifier != *running.identifier) {
    return std::unexpected(
        Error::refused(fmt::format("the update is a different application ({}, expected {})",
                                   *incoming.identifier, *running.identifier)));
  }
  if (current && incoming.version) {
    // Trimmed first, so that surrounding whitespace neither upsets the parse nor shows up in the
    // refusal.
    const std::string trimmed(text::trim_unicode(*incoming.version));
    if (auto parsed = Version::parse(trimmed); parsed && !is_newer(*parsed, *current)) {
      return std::unexpected(Error::not_newer(trimmed, current->text()));
    }
  }
  return swap(system, *found, bundle);
}

// For "/opt/app" and pid 42 this gives "/opt/.app.new-42". Sharing the parent keeps both names on
// one file system, which the exchange needs. The path must not end in a slash, as its filename
// would then be empty.
fs::path incoming_path(const fs::path& bundle, int pid) {
  return bundle.parent_path() / fmt::format(".{}.new-{}", bundle.filename().string(), pid);
}

fs::path aside_path(const fs::path& bundle, int pid) {
  return bundle.parent_path() / fmt::format(".{}.old-{}", bundle.filename().string(), pid);
}

fs::path held_path(const fs::path& bundle, int pid) {
  return bundle.parent_path() / fmt::format(".{}.held-{}", bundle.filename().string(), pid);
}

std::expected<void, Error> swap(const std::shared_ptr<BundleSystem>& system,
                                const fs::path& new_bundle, const fs::path& current) {
  // "/opt/app/" has no filename, so its parent, "/opt/app", is the folder meant. The next test
  // refuses "/" (its own parent) and a bare "app" (no parent).
  const fs::path bundle = current.has_filename() ? current : current.parent_path();
  if (!bundle.has_parent_path() || bundle.parent_path() == bundle) {
    return std::unexpected(Error::io("bundle has no parent directory"));
  }
  const std::string name = bundle.filename().string();
  if (name.empty() || !text::valid_utf8(name))
    return std::unexpected(Error::io("bundle has no name"));
  const int pid = ::getpid();
  const fs::path incoming = incoming_path(bundle, pid);
  const fs::path aside = aside_path(bundle, pid);
  (void)system->remove(incoming);
  (void)system->remove(aside);
  // Beside the running folder first: a move that may have to copy leaves the running folder
  // whole whatever happens to it.
  if (auto moved = system->rename(new_bundle, incoming); !moved) {
    (void)system->remove(incoming);
    return std::unexpected(Error::install(
        fmt::format("could not move the current app aside: {}", inner_text(moved.error()))));
  }
  // On failure only the incoming copy is removed.
  if (auto exchanged = system->exchange(incoming, bundle); !exchanged) {
    (void)system->remove(incoming);
    return std::unexpected(Error::install(
        fmt::format("could not move the update into place: {}", inner_text(exchanged.error()))));
  }
  // The old version now sits under the incoming name.
  if (auto renamed = system->rename(incoming, aside); !renamed) {
    (void)system->remove(incoming);
    // The update is already in place, so failing to rename the old version is no failed install.
    return {};
  }
  // A leftover is only logged, for the same reason; its ".old-" name lets sweep_leftovers find it.
  if (auto removed = system->remove(aside); !removed) {
    log::log(log::Level::debug, kLogTarget,
             fmt::format("the old version stays at {} until the next start: {}", aside.string(),
                         removed.error().message()));
  }
  return {};
}

// The prefixes leave out the pid, so leftovers of earlier processes match too. For the same reason
// it must not run while a swap of this folder is under way.
void sweep_leftovers(const std::shared_ptr<BundleSystem>& system, const fs::path& bundle) {
  if (!bundle.has_parent_path() || !bundle.has_filename()) return;
  const std::string name = bundle.filename().string();
  if (!text::valid_utf8(name)) return;
  const std::string old_prefix = fmt::format(".{}.old-", name);
  const std::string new_prefix = fmt::format(".{}.new-", name);
  const std::string held_prefix = fmt::format(".{}.held-", name);
  // Paths are gathered first and removed after the walk, so the directory does not change under
  // its iterator.
  std::vector<fs::path> leftovers;
  std::vector<fs::path> held;
  std::error_code ec;
  for (auto it = fs::directory_iterator(bundle.parent_path(), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = text::utf8_lossy(it->path().filename().string());
    if (entry.starts_with(held_prefix)) {
      held.push_back(it->path());
    } else if (entry.starts_with(old_prefix) || entry.starts_with(new_prefix)) {
      leftovers.push_back(it->path());
    }
  }
  std::error_code missing;
  if (!held.empty() && !fs::exists(fs::symlink_status(bundle, missing))) {
    // The install had not finished: its name gets back the version it held.
    if (system->rename(held.front(), bundle)) held.erase(held.begin());
  }
  // Held folders not put back are removed with the rest; one that was put back has already left
  // the list.
  leftovers.insert(leftovers.end(), held.begin(), held.end());
  for (const fs::path& leftover : leftovers) (void)system->remove(leftover);
}

// A bare "app" has an empty parent and gives none, rather than a search of the current folder.
std::optional<fs::path> bundle_root(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  std::error_code ec;
  if (folder.empty() || !fs::is_regular_file(folder / kManifestName, ec)) return std::nullopt;
  return folder;
}

// For "/src/build/bin/app" it looks in "/src/build/bin", then "/src/build", and so on up. An
// absolute path ends at the root, which is its own parent; a relative one ends when the parent is
// empty.
bool from_build(const fs::path& path) {
  std::error_code ec;
  for (fs::path at = path.parent_path(); !at.empty(); at = at.parent_path()) {
    if (fs::exists(at / "CMakeCache.txt", ec)) return true;
    if (at == at.parent_path()) break;
  }
  return false;
}

std::variant<fs::path, NoBundle> installed_bundle(const fs::path& executable) {
  const auto root = bundle_root(executable);
  // Tested before the root, so a build output that holds a manifest still counts as a build and is
  // not offered for replacement.
  if (from_build(executable)) return NoBundle::FromBuild;
  if (!root) return NoBundle::NotBundle;
  return *root;
}

}  // namespace tavro::updater::bundle
