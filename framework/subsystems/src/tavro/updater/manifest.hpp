#pragma once

// The JSON manifest an update server publishes: the newest version, its notes and one release
// per platform key. Members not listed are ignored; a key twice in one object is an error; of
// two platforms of the same name the later wins.

#include <map>
#include <optional>
#include <string>

#include "tavro/codec/describe.hpp"

namespace tavro::updater {

struct PlatformRelease {
  std::string url;
  std::string signature;
  std::optional<std::string> sha256;
};
constexpr auto describe(codec::type_t<PlatformRelease>) {
  using namespace codec;
  return record<PlatformRelease>("PlatformRelease", field<&PlatformRelease::url>("url"),
                                 field<&PlatformRelease::signature>("signature"),
                                 field<&PlatformRelease::sha256>("sha256", defaulted));
}

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::map<std::string, PlatformRelease> platforms;
};
constexpr auto describe(codec::type_t<Manifest>) {
  using namespace codec;
  return record<Manifest>("Manifest", field<&Manifest::version>("version"),
                          field<&Manifest::notes>("notes", defaulted),
                          field<&Manifest::platforms>("platforms"));
}

// A newer release for this machine: the manifest's version text as given, the platform's
// archive address, signature and digest, and the notes.
struct Release {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> sha256;
};

}  // namespace tavro::updater
