// Reads arbitrary bytes as a record, as one dynamic value and as an argument tuple. Whatever
// reads must write back to bytes that read again to the same thing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_records.hpp"
#include "tavro/codec/args.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/codec/value.hpp"

namespace json = tavro::codec::json;
namespace mp = tavro::codec::msgpack;
using fuzz_records::Doc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  if (auto doc = mp::read<Doc>(bytes)) {
    // Compared by bytes: a NaN read from the input is not equal to itself.
    const auto once = mp::to_bytes(*doc);
    auto again = mp::read<Doc>(once);
    if (!again || mp::to_bytes(*again) != once) std::abort();
    // The stored encoding takes every readable record too.
    const std::string text = json::to_string(*doc);
    if (!json::read<Doc>(text)) std::abort();
  } else if (doc.error().message().empty()) {
    std::abort();
  }

  auto skipped = mp::skip(bytes);
  if (auto value = mp::read_value(bytes)) {
    if (!skipped || *skipped == 0 || *skipped > size) std::abort();
    std::vector<std::uint8_t> once;
    mp::Writer w(once);
    mp::write_dynamic(w, *value);
    auto again = mp::read_value(once);
    if (!again || !(*again == *value)) std::abort();
  } else if (skipped) {
    std::abort();  // skipping and reading accept the same values
  }

  using Args =
      std::tuple<std::int64_t, std::string, bool, std::vector<std::string>, std::vector<Doc>>;
  if (auto args = mp::decode_args<Args>(bytes)) {
    const auto once = mp::to_bytes(*args);
    auto again = mp::decode_args<Args>(once);
    if (!again || mp::to_bytes(*again) != once) std::abort();
  }
  return 0;
}
