#pragma once

// The updater's core, which knows nothing of windows, events or tasks beyond its one fetch:
// the settings an application gives, the checker and verifier `Updater` (which addresses may
// be fetched, whether a manifest offers a newer version for this machine, the Ed25519
// signature and SHA-256 of an archive), and the names of the staging file and work directory.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tavro/platform/fd.hpp"
#include "tavro/rt/executor.hpp"
#include "tavro/updater/error.hpp"
#include "tavro/updater/http.hpp"
#include "tavro/updater/manifest.hpp"
#include "tavro/updater/version.hpp"

namespace tavro::updater {

inline constexpr std::uint64_t kDefaultMaxBytes = 1'073'741'824;  // 1 GiB
inline constexpr std::size_t kMaxManifestBytes = 10'485'760;      // 10 MiB

// The identity an installed update must carry: who built it and which application it is.
struct DeveloperId {
  std::string team;
  std::string identifier;
};

// None when the identity is well formed, else the refusal's sentence.
[[nodiscard]] std::optional<std::string> check_developer_id(const DeveloperId& id);

// Whether the installer relaunches at once after an install ("now") or leaves it to the user
// ("ask").
enum class RestartPolicy : std::uint8_t { Now, Ask };
[[nodiscard]] std::string_view wire_name(RestartPolicy policy);

// The settings an application hands to the framework. No manifest address means the backend
// is the source.
struct Settings {
  std::string public_key;
  std::optional<std::string> manifest_url;
  std::string version;
  std::optional<DeveloperId> developer_id;
  std::uint64_t max_bytes = kDefaultMaxBytes;
  bool check_on_start = true;
  bool allow_insecure = false;
  RestartPolicy restart = RestartPolicy::Now;
};

class Updater;
// Validates the settings and makes the checker.
[[nodiscard]] std::expected<Updater, Error> build(const Settings& settings);

// Immutable and cheap to copy; each job takes its own copy.
class Updater {
 public:
  using Key = std::array<unsigned char, 32>;

  // A checker with a verification key (standard base64 with padding of 32 bytes).
  static std::expected<Updater, Error> with_key(std::string_view public_key,
                                                std::string_view version);
  // A checker without a key, with the default limit and no insecure addresses.
  static std::expected<Updater, Error> for_version(std::string_view version);

  [[nodiscard]] const Version& current() const { return current_; }
  [[nodiscard]] bool has_key() const { return key_.has_value(); }
  [[nodiscard]] std::uint64_t max_bytes() const { return max_bytes_; }
  [[nodiscard]] bool allow_insecure() const { return allow_insecure_; }
  void set_limits(std::uint64_t max_bytes, bool allow_insecure) {
    max_bytes_ = max_bytes;
    allow_insecure_ = allow_insecure;
  }

  // Whether an address may be fetched: https, plain http to a loopback host, or anything when
  // insecure addresses are allowed.
  [[nodiscard]] std::expected<void, Error> check_url(std::string_view url) const;
  // None when the manifest offers nothing newer than the running version.
  [[nodiscard]] std::expected<std::optional<Release>, Error> evaluate(
      std::string_view manifest, std::string_view target) const;
  // Fetches the manifest (at most 10 MiB of UTF-8) and evaluates it.
  rt::Task<std::expected<std::optional<Release>, Error>> check(std::shared_ptr<http::Client> client,
                                                               std::string url,
                                                               std::string target) const;
  // Strict Ed25519 verification of the whole data.
  [[nodiscard]] std::expected<void, Error> verify(std::span<const unsigned char> data,
                                                  std::string_view signature) const;
  // Reads the whole file, then verify.
  [[nodiscard]] std::expected<void, Error> verify_file(const std::filesystem::path& path,
                                                       std::string_view signature) const;

 private:
  Updater() = default;

  std::optional<Key> key_;
  Version current_;
  std::uint64_t max_bytes_ = kDefaultMaxBytes;
  bool allow_insecure_ = false;
};

// A GET whose status is below 400; the client's message otherwise.
rt::Task<std::expected<http::Reply, Error>> http_get(std::shared_ptr<http::Client> client,
                                                     std::string url);

// The file's SHA-256 in lower-case hexadecimal, read in 64 KiB pieces.
[[nodiscard]] std::expected<std::string, Error> sha256_of_file(const std::filesystem::path& path);
// The file's SHA-256 against 64 hexadecimal digits (either case, surrounding whitespace
// ignored).
[[nodiscard]] std::expected<void, Error> verify_sha256(const std::filesystem::path& path,
                                                       std::string_view expected);

// The folder the process's environment names for temporary files ($TMPDIR, else /tmp).
[[nodiscard]] std::filesystem::path temp_root();

// A new 0600 file "tavro-update-{label}-{pid}-{ns}-{n}.bin" in the temporary folder, open for
// writing.
[[nodiscard]] std::expected<std::pair<std::filesystem::path, platform::Fd>, Error> staged_file(
    std::string_view label);
// A new 0700 folder "{label}-{pid}-{ns}-{n}" in the temporary folder.
[[nodiscard]] std::expected<std::filesystem::path, Error> temp_dir(std::string_view label);

// Standard base64 with canonical padding and no stray bits; none when the text is not that.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tavro::updater
