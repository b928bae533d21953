/*
 * Turns an application's settings into a checker, then uses it to judge addresses, pick a release
 * out of a manifest and verify downloaded archives. Construction runs from build through with_key
 * or for_version, and the limits are applied last because a fresh checker starts with defaults. A
 * check judges the address, gathers the manifest under a size cap and compares its version with
 * the running one. Signature and SHA-256 verification are separate calls: a release that comes out
 * of a check has passed neither. Two process-wide counters help keep the names of staging files
 * and work folders apart.
 */
#include "tavro/updater/updater.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "tavro/codec/json.hpp"
#include "tavro/platform/files.hpp"
#include "tavro/platform/os_error.hpp"
#include "tavro/text.hpp"

namespace tavro::updater {
namespace {

// ASCII ranges are spelled out so that the result doesn't depend on the process's locale, as
// isalnum would.
bool team_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::uint64_t now_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A system clock set before 1970 gives a negative count, which the unsigned cast would turn into
  // a huge number; zero stands in for it.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::atomic<std::uint64_t> staged_counter{0};
std::atomic<std::uint64_t> dir_counter{0};

// The process id separates processes running at once, the time separates a later process that gets
// the same id, and the counter separates calls within one clock tick. With label "app" the result
// looks like "app-4242-1700000000000000000-0". fetch_add is atomic, so threads calling together
// draw different numbers.
std::string unique_name(std::string_view label, std::atomic<std::uint64_t>& counter) {
  return fmt::format("{}-{}-{}-{}", label, ::getpid(), now_ns(), counter.fetch_add(1));
}

// Whether the authority of a plain-http address (what follows "http://", lower-cased, up to the
// first "/", "?" or "#") is exactly a loopback host with an optional port of digits. Anything a
// URL parser could read another way (user information before an "@", a backslash, blanks or
// controls, percent-escapes) leaves more than the host and port, so it is no loopback host: the
// client that fetches must reach the host judged here, whichever parser it uses.
bool loopback_authority(std::string_view rest) {
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 host holds colons itself, so it is cut at its bracket and not at the first colon:
  // "[::1]:8080" gives host "[::1]" and port ":8080". Text after the bracket that doesn't begin
  // with a colon is refused.
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && !port.starts_with(':')) return false;
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!port.empty()) port.remove_prefix(1);
  if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

std::optional<std::string> check_developer_id(const DeveloperId& id) {
  // The size is tested before the characters, and emptiness on its own, because all_of is true for
  // an empty text. A team such as "AB-1" fails on the hyphen, which only the bundle identifier may
  // contain.
  if (id.team.empty() || id.team.size() > 20 || !std::ranges::all_of(id.team, team_char)) {
    return fmt::format("`{}` isn't a team identifier", id.team);
  }
  const bool identifier_ok = !id.identifier.empty() && id.identifier.size() <= 255
                             && std::ranges::all_of(id.identifier, [](char c) {
                                  return team_char(c) || c == '-' || c == '.';
                                });
  if (!identifier_ok) return fmt::format("`{}` isn't a bundle identifier", id.identifier);
  return std::nullopt;
}

std::string_view wire_name(RestartPolicy policy) {
  return policy == RestartPolicy::Ask ? "ask" : "now";
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // Room for the largest possible result plus a spare group: 44 characters, the length of an
  // encoded 32-byte key, reserve 11 * 3 + 3 = 36 bytes, and the resize below trims them to the 32
  // written.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL)
      != 0) {
    return std::nullopt;
  }
  // When given an end pointer, libsodium reports success even if it stopped before the end of the
  // text. Without this comparison, valid base64 followed by other characters would be accepted.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::expected<Updater, Error> build(const Settings& settings) {
  // A malformed identity is refused even when a public key is also given, so a mistake in it
  // doesn't stay hidden behind the key.
  if (settings.developer_id) {
    if (auto refusal = check_developer_id(*settings.developer_id)) {
      return std::unexpected(Error::config(std::move(*refusal)));
    }
  }
  std::expected<Updater, Error> made = std::unexpected(Error::invalid_key());
  if (!text::trim_unicode(settings.public_key).empty()) {
    made = Updater::with_key(settings.public_key, settings.version);
  } else if (settings.manifest_url) {
    // A manifest address requires a key, and a developer identity doesn't replace it. Only the
    // backend source, which has no manifest address, may go on with the identity alone.
    return std::unexpected(Error::invalid_key());
  } else if (!settings.developer_id) {
    return std::unexpected(
        Error::config("an update from the backend needs .developer_id(..) or .public_key(..): "
                      "nothing would verify it"));
  } else {
    made = Updater::for_version(settings.version);
  }
  // Both factories leave the default limits in place, so the settings' own values must be put in
  // here, before the checker is handed out.
  if (made) made->set_limits(settings.max_bytes, settings.allow_insecure);
  return made;
}

