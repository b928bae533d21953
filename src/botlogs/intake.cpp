#include "botlogs/intake.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tavro/text.hpp"
#include "web/http/encoding.hpp"
#include "web/intl/language.hpp"

namespace tavro_mox::botlogs {

namespace {

constexpr std::size_t kProbeBytes = 8192;       // the first read, which tells gzip from text
constexpr std::size_t kPlainBlock = 64 * 1024;  // one read of a plain log
constexpr std::size_t kGzipInput = 32 * 1024;   // one read of compressed input
constexpr std::size_t kGzipBlock = 256 * 1024;  // unpacked bytes handed over at a time
constexpr std::size_t kGzipBlocksAhead = 4;     // how far the decoder may run ahead

// The first byte from `from` on that is not ASCII, or `to`: sixteen bytes at a time where SSE2
// is at hand, else eight.
const char* first_non_ascii(const char* from, const char* to) {
#if defined(__SSE2__)
  for (; to - from >= 16; from += 16) {
    const auto high = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from))));
    if (high != 0) return from + std::countr_zero(high);
  }
#endif
  for (; to - from >= 8; from += 8) {
    std::uint64_t word;
    std::memcpy(&word, from, 8);
    if (const std::uint64_t high = word & 0x8080808080808080ULL; high != 0) {
      return from + std::countr_zero(high) / 8;
    }
  }
  while (from < to && static_cast<unsigned char>(*from) < 0x80) ++from;
  return from;
}

std::string system_error(int error) {
  return std::strerror(error);
}

// An open file descriptor, closed with its owner.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// One read(2) into `buffer`, retried on EINTR: the byte count, or the system's error number.
std::expected<std::size_t, int> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// A plain log: the bytes of the file as they are, the probe bytes first.
class PlainReader final : public detail::ByteReader {
 public:
  PlainReader(Fd fd, std::unique_ptr<char[]> buffer, std::size_t probed)
      : fd_(std::move(fd)), buffer_(std::move(buffer)), probed_(probed), read_(probed) {}

  std::expected<std::span<const char>, std::string> next() override {
    if (probed_ > 0) return std::span<const char>(buffer_.get(), std::exchange(probed_, 0));
    auto n = read_some(fd_.get(), buffer_.get(), kPlainBlock);
    if (!n) return std::unexpected("a read failed: " + system_error(n.error()));
    read_ += *n;
    return std::span<const char>(buffer_.get(), *n);
  }

  [[nodiscard]] std::uint64_t file_bytes() const override { return read_; }

 private:
  Fd fd_;
  std::unique_ptr<char[]> buffer_;  // kPlainBlock bytes
  std::size_t probed_;              // bytes of the probe still to hand out
  std::uint64_t read_;              // bytes read of the file
};

// A gzip log, unpacked on a thread of its own into a few blocks that circulate between the
// decoder and the reader: the decoder fills a free block and queues it, `next` hands out the
// oldest full one and frees the one handed out before. The decoder never runs more than
// kGzipBlocksAhead blocks ahead, so memory stays bounded whatever the file unpacks to.
class GzipReader final : public detail::ByteReader {
 public:
  GzipReader(Fd fd, std::unique_ptr<char[]> probe, std::size_t probed) : fd_(std::move(fd)) {
    for (std::size_t i = 0; i < kGzipBlocksAhead; ++i) {
      free_.push_back(std::make_unique<char[]>(kGzipBlock));
    }
    input_.assign(probe.get(), probe.get() + probed);
    input_.resize(std::max(probed, kGzipInput));
    read_ = probed;
    decoder_ = std::thread([this, probed] { decode(probed); });
  }

  ~GzipReader() override {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_decoder_.notify_all();
    decoder_.join();
  }

  std::expected<std::span<const char>, std::string> next() override {
    std::unique_lock lock(mutex_);
    if (current_) free_.push_back(std::move(current_));
    wake_decoder_.notify_one();
    wake_reader_.wait(lock, [this] { return !full_.empty() || finished_; });
    if (full_.empty()) {
      if (!failure_.empty()) return std::unexpected(std::exchange(failure_, std::string()));
      return std::span<const char>();
    }
    auto [block, size] = std::move(full_.front());
    full_.pop_front();
    current_ = std::move(block);
    return std::span<const char>(current_.get(), size);
  }

