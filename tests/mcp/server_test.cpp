// The message loop of the mcp mode with scripted request lines.

#include "mcp/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "support/test_server.hpp"
#include "tavro_mox/version.hpp"

namespace tavro_mox::mcp {
namespace {

// What one run of the loop leaves behind: its return value, the written replies split into lines,
// the error stream, and how much input was never consumed.
struct Session {
  int result;
  std::vector<std::string> replies;
  std::string err;
  std::size_t unread;  // input bytes left when the loop ended
};

// Splits at line feeds. A last piece without one still counts: "a\nb" and "a\nb\n" both give two
// lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the loop to its end on a fresh state, so nothing carries over between sessions. With
// `out_override` the replies go to that stream, and `replies` in the result stays empty.
Session run_session(std::istream& in, std::ostream* out_override = nullptr) {
  ServerState state(testing::test_runtime());
  std::ostringstream out;
  std::ostringstream err;
  const int result = serve_streams(state, in, out_override ? *out_override : out, err);
  // Has to be read after the loop has returned. For a string stream this is the number of bytes
  // not yet consumed; it can be -1 at the end of input, which is turned into 0.
  const auto left = in.rdbuf()->in_avail();
  return {result, lines_of(out.str()), err.str(), left > 0 ? static_cast<std::size_t>(left) : 0};
}

Session run_session(const std::string& input) {
  std::istringstream in(input);
  return run_session(in);
}

// One session with requests, notifications, blank lines and faulty messages mixed, to show that
// each is handled on its own and that replies keep the order of the requests.
TEST(McpMessageLoop, ScriptedSession) {
  // Two lines are blank and three are messages without an id; these five get no reply. The line
  // ending in \r\n and the last one, which has no line feed at all, must still be answered.
  const Session s = run_session(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":"
      "{\"protocolVersion\":\"2099-01-01\",\"capabilities\":{\"roots\":{}}}}\n"
      "\n"
      "   \t \n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{}}\n"
      "plain words here\n"
      "{\"id\":7}\n"
      "{\"id\":\"x\",\"jsonrpc\":\"1.0\",\"method\":\"ping\"}\n"
      "{\"id\":8,\"jsonrpc\":\"2.0\"}\n"
      "{\"id\":9,\"jsonrpc\":\"2.0\",\"method\":\"resources/list\"}\n"
      "{\"id\":null,\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\r\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":\"\u00e9\"}");
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.err, "");
  // 13 lines less the five silent ones leave eight replies, so from here on the index of a reply
  // is not the index of its line.
  ASSERT_EQ(s.replies.size(), 8u);
  // The client asks for a protocol version the server does not speak and is offered the server's
  // own instead of an error. Keys are written in alphabetical order, which is what allows whole
  // lines to be compared as text.
  EXPECT_EQ(s.replies[0],
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{}},"
            "\"instructions\":\"Read-only SEO/GEO analysis. analyze_page scores a page and lists "
            "what fails; robots_check says whether a given AI crawler is allowed to fetch a "
            "URL.\",\"protocolVersion\":\"2024-11-05\",\"serverInfo\":{\"name\":\"tavro-mox\","
            "\"version\":\""
                + std::string(kVersion) + "\"}}}");
  // Parsed rather than compared as text, because the tail of the message comes from the JSON
  // parser. The id is null since none could be read from the line.
  const Json bad = Json::parse(s.replies[1]);
  EXPECT_EQ(bad["id"], nullptr);
  EXPECT_EQ(bad["error"]["code"], -32700);
  EXPECT_TRUE(bad["error"]["message"].get<std::string>().starts_with("invalid JSON: "));
  // A wrong or absent version is refused, but the id was readable and so is sent back, letting the
  // client match the error to its request.
  EXPECT_EQ(s.replies[2],
            "{\"error\":{\"code\":-32600,\"message\":\"expected jsonrpc: \\\"2.0\\\"\"},\"id\":7,"
            "\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(s.replies[3],
            "{\"error\":{\"code\":-32600,\"message\":\"expected jsonrpc: \\\"2.0\\\"\"},"
            "\"id\":\"x\",\"jsonrpc\":\"2.0\"}");
  // A missing method is handled as an empty name, hence "unknown method" with -32601 and not an
  // invalid request.
  EXPECT_EQ(s.replies[4],
            "{\"error\":{\"code\":-32601,\"message\":\"unknown method ``\"},\"id\":8,"
            "\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(s.replies[5],
            "{\"error\":{\"code\":-32601,\"message\":\"unknown method `resources/list`\"},"
            "\"id\":9,\"jsonrpc\":\"2.0\"}");
  // An explicit null id still makes a request that gets an answer; only the absence of the key
  // makes a notification.
  EXPECT_EQ(s.replies[6], "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}");
  // Non-ASCII text is written as plain UTF-8, not as an escape.
  EXPECT_EQ(s.replies[7], "{\"id\":\"\u00e9\",\"jsonrpc\":\"2.0\",\"result\":{}}");
}

