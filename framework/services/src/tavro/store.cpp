#include "tavro/store.hpp"

#include <system_error>
#include <utility>

#include "tavro/platform/files.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/task.hpp"
#include "tavro/rt/time.hpp"
#include "tavro/text.hpp"

namespace tavro::store {

namespace fs = std::filesystem;

fs::path sibling(const fs::path& file, std::string_view extension) {
  fs::path out = file;
  out.replace_extension(fs::path(std::string(extension)));
  return out;
}

std::optional<Map> read_json_file(const fs::path& path) {
  auto text = platform::read_file(path);
  if (!text || !text::valid_utf8(*text)) return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;  // parse failures come back as "discarded"
  Map out;
  for (auto& [key, member] : value.items()) out.emplace(key, std::move(member));
  return out;
}

Map load(const fs::path& file) {
  if (auto map = read_json_file(file)) return std::move(*map);
  if (auto map = read_json_file(sibling(file, "json.bak"))) return std::move(*map);
  return {};
}

bool write_file(Inner& inner) {
  if (!inner.path) return false;
  const fs::path& path = *inner.path;
  nlohmann::json object = nlohmann::json::object();
  {
    const std::lock_guard lock(inner.mutex);
    for (const auto& [key, value] : inner.map) object[key] = value;
  }
  std::string text;
  try {
    text = object.dump(2);
  } catch (const nlohmann::json::exception&) {
    return false;  // a text that is not UTF-8
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);  // a failure shows in the write below
  const std::string temp_prefix = path.filename().string() + ".tmp-";
  if (fs::exists(path, ec)) {
    if (auto previous = platform::read_file(path)) {
      (void)platform::write_file_atomically(sibling(path, "json.bak"), *previous, temp_prefix);
    }
  }
  if (!platform::write_file_atomically(path, text, temp_prefix)) return false;
  inner.writes.fetch_add(1);
  return true;
}

rt::Task<void> flush_task(std::shared_ptr<Inner> inner) {
  if (inner->sleep) {
    co_await inner->sleep(kFlushDelay);
  } else {
    co_await rt::sleep(kFlushDelay);
  }
  inner->flush_scheduled.store(false);
  auto write = [inner] { (void)write_file(*inner); };
  co_await rt::blocking(std::move(write));
}

Store::Store(std::optional<fs::path> file, Map initial, Sleep sleep)
    : inner_(std::make_shared<Inner>()) {
  inner_->path = std::move(file);
  inner_->map = std::move(initial);
  inner_->sleep = std::move(sleep);
}

Store Store::open(std::optional<fs::path> file, Sleep sleep) {
  Map initial = file ? load(*file) : Map{};
  return Store(std::move(file), std::move(initial), std::move(sleep));
}

Store::~Store() {
  if (inner_ && inner_.use_count() == 1) (void)write_file(*inner_);
}

Map Store::all() const {
  const std::lock_guard lock(inner_->mutex);
  return inner_->map;
}

std::optional<nlohmann::json> Store::get(std::string_view key) const {
  const std::lock_guard lock(inner_->mutex);
  const auto it = inner_->map.find(std::string(key));
  if (it == inner_->map.end()) return std::nullopt;
  return it->second;
}

void Store::set(std::string key, nlohmann::json value) {
  {
    const std::lock_guard lock(inner_->mutex);
    inner_->map.insert_or_assign(std::move(key), std::move(value));
  }
  schedule_flush();
}

bool Store::erase(std::string_view key) {
  bool present = false;
  {
    const std::lock_guard lock(inner_->mutex);
    present = inner_->map.erase(std::string(key)) > 0;
  }
  if (present) schedule_flush();
  return present;
}

bool Store::clear() {
  {
    const std::lock_guard lock(inner_->mutex);
    inner_->map.clear();
  }
  inner_->flush_scheduled.store(false);
  return write_file(*inner_);
}

void Store::schedule_flush() {
  if (!inner_->path) return;
  auto executor = rt::current_executor();
  if (!executor) {
    (void)write_file(*inner_);
    return;
  }
  if (inner_->flush_scheduled.exchange(true)) return;  // the waiting task writes the newest map
  (void)rt::spawn(*executor, flush_task(inner_));
}

}  // namespace tavro::store
