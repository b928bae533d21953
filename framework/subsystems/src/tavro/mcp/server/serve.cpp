/*
 * Serves one client over a pair of line streams: it frames input into lines, answers them
 * concurrently and writes the replies through a single writer. serve() takes a place in InFlight,
 * reads a line and spawns a task that holds the place until its reply is in the bounded channel,
 * so replies can leave in another order than their lines came. write_all() is the channel's one
 * reader and keeps the lines whole on the output. The descriptor classes either block inside
 * rt::blocking or, for sockets, wait on the executor for readiness. Shutdown depends on dropping
 * each sender before the writer is joined.
 */
#include "tavro/mcp/server/serve.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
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
#include "tavro/rt/signal.hpp"

namespace tavro::mcp::server {

namespace {

// The most bytes one read asks for, not a limit on a line: a line of 20000 bytes is put together
// from at least three reads.
constexpr std::size_t kReadChunk = 8192;

// The lines of one client being answered. A line takes a place when it is read and gives it
// back once its reply is queued (or it has none); with every place taken the reading waits. Only
// the reading task enters.
class InFlight {
 public:
  // The test and the increment are separate steps, which holds only with a single caller: two
  // callers could both see one place left and both take it. Each return must be matched by exactly
  // one leave(), which Place sees to.
  rt::Task<void> enter() {
    // The epoch is taken before the count is tested, so a leave() between the test and the wait is
    // not slept through. The hour only bounds one wait; the count is tested again after it.
    auto seen = freed_.epoch();
    while (count_.load() >= kLinesInFlight) {
      (void)co_await freed_.wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1),
                                       seen);
      seen = freed_.epoch();
    }
    ++count_;
  }
  void leave() {
    --count_;
    freed_.notify_all();
  }

 private:
  std::atomic<std::size_t> count_{0};
  rt::Signal freed_;
};

// One line's place, given back when its task ends (or is dropped unrun).
class Place {
 public:
  // Takes over a place that enter() has already counted; it does not count one itself.
  explicit Place(std::shared_ptr<InFlight> lines) : lines_(std::move(lines)) {}
  // The moved-from pointer is null, so only the final holder calls leave().
  Place(Place&& other) noexcept = default;
  // A memberwise assignment would drop the place already held without calling leave().
  Place& operator=(Place&&) = delete;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    if (lines_) lines_->leave();
  }

 private:
  std::shared_ptr<InFlight> lines_;
};

// The place is a parameter so that it lives in the coroutine's frame until the send is done.
// Released earlier, it would let more lines be read while this reply still waits for room in the
// queue.
rt::Task<void> serve_line(std::shared_ptr<Connection> conn, Outgoing out, std::string line,
                          [[maybe_unused]] Place place) {
  auto reply = co_await handle_line(std::move(conn), std::move(line));
  if (reply) (void)co_await out.send(std::move(*reply));
}

// Writes every queued text until the last sender is gone; after a failed write the rest is
// drained unwritten. The failure's description, if one happened.
rt::Task<std::optional<std::string>> write_all(rt::Receiver<std::string> rx,
                                               std::shared_ptr<LineSink> sink) {
  std::optional<std::string> failure;
  while (auto text = co_await rx.recv()) {
    // Receiving goes on after a failure because tasks may be waiting for room in the full channel;
    // if it stopped, they would keep their senders and serve() could not finish.
    if (failure) continue;
    if (!co_await sink->put(std::move(*text))) failure = sink->failure();
  }
  co_return failure;
}

}  // namespace

rt::Task<LineSource::Line> LineSource::read() {
  auto next = [this] { return this->next(); };
  co_return co_await rt::blocking(std::move(next));
}

rt::Task<bool> LineSink::put(std::string line) {
  // The lambda owns the text, so the view given to write() stays valid on the blocking thread; the
  // sink itself must outlive the call.
  auto write = [this, line = std::move(line)] { return this->write(line); };
  co_return co_await rt::blocking(std::move(write));
}

// Takes at most one line from the unread part of buffer_, and keeps an unfinished one in line_ for
// the next call. With "ab\ncd" buffered, the first call returns "ab" and leaves at_ at 3; the
// second moves "cd" into line_ and returns nothing until more is read.
std::optional<LineSource::Line> FdLineSource::split() {
  bool whole = false;
  while (at_ < buffer_.size() && !whole) {
    any_ = true;
    const auto start = buffer_.begin() + static_cast<std::ptrdiff_t>(at_);
    const auto nl = std::find(start, buffer_.end(), '\n');
    const auto take = static_cast<std::size_t>(nl - start);
    // The limit leaves out the line feed. With max_ at 10, a line arriving as 8 and then 4 bytes
    // is dropped at the second piece, since 8 + 4 > 10. The flag then holds until the line feed,
    // so the rest is skipped without being stored.
    if (!too_long_ && line_.size() + take <= max_) {
      line_.append(start, nl);
    } else {
      too_long_ = true;
      line_.clear();
    }
    at_ += take;
    if (nl != buffer_.end()) {
      ++at_;
      whole = true;
    }
  }
  if (!whole && !ended_) return std::nullopt;  // more must be read
  // any_ tells the end of input from a last line without a line feed: such a line is returned
  // first, and the next call reports the end. An empty line sets any_ too, through its line feed.
  if (!whole && !any_) return Line{Line::Kind::end, {}};
  Line out{too_long_ ? Line::Kind::too_long : Line::Kind::line, std::exchange(line_, {})};
  too_long_ = false;
  any_ = false;
  return out;
}

