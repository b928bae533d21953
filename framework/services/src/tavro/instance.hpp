#pragma once

// Single-instance hand-over: a second launch of the application proves to the running one, over
// a per-user Unix-domain socket, that it belongs to the same user and application, hands over
// its link and documents, and ends.
//
// The exchange (each line ends with a line feed; both ends wait at most 750 ms per step):
//   client: "TAVRO-SI/2 <client nonce>"
//   server: "<server nonce> <server proof>"
//   client: "<client proof> <payload>"
//   server: "OK"                     (only for an accepted hand-over)
// The proofs are HMAC-SHA-256 keyed by the identity "<display name>/<instance token>"; the
// token lives in a file only the user can read, so only the user's own launches can agree.
// Both ends also check that the peer process runs as the same user.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::instance {

inline constexpr std::string_view kProtocol = "TAVRO-SI/2";
// The role words mixed into the proofs, so that a proof of one side never passes for the other.
inline constexpr std::string_view kServerRole = "server";
inline constexpr std::string_view kClientRole = "client";
inline constexpr std::size_t kMaxPayloadChars = 8192;
inline constexpr std::size_t kMaxLineBytes = 16384;

// The instance token of the application with this display name: the content of
// "instance.token" in its data folder, made (mode 0600, folder 0700) when missing. None when
// there is no data folder, the file cannot be made, holds fewer than 16 bytes, or is not a
// private file of this user.
[[nodiscard]] std::optional<std::string> token(std::string_view display_name);

// "<display name>/<token>", the key of the proofs; none without a token (then there is no
// hand-over and no listener: a key made of the name alone could be computed by anyone).
[[nodiscard]] std::optional<std::string> identity(std::string_view display_name);

// "tavro-<slug>-<uid>.<suffix>" in the user's runtime folder; none when there is no such folder.
[[nodiscard]] std::optional<std::filesystem::path> socket_path(std::string_view name,
                                                               std::string_view suffix);

// What a launch asks the running instance for.
struct Launch {
  std::optional<std::string> url;
  std::vector<std::string> files;
  friend bool operator==(const Launch&, const Launch&) = default;
};

// The hand-over text: with documents a compact JSON object {"url"?, "files"}; else the link
// itself; else the empty text.
[[nodiscard]] std::string make_payload(const std::optional<std::string>& url,
                                       const std::vector<std::string>& files);

// The payload as it is sent: carriage returns and line feeds become spaces, then it is cut to
// its first 8,192 characters.
[[nodiscard]] std::string clean_payload(std::string_view payload);

// Reads a hand-over text (or a link the system opened): a JSON object with `url` and `files`,
// else the whole text as the link.
[[nodiscard]] Launch parse_launch(std::string_view text);

// The received files the receiver may open: the absolute paths among them that
// `documents::accepts` takes, as their real paths, in order. A hand-over text comes from another
// process, so it is checked again here rather than trusted.
[[nodiscard]] std::vector<std::string> revalidate_files(const std::vector<std::string>& files,
                                                        const std::vector<std::string>& extensions);

// Whether `text` is a link of the application's scheme: "<scheme>://" followed by at most 8,192
// bytes, none a control character, space, quote, apostrophe, "<" or Unicode white space.
[[nodiscard]] bool is_app_url(std::string_view text, std::string_view scheme);

// The running executable's path, or the operating system's error text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> executable_path();

// An owned socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// Binds a listening Unix stream socket at `path` (created under umask 077, then mode 0600). A
// file left by a dead instance is replaced; a socket that a live process answers is left alone
// and gives none.
[[nodiscard]] std::optional<Socket> bind_listener(const std::filesystem::path& path);

// A stream socket connected to the listener at `path`, when one answers there.
[[nodiscard]] std::optional<Socket> connect_socket(const std::filesystem::path& path);

// The single-instance listener of `name`: none when there is no instance token, no runtime
// folder, or another instance holds the socket.
[[nodiscard]] std::optional<Socket> open_listener(std::string_view name);

// The client: tries to hand `payload` to the running instance of `display_name`. True only when
// the instance answered "OK"; every failure is silent and means "start normally".
[[nodiscard]] bool hand_over(std::string_view display_name, std::string_view payload);

// The claim to be the one running instance, held as long as the object lives (and given up
// with the process, however it ends): an exclusive lock on "tavro-<slug>-<uid>.lock" in the
// user's runtime folder. A launch takes it before it does any work of its own, so that of two
// launches at the same moment one goes on and the other hands over to it once it listens.
class Claim {
 public:
  explicit Claim(Socket lock) : lock_(std::move(lock)) {}

 private:
  Socket lock_;  // the locked file's descriptor (not a socket; closed the same way)
};

// What `claim_instance` came to.
struct Claimed {
  enum class Kind {
    claimed,      // this launch is the instance: `claim` holds it
    handed_over,  // the running instance took the payload: this launch ends
    unclaimed,    // no runtime folder or lock file: no single-instance, start normally
    timed_out,    // another launch held the claim all along and never took the payload
  };
  Kind kind = Kind::unclaimed;
  std::optional<Claim> claim;
};

// Hands `payload` to the running instance of `display_name`, or takes the claim. While another
// launch holds the claim but takes no hand-over yet (it is still starting), tries both again
// every 50 ms, for at most `wait`.
[[nodiscard]] Claimed claim_instance(std::string_view display_name, std::string_view payload,
                                     std::chrono::milliseconds wait);

// Receives each accepted hand-over's payload (on the server's thread).
using Post = std::function<void(std::string payload)>;

namespace unix_impl {

// The server loop: accepts connections one after another and posts every accepted payload.
// Runs until the process ends; returns at once (closing the listener) when there is no
// identity for `name`.
void serve(Socket listener, std::string name, Post post);

// One server-side exchange on a connected socket (closed when it returns). True when the
// client's proof passed and the payload was posted.
bool serve_connection(Socket connection, std::string_view name, std::string_view identity,
                      const Post& post);

// One client-side exchange on a connected socket. True when the server answered "OK".
bool hand_over_on(int fd, std::string_view name, std::string_view identity,
                  std::string_view payload);

// Whether the process at the other end of a connected Unix socket runs as this user.
bool same_user(int fd);

// Sends all of `data` on a connected socket (no SIGPIPE when the peer has gone).
bool send_all(int fd, std::string_view data);

// Sets both the send and the receive time-out to 750 ms.
void set_timeouts(int fd);

}  // namespace unix_impl
}  // namespace tavro::instance