  // What the decoder has read of the file, a few blocks ahead of what was handed out.
  [[nodiscard]] std::uint64_t file_bytes() const override {
    return read_.load(std::memory_order_relaxed);
  }

 private:
  using Block = std::unique_ptr<char[]>;

  // The decoder thread: every member of the file, one after the other.
  void decode(std::size_t probed) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return end("the gzip decoder could not start");
    z.next_in = reinterpret_cast<Bytef*>(input_.data());
    z.avail_in = static_cast<uInt>(probed);
    bool at_member_end = false;  // the last member ended and no byte has followed it yet
    std::string failure;
    for (bool eof = false; failure.empty();) {
      Block block = take_free();
      if (!block) break;  // the reader went away
      z.next_out = reinterpret_cast<Bytef*>(block.get());
      z.avail_out = static_cast<uInt>(kGzipBlock);
      while (z.avail_out > 0 && failure.empty() && !(eof && z.avail_in == 0)) {
        if (z.avail_in == 0) {
          auto n = read_some(fd_.get(), input_.data(), input_.size());
          if (!n) {
            failure = "a read failed: " + system_error(n.error());
            break;
          }
          eof = *n == 0;
          read_.fetch_add(*n, std::memory_order_relaxed);
          z.next_in = reinterpret_cast<Bytef*>(input_.data());
          z.avail_in = static_cast<uInt>(*n);
          continue;
        }
        if (at_member_end) {  // more bytes after a member: the next member begins
          inflateReset(&z);
          at_member_end = false;
        }
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
          at_member_end = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
          failure = std::string("the gzip data is damaged (")
                    + (z.msg != nullptr ? z.msg : "unreadable") + ")";
        }
      }
      const std::size_t size = kGzipBlock - z.avail_out;
      if (eof && z.avail_in == 0 && !at_member_end && failure.empty()) {
        failure = "the gzip data ends before its end";
      }
      if (!give_full(std::move(block), size)) break;
      if (eof && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    end(std::move(failure));
  }

  Block take_free() {
    std::unique_lock lock(mutex_);
    wake_decoder_.wait(lock, [this] { return !free_.empty() || stop_; });
    if (stop_) return nullptr;
    Block block = std::move(free_.back());
    free_.pop_back();
    return block;
  }

  // Queues a filled block (an empty one goes straight back); false when the reader went away.
  bool give_full(Block block, std::size_t size) {
    const std::lock_guard lock(mutex_);
    if (stop_) return false;
    if (size == 0) {
      free_.push_back(std::move(block));
    } else {
      full_.emplace_back(std::move(block), size);
      wake_reader_.notify_one();
    }
    return true;
  }

  void end(std::string failure) {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    failure_ = std::move(failure);
    wake_reader_.notify_one();
  }

  Fd fd_;
  std::vector<char> input_;  // compressed bytes; used by the decoder thread only
  std::atomic<std::uint64_t> read_{0};
  std::mutex mutex_;
  std::condition_variable wake_decoder_;
  std::condition_variable wake_reader_;
  std::vector<Block> free_;
  std::deque<std::pair<Block, std::size_t>> full_;
  Block current_;  // the block the reader holds
  bool stop_ = false;
  bool finished_ = false;
  std::string failure_;
  std::thread decoder_;  // last: started once everything above exists
};

}  // namespace

