// The assistant's output: the event maps, the coalescing stream and the citation offsets.

#include "tavro/assistant/output.hpp"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/rt/time.hpp"
#include "tavro_test/eventually.hpp"

namespace {

using Json = nlohmann::json;
using namespace tavro;
using namespace tavro::assistant;

using Recorder = tavro::test::assistant_fixture::RecordingSink;

// Each event is packed to MessagePack, unpacked into ordered JSON and compared as a string, so the
// order of the keys is part of what is checked, not just their values.
TEST(AssistantOutput, EventMapsInTheirOrder) {
  struct Case {
    AssistantEvent event;
    const char* wire;  // the map as ordered JSON
  };
  // Absent values don't all look alike on the wire: a tool event without a result still carries
  // `"ok":null`, while a missing link, a missing citation title and an empty citation list leave
  // their keys out. The second field of `Tool` picks the phase: false gives "started", true gives
  // "finished".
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
    // The plain `nlohmann::json` sorts its keys, which would hide a wrong order; `ordered_json`
    // keeps them as they were written.
    EXPECT_EQ(nlohmann::ordered_json::from_msgpack(encode_event(c.event)).dump(), c.wire);
  }
}

// Gathering windows the test ends by hand.
struct ManualTimer {
  // Guards `running`. `works` is read without the lock, so set it before the stream gets the
  // timer.
  std::mutex mutex;
  std::vector<std::function<void()>> running;
  // When false, the timer refuses to start a window and drops the callback; the stream then has to
  // send each piece as it comes.
  bool works = true;

  // The returned function keeps a pointer to this object, so the ManualTimer must outlive the
  // stream that uses it.
  Stream::Timer timer() {
    return [this](std::function<void()> end) {
      if (!works) return false;
      const std::lock_guard lock(mutex);
      running.push_back(std::move(end));
      return true;
    };
  }
  // The open window passes.
  void pass() {
    // The callbacks are moved out under the lock and run after it is released. Ending a window
    // that had text opens the next one, which calls the timer again and takes the same mutex;
    // running them under the lock would deadlock. A window opened this way lands in the fresh
    // `running` and waits for the next pass().
    std::vector<std::function<void()>> ending;
    {
      const std::lock_guard lock(mutex);
      ending.swap(running);
    }
    for (auto& end : ending) end();
  }
};

// "1:Hel" for a text event of step 1, the type for any other.
std::vector<std::string> shown(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    // Text keeps its step and content because the tests check how pieces were joined; for other
    // events the type is enough to check their place.
    out.push_back(e["type"] == "text"
                      ? std::to_string(e["step"].get<int>()) + ":" + e["text"].get<std::string>()
                      : e["type"].get<std::string>());
  }
  return out;
}

