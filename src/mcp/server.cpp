#include "mcp/server.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>

#include "tavro/mcp/line.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::mcp {

namespace {

enum class LineKind { line, too_long, end };

// Reads up to the next line feed (dropped). Bytes past `limit` are read and thrown away, so an
// endless line never sits in memory whole. A last line without a line feed still counts.
LineKind read_line(std::streambuf& in, std::string& line, std::size_t limit) {
  line.clear();
  bool any = false;
  bool too_long = false;
  for (;;) {
    const int c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') break;
    if (line.size() < limit) {
      line.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
  if (!any) return LineKind::end;
  return too_long ? LineKind::too_long : LineKind::line;
}

Json parse_error(std::string_view why) {
  return error_message(nullptr, kParseError, fmt::format("invalid JSON: {}", why));
}

// Standard input read with read(2): a failing read surfaces as an exception, which the loop
// reports as the end of its input.
class StdinBuf : public std::streambuf {
 protected:
  int_type underflow() override {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer_.data(), buffer_.size());
      if (n > 0) {
        setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
        return traits_type::to_int_type(buffer_[0]);
      }
      if (n == 0) return traits_type::eof();
      if (errno != EINTR) throw std::system_error(errno, std::generic_category());
    }
  }

 private:
  std::array<char, 64 * 1024> buffer_{};
};

// What a tool call gets: its tool runs, or (with kMaxQueuedCalls waiting already) it is refused
// at once, so that the reading goes on and a `ping` behind it is answered ahead of the queue.
enum class Calls : std::uint8_t { run, refuse };

std::string busy_text() {
  return fmt::format(
      "Mox is still answering {} earlier tool calls. Wait for their replies, then call again.",
      kMaxQueuedCalls);
}

// Answers one member of a message (a batch's member or the message itself).
std::optional<Json> answer_one(ServerState& state, const Json& message, Calls calls) {
  if (!message.is_object())
    return error_message(nullptr, kInvalidRequest, "not a JSON-RPC request object");
  const auto id = message.find("id");
  if (id == message.end()) return std::nullopt;  // a notification
  if (!id->is_string() && !id->is_number() && !id->is_null()) {
    return error_message(nullptr, kInvalidRequest, "`id` must be a string, a number or null");
  }

  std::string method;
  if (const auto it = message.find("method"); it != message.end() && it->is_string()) {
    method = it->get<std::string>();
  }
  const auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    return error_message(*id, kInvalidRequest, "expected jsonrpc: \"2.0\"");
  }
  const bool known = method == "initialize" || method == "ping" || method == "tools/list"
                     || method == "tools/call";
  if (!known)
    return error_message(*id, kMethodNotFound, fmt::format("unknown method `{}`", method));
  const auto params = message.find("params");
  if (params != message.end() && !params->is_object()) {
    return error_message(*id, kInvalidParams, "`params` must be an object");
  }

  if (method == "initialize") return result_message(*id, initialize_result());
  if (method == "ping") return result_message(*id, Json::object());
  if (method == "tools/list") return result_message(*id, Json{{"tools", tool_list()}});
  if (calls == Calls::refuse) return tool_result_message(*id, busy_text(), true);
  return call_tool(state, *id, params == message.end() ? nullptr : &*params);
}

std::optional<Json> answer_with(ServerState& state, const Json& message, Calls calls) {
  if (!message.is_array()) return answer_one(state, message, calls);
  if (message.empty()) return error_message(nullptr, kInvalidRequest, "empty batch");
  Json replies = Json::array();
  for (const Json& member : message) {
    if (auto reply = answer_one(state, member, calls)) replies.push_back(*std::move(reply));
  }
  if (replies.empty()) return std::nullopt;  // only notifications
  return replies;
}

// `answer`, with anything that escapes it turned into an internal-error reply: the server keeps
// serving whatever a request does.
std::optional<Json> guarded_answer(ServerState& state, const Json& message,
                                   Calls calls = Calls::run) {
  try {
    return answer_with(state, message, calls);
  } catch (const std::exception& e) {
    return error_message(nullptr, kInternalError, fmt::format("internal error: {}", e.what()));
  }
}

// Writes replies as lines, one writer at a time; after the first failed write it writes no more.
class ReplyWriter {
 public:
  explicit ReplyWriter(std::ostream& out) : out_(out) {}

  void write(const Json& reply) {
    const std::string text = tavro::mcp::write_message(reply);
    std::lock_guard lock(mutex_);
    if (failed_) return;
    out_ << text << '\n';
    out_.flush();
    if (!out_) failed_ = true;
  }

