#pragma once

// Serving one MCP client over a pair of line streams: every non-blank line is handled in a task
// of its own, so a slow call never holds up `ping` or another call; replies and the server's own
// messages leave through one writer, a line at a time. At the end of the input the connection is
// closed (its watches end, its waiting confirmations are abandoned) and the writer finishes the
// replies of the calls still running before serving ends.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tavro/rt/task.hpp"

namespace tavro::mcp {
class McpServer;
}

namespace tavro::mcp::server {

// The longest line read; a longer one is dropped unread and answered -32700.
inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

// Lines read by blocking calls (run on the blocking pool), without their line feed.
class LineSource {
 public:
  struct Line {
    enum class Kind { line, too_long, end, failed };
    Kind kind = Kind::end;
    std::string text;  // the line; for a failure, its description
  };
  virtual ~LineSource() = default;
  virtual Line next() = 0;
};

// Writes one line and its line feed, flushed; false once a write failed.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual bool write(std::string_view line) = 0;
  [[nodiscard]] virtual std::string failure() const = 0;
};

// Reads a file descriptor (standard input, a socket) through a buffer of 8,192 bytes.
class FdLineSource final : public LineSource {
 public:
  explicit FdLineSource(int fd, std::size_t max_line = kMaxLineBytes) : fd_(fd), max_(max_line) {}
  Line next() override;

 private:
  int fd_;
  std::size_t max_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

class FdLineSink final : public LineSink {
 public:
  explicit FdLineSink(int fd) : fd_(fd) {}
  bool write(std::string_view line) override;
  [[nodiscard]] std::string failure() const override { return failure_; }

 private:
  int fd_;
  bool failed_ = false;
  std::string failure_;
};

// Serves until the input ends; the description of a read or write failure, if one ended it.
rt::Task<std::expected<void, std::string>> serve(std::shared_ptr<McpServer> server,
                                                 std::shared_ptr<LineSource> in,
                                                 std::shared_ptr<LineSink> out);

}  // namespace tavro::mcp::server
