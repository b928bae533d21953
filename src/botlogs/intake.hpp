#pragma once

// Reading one server access log that the user picked: the checks on its path, and a source that
// streams its lines once from start to end, plain text or gzip (every member of a multi-member
// file, whatever the file's name), with bounded memory whatever the file's size: bytes arrive
// in blocks, a line is handed out as a view into the block it lies in, and only a line that
// spans two blocks is copied, into one buffer of at most 64 KiB that lives as long as the
// source.
//
//   auto path = check_log_file(picked);      // the trimmed path, or the sentence for the user
//   auto source = read_log(*path);
//   while (auto line = source->next_line()) use(*line);
//   if (source->truncated()) …               // stopped at the 2 GiB limit
//   if (!source->damage().empty()) …         // a read failed or the gzip data is damaged

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavro_mox::botlogs {

// No more than this many bytes (for gzip: unpacked bytes) are read from one log.
inline constexpr std::uint64_t kLogByteLimit = 2'147'483'648;
// Of a longer line only its first this many bytes are kept and answered.
inline constexpr std::size_t kMaxLineBytes = 65'536;

// The path as the user gave it, trimmed of white space, when it names a regular file (symbolic
// links followed) of at most 2 GiB; otherwise the sentence that says why not: "Pick a server
// access log to analyze.", "Could not open {}: {}", "{} is not a file." or "{} is {:.1} GB.
// Split it or pass a slice — this reads the whole file.".
[[nodiscard]] std::expected<std::string, std::string> check_log_file(std::string_view path);

namespace detail {

// The bytes of a log in blocks, read (and unpacked) on a thread of their own (intake.cpp).
class ReadAhead;

}  // namespace detail

// One open log, read once by one caller on one thread.
class LogSource {
 public:
  LogSource(LogSource&&) noexcept;
  LogSource& operator=(LogSource&&) noexcept;
  ~LogSource();

  // The next line without its line feed and the carriage returns before it, with every invalid
  // UTF-8 sequence replaced by U+FFFD; nothing once the source has finished. A last line without
  // a line feed is still answered; an empty line is an empty text. Of a line of more than
  // 64 KiB before its line feed (carriage returns included) only the first 64 KiB are kept, the
  // rest discarded as it arrives; the kept bytes are then finished as any line is (a sequence
  // cut at the end becomes U+FFFD, carriage returns at the cut are removed).
  // The view stays valid until the next call.
  std::optional<std::string_view> next_line();

  // Reading stopped because 2 GiB had been read; set once the source has finished.
  [[nodiscard]] bool truncated() const { return truncated_; }
  // Why reading stopped before the end of the data (a failed read, gzip data that is damaged or
  // ends early), or "" when it did not.
  [[nodiscard]] const std::string& damage() const { return damage_; }
  [[nodiscard]] bool gzip() const { return gzip_; }
  // Bytes taken from the file or the decoder so far, line feeds and dropped bytes included.
  [[nodiscard]] std::uint64_t consumed() const { return consumed_; }
  // Lines that were longer than 64 KiB and answered cut.
  [[nodiscard]] std::uint64_t overlong_lines() const { return overlong_lines_; }
  // How far through the file the reading is: the bytes read of it (for gzip: the packed bytes
  // the decoder has taken), and its size when it was opened. For progress only.
  [[nodiscard]] std::uint64_t file_read() const { return file_read_; }
  [[nodiscard]] std::uint64_t file_size() const { return file_size_; }

 private:
  friend std::expected<LogSource, std::string> read_log(const std::string& path,
                                                        std::uint64_t limit);
  LogSource(std::unique_ptr<detail::ReadAhead> reader, bool gzip, std::uint64_t limit,
            std::uint64_t file_size);

  // Whether the bytes from `from` to `to`, which lie in the current block, are all ASCII (and so
  // valid UTF-8). The block is scanned ahead once to its first byte that is not, so a block of
  // ASCII lines is looked at once, not line by line.
  bool ascii_through(const char* from, const char* to);
  // The line as handed out: carriage returns at its end removed, invalid UTF-8 replaced unless
  // it is known to be ASCII.
  std::string_view finish(std::string_view line, bool ascii = false);

  std::unique_ptr<detail::ReadAhead> reader_;
  std::span<const char> rest_;       // what is left of the current block
  const char* ascii_end_ = nullptr;  // the bytes of the block before it are ASCII, as far as
                                     // they have been looked at
  std::string spill_;                // a line that spans blocks, as far as it has arrived
  std::string repaired_;             // a line whose invalid UTF-8 was replaced
  bool spilled_ = false;             // the line being built is in `spill_`
  bool overlong_ = false;            // the line being built passed 64 KiB
  bool gzip_ = false;
  bool done_ = false;
  bool truncated_ = false;
  std::string damage_;
  std::uint64_t consumed_ = 0;
  std::uint64_t limit_ = kLogByteLimit;
  std::uint64_t overlong_lines_ = 0;
  std::uint64_t file_read_ = 0;
  std::uint64_t file_size_ = 0;
};

// Opens a path that `check_log_file` accepted and reads its first bytes: a file that starts with
// the gzip magic bytes 1F 8B is unpacked. The file is read (and unpacked) on a thread of its own
// while its lines are read.
// Fails with "Could not read {}: {}" (the path, the system's error text), also when the path
// no longer names a regular file. `limit` is for tests; the application always reads 2 GiB.
[[nodiscard]] std::expected<LogSource, std::string> read_log(const std::string& path,
                                                             std::uint64_t limit = kLogByteLimit);

}  // namespace tavro_mox::botlogs
