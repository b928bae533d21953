// Reads arbitrary text as an update manifest for a running 1.2.0. A release must be newer than
// the running version and carry this platform's entry; a refusal must be one of the reader's
// sentences, never a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavro/updater/updater.hpp"

using tavro::updater::Error;
using tavro::updater::Updater;
using tavro::updater::Version;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Updater checker = *Updater::for_version("1.2.0");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = checker.evaluate(text, "linux-x86_64");
  if (!got) {
    const auto kind = got.error().kind();
    if (kind != Error::Kind::BadManifest && kind != Error::Kind::BadVersion
        && kind != Error::Kind::NoRelease) {
      std::abort();
    }
    (void)got.error().display();
    return 0;
  }
  if (*got) {
    const auto offered = Version::parse((*got)->version);
    if (!offered || !tavro::updater::is_newer(*offered, checker.current())) std::abort();
  }
  // Any text that reads as a version writes back to the same text.
  if (auto v = Version::parse(text); v && v->text() != text) std::abort();
  return 0;
}