// What JSON-RPC 2.0 answers for messages that are not one well-formed request: every one gets a
// reply (or, for notifications, deliberately none), and the session goes on.
TEST(McpMessageLoop, MalformedMessagesAreAnsweredAndTheLoopGoesOn) {
  // Follows the line under test in every case; its reply proves that the loop survived.
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":99,\"method\":\"ping\"}";
  // The expected `reply` is only a short form: the error code, plus an id where one must be
  // echoed. A number out of range is answered even in a notification, because the line fails to
  // parse before it can be known as one.
  const struct {
    const char* name;
    std::string line;
    std::optional<Json> reply;  // none: no reply is written
  } cases[] = {
      {"number beyond double range as id", "{\"jsonrpc\":\"2.0\",\"id\":1e400,\"method\":\"ping\"}",
       Json{{"code", -32700}}},
      {"number beyond double range in a notification",
       "{\"jsonrpc\":\"2.0\",\"method\":\"x\",\"params\":{\"n\":-1e999}}", Json{{"code", -32700}}},
      {"invalid UTF-8 inside a string", "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"\xff\"}",
       Json{{"code", -32700}}},
      {"a lone surrogate escape", "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"\\ud800\"}",
       Json{{"code", -32700}}},
      {"empty batch", "[]", Json{{"code", -32600}}},
      {"a number", "42", Json{{"code", -32600}}},
      {"a string", "\"x\"", Json{{"code", -32600}}},
      {"null", "null", Json{{"code", -32600}}},
      {"true", "true", Json{{"code", -32600}}},
      {"boolean id", "{\"jsonrpc\":\"2.0\",\"id\":true,\"method\":\"ping\"}",
       Json{{"code", -32600}}},
      {"array id", "{\"jsonrpc\":\"2.0\",\"id\":[1],\"method\":\"ping\"}", Json{{"code", -32600}}},
      {"object id", "{\"jsonrpc\":\"2.0\",\"id\":{\"a\":1},\"method\":\"ping\"}",
       Json{{"code", -32600}}},
      {"params that are an array",
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\",\"params\":[]}",
       Json{{"code", -32602}, {"id", 3}}},
      {"params that are a number",
       "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/list\",\"params\":5}",
       Json{{"code", -32602}, {"id", 4}}},
      {"a notification of any method", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}", std::nullopt},
      {"a batch of notifications", "[{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Session s = run_session(c.line + "\n" + ping + "\n");
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.err, "");
    // The trailing ping accounts for one reply, so a silent case must yield exactly one and the
    // others two.
    ASSERT_EQ(s.replies.size(), c.reply ? 2u : 1u);
    if (c.reply) {
      const Json reply = Json::parse(s.replies[0]);
      EXPECT_EQ(reply["jsonrpc"], "2.0");
      EXPECT_EQ(reply["error"]["code"], (*c.reply)["code"]);
      // Falls back to null where the case names no id. That covers unparsable lines, values that
      // are not objects, and ids of a type that is not allowed; the two cases with bad params
      // expect their own id back.
      EXPECT_EQ(reply["id"], c.reply->value("id", Json()));
    }
    EXPECT_EQ(s.replies.back(), "{\"id\":99,\"jsonrpc\":\"2.0\",\"result\":{}}");
  }
}

