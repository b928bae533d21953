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

constexpr std::size_t kProbeBytes = 8192;      // the first read, which tells gzip from text
constexpr std::size_t kGzipInput = 32 * 1024;  // one read of compressed input
constexpr std::size_t kBlock = 256 * 1024;     // bytes handed over at a time (one read of text)
constexpr std::size_t kBlocksAhead = 4;        // how far the reading may run ahead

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

// Where the blocks of a `ReadAhead` come from; called on its thread only, but for `file_bytes`.
class BlockFiller {
 public:
  virtual ~BlockFiller() = default;
  // Writes the next bytes of the data into the start of `block`: their count, 0 at the end of
  // the data. A failure ends the data, and its text says what happened.
  virtual std::expected<std::size_t, std::string> fill(std::span<char> block) = 0;
  // Bytes taken from the file so far; read from any thread.
  [[nodiscard]] std::uint64_t file_bytes() const { return read_.load(std::memory_order_relaxed); }

 protected:
  void took_from_file(std::size_t n) { read_.fetch_add(n, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> read_{0};
};

// A plain log: the bytes of the file as they are, the probe bytes first.
class PlainFile final : public BlockFiller {
 public:
  PlainFile(Fd fd, std::unique_ptr<char[]> probe, std::size_t probed)
      : fd_(std::move(fd)), probe_(std::move(probe)), probed_(probed) {
    took_from_file(probed);
  }

  std::expected<std::size_t, std::string> fill(std::span<char> block) override {
    if (probe_) {
      std::memcpy(block.data(), probe_.get(), probed_);
      probe_.reset();
      return probed_;
    }
    auto n = read_some(fd_.get(), block.data(), block.size());
    if (!n) return std::unexpected("a read failed: " + system_error(n.error()));
    took_from_file(*n);
    return *n;
  }

 private:
  Fd fd_;
  std::unique_ptr<char[]> probe_;  // the probe bytes until they are handed out
  std::size_t probed_;
};

// A gzip log, unpacked: every member of the file, one after the other.
class GzipFile final : public BlockFiller {
 public:
  GzipFile(Fd fd, std::unique_ptr<char[]> probe, std::size_t probed) : fd_(std::move(fd)) {
    input_.assign(probe.get(), probe.get() + probed);
    input_.resize(std::max(probed, kGzipInput));
    took_from_file(probed);
    if (inflateInit2(&z_, 15 + 16) != Z_OK) {
      failure_ = "the gzip decoder could not start";
      done_ = true;
      return;
    }
    started_ = true;
    z_.next_in = reinterpret_cast<Bytef*>(input_.data());
    z_.avail_in = static_cast<uInt>(probed);
  }
  GzipFile(const GzipFile&) = delete;
  GzipFile& operator=(const GzipFile&) = delete;
  ~GzipFile() override {
    if (started_) inflateEnd(&z_);
  }

  // The unpacked bytes up to the end of the data or a failure; a failure found while filling a
  // block is told by the next call, after the bytes unpacked before it.
  std::expected<std::size_t, std::string> fill(std::span<char> block) override {
    if (done_) return ended();
    z_.next_out = reinterpret_cast<Bytef*>(block.data());
    z_.avail_out = static_cast<uInt>(block.size());
    while (z_.avail_out > 0 && failure_.empty() && !(eof_ && z_.avail_in == 0)) {
      if (z_.avail_in == 0) {
        auto n = read_some(fd_.get(), input_.data(), input_.size());
        if (!n) {
          failure_ = "a read failed: " + system_error(n.error());
          break;
        }
        eof_ = *n == 0;
        took_from_file(*n);
        z_.next_in = reinterpret_cast<Bytef*>(input_.data());
        z_.avail_in = static_cast<uInt>(*n);
        continue;
      }
      if (at_member_end_) {  // more bytes after a member: the next member begins
        inflateReset(&z_);
        at_member_end_ = false;
      }
      const int status = inflate(&z_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        at_member_end_ = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        failure_ = std::string("the gzip data is damaged (")
                   + (z_.msg != nullptr ? z_.msg : "unreadable") + ")";
      }
    }
    const std::size_t size = block.size() - z_.avail_out;
    if (eof_ && z_.avail_in == 0 && !at_member_end_ && failure_.empty()) {
      failure_ = "the gzip data ends before its end";
    }
    if (!failure_.empty() || (eof_ && z_.avail_in == 0)) done_ = true;
    if (size == 0) return ended();
    return size;
  }

 private:
  // Once nothing more is unpacked: the failure not told yet, else the end of the data.
  std::expected<std::size_t, std::string> ended() {
    if (!failure_.empty()) return std::unexpected(std::exchange(failure_, std::string()));
    return 0;
  }

  Fd fd_;
  std::vector<char> input_;  // compressed bytes
  z_stream z_{};
  bool started_ = false;
  bool eof_ = false;
  bool at_member_end_ = false;  // the last member ended and no byte has followed it yet
  bool done_ = false;           // nothing more is unpacked; a failure may wait to be told
  std::string failure_;
};

}  // namespace

namespace detail {

// A log read ahead on a thread of its own, into a few blocks that circulate between that thread
// and the reader: the thread fills a free block and queues it, `next` hands out the oldest full
// one and frees the one handed out before. The thread never runs more than kBlocksAhead blocks
// ahead, so memory stays bounded whatever the file holds or unpacks to, and the reads and the
// unpacking go on while the lines of the block before are looked at.
class ReadAhead {
 public:
  explicit ReadAhead(std::unique_ptr<BlockFiller> filler) : filler_(std::move(filler)) {
    for (std::size_t i = 0; i < kBlocksAhead; ++i) {
      free_.push_back(std::make_unique<char[]>(kBlock));
    }
    thread_ = std::thread([this] { run(); });
  }

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_filler_.notify_all();
    thread_.join();
  }

