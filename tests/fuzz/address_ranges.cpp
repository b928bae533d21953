// Reads arbitrary text as a published address-range document, and addresses against it. Beyond
// not crashing, checks that a document that parses has ranges of valid prefix lengths, that each
// range holds its own network, and that an IPv4 address and its IPv4-mapped form are judged
// alike.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "botlogs/ranges.hpp"
#include "fuzz_check.hpp"

namespace botlogs = tavro_mox::botlogs;

using tavro_mox::fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string document = input.ConsumeRandomLengthString(64 * 1024);
  const auto parsed = botlogs::parse_ranges(document);
  if (parsed) {
    check(!parsed->ranges.empty());
    for (const botlogs::IpRange& range : parsed->ranges) {
      check(range.prefix <= (range.network.v6 ? 128 : 32));
      check(botlogs::contains(range, range.network));
    }
  } else {
    check(parsed.error() == "the file lists no address ranges"
          || parsed.error().starts_with("not JSON: "));
  }
  while (input.remaining_bytes() > 0) {
    const std::string text = input.ConsumeRandomLengthString(64);
    const auto address = botlogs::parse_ip(text);
    if (!address || address->v6 || !parsed) continue;
    botlogs::IpAddress mapped{true, {}};
    mapped.bytes[10] = mapped.bytes[11] = 0xFF;
    for (int i = 0; i < 4; ++i) mapped.bytes[12 + i] = address->bytes[i];
    check(parsed->holds(*address) == parsed->holds(mapped));
  }
  return 0;
}
