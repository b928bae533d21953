/*
 * Streams a release's archive into a staged file and hands on its path once the signature, and the
 * digest if there is one, have passed. The address and any declared length are checked before the
 * file is made. Pieces of the body are then cut into chunks, counted against the byte limit and
 * written one after another by blocking jobs, while a shared atomic holds the percentage last
 * reported. A final job flushes, closes and verifies the file. The staged file's guard spans all
 * of this, so an early return or an exception deletes it.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>

#include "tavro/platform/os_error.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/updater/running/live.hpp"

namespace tavro::updater::running {
namespace {

// The most one blocking job writes: a piece of 150,000 bytes goes out as 65,536, 65,536 and
// 18,928.
constexpr std::size_t kChunk = 65'536;

// One write may take fewer bytes than asked, so the loop drops what was taken and goes on with the
// rest. Empty input succeeds without a write.
std::expected<void, Error> write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Error::io(platform::errno_text()));
    // Nothing taken and no error would otherwise repeat forever.
    if (n == 0) return std::unexpected(Error::io("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Rounds down and caps at 100: 1,500 of 4,000 bytes give 37. An absent or zero length gives 0,
// which also keeps the division from a zero divisor. The product saturates instead of wrapping,
// and the cap covers a body longer than its declared length.
std::uint8_t percentage(std::uint64_t total, std::optional<std::uint64_t> length) {
  if (!length || *length == 0) return 0;
  const std::uint64_t product = total > std::numeric_limits<std::uint64_t>::max() / 100
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : total * 100;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(product / *length, 100));
}

// The staged file: removed unless the download hands it on.
class Staged {
 public:
  Staged(fs::path path, platform::Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged() {
    if (!kept_) {
      if (fd_) (void)fd_.close();
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  [[nodiscard]] int fd() const { return fd_.get(); }
  // Comes before verification, which reads the file by path. Both steps can report a write that
  // failed late, so neither result is dropped.
  std::expected<void, Error> finish() {
    if (::fsync(fd_.get()) != 0) return std::unexpected(Error::io(platform::errno_text()));
    if (auto closed = fd_.close()) return std::unexpected(Error::io(closed.message()));
    return {};
  }
  // Disarms the destructor; from here on the caller has to remove the file.
  fs::path keep() {
    kept_ = true;
    return path_;
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  platform::Fd fd_;
  bool kept_ = false;
};

}  // namespace

// "+42" reads as 42; "", "+", "-1", "12 " and a number beyond 64 bits give none. The download then
// runs without percentages, still bounded by its own count.
std::optional<std::uint64_t> read_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

rt::Task<std::expected<fs::path, Error>> download(
    Updater updater, updater::Release release, std::shared_ptr<http::Client> http,
    std::optional<event::EventBus> events, std::shared_ptr<std::atomic<std::uint8_t>> progress) {
  if (auto ok = updater.check_url(release.url); !ok) co_return std::unexpected(ok.error());
  auto reply = co_await http_get(std::move(http), release.url);
  if (!reply) co_return std::unexpected(reply.error());
  const std::uint64_t limit = updater.max_bytes();
  std::optional<std::uint64_t> length;
  if (reply->content_length) length = read_length(*reply->content_length);
  // A declared length equal to the limit passes; one byte more ends here, before a file exists.
  if (length && *length > limit) co_return std::unexpected(Error::too_large(limit));

  auto made = staged_file(release.version);
  if (!made) co_return std::unexpected(made.error());
  // The file lives in this frame, so a download that fails has removed it by the time it says so.
  // The blocking jobs reach it by address: each is awaited to its end (an abort waits for it
  // too), but a job's captures may be destroyed on its thread after this frame has resumed.
  Staged staged(std::move(made->first), std::move(made->second));
  Staged* const file = &staged;
  auto report = [&events](std::uint8_t value) {
    if (events)
      (void)events->emit(event::names::update,
                         event::UpdateEvent{.phase = "downloading", .progress = value});
  };
  // Silent for a counter already at 0, as the install passes it, having sent its own 0 event.
  if (progress->exchange(0) != 0) report(0);

  std::uint64_t total = 0;
  for (;;) {
    auto piece = co_await reply->body->chunk();
    if (!piece) co_return std::unexpected(Error::http(std::move(piece.error())));
    if (!*piece) break;
    std::string_view rest = **piece;
    while (!rest.empty()) {
      const std::string_view chunk = rest.substr(0, kChunk);
      rest.remove_prefix(chunk.size());
      // Counted before the write, so the chunk that crosses the limit is not stored.
      total += chunk.size();
      if (total > limit) co_return std::unexpected(Error::too_large(limit));
      // The job owns a copy of its bytes; awaiting each job in turn keeps the chunks in order.
      auto write = [file, bytes = std::string(chunk)] { return write_whole(file->fd(), bytes); };
      auto wrote = co_await rt::blocking(std::move(write));
      if (!wrote) co_return std::unexpected(wrote.error());
      const std::uint8_t now = percentage(total, length);
      // Storing and comparing in one exchange gives one event per change, however many chunks fall
      // within the same percent.
      if (progress->exchange(now) != now) report(now);
    }
  }
  auto check = [file, updater, release]() -> std::expected<void, Error> {
    if (auto done = file->finish(); !done) return done;
    if (auto ok = updater.verify_file(file->path(), release.signature); !ok) return ok;
    if (release.sha256) return verify_sha256(file->path(), *release.sha256);
    return {};
  };
  auto checked = co_await rt::blocking(std::move(check));
  if (!checked) co_return std::unexpected(checked.error());
  co_return staged.keep();
}

}  // namespace tavro::updater::running