// Settles the buffer after a read: trims it to the bytes received and restarts at_, or returns the
// failure. Zero bytes only set ended_, so split() can still hand out an unfinished last line.
std::optional<LineSource::Line> FdLineSource::took(ssize_t n) {
  if (n < 0) {
    buffer_.clear();
    at_ = 0;
    return Line{Line::Kind::failed, std::strerror(errno)};
  }
  buffer_.resize(static_cast<std::size_t>(n));
  at_ = 0;
  if (n == 0) ended_ = true;
  return std::nullopt;
}

LineSource::Line FdLineSource::next() {
  for (;;) {
    // Buffered lines go first, as one read can bring several and the next read overwrites the
    // buffer.
    if (auto line = split()) return std::move(*line);
    buffer_.resize(kReadChunk);
    ssize_t n = 0;
    do {
      n = ::read(fd_, buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (auto failed = took(n)) return std::move(*failed);
  }
}

bool FdLineSink::write(std::string_view line) {
  // Failure is permanent: part of a line may already be out, and a later line would be joined to
  // that fragment.
  if (failed_) return false;
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    // A socket whose peer has gone fails the write; it raises no SIGPIPE.
    ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    // send() works only on sockets; for a pipe or a file the same bytes go through write().
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      failure_ = n < 0 ? std::strerror(errno) : "the output was closed";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The descriptor object serves only to wait for readiness; the bytes are read with recv() on fd_.
SocketLineSource::SocketLineSource(int owned_fd, rt::Executor executor, std::size_t max_line)
    : FdLineSource(owned_fd, max_line), ready_(std::move(executor), owned_fd) {}

rt::Task<LineSource::Line> SocketLineSource::read() {
  for (;;) {
    if (auto line = split()) co_return std::move(*line);
    buffer_.resize(kReadChunk);
    const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // The buffer was just enlarged without receiving anything. Left so, split() would take the
      // filler bytes past at_ for input.
      buffer_.clear();
      std::error_code ec;
      co_await ready_.async_wait(asio::posix::stream_descriptor::wait_read,
                                 asio::redirect_error(asio::use_awaitable_t<rt::Executor>{}, ec));
      if (ec) co_return Line{Line::Kind::failed, ec.message()};
      continue;
    }
    if (auto failed = took(n)) co_return std::move(*failed);
  }
}

SocketLineSink::SocketLineSink(int owned_fd, rt::Executor executor)
    : FdLineSink(owned_fd), ready_(std::move(executor), owned_fd) {}

rt::Task<bool> SocketLineSink::put(std::string line) {
  if (failed_) co_return false;
  line += '\n';
  std::size_t done = 0;
  while (done < line.size()) {
    // A socket whose peer has gone fails the write; it raises no SIGPIPE.
    const ssize_t n =
        ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      std::error_code ec;
      co_await ready_.async_wait(asio::posix::stream_descriptor::wait_write,
                                 asio::redirect_error(asio::use_awaitable_t<rt::Executor>{}, ec));
      // Ready again, so sending resumes at done; bytes already accepted are not repeated.
      if (!ec) continue;
      failure_ = ec.message();
    } else if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    } else {
      failure_ = n < 0 ? std::strerror(errno) : "the output was closed";
    }
    failed_ = true;
    co_return false;
  }
  co_return true;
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
  auto lines = std::make_shared<InFlight>();

  std::optional<std::string> read_failure;
  for (;;) {
    // A client that reads none of its replies fills the queue, then the places: its next line
    // waits unread, and the server holds no more of it than that.
    co_await lines->enter();
    // Taken before the read, so the pending read occupies a place too. Leaving the iteration by
    // break or continue gives it back; a spawned task takes it along.
    Place place(lines);
    LineSource::Line line = co_await in->read();
    if (line.kind == LineSource::Line::Kind::end) break;
    if (line.kind == LineSource::Line::Kind::failed) {
      read_failure = std::move(line.text);
      break;
    }
    if (line.kind == LineSource::Line::Kind::too_long) {
      const std::string why = fmt::format("not JSON: a line longer than {} bytes", kMaxLineBytes);
      auto reply = write_message(error(nullptr, kParseError, why));
      (void)co_await tx->send(std::move(reply));
      continue;
    }
    // split() removes only the line feed, so a line ended by "\r\n" still carries its "\r"; a bare
    // "\r\n" becomes empty here and gets no reply.
    if (line.text.ends_with('\r')) line.text.pop_back();
    if (is_blank(line.text)) continue;
    rt::spawn(executor, serve_line(conn, *tx, std::move(line.text), std::move(place)));
  }

  conn->close();
  (void)conn->take_stream();
  // The writer ends only once no sender is left, so the connection's copy and this one must go
  // before the join. The copies in running tasks keep the writer alive until their replies are
  // queued.
  tx.reset();
  auto written = co_await writer.join();
  // A read failure takes precedence; a write failure is reported only if reading ended normally.
  if (read_failure) co_return std::unexpected(std::move(*read_failure));
  if (written && *written) co_return std::unexpected(std::move(**written));
  co_return std::expected<void, std::string>{};
}

}  // namespace tavro::mcp::server
