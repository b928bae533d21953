// The message loop of the mcp mode with scripted request lines.

#include "mcp/server.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "test_server.hpp"

namespace tavro_mox::mcp {
namespace {

struct Session {
  int result;
  std::vector<std::string> replies;
  std::string err;
  std::size_t unread;  // input bytes left when the loop ended
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Session run_session(std::istream& in, std::ostream* out_override = nullptr) {
  ServerState state(testing::test_runtime());
  std::ostringstream out;
  std::ostringstream err;
  const int result = serve_streams(state, in, out_override ? *out_override : out, err);
  const auto left = in.rdbuf()->in_avail();
  return {result, lines_of(out.str()), err.str(), left > 0 ? static_cast<std::size_t>(left) : 0};
}

Session run_session(const std::string& input) {
  std::istringstream in(input);
  return run_session(in);
}

TEST(McpMessageLoop, ScriptedSession) {
  const Session s = run_session(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":"
      "{\"protocolVersion\":\"2099-01-01\",\"capabilities\":{\"roots\":{}}}}\n"
      "\n"
      "   \t \n"
      "[1,2,3]\n"
      "42\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{}}\n"
      "plain words here\n"
      "{\"id\":7}\n"
      "{\"id\":\"x\",\"jsonrpc\":\"1.0\",\"method\":\"ping\"}\n"
      "{\"id\":8,\"jsonrpc\":\"2.0\"}\n"
      "{\"id\":9,\"jsonrpc\":\"2.0\",\"method\":\"resources/list\"}\n"
      "{\"id\":10,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\"}\n"
      "{\"id\":null,\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\r\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":{\"z\":1,\"a\":[true,\"\u00e9\"]}}");
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.err, "");
  ASSERT_EQ(s.replies.size(), 9u);
  EXPECT_EQ(s.replies[0],
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{}},"
            "\"instructions\":\"Read-only SEO/GEO analysis. analyze_page scores a page and lists "
            "what fails; robots_check says whether a given AI crawler is allowed to fetch a "
            "URL.\",\"protocolVersion\":\"2024-11-05\",\"serverInfo\":{\"name\":\"tavro-mox\","
            "\"version\":\"0.9.9\"}}}");
  const Json bad = Json::parse(s.replies[1]);
  EXPECT_EQ(bad["id"], nullptr);
  EXPECT_EQ(bad["error"]["code"], -32700);
  EXPECT_TRUE(bad["error"]["message"].get<std::string>().starts_with("invalid JSON: "));
  EXPECT_EQ(s.replies[2],
            "{\"error\":{\"code\":-32600,\"message\":\"expected jsonrpc: \\\"2.0\\\"\"},\"id\":7,"
            "\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(s.replies[3],
            "{\"error\":{\"code\":-32600,\"message\":\"expected jsonrpc: \\\"2.0\\\"\"},"
            "\"id\":\"x\",\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(s.replies[4],
            "{\"error\":{\"code\":-32601,\"message\":\"unknown method ``\"},\"id\":8,"
            "\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(s.replies[5],
            "{\"error\":{\"code\":-32601,\"message\":\"unknown method `resources/list`\"},"
            "\"id\":9,\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(s.replies[6],
            "{\"error\":{\"code\":-32602,\"message\":\"missing params\"},\"id\":10,"
            "\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(s.replies[7], "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}");
  EXPECT_EQ(s.replies[8],
            "{\"id\":{\"a\":[true,\"\u00e9\"],\"z\":1},\"jsonrpc\":\"2.0\",\"result\":{}}");
}

TEST(McpMessageLoop, ToolsListDescribesTheTwoTools) {
  const Session s = run_session("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
  ASSERT_EQ(s.replies.size(), 1u);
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

TEST(McpMessageLoop, OverlongLineIsDroppedAndAnswered) {
  std::string input(kMaxLineBytes + 1, 'x');
  input += "\n";
  input += std::string(kMaxLineBytes, ' ') + "\n";  // at the limit: read, blank, skipped
  input += "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n";
  const Session s = run_session(input);
  EXPECT_EQ(s.result, 0);
  ASSERT_EQ(s.replies.size(), 2u);
  EXPECT_EQ(s.replies[0],
            "{\"error\":{\"code\":-32700,\"message\":\"invalid JSON: line longer than 4194304 "
            "bytes\"},\"id\":null,\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(s.replies[1], "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}");
}

TEST(McpMessageLoop, DeeplyNestedRequestIsRefusedBeforeItIsCopied) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const Session s = run_session(
      "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":" + nested(200000) + "}\n"
      + "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":" + nested(kMaxNesting - 1) + "}\n"
      + "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":\"[[[[" + std::string(300, '{') + "\"}\n");
  ASSERT_EQ(s.replies.size(), 3u);
  EXPECT_EQ(s.replies[0],
            "{\"error\":{\"code\":-32700,\"message\":\"invalid JSON: nested deeper than 256 "
            "levels\"},\"id\":null,\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(Json::parse(s.replies[1])["result"], Json::object());
  EXPECT_EQ(Json::parse(s.replies[2])["result"], Json::object());
}

// A buffer whose reading fails after its first line.
class FailingInput : public std::streambuf {
 public:
  explicit FailingInput(std::string first) : first_(std::move(first)) {
    setg(first_.data(), first_.data(), first_.data() + first_.size());
  }

 protected:
  int_type underflow() override { throw std::runtime_error("Input/output error"); }

 private:
  std::string first_;
};

TEST(McpMessageLoop, ReadErrorsEndTheLoop) {
  const Session utf8 = run_session(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"\xff\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(utf8.result, 0);
  EXPECT_EQ(utf8.replies.size(), 1u);
  EXPECT_EQ(utf8.err, "stdin closed: stream did not contain valid UTF-8\n");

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
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(McpMessageLoop, WriteFailureEndsTheLoopQuietly) {
  std::istringstream in(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  FullOutput full;
  std::ostream out(&full);
  const Session s = run_session(in, &out);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.err, "");
  EXPECT_GT(s.unread, 0u);  // the second request was never read
}

}  // namespace
}  // namespace tavro_mox::mcp
