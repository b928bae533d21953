/*
 * Gives each chosen path a random id and later turns that id back into its path. The map holds the
 * grants and the queue holds their order of arrival; both change together under one mutex, so
 * neither names an id the other lacks. A write first takes its grant out and only then touches the
 * disk, so a write that fails has used up the grant too.
 */
#include "tavro/files/registry.hpp"

#include "tavro/platform/files.hpp"
#include "tavro/security.hpp"

namespace tavro::files {

ChosenFile Registry::grant(const std::filesystem::path& path, ChosenKind kind) {
  ChosenFile file{security::random_token(), path.string(), path.filename().string(), kind};
  const std::lock_guard lock(mutex_);
  order_.push_back(file.id);
  files_.insert_or_assign(file.id, file);
  // With 4,096 grants held, the next makes the queue 4,097 long and one pass drops the front id.
  // The new id sits at the back, so it is not the one dropped.
  while (order_.size() > kMaxGrants) {
    files_.erase(order_.front());
    order_.pop_front();
  }
  return file;
}

std::optional<ChosenFile> Registry::granted(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  const auto it = files_.find(std::string(id));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::expected<ChosenFile, std::string> Registry::take_saved(std::string_view id) {
  const std::lock_guard lock(mutex_);
  const auto it = files_.find(std::string(id));
  if (it == files_.end()) return std::unexpected(std::string(kNotGranted));
  if (it->second.kind != ChosenKind::save) return std::unexpected(std::string(kNotSaved));
  ChosenFile file = std::move(it->second);
  files_.erase(it);
  // The map entry is already gone here, so the id comes from the moved-out descriptor. This scans
  // the queue from the front, at most 4,096 ids.
  std::erase(order_, file.id);
  return file;
}

Registry& run_grants() {
  static Registry registry;
  return registry;
}

std::shared_ptr<Registry> registry_in(const Ctx& ctx) {
  if (auto bound = ctx.resolve<Registry>()) return bound;
  // The process's registry outlives every caller; the handle owns nothing.
  return std::shared_ptr<Registry>(std::shared_ptr<void>(), &run_grants());
}

std::expected<std::string, std::string> write_saved(Registry& registry, std::string_view id,
                                                    std::span<const std::uint8_t> bytes) {
  auto file = registry.take_saved(id);
  if (!file) return std::unexpected(std::move(file.error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto written = platform::write_file_atomically(file->path, text, ".tavro-write-"); !written) {
    return std::unexpected(written.error().message());
  }
  return std::move(file->path);
}

}  // namespace tavro::files
