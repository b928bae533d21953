/*
 * Tests the WAV encoder on its own, then the recording service over a scripted input, then the
 * task that watches a running recording. The scripted input hands over its samples at once when a
 * capture starts, so most service tests need no real time or device: they start, take and write on
 * the test's own thread. The watch tests start from a runtime's blocking pool instead and follow
 * the recording through the events a page receives, until it stops at its limit or fails.
 * Recordings go to a temporary folder that each test gets anew.
 */
#include "tavro/microphone/microphone.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "tavro/codec/value.hpp"
#include "tavro/microphone/wav.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using microphone::Buffer;
using microphone::Microphone;

// Joins two little-endian bytes. They are cast to unsigned first because a negative char would
// spread its sign bits over the high byte. For example, 0x00 0xC0 gives 49152, which the last cast
// turns into -16384.
std::int16_t pcm_at(const std::string& file, std::size_t i) {
  const auto lo = static_cast<std::uint8_t>(file[microphone::kWavHeader + 2 * i]);
  const auto hi = static_cast<std::uint8_t>(file[microphone::kWavHeader + 2 * i + 1]);
  return static_cast<std::int16_t>(lo | (hi << 8));
}
// Copies the bytes in the machine's own order, so the expected numbers below assume a
// little-endian host, which matches the WAV format.
std::uint32_t u32_at(const std::string& file, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, file.data() + at, 4);
  return v;
}
// Needs a file with at least a whole header; the subtraction is unsigned and would wrap on a
// shorter one.
std::size_t pcm_count(const std::string& file) {
  return (file.size() - microphone::kWavHeader) / 2;
}

// ---- the WAV form ------------------------------------------------------------------------------