// A NUL must spoil the whole line. If reading stopped at it, the first two cases would look like a
// good ping and be answered as such.
TEST(McpMessageLoop, ALineWithANulByteIsAParseError) {
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":99,\"method\":\"ping\"}";
  const struct {
    const char* name;
    // Built with an explicit length, since constructing a string from a plain literal would end at
    // the first NUL.
    std::string line;
  } cases[] = {
      {"junk after a NUL", ping + std::string("\0junk", 5)},
      {"a second request after a NUL", ping + std::string("\0", 1) + ping},
      {"a NUL inside a string",
       std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"pi\0ng\"}", 40)},
      {"a NUL alone", std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Session s = run_session(c.line + "\n" + ping + "\n");
    ASSERT_EQ(s.replies.size(), 2u);
    const Json reply = Json::parse(s.replies[0]);
    EXPECT_EQ(reply["error"]["code"], -32700);
    // Null even where the line contains a complete request with id 99: nothing before the NUL is
    // used.
    EXPECT_EQ(reply["id"], nullptr);
    // The column differs from case to case, so only the text before it is compared.
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with(
        "invalid JSON: a NUL byte at column "));
    EXPECT_EQ(s.replies[1], "{\"id\":99,\"jsonrpc\":\"2.0\",\"result\":{}}");
  }
}

TEST(McpMessageLoop, IdsAreEchoedExactlyAsSent) {
  const struct {
    const char* name;
    std::string id;
  } cases[] = {
      {"an integer beyond 64 bits", "123456789012345678901234567890"},
      {"a negative integer beyond 64 bits", "-98765432109876543210987654321"},
      {"the largest unsigned 64-bit integer", "18446744073709551615"},
      {"an exponent", "1e2"},
      {"a fraction with a trailing zero", "1.50"},
      {"a long fraction", "0.1000000000000000055511151231257827"},
      {"a small integer", "7"},
      {"a string", "\"abc\""},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sends each id three times: alone, in a batch member with an unknown method, and in one
    // without a version. That covers the success path and two error paths. The blanks around the
    // first id must not become part of the echo.
    const Session s = run_session("{\"jsonrpc\":\"2.0\",\"id\": " + c.id
                                  + " ,\"method\":\"ping\"}\n"
                                    "[{\"jsonrpc\":\"2.0\",\"id\":"
                                  + c.id + ",\"method\":\"nope\"},{\"id\":" + c.id + "}]\n");
    ASSERT_EQ(s.replies.size(), 2u);
    EXPECT_EQ(s.replies[0], "{\"id\":" + c.id + ",\"jsonrpc\":\"2.0\",\"result\":{}}");
    // Compared as raw text, because parsing the reply would round the very digits this test is
    // about.
    EXPECT_EQ(s.replies[1], "[{\"error\":{\"code\":-32601,\"message\":\"unknown method `nope`\"},\"id\":"
                                + c.id + ",\"jsonrpc\":\"2.0\"},{\"error\":{\"code\":-32600,\"message\":"
                                         "\"expected jsonrpc: \\\"2.0\\\"\"},\"id\":"
                                + c.id + ",\"jsonrpc\":\"2.0\"}]");
  }
}

// The members of a batch are judged one by one, and a faulty member does not spoil its neighbours.
TEST(McpMessageLoop, BatchesAreAnsweredMemberByMember) {
  const Session s = run_session(
      "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"},"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"},"
      "42,"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"nope\"},"
      "[{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}],"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"tools/call\"}]\n");
  // The whole batch is answered by one array on a single line.
  ASSERT_EQ(s.replies.size(), 1u);
  const Json replies = Json::parse(s.replies[0]);
  ASSERT_TRUE(replies.is_array());
  // Six members less one notification. The notification leaves no gap, so from `replies[1]` on
  // each reply sits one place before its member.
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0], Json::parse("{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}"));
  EXPECT_EQ(replies[1]["error"]["code"], -32600);  // 42 is no request
  EXPECT_EQ(replies[1]["id"], nullptr);
  EXPECT_EQ(replies[2]["error"]["code"], -32601);
  EXPECT_EQ(replies[3]["error"]["code"], -32600);  // batches do not nest
  // A tool call without params gets a protocol error, not a tool result flagged with isError.
  EXPECT_EQ(replies[4], Json::parse("{\"error\":{\"code\":-32602,\"message\":\"missing params\"},"
                                    "\"id\":4,\"jsonrpc\":\"2.0\"}"));
}

