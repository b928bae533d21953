/*
 * Completes every clipboard call with a fresh copy of the kNoClipboard text as its error;
 * arguments are ignored, so even malformed PNG bytes get that same answer.
 */
#include "tavro/platform/clipboard.hpp"

namespace tavro::platform {

rt::Task<std::expected<std::string, std::string>> HeadlessClipboard::read_text() {
  co_return std::unexpected(std::string(kNoClipboard));
}

rt::Task<std::expected<void, std::string>> HeadlessClipboard::write_text(std::string /*text*/) {
  co_return std::unexpected(std::string(kNoClipboard));
}

rt::Task<std::expected<void, std::string>> HeadlessClipboard::write_png(
    std::vector<std::uint8_t> /*png*/) {
  co_return std::unexpected(std::string(kNoClipboard));
}

}  // namespace tavro::platform