  // The next block, valid until the next call; an empty block at the end of the data. A failure
  // ends the data, and its text says what happened.
  std::expected<std::span<const char>, std::string> next() {
    std::unique_lock lock(mutex_);
    if (current_) free_.push_back(std::move(current_));
    wake_filler_.notify_one();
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

  // What the thread has taken of the file, a few blocks ahead of what was handed out (for gzip:
  // packed bytes).
  [[nodiscard]] std::uint64_t file_bytes() const { return filler_->file_bytes(); }

 private:
  using Block = std::unique_ptr<char[]>;

  void run() {
    for (;;) {
      Block block = take_free();
      if (!block) return;  // the reader went away
      auto filled = filler_->fill(std::span<char>(block.get(), kBlock));
      if (!filled || *filled == 0) return end(filled ? std::string() : std::move(filled.error()));
      if (!give_full(std::move(block), *filled)) return;
    }
  }

  Block take_free() {
    std::unique_lock lock(mutex_);
    wake_filler_.wait(lock, [this] { return !free_.empty() || stop_; });
    if (stop_) return nullptr;
    Block block = std::move(free_.back());
    free_.pop_back();
    return block;
  }

  // Queues a filled block; false when the reader went away.
  bool give_full(Block block, std::size_t size) {
    const std::lock_guard lock(mutex_);
    if (stop_) return false;
    full_.emplace_back(std::move(block), size);
    wake_reader_.notify_one();
    return true;
  }

  void end(std::string failure) {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    failure_ = std::move(failure);
    wake_reader_.notify_one();
  }

  std::unique_ptr<BlockFiller> filler_;  // used by the thread only, but for its byte count
  std::mutex mutex_;
  std::condition_variable wake_filler_;
  std::condition_variable wake_reader_;
  std::vector<Block> free_;
  std::deque<std::pair<Block, std::size_t>> full_;
  Block current_;  // the block the reader holds
  bool stop_ = false;
  bool finished_ = false;
  std::string failure_;
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace detail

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

  auto probe = std::make_unique<char[]>(kProbeBytes);
  auto probed = read_some(fd.get(), probe.get(), kProbeBytes);
  if (!probed) return failed(system_error(probed.error()));
  const bool gzip = *probed >= 2 && static_cast<unsigned char>(probe[0]) == 0x1F
                    && static_cast<unsigned char>(probe[1]) == 0x8B;
  std::unique_ptr<BlockFiller> filler;
  if (gzip) {
    filler = std::make_unique<GzipFile>(std::move(fd), std::move(probe), *probed);
  } else {
    filler = std::make_unique<PlainFile>(std::move(fd), std::move(probe), *probed);
  }
  auto reader = std::make_unique<detail::ReadAhead>(std::move(filler));
  return LogSource(std::move(reader), gzip, limit, static_cast<std::uint64_t>(info.st_size));
}

LogSource::LogSource(std::unique_ptr<detail::ReadAhead> reader, bool gzip, std::uint64_t limit,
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
