/*
 * Reads lines from a source on the blocking pool, answers each non-blank one in its own task, and
 * sends the replies through one queue to a single writer task. Replies leave in the order they are
 * finished, which need not be the order of the requests. The writer ends only when the last copy
 * of the queue's sender is gone, so the shutdown steps in `serve` drop its copies before joining
 * the writer. The descriptor classes below do the byte work: splitting input into lines and
 * finishing partial writes.
 */
#include "tavro/mcp/server/serve.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/this_coro.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "tavro/mcp/line.hpp"
#include "tavro/mcp/server.hpp"
#include "tavro/mcp/server/connection.hpp"
#include "tavro/mcp/server/dispatch.hpp"
#include "tavro/mcp/server/results.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/channel.hpp"

namespace tavro::mcp::server {

namespace {

constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kOutgoingCapacity = 4096;

// Takes its arguments by value, so the task keeps the connection and its own sender alive until
// its reply is queued.
rt::Task<void> serve_line(std::shared_ptr<Connection> conn, Outgoing out, std::string line) {
  auto reply = co_await handle_line(std::move(conn), std::move(line));
  if (reply) (void)co_await out.send(std::move(*reply));
}

// Writes every queued text until the last sender is gone; after a failed write the rest is
// drained unwritten. The failure's description, if one happened.
rt::Task<std::optional<std::string>> write_all(rt::Receiver<std::string> rx,
                                               std::shared_ptr<LineSink> sink) {
  std::optional<std::string> failure;
  while (auto text = co_await rx.recv()) {
    if (failure) continue;
    auto write = [sink, line = std::move(*text)] { return sink->write(line); };
    if (!co_await rt::blocking(std::move(write))) failure = sink->failure();
  }
  co_return failure;
}

}  // namespace

LineSource::Line FdLineSource::next() {
  std::string line;
  bool too_long = false;
  bool any = false;
  for (;;) {
    // Refills only once the buffer is used up; bytes after a line feed stay there for the next
    // call, since one read may bring several lines.
    if (at_ == buffer_.size()) {
      if (ended_) break;
      buffer_.resize(kReadChunk);
      at_ = 0;
      ssize_t n = 0;
      do {
        n = ::read(fd_, buffer_.data(), buffer_.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        buffer_.clear();
        return {Line::Kind::failed, std::strerror(errno)};
      }
      buffer_.resize(static_cast<std::size_t>(n));
      if (n == 0) {
        // Remembered so that a last line without a line feed is returned first and the following
        // call reports the end without reading again: "a\nb" gives "a", "b", then end.
        ended_ = true;
        break;
      }
    }
    any = true;
    const auto start = buffer_.begin() + static_cast<std::ptrdiff_t>(at_);
    const auto nl = std::find(start, buffer_.end(), '\n');
    const auto take = static_cast<std::size_t>(nl - start);
    // A line of exactly `max_` bytes still passes. Once over, its bytes are discarded up to the
    // line feed, so memory stays bounded and the next line starts in the right place.
    if (!too_long && line.size() + take <= max_) {
      line.append(start, nl);
    } else {
      too_long = true;
      line.clear();
    }
    at_ += take;
    if (nl != buffer_.end()) {
      ++at_;
      return {too_long ? Line::Kind::too_long : Line::Kind::line, std::move(line)};
    }
  }
  if (!any) return {Line::Kind::end, {}};
  return {too_long ? Line::Kind::too_long : Line::Kind::line, std::move(line)};
}

bool FdLineSink::write(std::string_view line) {
  if (failed_) return false;
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    // A socket whose peer has gone fails the write; it raises no SIGPIPE.
    ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    // `send` works only on sockets; a pipe, file or terminal fails with ENOTSOCK and is written
    // with `write` instead.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      failure_ = n < 0 ? std::strerror(errno) : "the output was closed";
      return false;
    }
    // A call may take only part of the text, so the loop goes on from the first unwritten byte.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

rt::Task<std::expected<void, std::string>> serve(std::shared_ptr<McpServer> server,
                                                 std::shared_ptr<LineSource> in,
                                                 std::shared_ptr<LineSink> out) {
  auto conn = server->connect();
  auto channel = rt::channel<std::string>(kOutgoingCapacity);
  std::optional<Outgoing> tx(std::move(channel.first));
  conn->set_stream(*tx);
  const auto executor = co_await asio::this_coro::executor;
  auto writer = rt::spawn(executor, write_all(std::move(channel.second), out));

  std::optional<std::string> read_failure;
  for (;;) {
    auto read = [in] { return in->next(); };
    LineSource::Line line = co_await rt::blocking(std::move(read));
    if (line.kind == LineSource::Line::Kind::end) break;
    if (line.kind == LineSource::Line::Kind::failed) {
      read_failure = std::move(line.text);
      break;
    }
    if (line.kind == LineSource::Line::Kind::too_long) {
      // The line's text was discarded, so its request id is unknown and the error carries a null
      // id.
      const std::string why = fmt::format("not JSON: a line longer than {} bytes", kMaxLineBytes);
      (void)co_await tx->send(write_message(error(nullptr, kParseError, why)));
      continue;
    }
    // Accepts clients that end lines with a carriage return and line feed.
    if (line.text.ends_with('\r')) line.text.pop_back();
    if (is_blank(line.text)) continue;
    rt::spawn(executor, serve_line(conn, *tx, std::move(line.text)));
  }

  // Order matters: the connection's sender and this one must both go before the join, or the
  // writer would wait forever. Calls still running hold their own copies, so their replies are
  // written first.
  conn->close();
  (void)conn->take_stream();
  tx.reset();
  auto written = co_await writer.join();
  // A read failure takes precedence when writing failed too.
  if (read_failure) co_return std::unexpected(std::move(*read_failure));
  if (written && *written) co_return std::unexpected(std::move(**written));
  co_return std::expected<void, std::string>{};
}

}  // namespace tavro::mcp::server
