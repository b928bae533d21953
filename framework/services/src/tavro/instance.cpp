/*
 * A launch calls claim_instance, which alternates between hand_over and a non-blocking file lock
 * until one succeeds or the time runs out. open_listener makes the socket that serve reads from,
 * one connection at a time, through serve_connection, the counterpart of hand_over_on. Both ends
 * get their key from identity, which reads the token file or makes it, so whichever side needs it
 * first creates it. make_payload and parse_launch are the two ends of the text format. Failures
 * come back as none, false or a Claimed kind, with the descriptors closed by Socket.
 */
#include "tavro/instance.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "tavro/documents/documents.hpp"
#include "tavro/platform/paths.hpp"
#include "tavro/proof.hpp"
#include "tavro/security.hpp"
#include "tavro/text.hpp"

namespace tavro::instance {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMinTokenBytes = 16;
// Tested before each read of up to 512 bytes, so short reads can carry the content a little past
// it: 4095 bytes held and 512 more make 4607.
constexpr std::size_t kMaxTokenFileBytes = 4096;
// sun_path holds 108 bytes on Linux, so 103 leaves room for the ending zero byte.
constexpr std::size_t kMaxSocketPath = 103;

// Accepts 32 to 128 hex digits. The peer chooses its nonce, so length and alphabet are checked
// before it goes into a proof; a nonce without spaces also keeps the split at a line's first space
// unambiguous.
bool is_nonce(std::string_view s) {
  if (s.size() < 32 || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), text::is_hex_digit);
}

// Reads a token file that only this user can read: a regular file of ours, not a link, with no
// group or other permission bits. Anything else is no token.
std::optional<std::string> read_token_file(const fs::path& file) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The remaining
  // checks use fstat on the open descriptor, so the file that is checked is the file that is read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Socket serves here as a plain descriptor owner and closes the file on each return below.
  const Socket guard(fd);
  struct stat st {};
  // Mode 0600 & 077 is 0 and passes; 0640 & 077 is 040 and is refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()
      || (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  std::string content;
  char buffer[512];
  while (content.size() < kMaxTokenFileBytes) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  // Trimming comes before the length test, so what is trimmed neither counts towards the 16 bytes
  // nor becomes part of the key.
  const auto trimmed = text::trim_ascii(content);
  if (trimmed.size() < kMinTokenBytes) return std::nullopt;
  return std::string(trimmed);
}

// Makes the application's data folder private: created with mode 0700, an existing folder of
// ours narrowed to 0700.
bool ensure_private_dir(const fs::path& dir) {
  // make_private_dir hands back an error, so a value that tests false means success.
  return !platform::make_private_dir(dir);
}