// Pins names, descriptions and schemas word for word, so any edit to a tool's description has to
// be made here too.
TEST(McpMessageLoop, ToolsListDescribesTheTwoTools) {
  const Session s = run_session("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
  ASSERT_EQ(s.replies.size(), 1u);
  // The literal is parsed first, so its line breaks and indentation do not matter. The order
  // inside arrays does: the tools, and the values of `enum`.
  const Json expected = Json::parse(R"({"id":2,"jsonrpc":"2.0","result":{"tools":[
    {"name":"analyze_page",
     "description":"Analyze one page for SEO and GEO (AI answer-engine) readiness. Returns an overall score and grade, per-category scores, and every failing or warning check with its evidence. Read-only: fetches the page and nothing else.",
     "inputSchema":{"type":"object","required":["url"],"properties":{
       "url":{"type":"string","description":"Page URL to analyze."},
       "keyword":{"type":"string","description":"Optional target keyword; enables keyword-placement checks."},
       "recipe":{"type":"string","description":"Objective that biases scoring: audit, optimize, indexed, monitor, ai_visibility, research. Default: audit.","enum":["audit","optimize","indexed","monitor","ai_visibility","research"]},
       "locale":{"type":"string","description":"Market locale (BCP 47, e.g. de-DE) sent as Accept-Language, so a content-negotiating site is analyzed as that market sees it. Omit to analyze the page exactly as served."}}}},
    {"name":"robots_check",
     "description":"Whether a specific crawler may fetch a URL, per the site's robots.txt. Resolves the most specific user-agent group, so a site that allows * but disallows GPTBot is correctly reported as blocking it.",
     "inputSchema":{"type":"object","required":["url"],"properties":{
       "url":{"type":"string","description":"URL to test."},
       "agent":{"type":"string","description":"Crawler token, e.g. GPTBot, OAI-SearchBot, ClaudeBot, PerplexityBot, Googlebot. Default: GPTBot."}}}}]}})");
  // The written line is the compact, key-sorted form of exactly that object.
  EXPECT_EQ(s.replies[0], expected.dump());
}

// Tests both sides of the length limit and that reading resumes at the next line feed.
TEST(McpMessageLoop, OverlongLineIsDroppedAndAnswered) {
  // One byte too many: 4194305 where 4194304 are allowed. The line feed is not counted, as the
  // blank line of exactly the limit shows.
  std::string input(kMaxLineBytes + 1, 'x');
  input += "\n";
  input += std::string(kMaxLineBytes, ' ') + "\n";  // at the limit: read, blank, skipped
  input += "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n";
  const Session s = run_session(input);
  EXPECT_EQ(s.result, 0);
  // One error for the overlong line and one ping reply. The blank line gives none, and the dropped
  // line must not produce a second error from its remainder.
  ASSERT_EQ(s.replies.size(), 2u);
  EXPECT_EQ(s.replies[0],
            "{\"error\":{\"code\":-32700,\"message\":\"invalid JSON: line longer than 4194304 "
            "bytes\"},\"id\":null,\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(s.replies[1], "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}");
}

// Depth is limited before the message is turned into values, since handling 200000 levels
// recursively could exhaust the stack.
TEST(McpMessageLoop, DeeplyNestedRequestIsRefusedBeforeItIsCopied) {
  // Builds balanced arrays, so that depth is the only thing wrong with the text: `nested(2)` is
  // "[[]]".
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The second line sits exactly at the limit: 254 arrays inside `params` inside the request
  // object make 256 levels. The third has 304 opening brackets within a string, and these must not
  // be counted.
  const Session s = run_session(
      "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":" + nested(200000) + "}\n"
      + "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1,\"params\":{\"a\":"
      + nested(kMaxNesting - 2) + "}}\n" + "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":\"[[[["
      + std::string(300, '{') + "\"}\n");
  ASSERT_EQ(s.replies.size(), 3u);
  // The id is null because the refusal comes before any part of the request is used.
  EXPECT_EQ(s.replies[0],
            "{\"error\":{\"code\":-32700,\"message\":\"invalid JSON: nested deeper than 256 "
            "levels\"},\"id\":null,\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(Json::parse(s.replies[1])["result"], Json::object());
  EXPECT_EQ(Json::parse(s.replies[2])["result"], Json::object());
}