std::expected<Updater, Error> Updater::with_key(std::string_view public_key,
                                                std::string_view version) {
  auto bytes = decode_base64(text::trim_unicode(public_key));
  if (!bytes) return std::unexpected(Error::base64());
  // The length comes first because the point check reads 32 bytes whatever the buffer holds. The
  // point check then refuses 32 bytes that don't encode a usable Ed25519 public key, so a bad key
  // shows up at configuration and not at the first archive.
  if (bytes->size() != crypto_sign_PUBLICKEYBYTES
      || crypto_core_ed25519_is_valid_point(reinterpret_cast<const unsigned char*>(bytes->data()))
             != 1) {
    return std::unexpected(Error::invalid_key());
  }
  auto made = for_version(version);
  if (!made) return made;
  Key key{};
  std::ranges::copy(*bytes, key.begin());
  made->key_ = key;
  return made;
}

std::expected<Updater, Error> Updater::for_version(std::string_view version) {
  auto parsed = Version::parse(version);
  if (!parsed) return std::unexpected(Error::bad_version(std::move(parsed.error())));
  Updater u;
  u.current_ = std::move(*parsed);
  return u;
}

std::expected<void, Error> Updater::check_url(std::string_view url) const {
  const std::string lowered = text::ascii_lower(text::trim_unicode(url));
  if (lowered.starts_with("https://")) return {};
  if (lowered.starts_with("http://")
      && loopback_authority(std::string_view(lowered).substr(std::string_view("http://").size()))) {
    return {};
  }
  if (allow_insecure_) return {};
  return std::unexpected(Error::insecure(std::string(url)));
}

std::expected<std::optional<Release>, Error> Updater::evaluate(std::string_view manifest,
                                                               std::string_view target) const {
  auto read = codec::json::read<Manifest>(manifest);
  if (!read) return std::unexpected(Error::bad_manifest(read.error().display()));
  auto offered = Version::parse(read->version);
  if (!offered) return std::unexpected(Error::bad_version(std::move(offered.error())));
  // This comes before the platform lookup, so a manifest without an entry for this target is an
  // error only when its version is newer.
  if (!is_newer(*offered, current_)) return std::nullopt;
  const auto found = read->platforms.find(std::string(target));
  if (found == read->platforms.end())
    return std::unexpected(Error::no_release(std::string(target)));
  return Release{.version = std::move(read->version),
                 .url = found->second.url,
                 .signature = found->second.signature,
                 .notes = std::move(read->notes),
                 .sha256 = found->second.sha256};
}

// The client and address are taken by value so that they live in the coroutine's frame across the
// suspension. The body is still unread when the reply is returned; the caller draws it in chunks.
rt::Task<std::expected<http::Reply, Error>> http_get(std::shared_ptr<http::Client> client,
                                                     std::string url) {
  auto reply = co_await client->get(std::move(url));
  if (!reply) co_return std::unexpected(Error::http(std::move(reply.error())));
  if (reply->status >= 400) {
    co_return std::unexpected(Error::http(fmt::format("HTTP status {}", reply->status)));
  }
  co_return std::move(*reply);
}

