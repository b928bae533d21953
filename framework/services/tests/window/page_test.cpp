// What the window layer reports to the page and the diagnostics: the "tavro:window" payload,
// routes, badge texts; and the tray popover's click gate.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavro/codec/msgpack.hpp"
#include "tavro/event.hpp"
#include "tavro/window/badge.hpp"
#include "tavro/window/repeat_gate.hpp"
#include "tavro/window/route.hpp"
#include "tavro_test/hex.hpp"

namespace {

using namespace std::chrono_literals;
using tavro::window::GateAnswer;
using tavro::window::RepeatGate;

// "tavro:window" is emitted as event::WindowEvent; the page reads a seven-entry map in this
// order with the sizes as 64-bit floats, whole numbers included.
TEST(WindowEvent, SevenEntriesInOrderWithFloatSizes) {
  using tavro::codec::msgpack::to_bytes;
  // 400 is a whole number, yet its value still begins with cb, the 64-bit float marker: 40 79
  // followed by zeros is 400.0. An encoder that shrinks whole doubles to integers would change
  // these bytes and fail here.
  const tavro::event::WindowEvent event{"main", 600.5, 400, true, false, true, false};
  EXPECT_EQ(to_bytes(event),
            tavro::test::hex("87 a5'label' a4'main' a5'width' cb 40 82 c4 00 00 00 00 00"
                             " a6'height' cb 40 79 00 00 00 00 00 00 a9'maximized' c3"
                             " aa'fullscreen' c2 a7'focused' c3 a7'visible' c2"));
  const tavro::event::WindowEvent unlabelled{"", 0, 0, false, false, false, true};
  // Index 7 is the label's value: byte 0 is the map header, byte 1 the key's length and bytes 2 to
  // 6 the letters of "label". An empty label must stay a string of length zero, not become nil or
  // drop out of the map.
  EXPECT_EQ(to_bytes(unlabelled).at(7), 0xa0);  // "" as a string
}

TEST(RouteOf, PathOrHashRouteWithoutQuery) {
  struct Case {
    const char* url;
    const char* want;
  };
  // A fragment is a route only when it begins with "/": "#/c/d" wins over the path "/a/b", while
  // "#section/x" leaves "/settings" in place. A slash inside the query is no path, so "?next=/x"
  // gives "/".
  const Case cases[] = {
      {"tavro://localhost/", "/"},
      {"tavro://localhost", "/"},
      {"tavro://localhost/index.html?x=1", "/index.html"},
      {"tavro://localhost/#/reports?id=3", "/reports"},
      {"tavro://localhost/a/b?q=1#/c/d", "/c/d"},
      {"tavro://localhost/settings#section", "/settings"},
      {"tavro://localhost/settings#section/x", "/settings"},
      {"tavro://localhost/a?b#c", "/a"},
      {"tavro://localhost/#", "/"},
      {"tavro://localhost?next=/x", "/"},
      {"about:blank", "/"},
      {"", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::window::route_of(c.url), c.want) << c.url;
  }
}

TEST(BadgeText, DigitsUpToNine) {
  struct Case {
    std::uint32_t count;
    std::optional<std::string> want;
  };
  // Zero yields no text at all, which differs from an empty string. The last count is the largest
  // 32-bit value and must not wrap on its way to "9+".
  const Case cases[] = {
      {0, std::nullopt}, {1, "1"}, {9, "9"}, {10, "9+"}, {4294967295u, "9+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::window::badge_text(c.count), c.want) << c.count;
  }
}

// One step of a gate's life, at a moment measured from the start.
struct Step {
  enum Kind { Click, HidOnBlur, Opened, Closed } kind;
  std::chrono::milliseconds at;
  // Each Click step has to set this, because the loop dereferences it without a check.
  std::optional<GateAnswer> want = std::nullopt;  // for clicks
};

TEST(RepeatGate, IgnoresTheClickThatHidThePopover) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // The repeat window leaves out its far end: after a hide at 1000 ms, a click at 1299 ms is a
  // repeat and one at 1300 ms opens. The click at 1310 ms also falls outside it.
  const Case cases[] = {
      {"clicks toggle",
       {{Step::Click, 0ms, GateAnswer::Open},
        {Step::Click, 10ms, GateAnswer::Close},
        {Step::Click, 20ms, GateAnswer::Open}}},
      {"within 300 ms of a blur hide: ignored once",
       {{Step::Opened, 0ms},
        {Step::HidOnBlur, 1000ms},
        {Step::Click, 1299ms, GateAnswer::Repeat},
        {Step::Click, 1310ms, GateAnswer::Open}}},
      {"at 300 ms: opens", {{Step::HidOnBlur, 1000ms}, {Step::Click, 1300ms, GateAnswer::Open}}},
      {"a click before the hide time counts as a repeat",
       {{Step::HidOnBlur, 1000ms}, {Step::Click, 999ms, GateAnswer::Repeat}}},
      {"a hide on request keeps no time",
       {{Step::Opened, 0ms}, {Step::Closed, 5ms}, {Step::Click, 6ms, GateAnswer::Open}}},
      {"showing forgets an earlier blur",
       {{Step::HidOnBlur, 0ms},
        {Step::Opened, 10ms},
        {Step::Click, 20ms, GateAnswer::Close},
        {Step::Click, 30ms, GateAnswer::Open}}},
  };
  const RepeatGate::Clock::time_point start{10s};
  for (const auto& c : cases) {
    // The steps of one case share a gate, so each answer depends on the steps before it. A new
    // gate per case keeps a remembered blur from leaking into the next.
    RepeatGate gate;
    for (const auto& s : c.steps) {
      switch (s.kind) {
        case Step::Click:
          EXPECT_EQ(gate.click(start + s.at), *s.want) << c.what << " at " << s.at.count();
          // After a click the gate is open only if the answer was Open; both Close and Repeat must
          // leave it closed.
          EXPECT_EQ(gate.is_open(), s.want == GateAnswer::Open) << c.what;
          break;
        case Step::HidOnBlur:
          gate.hid_on_blur(start + s.at);
          break;
        case Step::Opened:
          gate.opened();
          break;
        case Step::Closed:
          gate.closed();
          break;
      }
    }
  }
}

}  // namespace