// Input the test hands over line by line while the loop runs; it ends when the test says so.
class FedInput : public std::streambuf {
 public:
  // Called from the test's thread while the loop reads in another. The line feed is added here, so
  // a queued line is never empty, and `underflow` may take its first character unchecked.
  void feed(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line) + "\n");
    changed_.notify_all();
  }
  // Ends the input only after the lines already queued: `underflow` reports the end once the queue
  // is empty.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 protected:
  // Called when the current line is used up. It blocks the reading thread until another line or
  // the end arrives, which lets the test decide what the loop has seen at any moment.
  int_type underflow() override {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so a line fed before the loop came to read is not
    // missed, and a spurious wakeup does no harm.
    changed_.wait(lock, [this] { return closed_ || !lines_.empty(); });
    if (lines_.empty()) return traits_type::eof();
    // The stream reads straight from `current_`, so the line is moved into this member and stays
    // there until the next call. Replacing it now is fine because every byte of the old one has
    // been consumed.
    current_ = std::move(lines_.front());
    lines_.pop_front();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    // The conversion keeps a byte of 0xFF from being mistaken for the end of input.
    return traits_type::to_int_type(current_[0]);
  }

 private:
  // Guards `lines_` and `closed_`, which both threads use; `current_` belongs to the reading side
  // alone.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  std::string current_;
  bool closed_ = false;
};

// Output the test can wait on, reply by reply.
class WatchedOutput : public std::streambuf {
 public:
  // Waits until `count` lines have been written (at most 60 s: a guard against a loop that
  // never writes them); returns those written.
  std::vector<std::string> wait_for(std::size_t count) {
    // If the time runs out, the lines present are returned all the same, so the caller's size
    // check fails with a message and the test does not hang.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60),
                      [&] { return lines_of(text_).size() >= count; });
    return lines_of(text_);
  }

 protected:
  // Passes a single character on to `xsputn`, which takes the lock. Locking here as well would
  // deadlock, as the mutex is not recursive.
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  // No put area is ever set, so nothing is held back in a buffer: whatever is written is visible
  // to `wait_for` at once.
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(data, static_cast<std::size_t>(n));
    changed_.notify_all();
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

