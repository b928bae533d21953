/*
 * Turns an updater error into the one sentence shown for it, choosing by kind and filling in the
 * text, second text or limit the error carries.
 */
#include "tavro/updater/error.hpp"

#include <fmt/format.h>

namespace tavro::updater {

// Some kinds have a fixed sentence and leave text_ out, so detail stored with them does not show
// here. Others prefix it: an Io error with "bundle has no name" reads "io error: bundle has no
// name".
std::string Error::display() const {
  switch (kind_) {
    case Kind::InvalidKey:
      return "invalid public key";
    case Kind::BadVersion:
      return fmt::format("invalid version: {}", text_);
    case Kind::BadManifest:
      return fmt::format("invalid manifest: {}", text_);
    case Kind::NoRelease:
      return fmt::format("no release for target `{}`", text_);
    case Kind::BadSignature:
      return "signature verification failed";
    case Kind::Base64:
      return "base64 decode failed";
    case Kind::Http:
      return fmt::format("http error: {}", text_);
    case Kind::Io:
      return fmt::format("io error: {}", text_);
    case Kind::Insecure:
      return fmt::format("insecure url (https required): {}", text_);
    case Kind::TooLarge:
      return fmt::format("artifact is larger than the {} byte limit", limit_);
    case Kind::Config:
      return fmt::format("invalid updater configuration: {}", text_);
    case Kind::Checksum:
      return "the download doesn't match its SHA-256 checksum";
    case Kind::Refused:
      return fmt::format("the update was refused: {}", text_);
    case Kind::NotNewer:
      // The order counts: text_ is the offered version, second_ the one it was compared with.
      return fmt::format("the update is version {}, which isn't newer than {}", text_, second_);
    case Kind::Install:
      return fmt::format("can't install the update: {}", text_);
    case Kind::Busy:
      return "an update is already being installed";
    case Kind::NothingInstalled:
      return "no update has been installed yet";
  }
  // Reached only by a kind without a case above, which then shows its bare text.
  return text_;
}

}  // namespace tavro::updater
