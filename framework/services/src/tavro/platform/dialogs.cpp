/*
 * Ends both dialog calls in an error holding the kNoDialogs text, without reading the panel's
 * title, filters or start folder.
 */
#include "tavro/platform/dialogs.hpp"

namespace tavro::platform {

rt::Task<std::expected<std::vector<std::filesystem::path>, std::string>> HeadlessDialogs::open(
    OpenPanel /*panel*/) {
  co_return std::unexpected(std::string(kNoDialogs));
}

rt::Task<std::expected<std::optional<std::filesystem::path>, std::string>> HeadlessDialogs::save(
    SavePanel /*panel*/) {
  co_return std::unexpected(std::string(kNoDialogs));
}

}  // namespace tavro::platform