TEST(AssistantOutput, StreamSendsAQuietStreamsFirstPieceAtOnceAndGathersTheRest) {
  enum class Do { told, pass, answer, tool, stop };
  struct Step {
    Do what;
    std::uint32_t step = 0;
    std::string text;
    // An empty list is a check too: nothing may arrive during this step.
    std::vector<std::string> sent;  // the events this step sends
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool timer_works = true;
    // The text the stop's record must hold, compared in `Do::stop` steps. It covers the latest
    // step's text, whether sent or still held: "a" sent and "b" held give "ab", but after step 2
    // begins with "c" it is just "c".
    std::optional<std::string> told_at_stop;
  };
  // The first case in full: "Hel" goes at once and opens a window, "lo" and "!" are held, and the
  // pass sends them as "lo!". That send opens another window, so " Bye" waits for the next pass.
  // The pass after it finds nothing held and opens no window, so "Again" goes at once.
  const std::vector<Case> cases = {
      {"one event per window after the first piece; a window that ends empty leaves it quiet",
       {{Do::told, 1, "Hel", {"1:Hel"}},
        {Do::told, 1, "lo", {}},
        {Do::told, 1, "!", {}},
        {Do::pass, 0, "", {"1:lo!"}},
        {Do::told, 1, " Bye", {}},
        {Do::pass, 0, "", {"1: Bye"}},
        {Do::pass, 0, "", {}},
        {Do::told, 1, "Again", {"1:Again"}}}},
      {"a new step sends the earlier step's held text at once",
       {{Do::told, 1, "a", {"1:a"}},
        {Do::told, 1, "b", {}},
        {Do::told, 2, "c", {"1:b"}},
        {Do::pass, 0, "", {"2:c"}},
        {Do::stop, 0, "", {}}},
       true,
       "c"},
      {"other events come after the held text, and alone when nothing is held",
       {{Do::tool, 0, "", {"tool"}},
        {Do::told, 1, "a", {"1:a"}},
        {Do::told, 1, "b", {}},
        {Do::tool, 0, "", {"1:b", "tool"}},
        {Do::told, 1, "c", {}},
        {Do::answer, 0, "", {"1:c", "answer"}},
        {Do::pass, 0, "", {}},
        {Do::told, 2, "d", {"2:d"}}}},
      {"a stop sends the held text and drops what the stopped turn still says",
       {{Do::told, 1, "a", {"1:a"}},
        {Do::told, 1, "b", {}},
        {Do::stop, 0, "", {"1:b"}},
        {Do::told, 1, "c", {}},
        {Do::answer, 0, "", {}},
        {Do::pass, 0, "", {}}},
       true,
       "ab"},
      {"without a timer every piece goes as it comes",
       {{Do::told, 1, "a", {"1:a"}}, {Do::told, 1, "b", {"1:b"}}, {Do::answer, 0, "", {"answer"}}},
       false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the stream, so it is destroyed after it; the stream's timer function points
    // into it.
    ManualTimer timer;
    timer.works = c.timer_works;
    auto sink = std::make_shared<Recorder>();
    auto stream = std::make_shared<Stream>(sink, timer.timer());
    stream->asked("q");
    // How many events earlier steps have already accounted for.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      switch (step.what) {
        case Do::told:
          stream->told(step.step, step.text);
          break;
        case Do::pass:
          timer.pass();
          break;
        case Do::answer:
          stream->send(events::Answer{"done", {}});
          break;
        case Do::tool:
          stream->send(events::Tool{"list_notes", false, std::nullopt, std::nullopt});
          break;
        case Do::stop: {
          // The record pairs the question from asked() with the told text, while the held text
          // itself goes to the sink. After this call the stream ignores told() and send().
          const auto record = stream->flush_for_stop();
          EXPECT_EQ(record.asked, "q");
          EXPECT_EQ(record.told, c.told_at_stop);
          break;
        }
      }
      const auto all = shown(sink->events());
      // Compares just the events added since the last step, so an event that comes too early or
      // too late fails at the step where it happened.
      EXPECT_EQ(
          std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
          step.sent);
      seen = all.size();
    }
  }
}

