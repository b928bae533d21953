// The assistant's output: the event maps, the coalescing stream and the citation offsets.

#include "tavro/assistant/output.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/time.hpp"
#include "tavro_test/eventually.hpp"

namespace {

using Json = nlohmann::json;
using namespace tavro;
using namespace tavro::assistant;

using Recorder = tavro::test::assistant_fixture::RecordingSink;

TEST(AssistantOutput, EventMapsInTheirOrder) {
  struct Case {
    AssistantEvent event;
    const char* wire;  // the map as ordered JSON
  };
  const std::vector<Case> cases = {
      {events::Tool{"list_notes", false, std::nullopt, std::nullopt},
       R"({"type":"tool","tool":"list_notes","phase":"started","ok":null})"},
      {events::Tool{"get_note", true, true, "/notes/1"},
       R"({"type":"tool","tool":"get_note","phase":"finished","ok":true,"link":"/notes/1"})"},
      {events::Confirm{"c1", "delete_note", "", Json{{"id", 2}}},
       R"({"type":"confirm","id":"c1","tool":"delete_note","description":"","arguments":{"id":2}})"},
      {events::Text{3, "Hi"}, R"({"type":"text","step":3,"text":"Hi"})"},
      {events::Answer{"Done.", {}}, R"({"type":"answer","text":"Done."})"},
      {events::Answer{"Done.", {{"https://a.example/", std::nullopt, 0, 5}}},
       R"({"type":"answer","text":"Done.","citations":[{"url":"https://a.example/","start":0,"end":5}]})"},
      {events::Failed{"no"}, R"({"type":"error","message":"no"})"},
      {events::Stopped{}, R"({"type":"stopped"})"},
      {events::Script{"s1", true, std::nullopt, false, "oops"},
       R"({"type":"script","id":"s1","phase":"finished","ok":false,"output":"oops"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(nlohmann::ordered_json::from_msgpack(encode_event(c.event)).dump(), c.wire);
  }
}

TEST(AssistantOutput, StreamedTextIsCoalescedAndFlushedFirst) {
  rt::Runtime runtime{2, 2};
  auto sink = std::make_shared<Recorder>();
  auto stream = std::make_shared<Stream>(sink);
  const auto start = std::chrono::steady_clock::now();
  rt::block_on(runtime, [](std::shared_ptr<Stream> s) -> rt::Task<void> {
    s->told(1, "Hel");
    co_await rt::sleep(std::chrono::milliseconds(10));
    s->told(1, "lo");
  }(stream));
  ASSERT_TRUE(tavro::test::eventually([&] { return !sink->events().empty(); }));
  {
    const std::lock_guard lock(sink->mutex);
    ASSERT_EQ(sink->seen.size(), 1u);
    EXPECT_EQ(sink->seen[0].first.dump(), R"({"step":1,"text":"Hello","type":"text"})");
    EXPECT_GE(sink->seen[0].second - start, std::chrono::milliseconds(45));
  }
  // A new step sends the old step's text at once; an answer comes after pending text.
  rt::block_on(runtime, [](std::shared_ptr<Stream> s) -> rt::Task<void> {
    s->told(2, "a");
    s->told(3, "b");
    s->send(events::Answer{"ab", {}});
    co_return;
  }(stream));
  const auto seen = sink->events();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1]["text"], "a");
  EXPECT_EQ(seen[2]["text"], "b");
  EXPECT_EQ(seen[3]["type"], "answer");
  stream->asked("q");
  const auto record = stream->flush_for_stop();
  EXPECT_EQ(record.asked, "q");
  EXPECT_EQ(record.told, "b");
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(sink->events().size(), 4u);  // a later timer finds nothing to send
}

TEST(AssistantOutput, CitationOffsetsCountUtf16Units) {
  const std::string answer = "h\xc3\xa9llo";  // five letters, six bytes
  struct Case {
    std::size_t start, end;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> units;
  };
  const std::vector<Case> cases = {
      {3, 6, std::pair<std::uint64_t, std::uint64_t>{2, 5}},
      {0, 6, std::pair<std::uint64_t, std::uint64_t>{0, 5}},
      {2, 6, std::nullopt},  // inside "é"
      {0, 7, std::nullopt},  // past the end
  };
  for (const auto& c : cases) {
    auto got = AnswerCitation::of(answer, {"u", std::nullopt, std::nullopt, c.start, c.end});
    ASSERT_EQ(got.has_value(), c.units.has_value());
    if (got) EXPECT_EQ(std::pair(got->start, got->end), *c.units);
  }
  const std::string astral = "\xf0\x9f\x98\x80x";  // one emoji, then x
  auto got = AnswerCitation::of(astral, {"u", "T", std::nullopt, 4, 5});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->start, 2u);
  EXPECT_EQ(got->title, "T");
}

}  // namespace
