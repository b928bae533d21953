/*
 * Derives the application's file locations from two platform lookups, one for data and one for
 * cache. The database, the migrations and the staging notes all build on data_dir, so a change
 * there moves them together. Nothing is stored between calls.
 */
#include "app/app_paths.hpp"

#include "tavro/platform/paths.hpp"

namespace tavro_mox::app {

namespace {
constexpr const char* kProduct = "Tavro Mox";
}

std::filesystem::path data_dir() {
  // An empty result leads to the relative path below, which depends on the current directory.
  if (auto dir = tavro::platform::data_dir(kProduct)) return *dir;
  return std::filesystem::path(".") / ".local/share" / kProduct;
}

std::filesystem::path cache_dir() {
  if (auto dir = tavro::platform::cache_dir(kProduct)) return *dir;
  return std::filesystem::path(".") / ".cache" / kProduct;
}

std::filesystem::path database_file() {
  return data_dir() / "tavro-mox.db";
}

std::filesystem::path migrations_dir() {
  return data_dir() / "migrations";
}

tavro::files::Staging file_staging() {
  return tavro::files::Staging("mox", data_dir() / "staging");
}

std::string database_url() {
  return "sqlite://" + database_file().string() + "?mode=rwc";
}

}  // namespace tavro_mox::app
