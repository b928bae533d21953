// The event-stream reader over arbitrary bytes cut into arbitrary chunks: it must never crash,
// whatever a provider (or something posing as one) sends.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavro_ai/stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size, so splits fall everywhere.
  const std::size_t chunk = 1 + data[0] % 64;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t delivered = 0;
  tavro_ai::anthropic::StreamReader reader(
      2, [&delivered](std::uint32_t, std::string_view text) { delivered += text.size(); });
  while (!rest.empty()) {
    const std::string_view piece = rest.substr(0, chunk);
    rest.remove_prefix(piece.size());
    if (!reader.feed(piece)) return 0;
  }
  auto reply = reader.finish();
  if (reply) (void)tavro_ai::json::compact(*reply);
  return 0;
}