// send may take just part of the data, so the loop drops what was sent and goes on. MSG_NOSIGNAL
// turns a vanished peer into an error return instead of a SIGPIPE that could end the process. A
// send time-out also comes back as a negative result and gives false.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The same loop with write, because send works on sockets and fails on a regular file.
bool write_file_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line of at most kMaxLineBytes bytes (line feed included), valid UTF-8, with the carriage
// returns and line feeds at its end removed. Bytes after the line stay in `buffer`.
std::optional<std::string> read_line(int fd, std::string& buffer) {
  // The buffer is searched before receiving, since an earlier call may already have read the next
  // line into it. Waiting in recv first could then stall until the time-out.
  for (;;) {
    const auto nl = buffer.find('\n');
    if (nl != std::string::npos) {
      if (nl + 1 > kMaxLineBytes) return std::nullopt;
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (!text::valid_utf8(line)) return std::nullopt;
      return line;
    }
    // A full buffer without a line feed can't become a line of allowed length, so it is refused
    // rather than grown.
    if (buffer.size() >= kMaxLineBytes) return std::nullopt;
    char chunk[4096];
    // Asks for no more than the room left: with 16,000 bytes held, at most 384 are received, so
    // this loop doesn't take the buffer past kMaxLineBytes.
    const auto want = std::min(sizeof chunk, kMaxLineBytes - buffer.size());
    const auto n = ::recv(fd, chunk, want, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed; a negative result includes the receive time-out. An unfinished
    // line is dropped in both cases.
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Fills a Unix address, or gives none for a path that doesn't fit. A zero byte inside the path is
// refused as well, because the kernel would stop there and use a different, shorter path.
std::optional<sockaddr_un> socket_address(const fs::path& path) {
  const std::string& text = path.native();
  if (text.size() > kMaxSocketPath || text.find('\0') != std::string::npos) return std::nullopt;
  // Zeroing the whole structure supplies the ending zero byte that the memcpy leaves out.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

Socket unix_socket() {
  return Socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

bool connect_to(const Socket& socket, const sockaddr_un& address) {
  for (;;) {
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
    if (errno != EINTR) return false;
  }
}

bool bind_private(const Socket& socket, const sockaddr_un& address) {
  // umask is process-wide; it is narrowed only around the bind, so that the socket file is
  // never, even for an instant, reachable by others.
  const mode_t old = ::umask(077);
  const int rc = ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(old);
  // umask reports no errors, so errno still holds bind's reason when bind_listener compares it
  // with EADDRINUSE.
  return rc == 0;
}

// Together with the process id it gives calls of token within one process different temporary file
// names.
std::atomic<unsigned> g_temp_counter{0};

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test, a self-move would close the descriptor and leave the object empty.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() {
  reset();
}

void Socket::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Marks the object empty, so the destructor doesn't close the same number again after an
  // explicit reset, when it may already belong to another file.
  fd_ = -1;
}

// Returns the existing token, or writes a new one to a temporary file and links it to the final
// name when complete. Readers therefore don't find a half-written token under that name.
std::optional<std::string> token(std::string_view display_name) {
  const auto dir = platform::app_dir(display_name);
  if (!dir) return std::nullopt;
  const fs::path file = *dir / "instance.token";
  if (auto existing = read_token_file(file)) return existing;

  // The folder is narrowed before the secret is written into it.
  if (!ensure_private_dir(*dir)) return std::nullopt;
  const std::string fresh = security::random_token();
  const fs::path temp = *dir / fmt::format("instance.tmp-{}-{}", ::getpid(), g_temp_counter++);
  // O_EXCL refuses a name that already exists, so the token isn't written into a file someone else
  // made; 0600 satisfies the permission test in read_token_file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  {
    // The inner scope closes the temporary file before it is linked.
    const Socket guard(fd);
    if (!write_file_all(fd, fresh)) {
      ::unlink(temp.c_str());
      return std::nullopt;
    }
  }
  // A hard link never replaces an existing file, so of two launches that race here exactly one
  // makes the token file and the other reads it.
  const bool linked = ::link(temp.c_str(), file.c_str()) == 0;
  ::unlink(temp.c_str());
  if (linked) return fresh;
  // Up to 20 tries 5 ms apart, about 100 ms in all. A token file that exists but is refused, say
  // with mode 0644, also ends here: the link fails, the reads keep giving none, and so does this
  // function.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (auto winner = read_token_file(file)) return winner;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

std::optional<std::string> identity(std::string_view display_name) {
  auto t = token(display_name);
  if (!t) return std::nullopt;
  return fmt::format("{}/{}", display_name, *t);
}

std::optional<fs::path> socket_path(std::string_view name, std::string_view suffix) {
  auto dir = platform::runtime_dir();
  if (!dir) return std::nullopt;
  // The user id keeps the names of different users apart. One application's socket and lock file
  // differ just in the suffix, "sock" or "lock".
  return *dir / fmt::format("tavro-{}-{}.{}", platform::slug(name), ::getuid(), suffix);
}

std::string make_payload(const std::optional<std::string>& url,
                         const std::vector<std::string>& files) {
  if (!files.empty()) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    if (url) object["url"] = *url;
    object["files"] = files;
    // File names may hold bytes that aren't UTF-8, on which dump would throw by default; the
    // replace handler writes U+FFFD for them instead.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return url.value_or(std::string());
}

std::string clean_payload(std::string_view payload) {
  std::string out;
  // A UTF-8 character takes at most four bytes.
  out.reserve(std::min(payload.size(), kMaxPayloadChars * 4));
  std::size_t chars = 0;
  for (const char c : payload) {
    // Bytes of the form 10xxxxxx continue a character and aren't counted: "é" is C3 A9, where C3
    // counts and A9 doesn't.
    const bool continuation = (static_cast<unsigned char>(c) & 0xc0) == 0x80;
    if (!continuation) {
      // The cut falls at the start of a character, so the last one kept retains its continuation
      // bytes.
      if (chars == kMaxPayloadChars) break;
      ++chars;
    }
    // A line feed inside the payload would end the protocol line early.
    out.push_back(c == '\r' || c == '\n' ? ' ' : c);
  }
  return out;
}

Launch parse_launch(std::string_view text) {
  if (text.empty()) return {};
  if (text.front() == '{') {
    // With exceptions turned off, malformed text gives a discarded value, which isn't an object
    // and so falls through to the plain link.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_object()) {
      Launch launch;
      bool ok = true;
      if (const auto url = json.find("url"); url != json.end()) {
        if (url->is_string()) {
          launch.url = url->get<std::string>();
        } else if (!url->is_null()) {
          ok = false;
        }
      }
      if (const auto files = json.find("files"); ok && files != json.end()) {
        if (!files->is_array()) ok = false;
        // A range-for over a JSON value that isn't an array can still run, so `ok` is tested
        // inside before an item is taken. {"files":"/a"} stops on its first turn.
        for (const auto& f : *files) {
          if (!ok || !f.is_string()) {
            ok = false;
            break;
          }
          launch.files.push_back(f.get<std::string>());
        }
      }
      if (ok) return launch;
    }
  }
  // Reached by plain links and by refused objects; files collected before a refusal are dropped
  // with the local Launch. Whether the text is a link of the application isn't decided here.
  return Launch{std::string(text), {}};
}

std::vector<std::string> revalidate_files(const std::vector<std::string>& files,
                                          const std::vector<std::string>& extensions) {
  std::vector<std::string> out;
  for (const auto& file : files) {
    const fs::path path(file);
    // A relative path would be resolved against this process's working directory, not the
    // sender's.
    if (!path.is_absolute()) continue;
    if (auto accepted = documents::accepts(extensions, path)) out.push_back(std::move(*accepted));
  }
  return out;
}

bool is_app_url(std::string_view text, std::string_view scheme) {
  const std::string prefix = fmt::format("{}://", scheme);
  if (!text.starts_with(prefix)) return false;
  const std::string_view rest = text.substr(prefix.size());
  if (rest.size() > kMaxPayloadChars) return false;
  // next_scalar moves `i` past the character it decodes, which is why the loop header has no step.
  // Malformed UTF-8 gives none and refuses the link.
  for (std::size_t i = 0; i < rest.size();) {
    const auto cp = text::next_scalar(rest, i);
    if (!cp) return false;
    const char32_t c = *cp;
    const bool control = c < 32 || (c >= 127 && c <= 159);
    if (control || text::is_unicode_white_space(c) || c == '"' || c == '\'' || c == '<')
      return false;
  }
  return true;
}

std::expected<fs::path, std::string> executable_path() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

std::optional<Socket> bind_listener(const fs::path& path) {
  const auto address = socket_address(path);
  if (!address) return std::nullopt;
  Socket listener = unix_socket();
  if (!listener.valid()) return std::nullopt;
  // Under umask 077 the socket file starts with mode 0700 at most; the chmod below takes away the
  // execute bit.
  if (!bind_private(listener, *address)) {
    if (errno != EADDRINUSE) return std::nullopt;
    // Someone answers: a live instance owns the socket. Nobody: the file is a dead one's.
    Socket probe = unix_socket();
    if (!probe.valid() || connect_to(probe, *address)) return std::nullopt;
    struct stat st {};
    // lstat doesn't follow links, so the removal below is reached for a socket itself, not for a
    // regular file or a link that has the same name.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    ::unlink(path.c_str());
    // Another launch may take the freed name first; this one then gives up without a second
    // removal.
    if (!bind_private(listener, *address)) return std::nullopt;
  }
  (void)::chmod(path.c_str(), 0600);
  // Connections are refused until this call, so the mode has been set before the first one can
  // arrive.
  if (::listen(listener.fd(), 16) != 0) return std::nullopt;
  return listener;
}

std::optional<Socket> connect_socket(const fs::path& path) {
  const auto address = socket_address(path);
  if (!address) return std::nullopt;
  Socket socket = unix_socket();
  if (!socket.valid() || !connect_to(socket, *address)) return std::nullopt;
  return socket;
}

std::optional<Socket> open_listener(std::string_view name) {
  // Called for its effect as well as its answer: the token file exists before a client can
  // connect.
  if (!identity(name)) return std::nullopt;
  const auto path = socket_path(name, "sock");
  if (!path) return std::nullopt;
  return bind_listener(*path);
}

namespace {

// The lock file, opened as a private regular file of this user (made when missing).
Socket open_lock_file(const fs::path& path) {
  Socket file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return file;
  struct stat st {};
  // O_CREAT opens an existing file whoever owns it, so the owner and type are checked on the
  // descriptor. After the reset the caller sees an invalid Socket.
  if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    file.reset();
  }
  return file;
}

}  // namespace

Claimed claim_instance(std::string_view display_name, std::string_view payload,
                       std::chrono::milliseconds wait) {
  const auto path = socket_path(display_name, "lock");
  if (!path) return {};
  Socket lock = open_lock_file(*path);
  if (!lock.valid()) return {};
  // The steady clock is unaffected by changes to the system time.
  const auto give_up_at = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Tried before the lock in each round, so a running instance gets the payload as soon as it
    // listens.
    if (hand_over(display_name, payload)) return {Claimed::Kind::handed_over, std::nullopt};
    // flock ties the lock to the open file, so moving the descriptor into Claim keeps it held, and
    // closing it, also at process end, releases it.
    if (::flock(lock.fd(), LOCK_EX | LOCK_NB) == 0) {
      return {Claimed::Kind::claimed, Claim(std::move(lock))};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    // Tested after both attempts, so a `wait` of zero still tries each once. The time is looked at
    // once per round, and a slow hand-over can run past it.
    if (std::chrono::steady_clock::now() >= give_up_at) {
      return {Claimed::Kind::timed_out, std::nullopt};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool hand_over(std::string_view display_name, std::string_view payload) {
  const auto path = socket_path(display_name, "sock");
  if (!path) return false;
  const auto address = socket_address(*path);
  if (!address) return false;
  Socket socket = unix_socket();
  if (!socket.valid() || !connect_to(socket, *address)) return false;
  // The peer's user is checked and the time-outs are set before the first byte is exchanged, so a
  // silent instance can't hold up this launch for good.
  if (!unix_impl::same_user(socket.fd())) return false;
  unix_impl::set_timeouts(socket.fd());
  const auto id = identity(display_name);
  if (!id) return false;
  return unix_impl::hand_over_on(socket.fd(), display_name, *id, payload);
}

namespace unix_impl {

bool send_all(int fd, std::string_view data) {
  return write_all(fd, data);
}

void set_timeouts(int fd) {
  // 750,000 microseconds are 750 ms. The limit applies to each blocking send or receive call, not
  // to the exchange as a whole.
  const timeval limit{0, 750'000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, so the peer can't choose the user id it reports.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    return false;
  }
  return peer.uid == ::getuid();
}

bool hand_over_on(int fd, std::string_view name, std::string_view identity,
                  std::string_view payload) {
  // The cleaned text is both signed and sent. Signing the raw payload would make the server's
  // check fail whenever cleaning changed something.
  const std::string cleaned = clean_payload(payload);
  // A new nonce for each exchange keeps a proof recorded earlier from matching this one.
  const std::string client_nonce = security::random_token();
  if (!write_all(fd, fmt::format("{} {}\n", kProtocol, client_nonce))) return false;

  std::string buffer;
  const auto line2 = read_line(fd, buffer);
  if (!line2) return false;
  const auto space = line2->find(' ');
  if (space == std::string::npos) return false;
  // Both views point into line2, which must stay alive and unchanged while they are used.
  const std::string_view server_nonce = std::string_view(*line2).substr(0, space);
  const std::string_view server_proof = std::string_view(*line2).substr(space + 1);
  if (!is_nonce(server_nonce)) return false;
  // The server proves itself first; the payload isn't sent until this has passed.
  if (!proof::verify(identity, {kProtocol, name, kServerRole, client_nonce, server_nonce},
                     server_proof)) {
    return false;
  }

  // The payload is part of the signed fields, so a change to it on the way makes the server refuse
  // it.
  const std::string client_proof =
      proof::sign(identity, {kProtocol, name, kClientRole, client_nonce, server_nonce, cleaned});
  if (!write_all(fd, fmt::format("{} {}\n", client_proof, cleaned))) return false;
  const auto line4 = read_line(fd, buffer);
  return line4 && *line4 == "OK";
}

bool serve_connection(Socket connection, std::string_view name, std::string_view identity,
                      const Post& post) {
  const int fd = connection.fd();
  std::string buffer;
  const auto line1 = read_line(fd, buffer);
  // kProtocol has 10 characters, so index 10 must be a space and the nonce starts at 11. The
  // length is tested first to keep that index inside the line.
  if (!line1 || line1->size() <= kProtocol.size() || !line1->starts_with(kProtocol)
      || (*line1)[kProtocol.size()] != ' ') {
    return false;
  }
  const std::string client_nonce = line1->substr(kProtocol.size() + 1);
  if (!is_nonce(client_nonce)) return false;

  const std::string server_nonce = security::random_token();
  const std::string server_proof =
      proof::sign(identity, {kProtocol, name, kServerRole, client_nonce, server_nonce});
  if (!write_all(fd, fmt::format("{} {}\n", server_nonce, server_proof))) return false;

  const auto line3 = read_line(fd, buffer);
  if (!line3) return false;
  const auto space = line3->find(' ');
  // Without a space, substr takes the whole line as the proof and the payload is empty; the proof
  // must then have been made over an empty payload.
  const std::string_view proof_text = std::string_view(*line3).substr(0, space);
  std::string payload = space == std::string::npos ? std::string() : line3->substr(space + 1);
  if (!proof::verify(identity, {kProtocol, name, kClientRole, client_nonce, server_nonce, payload},
                     proof_text)) {
    return false;
  }
  (void)write_all(fd, "OK\n");
  // Closed before `post` runs, so a slow receiver doesn't keep the client's connection open; `fd`
  // must not be used after this.
  connection.reset();
  post(std::move(payload));
  return true;
}

void serve(Socket listener, std::string name, Post post) {
  // Read once and used for all connections. On none, the listener, passed by value, closes on
  // return.
  const auto id = identity(name);
  if (!id) return;
  for (;;) {
    Socket connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
      // A failed accept is skipped; the pause keeps a lasting failure (no descriptors left)
      // from spinning this thread.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Leaving this turn of the loop destroys the connection and thereby closes it.
    if (!same_user(connection.fd())) continue;
    set_timeouts(connection.fd());
    // The result is ignored, since a failed exchange concerns just that connection and the loop
    // goes on.
    serve_connection(std::move(connection), name, *id, post);
  }
}

}  // namespace unix_impl
}  // namespace tavro::instance
