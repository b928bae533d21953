#include "mcp/server.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <system_error>

#include "tavro/codec/json.hpp"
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

// Whether arrays and objects nest deeper than `limit` (brackets inside strings do not count).
bool nested_deeper_than(std::string_view text, std::size_t limit) {
  return tavro::codec::json::first_too_deep(text, limit).has_value();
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

}  // namespace

std::optional<Json> handle_line(ServerState& state, std::string_view line) {
  if (tavro::text::trim_ascii(line).empty()) return std::nullopt;
  if (nested_deeper_than(line, kMaxNesting)) {
    return parse_error(fmt::format("nested deeper than {} levels", kMaxNesting));
  }
  Json message;
  try {
    message = Json::parse(line);
  } catch (const Json::parse_error& e) {
    return parse_error(e.what());
  }
  if (!message.is_object()) return std::nullopt;
  const auto id = message.find("id");
  if (id == message.end()) return std::nullopt;  // a notification

  std::string method;
  if (const auto it = message.find("method"); it != message.end() && it->is_string()) {
    method = it->get<std::string>();
  }
  const auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") {
    return error_message(*id, kInvalidRequest, "expected jsonrpc: \"2.0\"");
  }

  if (method == "initialize") return result_message(*id, initialize_result());
  if (method == "ping") return result_message(*id, Json::object());
  if (method == "tools/list") return result_message(*id, Json{{"tools", tool_list()}});
  if (method == "tools/call") {
    const auto params = message.find("params");
    return call_tool(state, *id, params == message.end() ? nullptr : &*params);
  }
  return error_message(*id, kMethodNotFound, fmt::format("unknown method `{}`", method));
}

int serve_streams(ServerState& state, std::istream& in, std::ostream& out, std::ostream& err) {
  std::streambuf* source = in.rdbuf();
  std::string line;
  for (;;) {
    LineKind kind = LineKind::end;
    try {
      kind = read_line(*source, line, kMaxLineBytes);
    } catch (const std::exception& e) {
      err << "stdin closed: " << e.what() << '\n' << std::flush;
      return 0;
    }
    if (kind == LineKind::end) return 0;

    std::optional<Json> reply;
    if (kind == LineKind::too_long) {
      reply = parse_error(fmt::format("line longer than {} bytes", kMaxLineBytes));
    } else {
      if (!tavro::text::valid_utf8(line)) {
        err << "stdin closed: stream did not contain valid UTF-8\n" << std::flush;
        return 0;
      }
      if (line.ends_with('\r')) line.pop_back();
      reply = handle_line(state, line);
    }
    if (!reply) continue;
    out << reply->dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    out.flush();
    if (!out) return 0;
  }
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