rt::Task<std::expected<std::optional<Release>, Error>> Updater::check(
    std::shared_ptr<http::Client> client, std::string url, std::string target) const {
  // A copy: the coroutine outlives no caller's object.
  const Updater self = *this;
  if (auto ok = self.check_url(url); !ok) co_return std::unexpected(ok.error());
  auto reply = co_await http_get(std::move(client), std::move(url));
  if (!reply) co_return std::unexpected(reply.error());
  std::string text;
  for (;;) {
    auto piece = co_await reply->body->chunk();
    if (!piece) co_return std::unexpected(Error::http(std::move(piece.error())));
    // A chunk call that succeeds with no piece marks the end of the body.
    if (!*piece) break;
    // The size is tested before appending, so the gathered text never grows past the limit,
    // whatever length the server announces. A manifest of exactly the limit still passes.
    if (text.size() + (*piece)->size() > kMaxManifestBytes) {
      co_return std::unexpected(
          Error::http(fmt::format("the manifest is longer than {} bytes", kMaxManifestBytes)));
    }
    text += **piece;
  }
  // Only the complete text can be judged, since a multi-byte character may be split between two
  // chunks.
  if (!text::valid_utf8(text)) co_return std::unexpected(Error::http("the manifest is not UTF-8"));
  co_return self.evaluate(text, target);
}

std::expected<void, Error> Updater::verify(std::span<const unsigned char> data,
                                           std::string_view signature) const {
  // A checker made by for_version has no key, and it refuses every signature instead of letting
  // data through unverified.
  if (!key_) return std::unexpected(Error::invalid_key());
  auto sig = decode_base64(text::trim_unicode(signature));
  if (!sig) return std::unexpected(Error::base64());
  // libsodium reads 64 signature bytes without knowing the buffer's length, so a shorter one must
  // be turned away before the call.
  if (sig->size() != crypto_sign_BYTES) return std::unexpected(Error::bad_signature());
  if (sodium_init() < 0
      || crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                     data.data(), data.size(), key_->data())
             != 0) {
    return std::unexpected(Error::bad_signature());
  }
  return {};
}

std::expected<void, Error> Updater::verify_file(const std::filesystem::path& path,
                                                std::string_view signature) const {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::unexpected(Error::io(bytes.error().message()));
  return verify({reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()}, signature);
}

std::expected<std::string, Error> sha256_of_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the
  // digest is of the named file itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::io(platform::errno_text()));
  const platform::Fd file(fd);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<unsigned char, 65'536> buffer{};
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    // A signal may interrupt a read before any data arrives; that is no failure, and the read is
    // simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error::io(platform::errno_text()));
    if (n == 0) break;
    // A read may return less than a full buffer, so only the n bytes just received are hashed.
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  std::string hex(digest.size() * 2, '\0');
  // The 32-byte digest gives 64 digits, and sodium_bin2hex also writes a closing zero, hence the
  // size of 65. That zero lands on the string's own terminator.
  sodium_bin2hex(hex.data(), hex.size() + 1, digest.data(), digest.size());
  return hex;
}

std::expected<void, Error> verify_sha256(const std::filesystem::path& path,
                                         std::string_view expected) {
  auto hex = sha256_of_file(path);
  if (!hex) return std::unexpected(hex.error());
  const std::string_view want = text::trim_unicode(expected);
  // Only the expected text needs lowering, because sodium_bin2hex writes lower-case digits.
  if (want.size() != hex->size() || text::ascii_lower(want) != *hex) {
    return std::unexpected(Error::checksum());
  }
  return {};
}

std::filesystem::path temp_root() {
  const char* dir = std::getenv("TMPDIR");
  return (dir != nullptr && *dir != '\0') ? std::filesystem::path(dir)
                                          : std::filesystem::path("/tmp");
}

std::expected<std::pair<std::filesystem::path, platform::Fd>, Error> staged_file(
    std::string_view label) {
  auto path = temp_root() / fmt::format("tavro-update-{}.bin", unique_name(label, staged_counter));
  // O_EXCL makes an existing name an error, so a file or link already there is never opened or
  // truncated. The mode is given at creation, which leaves no moment with wider permissions.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return std::unexpected(Error::io(platform::errno_text()));
  return std::pair{std::move(path), platform::Fd(fd)};
}

std::expected<std::filesystem::path, Error> temp_dir(std::string_view label) {
  auto path = temp_root() / unique_name(label, dir_counter);
  // mkdir also fails when the name exists, so a returned folder was created by this call.
  if (::mkdir(path.c_str(), S_IRWXU) != 0)
    return std::unexpected(Error::io(platform::errno_text()));
  return path;
}

}  // namespace tavro::updater
