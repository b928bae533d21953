// The event-stream reader: framing at any chunk boundary, the event table, and its failures.

#include "tavro_ai/stream.hpp"

#include <gtest/gtest.h>

#include "sse.hpp"

namespace tavro_ai {
namespace {

using testing::sse;
using testing::text_stream;

struct Read {
  Result<Json> reply;
  std::vector<std::pair<std::uint32_t, std::string>> texts;
};

Read read(const std::vector<std::string>& chunks, std::uint32_t step = 3) {
  Read out;
  anthropic::StreamReader reader(step, [&out](std::uint32_t s, std::string_view text) {
    out.texts.emplace_back(s, std::string(text));
  });
  for (const std::string& chunk : chunks) {
    if (auto fed = reader.feed(chunk); !fed) {
      out.reply = std::unexpected(fed.error());
      return out;
    }
  }
  out.reply = reader.finish();
  return out;
}

TEST(StreamReader, AssemblesTheReplyAndHandsOnEachDelta) {
  const Read r = read({text_stream({"Hel", "", "lo"})});
  ASSERT_TRUE(r.reply) << r.reply.error().display();
  EXPECT_EQ(*r.reply, (Json{{"content", {{{"type", "text"}, {"text", "Hello"}}}},
                            {"usage", {{"input_tokens", 25}, {"output_tokens", 12}}},
                            {"stop_reason", "end_turn"}}));
  EXPECT_EQ(r.texts, (std::vector<std::pair<std::uint32_t, std::string>>{{3, "Hel"}, {3, "lo"}}));
}

TEST(StreamReader, EverySplitPointGivesTheSameReply) {
  // Multi-byte characters, so that some splits cut a UTF-8 sequence in half; CR LF line ends.
  std::string stream = text_stream({"Gr\u00fc\u00df ", "\u2603 ok"});
  std::string crlf;
  for (char c : stream) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const Read whole = read({crlf});
  ASSERT_TRUE(whole.reply);
  EXPECT_EQ(whole.reply->at("content")[0].at("text"), "Gr\u00fc\u00df \u2603 ok");
  for (std::size_t cut = 1; cut < crlf.size(); ++cut) {
    const Read split = read({crlf.substr(0, cut), crlf.substr(cut)});
    ASSERT_TRUE(split.reply) << cut;
    EXPECT_EQ(*split.reply, *whole.reply) << cut;
    EXPECT_EQ(split.texts, whole.texts) << cut;
  }
  std::vector<std::string> bytes;
  for (char c : crlf) bytes.emplace_back(1, c);
  EXPECT_EQ(*read(bytes).reply, *whole.reply);
}

TEST(StreamReader, ToolInputsAssembleFromTheirPieces) {
  std::string s =
      sse("message_start",
          {{"type", "message_start"},
           {"message", {{"usage", {{"input_tokens", 3}}}, {"container", {{"id", "cnt_1"}}}}}});
  auto start = [&](int index, Json block) {
    s += sse(
        "content_block_start",
        {{"type", "content_block_start"}, {"index", index}, {"content_block", std::move(block)}});
  };
  auto partial = [&](int index, std::string piece) {
    s += sse("content_block_delta",
             {{"type", "content_block_delta"},
              {"index", index},
              {"delta", {{"type", "input_json_delta"}, {"partial_json", std::move(piece)}}}});
  };
  auto stop = [&](int index) {
    s += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
  };
  start(2, {{"type", "tool_use"}, {"id", "t1"}, {"name", "lookup"}, {"input", Json::object()}});
  partial(2, R"({"path":)");
  partial(2, R"("a.md"})");
  stop(2);
  start(3, {{"type", "tool_use"}, {"id", "t2"}, {"name", "lookup"}, {"input", {{"kept", true}}}});
  stop(3);
  start(4, {{"type", "tool_use"}, {"id", "t3"}, {"name", "lookup"}, {"input", {{"x", 1}}}});
  partial(4, "   ");
  stop(4);
  start(5, {{"type", "thinking"}, {"thinking", ""}});
  s += sse("content_block_delta", {{"type", "content_block_delta"},
                                   {"index", 5},
                                   {"delta", {{"type", "thinking_delta"}, {"thinking", "hmm"}}}});
  s += sse("content_block_delta", {{"type", "content_block_delta"},
                                   {"index", 5},
                                   {"delta", {{"type", "signature_delta"}, {"signature", "sig"}}}});
  s += sse("content_block_delta", {{"type", "content_block_delta"},
                                   {"index", 9},
                                   {"delta", {{"type", "text_delta"}, {"text", "lost"}}}});
  s += sse("message_delta", {{"type", "message_delta"},
                             {"delta", {{"stop_reason", "tool_use"}, {"stop_details", nullptr}}},
                             {"usage", {{"output_tokens", 10}}}});
  s += sse("message_delta", {{"type", "message_delta"},
                             {"delta", {{"stop_reason", nullptr}}},
                             {"usage", {{"output_tokens", 25}}}});
  s += sse("message_stop", {{"type", "message_stop"}});
  const Read r = read({s});
  ASSERT_TRUE(r.reply) << r.reply.error().display();
  const Json& content = r.reply->at("content");
  ASSERT_EQ(content.size(), 4u);  // the blocks before index 2 never started
  EXPECT_EQ(content[0].at("input"), (Json{{"path", "a.md"}}));
  EXPECT_EQ(content[1].at("input"), (Json{{"kept", true}}));
  EXPECT_EQ(content[2].at("input"), Json::object());
  EXPECT_EQ(content[3], (Json{{"type", "thinking"}, {"thinking", "hmm"}, {"signature", "sig"}}));
  EXPECT_EQ(r.reply->at("usage"), (Json{{"input_tokens", 3}, {"output_tokens", 25}}));
  EXPECT_EQ(r.reply->at("stop_reason"), "tool_use");
  EXPECT_FALSE(r.reply->contains("stop_details"));
  EXPECT_EQ(r.reply->at("container"), (Json{{"id", "cnt_1"}}));
  EXPECT_TRUE(r.texts.empty());
}

TEST(StreamReader, CitationsArriveAsDeltas) {
  std::string s = sse("content_block_start", {{"type", "content_block_start"},
                                              {"index", 0},
                                              {"content_block", {{"type", "text"}, {"text", ""}}}});
  const Json citation = {{"type", "web_search_result_location"}, {"url", "https://a.test/"}};
  s += sse("content_block_delta",
           {{"type", "content_block_delta"},
            {"index", 0},
            {"delta", {{"type", "citations_delta"}, {"citation", citation}}}});
  s += sse("message_stop", {{"type", "message_stop"}});
  const Read r = read({s});
  ASSERT_TRUE(r.reply);
  EXPECT_EQ(r.reply->at("content")[0].at("citations"), Json::array({citation}));
}

TEST(StreamReader, LinesThatAreNotEventsChangeNothing) {
  const std::string noise =
      ": a comment\nevent: ping\n\ndata: {\"type\":\"ping\"}\ndata: not json\ndata: {} trailing\n"
      "data:\nid: 7\n";
  const Read quiet = read({noise + text_stream({"a"})});
  ASSERT_TRUE(quiet.reply);
  EXPECT_EQ(*quiet.reply, *read({text_stream({"a"})}).reply);
}

TEST(StreamReader, Failures) {
  const std::string tool_start = sse(
      "content_block_start",
      {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "tool_use"}}}});
  const std::vector<std::tuple<const char*, std::string, std::string>> rows = {
      {"overloaded",
       sse("error", {{"type", "error"},
                     {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}),
       "api error 529: Overloaded"},
      {"other error", sse("error", {{"type", "error"}, {"error", {{"type", "api_error"}}}}),
       "api error 500: the stream failed"},
      {"no message_stop",
       text_stream({"a"}).substr(0, text_stream({"a"}).rfind("event: message_stop")),
       "decode error: the stream ended before its message did"},
      {"unterminated last line", text_stream({"a"}).substr(0, text_stream({"a"}).size() - 2),
       "decode error: the stream ended before its message did"},
      {"bad tool input",
       tool_start
           + sse("content_block_delta",
                 {{"type", "content_block_delta"},
                  {"index", 0},
                  {"delta", {{"type", "input_json_delta"}, {"partial_json", "{\"a\":"}}}})
           + sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}),
       "decode error: a tool's input: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal at line 1 column 5"},
  };
  for (const auto& [label, stream, text] : rows) {
    SCOPED_TRACE(label);
    const Read r = read({stream});
    ASSERT_FALSE(r.reply);
    EXPECT_EQ(r.reply.error().display(), text);
  }
}

TEST(StreamReader, TextAlreadyDeliveredStaysDelivered) {
  std::string s = text_stream({"first"});
  s = s.substr(0, s.find("event: content_block_stop"));
  s += sse("error",
           {{"type", "error"}, {"error", {{"type", "overloaded_error"}, {"message", "m"}}}});
  const Read r = read({s});
  EXPECT_FALSE(r.reply);
  ASSERT_EQ(r.texts.size(), 1u);
  EXPECT_EQ(r.texts[0].second, "first");
}

TEST(StreamReader, AFarBlockIndexIsIgnored) {
  std::string s = sse("content_block_start", {{"type", "content_block_start"},
                                              {"index", 1ull << 40},
                                              {"content_block", {{"type", "text"}}}});
  s += sse("message_stop", {{"type", "message_stop"}});
  const Read r = read({s});
  ASSERT_TRUE(r.reply);
  EXPECT_TRUE(r.reply->at("content").empty());
}

}  // namespace
}  // namespace tavro_ai