// Here the stream is made without a timer argument and runs on real time, so the checks use
// bounds: 45 ms is the least they accept as a window's length.
TEST(AssistantOutput, StreamOnTheRuntimeLosesAndReordersNothing) {
  rt::Runtime runtime{2, 2};
  auto sink = std::make_shared<Recorder>();
  auto stream = std::make_shared<Stream>(sink);
  // The first piece is with the window when `told` returns; the next, told about 10 ms later,
  // waits for the window's end. A loaded machine may resume the task only after the window has
  // ended, and then the piece goes at once: held or not, it arrives no sooner than a window
  // after the first.
  rt::block_on(
      runtime, [](std::shared_ptr<Stream> s, std::shared_ptr<Recorder> seen) -> rt::Task<void> {
        s->told(1, "Hel");
        EXPECT_EQ(shown(seen->events()), std::vector<std::string>{"1:Hel"});
        co_await rt::sleep(std::chrono::milliseconds(10));
        const auto told_at = std::chrono::steady_clock::now();
        s->told(1, "lo");
        // The arrival times are needed as well as the events, so the test reads `seen` directly
        // and must hold the sink's mutex itself.
        const std::lock_guard lock(seen->mutex);
        if (told_at - seen->seen[0].second < std::chrono::milliseconds(45)) {
          EXPECT_EQ(seen->seen.size(), 1u) << "a piece told inside the window went at once";
        }
      }(stream, sink));
  // The window ends on a runtime thread some time after block_on has returned, so the second event
  // is polled for.
  ASSERT_TRUE(tavro::test::eventually([&] { return sink->events().size() == 2; }));
  {
    const std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->seen[1].first["text"], "lo");
    EXPECT_GE(sink->seen[1].second - sink->seen[0].second, std::chrono::milliseconds(45));
  }
  // Pieces from one task and tool events from another, handed in together: every piece arrives
  // once, in order, and the answer last.
  sink->clear();
  auto other = std::make_shared<Stream>(sink);
  std::string whole;
  for (int i = 0; i < 300; ++i) whole += std::to_string(i) + " ";
  rt::block_on(runtime, [](std::shared_ptr<Stream> s) -> rt::Task<void> {
    // The stream is passed as a parameter, not captured: a parameter is copied into the
    // coroutine's frame, while the lambda object is gone at the end of this statement, with the
    // task still running.
    auto tools = rt::spawn(
        co_await asio::this_coro::executor, [](std::shared_ptr<Stream> s) -> rt::Task<void> {
          for (int i = 0; i < 40; ++i) {
            // Alternates started and finished events, 20 of each.
            s->send(events::Tool{"list_notes", i % 2 == 1, std::nullopt, std::nullopt});
            co_await rt::sleep(std::chrono::microseconds(700));
          }
        }(s));
    for (int i = 0; i < 300; ++i) {
      s->told(1, std::to_string(i) + " ");
      co_await rt::sleep(std::chrono::microseconds(100));
    }
    (void)co_await tools.join();
    // Sent after the join; otherwise a late tool event could follow the answer and the check on
    // the last event would fail.
    s->send(events::Answer{"done", {}});
  }(other));
  const auto events = sink->events();
  std::string joined;
  std::size_t tools = 0;
  for (const auto& e : events) {
    if (e["type"] == "text") joined += e["text"].get<std::string>();
    if (e["type"] == "tool") ++tools;
  }
  // How the pieces were grouped depends on timing, so the joined text is compared: a lost, doubled
  // or swapped piece changes it.
  EXPECT_EQ(joined, whole);
  EXPECT_EQ(tools, 40u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "answer");
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(sink->events().size(), events.size());  // a later window finds nothing to send
}

TEST(AssistantOutput, CitationOffsetsCountUtf16Units) {
  // The "é" takes two bytes in UTF-8 but one UTF-16 unit, so offsets after it shift by one: byte 3
  // is unit 2, and the end at byte 6 is unit 5.
  const std::string answer = "h\xc3\xa9llo";  // five letters, six bytes
  struct Case {
    std::size_t start, end;
    // Empty when the byte range can't be turned into units and the citation must be refused.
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
    // Stops the test on a mismatch, so `*c.units` below is read only when it holds a value.
    ASSERT_EQ(got.has_value(), c.units.has_value());
    if (got) EXPECT_EQ(std::pair(got->start, got->end), *c.units);
  }
  // The emoji is four UTF-8 bytes and a surrogate pair in UTF-16, so the "x" at byte 4 starts at
  // unit 2. Counting code points would give 1.
  const std::string astral = "\xf0\x9f\x98\x80x";  // one emoji, then x
  auto got = AnswerCitation::of(astral, {"u", "T", std::nullopt, 4, 5});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->start, 2u);
  EXPECT_EQ(got->title, "T");
}

}  // namespace
