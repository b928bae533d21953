// Recording through a real sound server: a private PulseAudio server with a null sink, whose
// monitor is the input; the test plays a tone into the sink while the microphone records it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "tavro/codec/value.hpp"
#include "tavro/microphone/microphone.hpp"
#include "tavro/microphone/wav.hpp"
#include "tavro/platform/audio_input.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/subprocess.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro;

constexpr double kTone = 1'000.0;

std::optional<std::string> program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return std::nullopt;
}

// The strength of one frequency in 16 kHz samples (Goertzel), relative to the signal's power.
double share_of(const std::vector<double>& x, double frequency) {
  const double w = 2 * std::numbers::pi * frequency / 16'000.0;
  double s1 = 0, s2 = 0, power = 0;
  for (const double v : x) {
    const double s = v + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
    power += v * v;
  }
  const double magnitude = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return power == 0 ? 0 : magnitude / (power * static_cast<double>(x.size()) / 2);
}

// The share of one frequency in each loud tenth of a second, in order. A busy machine may drop
// a piece of the stream now and then; a block that holds the gap is only one of many.
std::vector<double> shares_of(const std::vector<double>& x, double frequency) {
  std::vector<double> out;
  for (std::size_t at = 0; at + 1'600 <= x.size(); at += 1'600) {
    const std::vector<double> block(x.begin() + static_cast<long>(at),
                                    x.begin() + static_cast<long>(at + 1'600));
    double power = 0;
    for (const double v : block) power += v * v;
    if (power / 1'600 > 0.01) out.push_back(share_of(block, frequency));
  }
  return out;
}

// Whether most loud blocks are the tone and none is another frequency.
void expect_the_tone(const std::vector<double>& pcm) {
  const auto tone = shares_of(pcm, kTone);
  ASSERT_GE(tone.size(), 5u);
  const auto clean = std::ranges::count_if(tone, [](double s) { return s > 0.8; });
  EXPECT_GE(clean * 10, static_cast<long>(tone.size()) * 6) << clean << " of " << tone.size();
  for (const double other : shares_of(pcm, 700.0)) EXPECT_LT(other, 0.2);
}

std::vector<double> pcm_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<double> out;
  for (std::size_t i = microphone::kWavHeader; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<std::uint8_t>(bytes[i]);
    const auto hi = static_cast<std::uint8_t>(bytes[i + 1]);
    out.push_back(static_cast<std::int16_t>(lo | (hi << 8)) / 32767.0);
  }
  return out;
}

class SoundServer : public ::testing::Test {
 protected:
  tavro_test::TempDir tmp;
  std::unique_ptr<tavro_test::Child> server;
  fs::path socket = tmp / "runtime" / "native";
  std::string paplay;
  fs::path tone = tmp / "tone.wav";

  void SetUp() override {
    const auto pulseaudio = program("pulseaudio");
    const auto player = program("paplay");
    if (!pulseaudio || !player) {
      GTEST_SKIP() << "no pulseaudio and paplay here (scripts/setup installs them)";
    }
    paplay = *player;
    fs::create_directories(tmp / "runtime");
    fs::permissions(tmp / "runtime", fs::perms::owner_all);
    fs::create_directories(tmp / "home");
    const tavro_test::EnvChanges env = {
        {"HOME", (tmp / "home").string()},
        {"XDG_RUNTIME_DIR", (tmp / "runtime").string()},
        {"PULSE_RUNTIME_PATH", (tmp / "runtime").string()},
        {"PULSE_STATE_PATH", (tmp / "home").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
        {"DISPLAY", std::nullopt},
    };
    server = std::make_unique<tavro_test::Child>(
        std::vector<std::string>{
            *pulseaudio, "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
            "--disable-shm=yes", "--log-target=stderr",
            "--load=module-null-sink sink_name=tnull rate=16000 channels=1",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
        env);
    if (!test::eventually([&] { return fs::exists(socket); })) {
      server.reset();
      GTEST_SKIP() << "a private PulseAudio server does not start in this sandbox";
    }
    ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    ::setenv("PULSE_SOURCE", "tnull.monitor", 1);
    // Three seconds of the tone at half the full scale.
    std::vector<float> samples(48'000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * kTone * i / 16'000.0));
    }
    std::ofstream(tone, std::ios::binary) << microphone::wav(samples, 16'000, 1);
  }

  void TearDown() override {
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_SOURCE");
    server.reset();  // kills it
  }

  [[nodiscard]] std::unique_ptr<tavro_test::Child> player() const {
    return std::make_unique<tavro_test::Child>(
        std::vector<std::string>{paplay, "--device=tnull", "--latency-msec=50", tone.string()},
        tavro_test::EnvChanges{{"PULSE_SERVER", "unix:" + socket.string()}});
  }
};

TEST_F(SoundServer, RecordsTheToneItHearsAndStopsAtTheLimit) {
  rt::Runtime runtime(1, 2);
  auto bus = event::EventBus::with_batch_window(event::Duration::zero());
  const auto page = bus.subscriber("page");
  auto mic = std::make_shared<microphone::Microphone>(platform::sound_server_input("tests"), 60,
                                                      std::make_shared<files::Registry>());
  mic->default_recordings_dir(tmp / "app" / "recordings");

  // Stopped by the page after the tone has played.
  ASSERT_TRUE(mic->start("main", "page", std::nullopt, bus));
  ASSERT_EQ(player()->wait(), 0);
  auto taken = mic->take("main");
  ASSERT_TRUE(taken);
  auto file = mic->write(std::move(*taken));
  ASSERT_TRUE(file) << file.error();
  const auto pcm = pcm_of(file->path);
  ASSERT_GE(pcm.size(), 16'000u);  // at least a second of it reached the file
  double peak = 0;
  for (const double v : pcm) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.4);
  EXPECT_LT(peak, 0.6);
  expect_the_tone(pcm);

  // Stopped by its limit while the tone plays: levels on the way, then the file.
  auto on_pool = [](std::shared_ptr<microphone::Microphone> m,
                    event::EventBus b) -> rt::Task<std::expected<void, std::string>> {
    auto start = [m, b] { return m->start("main", "page", 4, b); };
    co_return co_await rt::blocking(std::move(start));
  };
  auto started = rt::block_on(runtime, on_pool(mic, bus));
  ASSERT_TRUE(started) << started.error();
  const auto playing = player();
  std::vector<std::pair<std::string, codec::msgpack::Value>> events;
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& e : page->take()) {
      auto v = codec::msgpack::read_value(*e.payload);
      if (v && v->size() == 2) events.emplace_back(v->items[1].bytes, v->items[3]);
    }
    return !events.empty() && events.back().first != "level";
  }));
  ASSERT_EQ(events.back().first, "stopped") << events.back().second.bytes;
  double loudest = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "level");
    EXPECT_GE(events[i].second.f, 0.0);
    EXPECT_LE(events[i].second.f, 1.0);
    loudest = std::max(loudest, events[i].second.f);
  }
  EXPECT_GT(loudest, 0.4);
  const auto limited = pcm_of(events.back().second.items[3].bytes);
  EXPECT_GE(limited.size(), 8'000u);   // the tone began after the recording
  EXPECT_LT(limited.size(), 96'000u);  // four seconds asked for, and it stopped
  expect_the_tone(limited);
  EXPECT_EQ(playing->wait(), 0);
  EXPECT_EQ(mic->take("main").error(), microphone::kNotRecording);
}

}  // namespace