// Holds one tool call inside the site, fills the queue behind it and overfills it by two, then
// sends a ping. The refusals and the ping must be answered while the first call still hangs; after
// the release, the held calls are answered in order.
TEST(McpMessageLoop, ASlowToolCallOrAFullQueueBehindItDoesNotHoldUpPing) {
  ::setenv("TAVRO_MOX_ALLOW_PRIVATE", "1", 1);
  testing::TestServer site;
  std::promise<void> release;
  // Shared, because the handler runs once for each tool call and all of them wait for the same
  // release.
  std::shared_future<void> released = release.get_future().share();
  // Held through shared pointers so that the handler stays copyable, which a lambda owning a
  // promise or an atomic would not be.
  auto arrived = std::make_shared<std::promise<void>>();
  auto told = std::make_shared<std::atomic<bool>>(false);
  std::future<void> call_arrived = arrived->get_future();
  site.route("/robots.txt", [released, arrived, told](const testing::Seen&) {
    // Only the first request may set the promise; a second `set_value` would throw.
    if (!told->exchange(true)) arrived->set_value();
    released.wait();  // the site keeps the tool calls waiting until the test lets them go
    return testing::Reply{.headers = {{"content-type", "text/plain"}}, .body = "User-agent: *\n"};
  });
  const auto call = [&](const std::string& id) {
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", "robots_check"}, {"arguments", {{"url", site.url("/x")}}}}}}
        .dump();
  };

  // Streams and state are declared before the thread that refers to them and are used by it until
  // the join.
  FedInput input;
  std::istream in(&input);
  WatchedOutput watched;
  std::ostream out(&watched);
  std::ostringstream err;
  ServerState state(testing::test_runtime());
  std::thread loop([&] { serve_streams(state, in, out, err); });

  input.feed(call("slow"));
  // Needed for the numbers below: were the slow call still queued, it would take up a place, and
  // one more call would be refused.
  call_arrived.wait();  // the tool call is now held by the site
  // A full queue behind it, and two calls more, which are refused at once.
  for (std::size_t i = 0; i < kMaxQueuedCalls + 2; ++i) input.feed(call("q" + std::to_string(i)));
  input.feed("{\"jsonrpc\":\"2.0\",\"id\":\"ping\",\"method\":\"ping\"}");
  // Two refusals and the ping. Nothing else can have been written yet, since the site has not let
  // any call go.
  const std::vector<std::string> first = watched.wait_for(3);
  ASSERT_EQ(first.size(), 3u);
  // The first `kMaxQueuedCalls` ids fit, so the refused ones are the two after them. A refusal is
  // an ordinary tool result with isError set, not a JSON-RPC error.
  for (std::size_t i = 0; i < 2; ++i) {
    const Json refused = Json::parse(first[i]);
    EXPECT_EQ(refused["id"], "q" + std::to_string(kMaxQueuedCalls + i));
    EXPECT_EQ(refused["result"]["isError"], true);
    EXPECT_EQ(refused["result"]["content"][0]["text"],
              "Mox is still answering 8 earlier tool calls. Wait for their replies, then call "
              "again.");
  }
  EXPECT_EQ(first[2], "{\"id\":\"ping\",\"jsonrpc\":\"2.0\",\"result\":{}}");

  // Must precede the join: the loop still owes replies to the held calls, and these cannot finish
  // before the release.
  release.set_value();
  input.close();
  loop.join();
  // Two refusals, the ping and the slow call make four, plus one reply for each queued call. The
  // end of input must not drop calls that were already accepted.
  const std::vector<std::string> all = watched.wait_for(4 + kMaxQueuedCalls);
  ASSERT_EQ(all.size(), 4 + kMaxQueuedCalls);
  const Json slow = Json::parse(all[3]);
  EXPECT_EQ(slow["id"], "slow");
  EXPECT_EQ(slow["result"]["isError"], false);
  for (std::size_t i = 0; i < kMaxQueuedCalls; ++i) {
    const Json queued = Json::parse(all[4 + i]);
    EXPECT_EQ(queued["id"], "q" + std::to_string(i));  // in the order they came
    EXPECT_EQ(queued["result"]["isError"], false);
  }
  ::unsetenv("TAVRO_MOX_ALLOW_PRIVATE");
}

// A buffer whose reading fails after its first line.
class FailingInput : public std::streambuf {
 public:
  // The read pointers are set on the member after the move, not on the parameter, whose storage
  // ends with the constructor.
  explicit FailingInput(std::string first) : first_(std::move(first)) {
    setg(first_.data(), first_.data(), first_.data() + first_.size());
  }

 protected:
  // Reached once the initial text is used up, which here is in the middle of the second line.
  int_type underflow() override { throw std::runtime_error("Input/output error"); }

 private:
  std::string first_;
};

// A failing read is treated as the end of input: the result is still 0, and the reason goes to the
// error stream.
TEST(McpMessageLoop, ReadErrorsEndTheLoop) {
  // One complete request, then the start of another. The fragment must be dropped without a parse
  // error, so only one reply is expected.
  FailingInput failing("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n{\"jsonrpc\"");
  std::istream in(&failing);
  const Session broken = run_session(in);
  EXPECT_EQ(broken.result, 0);
  EXPECT_EQ(broken.replies.size(), 1u);
  EXPECT_EQ(broken.err, "stdin closed: Input/output error\n");
}

// An output that refuses every byte.
class FullOutput : public std::streambuf {
 protected:
  // Both ways of writing fail, single characters here and blocks below, so it does not matter
  // which one the loop uses.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A reader that has gone away is a normal end: result 0 and, unlike a failed read, no message.
TEST(McpMessageLoop, WriteFailureEndsTheLoopQuietly) {
  std::istringstream in(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  FullOutput full;
  std::ostream out(&full);
  const Session s = run_session(in, &out);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.err, "");
  // The string stream holds all of its input from the start, so bytes left over show that the loop
  // stopped at the failed write and did not run on to the end.
  EXPECT_GT(s.unread, 0u);  // the second request was never read
}

}  // namespace
}  // namespace tavro_mox::mcp
