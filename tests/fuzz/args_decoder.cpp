// Fuzzes the command argument decoder over the richest argument shapes: whatever the bytes, the
// decoder answers with a tuple or a decoding error, and a decoded argument list decodes again
// from its own re-encoding to the same values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "records/args.hpp"
#include "tavro/codec/msgpack.hpp"

namespace {

namespace records = tavro_mox::records;
namespace msgpack = tavro::codec::msgpack;

template <class Tuple>
void exercise(std::span<const std::uint8_t> bytes) {
  auto first = records::args::decode<Tuple>(bytes);
  if (!first) {
    if (first.error().display().empty()) std::abort();
    return;
  }
  // Records go out as named maps, lists as arrays: the ordinary form of an argument list.
  const auto again_bytes = msgpack::to_bytes(*first);
  auto again = records::args::decode<Tuple>(again_bytes);
  if (!again || *again != *first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  exercise<records::args::OneInt>(bytes);
  exercise<records::args::OneText>(bytes);
  exercise<records::args::IntBool>(bytes);
  exercise<records::args::RunFix>(bytes);
  exercise<records::args::ProbeCluster>(bytes);
  exercise<records::args::CrawlSite>(bytes);
  return 0;
}
