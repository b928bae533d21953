#pragma once

// Serving one MCP client over a pair of line streams: every non-blank line is handled in a task
// of its own, so a slow call never holds up `ping` or another call; replies and the server's own
// messages leave through one writer, a line at a time, and what waits for a client that does
// not read is bounded (below). At the end of the input the connection is
// closed (its watches end, its waiting confirmations are abandoned) and the writer finishes the
// replies of the calls still running before serving ends.

#include <sys/types.h>

#include <asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tavro/rt/executor.hpp"
#include "tavro/rt/task.hpp"

namespace tavro::mcp {
class McpServer;
}

namespace tavro::mcp::server {

// The longest line read; a longer one is dropped unread and answered -32700.
inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;
// What one client may have the server hold for it: the messages queued for it and not yet
// written (replies, and the server's own requests and notifications), and the lines being
// answered, each until its reply is queued. A client that reads none of its replies fills both,
// and its next line is then not read until it takes some.
inline constexpr std::size_t kOutgoingCapacity = 64;
inline constexpr std::size_t kLinesInFlight = 64;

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
  // The next line for a task: `next` on the blocking pool unless the source waits without it.
  virtual rt::Task<Line> read();
};

// Writes one line and its line feed, flushed; false once a write failed.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual bool write(std::string_view line) = 0;
  [[nodiscard]] virtual std::string failure() const = 0;
  // `write` for a task: on the blocking pool unless the sink waits without it.
  virtual rt::Task<bool> put(std::string line);
};

// Reads a file descriptor (standard input, a socket) through a buffer of 8,192 bytes.
class FdLineSource : public LineSource {
 public:
  explicit FdLineSource(int fd, std::size_t max_line = kMaxLineBytes) : fd_(fd), max_(max_line) {}
  Line next() override;

 protected:
  // The next whole line of what was read, or the end once the input ended; none when more
  // must be read first.
  std::optional<Line> split();
  // Takes what one read gives (`n` bytes of the buffer, 0 at the end); a failure's line.
  std::optional<Line> took(ssize_t n);
  int fd_;
  std::string buffer_;

 private:
  std::size_t max_;
  std::size_t at_ = 0;
  std::string line_;
  bool too_long_ = false;
  bool any_ = false;
  bool ended_ = false;
};

class FdLineSink : public LineSink {
 public:
  explicit FdLineSink(int fd) : fd_(fd) {}
  bool write(std::string_view line) override;
  [[nodiscard]] std::string failure() const override { return failure_; }

 protected:
  int fd_;
  bool failed_ = false;
  std::string failure_;
};

// A connected socket's side of a client: it waits on the runtime for the socket to be ready, so
// an idle or slow client holds no blocking thread (a running application serves many clients
// without starving its own blocking work). Each takes a descriptor of its own (a `dup` of the
// socket: the runtime watches one descriptor once) and closes it at its end.
class SocketLineSource final : public FdLineSource {
 public:
  SocketLineSource(int owned_fd, rt::Executor executor, std::size_t max_line = kMaxLineBytes);
  rt::Task<Line> read() override;

 private:
  asio::posix::stream_descriptor ready_;
};

class SocketLineSink final : public FdLineSink {
 public:
  SocketLineSink(int owned_fd, rt::Executor executor);
  rt::Task<bool> put(std::string line) override;

 private:
  asio::posix::stream_descriptor ready_;
};

// Serves until the input ends; the description of a read or write failure, if one ended it.
rt::Task<std::expected<void, std::string>> serve(std::shared_ptr<McpServer> server,
                                                 std::shared_ptr<LineSource> in,
                                                 std::shared_ptr<LineSink> out);

}  // namespace tavro::mcp::server
