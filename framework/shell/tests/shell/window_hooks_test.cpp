/*
 * Tests three things a shell does around its windows: deriving an app identifier from a name,
 * working out which abilities a window is told it has or lacks, and ending a recording when its
 * window hides or closes. The first two run over tables of inputs with their exact results. The
 * recording test is one sequence over a shared event bus and microphone, so its steps depend on
 * each other: take() empties a subscriber's queue, and each later count covers just what arrived
 * since. The hooks find the microphone through a sealed container, which has to be filled before
 * it is sealed.
 */
#include "tavro/shell/window_hooks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_fixture.hpp"
#include "tavro/microphone/microphone.hpp"
#include "tavro/rt/runtime.hpp"

using namespace shell_test;
using tavro::shell::protocol::WindowAbilities;
using Strings = std::vector<std::string>;

namespace {

TEST(AppIdentifier, SlugsTheNameUnlessAnIdentifierIsConfigured) {
  struct Case {
    std::optional<std::string> configured;
    std::string name;
    std::string expected;
  };
  // A configured identifier comes back untouched. Otherwise each character that can't stay becomes
  // one dash, and dashes at the ends go: in the second name the leading É and the trailing blank
  // vanish, while é and the blank before 2 give the two dashes of "t--2". Dashes aren't merged,
  // and a name that leaves nothing gets the fallback.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, "Tavro Mox", "tavro-mox"},
           {std::nullopt, "  \xc3\x89t\xc3\xa9 2 ", "t--2"},
           {std::nullopt, "A  B", "a--b"},
           {std::nullopt, "   ", "tavro-app"},
           {std::nullopt, "", "tavro-app"},
           {"com.example.notes", "Notes", "com.example.notes"},
       }) {
    EXPECT_EQ(shell::app_identifier(c.configured, c.name), c.expected) << c.name;
  }
}

// The ability is what the window's lists speak of; live marks a command that a read-only window
// can still use.
std::unique_ptr<TestCommand> with_ability(std::string name, std::string ability, bool live) {
  return std::make_unique<TestCommand>(std::move(name), Does::echo, nullptr, std::move(ability),
                                       live);
}

TEST(WindowAbilities, ReadOnlyWindowsDenyWhatOnlyWritingCommandsTake) {
  command::CommandRegistry plain;  // commands without abilities
  plain.register_command(std::make_unique<TestCommand>("a", Does::echo));
  command::CommandRegistry mixed;
  // Two writing commands share "edit", so the result has to name it once. "admin" is registered
  // last but sorts first.
  mixed.register_command(with_ability("save", "edit", false));
  mixed.register_command(with_ability("rename", "edit", false));
  mixed.register_command(with_ability("list", "view", true));
  mixed.register_command(with_ability("purge", "view", false));  // a live command takes "view"
  mixed.register_command(with_ability("alpha", "admin", false));

  struct Case {
    const char* what;
    security::WindowScope scope;
    bool read_only;
    const command::CommandRegistry* registry;
    // None means the window is told nothing, which differs from a value with an empty deny list.
    // In the same way an empty `only` is a restriction, while an absent one is not.
    std::optional<WindowAbilities> expected;
  };
  const std::vector<Case> cases = {
      {"nothing to say", {}, false, &mixed, std::nullopt},
      {"read-only without abilities", {}, true, &plain, WindowAbilities{std::nullopt, {}}},
      {"read-only: sorted, once, none a live command takes",
       {},
       true,
       &mixed,
       WindowAbilities{std::nullopt, {"admin", "edit"}}},
      {"the window's own entries first",
       {.only = Strings{"view"}, .deny = {"zeta"}},
       true,
       &mixed,
       WindowAbilities{Strings{"view"}, {"zeta", "admin", "edit"}}},
      {"a scope that may write",
       {.only = Strings{}, .deny = {}},
       false,
       &mixed,
       WindowAbilities{Strings{}, {}}},
  };
  for (const auto& c : cases) {
    WindowRef w;
    w.scope = c.scope;
    w.read_only = c.read_only;
    const auto got = router::window_abilities(w, c.registry);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    // Both sides are empty here, so there are no lists to compare.
    if (!got) continue;
    EXPECT_EQ(got->only, c.expected->only) << c.what;
    EXPECT_EQ(got->deny, c.expected->deny) << c.what;
  }
}

TEST(RecordingHooks, HidingTellsOnlyThePagesWhoseRecordingStopped) {
  rt::Runtime rt(1);
  // The batch window is zero because the queues are read straight after each call.
  auto bus = event::EventBus::with_batch_window({});
  const auto recording = bus.subscriber("rec");
  const auto idle = bus.subscriber("idle");
  // The argument lists page ids, the names used to subscribe to the bus, not window labels.
  shell::report_hidden_recordings(bus, {"rec"});
  const auto events = recording->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].name, "tavro:microphone");
  EXPECT_EQ(*events[0].payload, codec::msgpack::to_bytes(
                                    event::MicrophoneFailed{std::string(shell::kRecordingHidden)}));
  EXPECT_EQ(idle->len(), 0u);

  // With no recording running, hiding and closing tell nobody.
  struct Quiet final : microphone::Input {
    struct Held final : microphone::Capture {};
    // The buffer stays empty: the hooks care whether a recording runs, not what it holds.
    std::expected<std::unique_ptr<microphone::Capture>, std::string> start(
        std::shared_ptr<microphone::Buffer>) override {
      return std::make_unique<Held>();
    }
  };
  auto mic = std::make_shared<microphone::Microphone>(std::make_shared<Quiet>());
  Container c;
  c.bind(mic);
  const Ctx ctx = Ctx::seal(std::move(c));
  shell::stop_recording_on_hide(ctx, bus, "main");
  shell::forget_window_recording(ctx, "main");
  EXPECT_EQ(recording->len(), 0u);
  EXPECT_EQ(idle->len(), 0u);

  // Hiding another window leaves the recording alone; hiding its own window ends it and tells
  // its page.
  ASSERT_TRUE(mic->start("main", "rec", std::nullopt, bus));
  // The recording was started for window "main" and page "rec": the hook matches on the window,
  // and the event goes to the page.
  shell::stop_recording_on_hide(ctx, bus, "settings");
  EXPECT_EQ(recording->len(), 0u);
  shell::stop_recording_on_hide(ctx, bus, "main");
  const auto hidden = recording->take();
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(*hidden[0].payload, codec::msgpack::to_bytes(
                                    event::MicrophoneFailed{std::string(shell::kRecordingHidden)}));
  // Taking fails because hiding has already taken the recording. That also frees the microphone
  // for the next start.
  EXPECT_EQ(mic->take("main").error(), microphone::kNotRecording);

  // Closing its window ends it silently.
  ASSERT_TRUE(mic->start("main", "rec", std::nullopt, bus));
  shell::forget_window_recording(ctx, "main");
  // The queue was emptied by the take() above, so zero means that closing sent nothing.
  EXPECT_EQ(recording->len(), 0u);
  EXPECT_EQ(mic->take("main").error(), microphone::kNotRecording);
}

}  // namespace
