// Reads arbitrary text as a stored record. A successful reading must write back to a text that
// reads again to the same record and the same text; a failed one must give a placed message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_records.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/codec/msgpack.hpp"

namespace json = tavro::codec::json;
namespace mp = tavro::codec::msgpack;
using fuzz_records::Doc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::read<Doc>(text);
  if (!doc) {
    const auto& e = doc.error();
    if (e.message().empty() || e.line() == 0 || e.column() > size) std::abort();
    (void)e.display();
    return 0;
  }
  const std::string once = json::to_string(*doc);
  auto again = json::read<Doc>(once);
  if (!again || !(*again == *doc) || json::to_string(*again) != once) std::abort();

  // The same record through the interface encoding.
  auto back = mp::read<Doc>(mp::to_bytes(*doc));
  if (!back || !(*back == *doc)) std::abort();
  return 0;
}