std::expected<std::string, std::string> check_log_file(std::string_view path) {
  const std::string trimmed(tavro::text::trim_unicode(path));
  if (trimmed.empty()) return std::unexpected(std::string("Pick a server access log to analyze."));
  struct stat info {};
  if (trimmed.find('\0') != std::string::npos) {
    return std::unexpected(
        fmt::format("Could not open {}: the file name contains a NUL byte", trimmed));
  }
  if (::stat(trimmed.c_str(), &info) != 0) {
    return std::unexpected(fmt::format("Could not open {}: {}", trimmed, system_error(errno)));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a file.", trimmed));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kLogByteLimit) {
    return std::unexpected(
        fmt::format("{} is {:.1f} GB. Split it or pass a slice \u2014 this reads the whole file.",
                    trimmed, static_cast<double>(size) / 1'073'741'824.0));
  }
  return trimmed;
}

std::expected<LogSource, std::string> read_log(const std::string& path, std::uint64_t limit) {
  const auto failed = [&path](const std::string& why) {
    return std::unexpected(fmt::format("Could not read {}: {}", path, why));
  };
  // Non-blocking, so that a pipe put in the file's place since it was checked cannot hold the
  // open; the descriptor itself must then be a regular file.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return failed(system_error(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(system_error(errno));
  if (!S_ISREG(info.st_mode)) return failed("it is not a regular file");
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

  auto buffer = std::make_unique<char[]>(kPlainBlock);
  auto probed = read_some(fd.get(), buffer.get(), kProbeBytes);
  if (!probed) return failed(system_error(probed.error()));
  const bool gzip = *probed >= 2 && static_cast<unsigned char>(buffer[0]) == 0x1F
                    && static_cast<unsigned char>(buffer[1]) == 0x8B;
  std::unique_ptr<detail::ByteReader> reader;
  if (gzip) {
    reader = std::make_unique<GzipReader>(std::move(fd), std::move(buffer), *probed);
  } else {
    reader = std::make_unique<PlainReader>(std::move(fd), std::move(buffer), *probed);
  }
  return LogSource(std::move(reader), gzip, limit, static_cast<std::uint64_t>(info.st_size));
}

LogSource::LogSource(std::unique_ptr<detail::ByteReader> reader, bool gzip, std::uint64_t limit,
                     std::uint64_t file_size)
    : reader_(std::move(reader)), gzip_(gzip), limit_(limit), file_size_(file_size) {}
LogSource::LogSource(LogSource&&) noexcept = default;
LogSource& LogSource::operator=(LogSource&&) noexcept = default;
LogSource::~LogSource() = default;

std::optional<std::string_view> LogSource::next_line() {
  if (done_) return std::nullopt;
  spill_.clear();
  spilled_ = false;
  overlong_ = false;
  bool started = false;  // the line has taken bytes from at least one block
  for (;;) {
    if (rest_.empty()) {
      auto block = reader_->next();
      file_read_ = reader_->file_bytes();
      if (!block || block->empty()) {
        if (!block) damage_ = std::move(block.error());
        done_ = true;
        reader_.reset();  // the file closes and a decoder thread ends now, not with the source
        if (!started) return std::nullopt;
        return finish(spill_);
      }
      rest_ = *block;
      ascii_end_ = rest_.data();
    }
    if (consumed_ >= limit_) {
      truncated_ = done_ = true;
      reader_.reset();
      return std::nullopt;
    }
    started = true;
    const void* found = std::memchr(rest_.data(), '\n', rest_.size());
    const std::size_t end =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - rest_.data())
                         : rest_.size();
    const std::size_t used = found != nullptr ? end + 1 : end;
    const std::string_view piece(rest_.data(), end);
    rest_ = rest_.subspan(used);
    consumed_ += used;
    if (found != nullptr && !spilled_) {
      // The whole line lies in this block: no copy.
      if (piece.size() > kMaxLineBytes) overlong_ = true;
      const std::string_view kept = piece.substr(0, kMaxLineBytes);
      return finish(kept, ascii_through(kept.data(), kept.data() + kept.size()));
    }
    spilled_ = true;
    const std::size_t room = kMaxLineBytes - spill_.size();
    if (piece.size() > room) overlong_ = true;
    if (room > 0) {
      if (spill_.capacity() < kMaxLineBytes) spill_.reserve(kMaxLineBytes);
      spill_.append(piece.substr(0, room));
    }
    if (found != nullptr) return finish(spill_);
  }
}

bool LogSource::ascii_through(const char* from, const char* to) {
  if (ascii_end_ < from) ascii_end_ = from;
  if (to <= ascii_end_) return true;
  ascii_end_ = first_non_ascii(ascii_end_, rest_.data() + rest_.size());
  return to <= ascii_end_;
}

std::string_view LogSource::finish(std::string_view line, bool ascii) {
  if (overlong_) ++overlong_lines_;
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (ascii || tavro::text::valid_utf8(line)) return line;
  repaired_ = tavro::text::utf8_lossy(line);
  return repaired_;
}

}  // namespace tavro_mox::botlogs
