#pragma once

// Every failure of checking, downloading and installing an update; the display text is the
// sentence the user reads (the page's events, the check route's reply and the log).

#include <cstdint>
#include <string>

namespace tavro::updater {

class Error {
 public:
  enum class Kind : std::uint8_t {
    InvalidKey,
    BadVersion,
    BadManifest,
    NoRelease,
    BadSignature,
    Base64,
    Http,
    Io,
    Insecure,
    TooLarge,
    Config,
    Checksum,
    Refused,
    NotNewer,
    Install,
    Busy,
    NothingInstalled,
  };

  static Error invalid_key() { return Error(Kind::InvalidKey); }
  static Error bad_version(std::string message) { return {Kind::BadVersion, std::move(message)}; }
  static Error bad_manifest(std::string message) { return {Kind::BadManifest, std::move(message)}; }
  static Error no_release(std::string target) { return {Kind::NoRelease, std::move(target)}; }
  static Error bad_signature() { return Error(Kind::BadSignature); }
  static Error base64() { return Error(Kind::Base64); }
  static Error http(std::string message) { return {Kind::Http, std::move(message)}; }
  static Error io(std::string message) { return {Kind::Io, std::move(message)}; }
  static Error insecure(std::string url) { return {Kind::Insecure, std::move(url)}; }
  static Error too_large(std::uint64_t limit) {
    Error e(Kind::TooLarge);
    e.limit_ = limit;
    return e;
  }
  static Error config(std::string sentence) { return {Kind::Config, std::move(sentence)}; }
  static Error checksum() { return Error(Kind::Checksum); }
  static Error refused(std::string sentence) { return {Kind::Refused, std::move(sentence)}; }
  static Error not_newer(std::string update, std::string running) {
    Error e(Kind::NotNewer, std::move(update));
    e.second_ = std::move(running);
    return e;
  }
  static Error install(std::string sentence) { return {Kind::Install, std::move(sentence)}; }
  static Error busy() { return Error(Kind::Busy); }
  static Error nothing_installed() { return Error(Kind::NothingInstalled); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // What the variant carries: the message, target, address or sentence ("" when none).
  [[nodiscard]] const std::string& detail() const { return text_; }
  // The sentence the user reads.
  [[nodiscard]] std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  explicit Error(Kind kind) : kind_(kind) {}
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::string second_;
  std::uint64_t limit_ = 0;
};

}  // namespace tavro::updater