  bool failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  std::ostream& out_;
  mutable std::mutex mutex_;
  bool failed_ = false;
};

// The thread that answers tool calls, one after another in the order they came, so that at most
// one fetch sequence runs at a time. The reader hands calls over with `offer`, which never waits:
// with `kMaxQueuedCalls` waiting already it takes none.
class ToolWorker {
 public:
  ToolWorker(ServerState& state, ReplyWriter& writer)
      : state_(state), writer_(writer), thread_([this] { run(); }) {}
  ~ToolWorker() { finish(); }
  ToolWorker(const ToolWorker&) = delete;
  ToolWorker& operator=(const ToolWorker&) = delete;

  // Queues the message (moved from) unless the queue is full; whether it did.
  bool offer(Json& message) {
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= kMaxQueuedCalls) return false;
      queue_.push_back(std::move(message));
    }
    ready_.notify_one();
    return true;
  }

  // Answers what is queued, then ends the thread.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    for (;;) {
      Json message;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        message = std::move(queue_.front());
        queue_.pop_front();
      }
      if (auto reply = guarded_answer(state_, message)) writer_.write(*reply);
    }
  }

  ServerState& state_;
  ReplyWriter& writer_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Json> queue_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace

std::expected<Json, Json> parse_line(std::string_view line) {
  auto message = tavro::mcp::read_message(line, kMaxNesting);
  if (message) return std::move(*message);
  const auto& e = message.error();
  switch (e.kind) {
    case tavro::mcp::LineError::Kind::nul:
      return std::unexpected(parse_error(fmt::format("a NUL byte at column {}", e.column)));
    case tavro::mcp::LineError::Kind::too_deep:
      return std::unexpected(parse_error(fmt::format("nested deeper than {} levels", kMaxNesting)));
    case tavro::mcp::LineError::Kind::syntax:
      break;
  }
  return std::unexpected(parse_error(e.text));
}

bool runs_tool(const Json& message) {
  const auto is_call = [](const Json& m) {
    if (!m.is_object() || !m.contains("id")) return false;
    const auto method = m.find("method");
    return method != m.end() && *method == "tools/call";
  };
  if (message.is_array()) return std::ranges::any_of(message, is_call);
  return is_call(message);
}

std::optional<Json> answer(ServerState& state, const Json& message) {
  return answer_with(state, message, Calls::run);
}

std::optional<Json> handle_line(ServerState& state, std::string_view line) {
  if (tavro::text::trim_ascii(line).empty()) return std::nullopt;
  auto message = parse_line(line);
  if (!message) return std::move(message.error());
  return answer(state, *message);
}

int serve_streams(ServerState& state, std::istream& in, std::ostream& out, std::ostream& err) {
  ReplyWriter writer(out);
  ToolWorker worker(state, writer);
  std::streambuf* source = in.rdbuf();
  std::string line;
  for (;;) {
    LineKind kind = LineKind::end;
    try {
      kind = read_line(*source, line, kMaxLineBytes);
    } catch (const std::exception& e) {
      err << "stdin closed: " << e.what() << '\n' << std::flush;
      break;
    }
    if (kind == LineKind::end) break;

    if (kind == LineKind::too_long) {
      writer.write(parse_error(fmt::format("line longer than {} bytes", kMaxLineBytes)));
    } else {
      if (line.ends_with('\r')) line.pop_back();
      if (tavro::text::trim_ascii(line).empty()) continue;
      auto message = parse_line(line);
      if (!message) {
        writer.write(message.error());
      } else if (runs_tool(*message)) {
        if (!worker.offer(*message)) {
          if (auto reply = guarded_answer(state, *message, Calls::refuse)) writer.write(*reply);
        }
      } else if (auto reply = guarded_answer(state, *message)) {
        writer.write(*reply);
      }
    }
    if (writer.failed()) break;
  }
  worker.finish();
  return 0;
}

int serve() {
  std::unique_ptr<tavro::rt::Runtime> runtime;
  try {
    runtime = std::make_unique<tavro::rt::Runtime>();
  } catch (const std::exception& e) {
    std::cerr << "error: could not start the MCP server: " << e.what() << '\n' << std::flush;
    return 2;
  }
  // A client that goes away must end the loop through a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::cerr << "tavro-mox mcp " << kServerVersion << " ready on stdio\n" << std::flush;

  ServerState state(*runtime);
  StdinBuf input;
  std::istream in(&input);
  return serve_streams(state, in, std::cout, std::cerr);
}

}  // namespace tavro_mox::mcp