TEST(Wav, HeaderOfOneSecond) {
  const std::string file = microphone::wav(std::vector<float>(16'000, 0.25f), 16'000, 1);
  // 16'000 samples of 2 bytes are 32'000 bytes, plus 44 for the header. This asserts rather than
  // expects, so that the fixed offsets read below lie within the string.
  ASSERT_EQ(file.size(), 32'044u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  // The RIFF size leaves out the first 8 bytes of the file: 32'044 - 8.
  EXPECT_EQ(u32_at(file, 4), 32'036u);
  EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(file, 16), 16u);
  // Two neighbouring 16-bit fields are read as one number, the first in the low half and the
  // second in the high half.
  EXPECT_EQ(u32_at(file, 20), 1u | (1u << 16));  // PCM, one channel
  EXPECT_EQ(u32_at(file, 24), 16'000u);
  // Bytes per second: 16'000 frames of 2 bytes.
  EXPECT_EQ(u32_at(file, 28), 32'000u);
  EXPECT_EQ(u32_at(file, 32), 2u | (16u << 16));  // 2 bytes a frame, 16 bits
  EXPECT_EQ(file.substr(36, 4), "data");
  EXPECT_EQ(u32_at(file, 40), 32'000u);
}

TEST(Wav, ValuesAreClampedAveragedAndScaled) {
  struct Case {
    const char* what;
    std::vector<float> in;
    std::uint16_t channels;
    std::vector<std::int16_t> out;
  };
  // Samples are scaled by 32767 on both sides, so -1.5 is clamped to -32767 and -32768 doesn't
  // occur. 0.5 × 32767 is 16383.5, which rounds to 16384. In stereo, 1.0 and 0.0 average to 0.5
  // and give the same 16384. Three values in two channels hold one whole frame, and the third
  // value is dropped.
  const std::vector<Case> cases = {
      {"clamped and rounded away from zero",
       {1.5f, -1.5f, 0.5f, -0.5f},
       1,
       {32767, -32767, 16384, -16384}},
      {"a stereo frame averaged", {0.5f, -0.5f, 1.0f, 0.0f}, 2, {0, 16384}},
      {"a trailing partial frame dropped", {0.5f, 0.5f, 0.5f}, 2, {16384}},
      {"not a number", {std::nanf("")}, 1, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = microphone::wav(c.in, 16'000, c.channels);
    // Stops the test on a wrong length, before the loop reads samples that may not be there.
    ASSERT_EQ(pcm_count(file), c.out.size());
    for (std::size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(pcm_at(file, i), c.out[i]) << i;
  }
}

TEST(Wav, ResamplesLinearlyTo16kHz) {
  // 48 kHz: every third input sample.
  std::vector<float> fast(48'000);
  // A ramp that repeats every 100 samples, so neighbours differ and picking the wrong input sample
  // shows up.
  for (std::size_t i = 0; i < fast.size(); ++i) fast[i] = static_cast<float>(i % 100) / 100.0f;
  const std::string down = microphone::wav(fast, 48'000, 1);
  ASSERT_EQ(pcm_count(down), 16'000u);
  const std::string fast16 = microphone::wav(fast, 16'000, 1);
  // Compares with the same input encoded without resampling, so both sides are rounded alike.
  // Output 997, for example, must equal input 2991. The step of 997 spreads a few checks over the
  // whole length.
  for (std::size_t i = 0; i < 16'000; i += 997) EXPECT_EQ(pcm_at(down, i), pcm_at(fast16, 3 * i));

  // 8 kHz: each odd output the mean of its neighbours, the last the final input.
  std::vector<float> slow(32'000);
  // Alternating values make the interpolated samples easy to tell from the copied ones: output 1
  // lies halfway between 0.5 and -0.25, at 0.125.
  for (std::size_t i = 0; i < slow.size(); ++i) slow[i] = (i % 2 == 0) ? 0.5f : -0.25f;
  const std::string up = microphone::wav(slow, 8'000, 1);
  ASSERT_EQ(pcm_count(up), 64'000u);
  EXPECT_EQ(pcm_at(up, 0), 16384);
  EXPECT_EQ(pcm_at(up, 1), static_cast<std::int16_t>(std::round(0.125f * 32767.0f)));
  EXPECT_EQ(pcm_at(up, 2), static_cast<std::int16_t>(std::round(-0.25f * 32767.0f)));
  // Output 63'999 falls at input position 31'999.5, past the last sample at 31'999. With no right
  // neighbour to mix in, the last value is held.
  EXPECT_EQ(pcm_at(up, 63'999), static_cast<std::int16_t>(std::round(-0.25f * 32767.0f)));
}

TEST(RecordingLimit, StaysBetweenOneSecondAndTheMaximum) {
  struct Case {
    std::optional<std::uint32_t> asked;
    std::uint32_t max;
    std::int64_t seconds;
  };
  // The limit is the smaller of what was asked and the maximum, but at least one second. The lower
  // bound wins even over a maximum of 0, and asking for nothing means the maximum.
  for (const auto& c : std::vector<Case>{{0, 60, 1},
                                         {std::nullopt, 60, 60},
                                         {10'000, 60, 60},
                                         {5, 60, 5},
                                         {std::nullopt, 0, 1}}) {
    EXPECT_EQ(microphone::recording_limit(c.asked, c.max).count(), c.seconds)
        << c.asked.value_or(999) << " of " << c.max;
  }
}

// ---- the service over a scripted input ---------------------------------------------------------

// An input whose capture holds prepared samples; it refuses when told to, and reports a failure
// during capture when told to.
struct ScriptedInput final : microphone::Input {
  std::vector<float> samples;
  std::uint32_t rate = 16'000;
  std::uint16_t channels = 1;
  // Makes start itself fail, so no capture begins. `fails` is the other kind of failure: start
  // succeeds and the error waits in the buffer until the watch finds it.
  std::optional<std::string> refuse;
  std::optional<std::string> fails;
  float level = 0.5f;
  std::shared_ptr<Buffer> last;

  // Stands for the running capture. It has nothing to release, since the samples are already in
  // the buffer.
  struct Held final : microphone::Capture {};

  std::expected<std::unique_ptr<microphone::Capture>, std::string> start(
      std::shared_ptr<Buffer> buffer) override {
    if (refuse) return std::unexpected(*refuse);
    // The service may read the buffer from another thread, so everything is filled in under its
    // mutex and is seen together. Because the samples are complete when start returns, a take
    // right after it gets the whole recording.
    const std::lock_guard lock(buffer->mutex);
    buffer->rate = rate;
    buffer->channels = channels;
    buffer->samples = samples;
    buffer->level = level;
    buffer->error = fails;
    last = buffer;
    return std::make_unique<Held>();
  }
};

// A 440 Hz sine at half scale, computed for 16 kHz. Some cases reuse it as 48 kHz stereo, where
// only the number of samples matters and not the pitch.
std::vector<float> tone(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 16'000.0));
  }
  return out;
}

class Recorder : public ::testing::Test {
 protected:
  tavro_test::TempDir tmp;
  // Not created here, so the tests also cover the service making the folder and its parent.
  fs::path dir = tmp / "app" / "recordings";
  std::shared_ptr<ScriptedInput> input = std::make_shared<ScriptedInput>();
  std::shared_ptr<files::Registry> grants = std::make_shared<files::Registry>();
  // Built from `input` and `grants`, so it has to be declared after them: members are initialised
  // in order of declaration. 60 is the maximum length in seconds.
  std::shared_ptr<Microphone> mic = std::make_shared<Microphone>(input, 60, grants);
  event::EventBus bus = event::EventBus::with_batch_window(event::Duration::zero());

  void SetUp() override { mic->default_recordings_dir(dir); }

  // Goes through a whole recording: start, take, write. An error of any step comes back as the
  // result, so a case doesn't need to know which step refused. Taking leaves the microphone idle
  // again, which lets the table below record several times with one fixture.
  std::expected<files::ChosenFile, std::string> record(std::vector<float> samples,
                                                       std::uint32_t rate = 16'000,
                                                       std::uint16_t channels = 1) {
    input->samples = std::move(samples);
    input->rate = rate;
    input->channels = channels;
    if (auto started = mic->start("main", "page", std::nullopt, bus); !started) {
      return std::unexpected(started.error());
    }
    auto taken = mic->take("main");
    if (!taken) return std::unexpected(taken.error());
    return mic->write(std::move(*taken));
  }
};

TEST_F(Recorder, WritesWhatItHeardAndRefusesWhatItCouldNot) {
  std::vector<float> one_in_zeros(2'000, 0.0f);
  // So faint that it rounds to 0 as a 16-bit sample, yet the recording must be kept: silence means
  // captured values of exactly zero, not a quiet result.
  one_in_zeros[1'000] = 0.000001f;
  struct Case {
    const char* what;
    std::vector<float> samples;
    std::uint32_t rate;
    std::uint16_t channels;
    std::optional<std::string_view> refused;
  };
  // The shortest recording is a tenth of a second, counted in frames: 9'600 stereo values are
  // 4'800 frames at 48 kHz and pass, while 9'598 are 4'799 and don't. The mono cases have 2'000
  // samples, an eighth of a second, so they are judged by their sound alone. An empty recording is
  // reported as too short, not as silent.
  const std::vector<Case> cases = {
      {"a tenth of a second of stereo at 48 kHz", tone(9'600), 48'000, 2, std::nullopt},
      {"one frame short of it", tone(9'598), 48'000, 2, microphone::kTooShort},
      {"exact zeros", std::vector<float>(2'000, 0.0f), 16'000, 1, microphone::kSilent},
      {"zeros and one faint sample", one_in_zeros, 16'000, 1, std::nullopt},
      {"nothing at all", {}, 16'000, 1, microphone::kTooShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder doesn't exist until something is written, so a missing one counts as holding 0
    // files. A refused recording must leave that count unchanged.
    const auto before = fs::exists(dir) ? std::distance(fs::directory_iterator(dir), {}) : 0;
    auto file = record(c.samples, c.rate, c.channels);
    if (c.refused) {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error(), *c.refused);
      const auto after = fs::exists(dir) ? std::distance(fs::directory_iterator(dir), {}) : 0;
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->kind, files::ChosenKind::open);
    EXPECT_EQ(grants->granted(file->id), *file);
    EXPECT_EQ(fs::path(file->path).parent_path(), dir);
    EXPECT_TRUE(file->name.starts_with("recording-") && file->name.ends_with(".wav")) << file->name;
    std::ifstream in(file->path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::size_t frames = c.samples.size() / c.channels;
    // 4'800 frames at 48 kHz become 1'600 samples at 16 kHz, which is 3'200 bytes after the
    // header.
    const std::size_t expected = c.rate == 16'000 ? frames : frames * 16'000 / c.rate;
    EXPECT_EQ(bytes.size(), microphone::kWavHeader + 2 * expected);
  }
}

TEST_F(Recorder, RecordingsArePrivateAndNeverWrittenThroughALink) {
  auto file = record(tone(16'000));
  ASSERT_TRUE(file) << file.error();
  struct stat st {};
  ASSERT_EQ(::stat(file->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(dir.parent_path().c_str(), &st), 0);
  // The parent folder was missing too, and has to be created with the same owner-only mode as the
  // recordings folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder replaced by a link to somewhere else is refused, and nothing lands there.
  fs::remove_all(dir);
  fs::create_directories(tmp / "elsewhere");
  // The link leads to an existing, writable folder, so a write that followed it would succeed and
  // leave a file there for the last check to find.
  fs::create_directory_symlink(tmp / "elsewhere", dir);
  auto linked = record(tone(16'000));
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().starts_with(dir.string() + ": ")) << linked.error();
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST_F(Recorder, OnlyTheRecordingWindowStopsIt) {
  input->samples = tone(16'000);
  ASSERT_TRUE(mic->start("main", "page", std::nullopt, bus));
  EXPECT_EQ(mic->start("other", "page-2", std::nullopt, bus).error(), microphone::kBusy);
  // A refused take leaves the recording running: the owner's take right after it still succeeds.
  EXPECT_EQ(mic->take("other").error(), microphone::kOtherWindow);
  auto taken = mic->take("main");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->limit, std::chrono::seconds(60));
  EXPECT_EQ(mic->take("main").error(), microphone::kNotRecording);

  input->refuse = "no input device";
  // A start that the input refuses must not leave the microphone marked as busy, so the take that
  // follows finds nothing to stop.
  EXPECT_EQ(mic->start("main", "page", std::nullopt, bus).error(), "no input device");
  EXPECT_EQ(mic->take("main").error(), microphone::kNotRecording);  // still idle
}

TEST_F(Recorder, ClosingOrHidingAWindowDropsOnlyItsRecording) {
  ASSERT_TRUE(mic->start("main", "page", std::nullopt, bus));
  const std::vector<std::string> others{"settings"};
  const std::vector<std::string> mine{"settings", "main"};
  // A list without the recording window changes nothing. The next call names it and returns the
  // page whose recording was dropped, and a repeat finds nothing left to stop.
  EXPECT_EQ(mic->stop_for_windows(others), std::nullopt);
  EXPECT_EQ(mic->stop_for_windows(mine), "page");
  EXPECT_EQ(mic->take("main").error(), microphone::kNotRecording);
  EXPECT_EQ(mic->stop_for_windows(mine), std::nullopt);
}

TEST_F(Recorder, StartingSweepsRecordingsOlderThanAWeek) {
  fs::create_directories(dir);
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* name;
    std::chrono::hours age;
    bool kept;
  };
  // Age and name must both match. 192 hours is past the week and 167 is an hour inside it, while
  // the two files of 30 days stay because one lacks the "recording-" prefix and the other the
  // ".wav" ending.
  const std::vector<Case> cases = {
      {"recording-1.wav", std::chrono::hours(24 * 8), false},
      {"recording-2.wav", std::chrono::hours(24 * 7 - 1), true},
      {"notes.wav", std::chrono::hours(24 * 30), true},
      {"recording-3.txt", std::chrono::hours(24 * 30), true},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / c.name) << "x";
    // Set after the temporary stream has closed at the end of the line above; a later flush would
    // make the file new again.
    fs::last_write_time(dir / c.name, now - c.age);
  }
  mic->sweep_recordings();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
}

// ---- the watch task ----------------------------------------------------------------------------

struct Heard {
  std::string type;
  codec::msgpack::Value second;
};

// Drains the subscriber, so each call returns only what arrived since the last one and callers
// collect the results. An event is a map of two entries whose keys and values alternate in
// `items`: index 1 holds the type and index 3 the value that goes with it.
std::vector<Heard> heard(event::Subscriber& page) {
  std::vector<Heard> out;
  for (const auto& e : page.take()) {
    EXPECT_EQ(*e.name, "tavro:microphone");
    auto v = codec::msgpack::read_value(*e.payload);
    if (!v || v->size() != 2) {
      ADD_FAILURE() << "not a microphone event";
      continue;
    }
    out.push_back({v->items[1].bytes, v->items[3]});
  }
  return out;
}

// Starts a recording of "main" for "page" from the blocking pool, as the route does, so that its
// watch task runs.
std::expected<void, std::string> start_on_pool(rt::Runtime& runtime,
                                               std::shared_ptr<Microphone> mic, event::EventBus bus,
                                               std::uint32_t seconds) {
  // Takes its arguments by value, so they live in the coroutine's own frame while it is suspended.
  // The inner lambda copies them once more for the pool thread.
  auto on_pool = [](std::shared_ptr<Microphone> m, event::EventBus b,
                    std::uint32_t s) -> rt::Task<std::expected<void, std::string>> {
    auto start = [m, b, s] { return m->start("main", "page", s, b); };
    co_return co_await rt::blocking(std::move(start));
  };
  return rt::block_on(runtime, on_pool(std::move(mic), std::move(bus), seconds));
}

TEST_F(Recorder, TheWatchReportsLevelsAndStopsAtTheLimit) {
  rt::Runtime runtime(1, 2);
  // Subscribes before the recording starts, so that the first level isn't missed.
  const auto page = bus.subscriber("page");
  input->samples = tone(16'000);
  input->level = 3.0f;  // capped at 1
  // Asking for 0 seconds is raised to the minimum of one, which keeps the test short but leaves
  // time for several levels.
  auto started = start_on_pool(runtime, mic, bus, 0);
  ASSERT_TRUE(started);
  std::vector<Heard> events;
  ASSERT_TRUE(test::eventually([&] {
    for (auto& h : heard(*page)) events.push_back(std::move(h));
    // Levels keep coming until the recording ends, so the first event of another type is the end,
    // whether it stopped or failed.
    return !events.empty() && events.back().type != "level";
  }));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().type, "level");
  EXPECT_EQ(events.front().second.f, 1.0);
  // Skips the first event, checked above, and the last, which is the end. The scripted input sets
  // its level once, so each later tick finds 0.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].type, "level");
    EXPECT_EQ(events[i].second.f, 0.0);  // read and reset on every tick
  }
  ASSERT_EQ(events.back().type, "stopped");
  const auto& file = events.back().second;  // the ChosenFile map
  ASSERT_EQ(file.size(), 4u);
  // Index 3 is the value of the map's second entry, the path of the written file.
  EXPECT_TRUE(fs::exists(file.items[3].bytes));
  EXPECT_EQ(mic->take("main").error(), microphone::kNotRecording);
}

TEST_F(Recorder, TheWatchReportsAFailingInput) {
  rt::Runtime runtime(1, 2);
  const auto page = bus.subscriber("page");
  input->fails = "the device went away";
  // The limit of 5 seconds is far enough away that the failure, not the limit, ends the recording.
  auto started = start_on_pool(runtime, mic, bus, 5);
  ASSERT_TRUE(started);
  std::vector<Heard> events;
  ASSERT_TRUE(test::eventually([&] {
    for (auto& h : heard(*page)) events.push_back(std::move(h));
    return !events.empty();
  }));
  // The failure is reported before any level, and once only.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "failed");
  EXPECT_EQ(events[0].second.bytes, "the device went away");
  EXPECT_EQ(mic->take("main").error(), microphone::kNotRecording);
  // Nothing may be written for a failed recording; the folder is either missing or empty.
  EXPECT_FALSE(fs::exists(dir) && !fs::is_empty(dir));
}

}  // namespace
