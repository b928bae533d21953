/*
 * Runs the updater of a live application end to end: a signed archive and its manifest are served
 * over loopback HTTP, `Live` checks, downloads, verifies and installs over a real folder in a
 * temporary directory, and the outcome is read from the returned value, the events on the bus and
 * the files on disk. `Stage` holds that state for one case. A test publishes before it checks or
 * installs, and replaces `http` before it calls `live()`, which takes the client and system as
 * they are then. `events()` drains the queue, so a call shows only what came since the one before.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures.hpp"
#include "tavro/codec/msgpack.hpp"
#include "tavro/codec/value.hpp"
#include "tavro/platform/folder_system.hpp"
#include "tavro/updater/running/live.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/temp_dir.hpp"

using namespace tavro;
using namespace tavro::updater;
using namespace updater_test;
using tavro::event::UpdateEvent;

namespace {

// Serves both as the default platform key in the manifest and as the updater's target, so the two
// match unless a case passes another platform. The hand-written manifest and the expected "no
// release for target" message below spell it out and have to change with it.
constexpr const char* kPlatform = "linux-x86_64";

// Built on first use and shared by the tests in this file, so the coroutines run by `run` and the
// background check handed to `start` use the same runtime.
rt::Runtime& async_runtime() {
  static rt::Runtime r(2, 4);
  return r;
}

// Blocks the test thread until the coroutine has finished, which is why the assertions after a
// call can read events and files without waiting.
template <class T>
T run(rt::Task<T> task) {
  return rt::block_on(async_runtime(), std::move(task));
}

// A server with a manifest and an archive, an installed folder and the running updater over both;
// TMPDIR points into the fixture's folder so that staged files can be counted.
struct Stage {
  // Declared first because `installed` and `tmp` are built from it. Members are destroyed in
  // reverse order, so the folder also outlives the rest of the fixture.
  tavro_test::TempDir dir;
  Server server;
  SigningKey key;
  std::shared_ptr<LoopbackClient> client = std::make_shared<LoopbackClient>();
  // What the updater fetches through: the loopback client unless a case wraps it.
  std::shared_ptr<http::Client> http = client;
  // The tests take events straight after a call returns, without polling, so the bus is built with
  // an empty batch window.
  event::EventBus bus = event::EventBus::with_batch_window({});
  // Subscribed while the fixture is built, before an updater exists, so that the first event of a
  // case is already seen.
  std::shared_ptr<event::Subscriber> page = bus.subscriber("page");
  fs::path installed = dir / "opt" / "Tavro Mox";
  fs::path tmp = dir / "tmp";

  // The installed version has to agree with the "1.2.0" that `live()` reports as running; the
  // version cases are all chosen around that number.
  Stage() {
    install_app(installed, "1.2.0");
    fs::create_directory(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
  ~Stage() { ::unsetenv("TMPDIR"); }
  // TMPDIR belongs to the whole process, so a copy's destructor would unset it while the original
  // still depends on it.
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // Publishes `archive` as version `version`, signed and with its digest unless told otherwise.
  void publish(std::string_view version, const std::string& archive,
               std::optional<std::string> signature = std::nullopt,
               std::optional<std::string> digest = std::nullopt, Served served = {},
               std::string platform = kPlatform) {
    // The body is always replaced by `archive`; through `served` a caller only shapes the reply
    // around it, such as a false length or chunked sending. Signature and digest are both taken
    // over the raw archive bytes, so a case can spoil one and leave the other valid.
    served.body = archive;
    server.serve("/a.zip", served);
    const std::string manifest = R"({"version": ")" + std::string(version)
                                 + R"(", "notes": "fixes", "platforms": {")" + platform
                                 + R"(": {"url": ")" + server.url("/a.zip") + R"(", "signature": ")"
                                 + signature.value_or(key.sign(archive)) + R"(", "sha256": ")"
                                 + digest.value_or(sha256_hex(archive)) + R"("}}})";
    server.serve("/m.json", {.body = manifest});
  }

  // Each call rewrites the same `built.zip`, which is harmless since the bytes are returned. The
  // file lies beside `tmp` and not inside it, so `leftovers()` doesn't count it.
  std::string archive_of(std::string_view version, std::string_view identifier = kIdentifier) {
    const fs::path path = dir / "built.zip";
    write_zip(path, app_entries("Tavro Mox", version, identifier));
    return read_all(path);
  }

  std::shared_ptr<running::Live> live(std::uint64_t max_bytes = kDefaultMaxBytes,
                                      RestartPolicy restart = RestartPolicy::Ask,
                                      std::shared_ptr<bundle::BundleSystem> system = nullptr,
                                      std::optional<fs::path> executable = std::nullopt) {
    // `max_bytes` limits two things, the download through the settings and the default folder
    // system. A system passed in by a case is used as it is and doesn't receive the limit.
    if (!system) system = std::make_shared<platform::FolderSystem>(max_bytes);
    auto made = running::Live::make({
        .settings = {.public_key = key.public_base64(),
                     .manifest_url = server.url("/m.json"),
                     .version = "1.2.0",
                     .max_bytes = max_bytes,
                     .restart = restart},
        .http = http,
        .system = std::move(system),
        .events = bus,
        .executable = executable.value_or(installed / "tavro-mox"),
        .target = kPlatform,
        .restart_delay = std::chrono::milliseconds(0),
    });
    // Throwing makes a fixture that can't be set up fail its test at once, where an assertion
    // macro couldn't leave a function that returns a value.
    if (!made) throw std::runtime_error(made.error().display());
    return *made;
  }

  // Turns the msgpack payloads back into events. A map arrives as one flat list, key, value, key,
  // value, so the loop goes in steps of two and `i + 1` keeps it within an odd-sized list. A
  // payload that can't be read still adds an event with default fields, so the counts in the tests
  // stay true.
  std::vector<UpdateEvent> events() {
    std::vector<UpdateEvent> out;
    for (const auto& e : page->take()) {
      const auto value = codec::msgpack::read_value(*e.payload);
      UpdateEvent u;
      for (std::size_t i = 0; value && i + 1 < value->items.size(); i += 2) {
        const std::string& key = value->items[i].bytes;
        const auto& v = value->items[i + 1];
        if (key == "phase") u.phase = v.bytes;
        if (key == "version") u.version = v.bytes;
        if (key == "notes") u.notes = v.bytes;
        if (key == "progress") u.progress = static_cast<std::uint8_t>(v.uint);
        if (key == "message") u.message = v.bytes;
        if (key == "restart") u.restart = v.bytes;
      }
      out.push_back(std::move(u));
    }
    return out;
  }

  // Counts the direct entries of `tmp`, so a work folder counts as one however much it holds.
  [[nodiscard]] std::size_t leftovers() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(tmp), fs::directory_iterator()));
  }
};

// The loopback client, except that the archive's body throws once its first piece has come.
class ThrowingBody final : public http::Client {
 public:
  explicit ThrowingBody(std::shared_ptr<http::Client> inner) : inner_(std::move(inner)) {}
  rt::Task<std::expected<http::Reply, std::string>> get(std::string url) override {
    // Has to be worked out before the next line moves `url` away. The manifest's reply passes
    // through untouched, so the check succeeds and only the download breaks.
    const bool archive = url.ends_with("/a.zip");
    auto reply = co_await inner_->get(std::move(url));
    if (reply && archive) reply->body = std::make_unique<Body>(std::move(reply->body));
    co_return reply;
  }

 private:
  class Body final : public http::Body {
   public:
    explicit Body(std::unique_ptr<http::Body> inner) : inner_(std::move(inner)) {}
    // The second call throws whatever the first one gave, so even an archive that arrives in one
    // piece fails when the reader asks for more. Each reply gets its own `Body`, so a second
    // install attempt starts again with one good piece.
    rt::Task<std::expected<std::optional<std::string>, std::string>> chunk() override {
      if (given_) throw std::runtime_error("the transfer broke down");
      given_ = true;
      co_return co_await inner_->chunk();
    }

   private:
    std::unique_ptr<http::Body> inner_;
    bool given_ = false;
  };
  std::shared_ptr<http::Client> inner_;
};

}  // namespace

// Follows one release through its whole life. Two periodic checks give a single "available",
// because the version already announced is remembered; the install then clears that memory and
// sets the staged version instead.
TEST(RunningUpdater, ChecksDownloadsVerifiesAndInstallsAFolder) {
  Stage s;
  s.publish("1.3.0", s.archive_of("1.3.0"));
  auto live = s.live();
  // The check on start announces the release once.
  run(live->periodic_check(true));
  run(live->periodic_check(false));
  auto first = s.events();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0].phase, "available");
  EXPECT_EQ(first[0].version, "1.3.0");
  EXPECT_EQ(first[0].notes, "fixes");
  EXPECT_EQ(first[0].restart, "ask");
  EXPECT_EQ(live->announced(), "1.3.0");

  ASSERT_TRUE(run(live->install()));
  const auto events = s.events();
  ASSERT_GE(events.size(), 3U);
  EXPECT_EQ(events.front().phase, "downloading");
  EXPECT_EQ(events.front().progress, 0);
  // Starts empty, so the first counted event may carry any number, even a second 0. After that,
  // neighbouring events must differ, which shows that progress is sent per changed percentage and
  // not per piece received.
  std::optional<std::uint8_t> last;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].phase, "downloading");
    EXPECT_NE(events[i].progress, last);
    last = events[i].progress;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(events.back().phase, "ready");
  EXPECT_EQ(events.back().version, "1.3.0");
  EXPECT_EQ(events.back().restart, "ask");
  EXPECT_EQ(run_version(s.installed), "1.3.0");
  EXPECT_EQ(live->staged_version(), "1.3.0");
  EXPECT_EQ(live->announced(), std::nullopt);
  EXPECT_EQ(s.leftovers(), 0U);  // no staged file, no work folder

  // Installed: another request only repeats "ready".
  ASSERT_TRUE(run(live->install()));
  const auto again = s.events();
  ASSERT_EQ(again.size(), 1U);
  EXPECT_EQ(again[0].phase, "ready");
}

// Each case spoils one property and leaves the others valid, so the expected message proves which
// check refused it. Whatever the reason, the installed folder stays at 1.2.0, no version counts as
// staged and the temporary folder ends empty.
TEST(RunningUpdater, RefusesWhatItCannotTrustAndInstallsNothing) {
  struct Case {
    const char* name;
    std::function<void(Stage&)> publish;
    // Matched as a part of the displayed error, so a case may leave out a prefix. An empty text
    // means the install succeeds by finding nothing to do.
    std::string error;  // "" for "up-to-date"
    std::uint64_t max_bytes = kDefaultMaxBytes;
  };
  const std::vector<Case> cases{
      {"a bad signature",
       [](Stage& s) { s.publish("1.3.0", s.archive_of("1.3.0"), SigningKey().sign("other")); },
       "signature verification failed"},
      {"a wrong SHA-256",
       [](Stage& s) { s.publish("1.3.0", s.archive_of("1.3.0"), std::nullopt, sha256_hex("x")); },
       "the download doesn't match its SHA-256 checksum"},
      {"an equal version in the manifest",
       [](Stage& s) { s.publish("1.2.0", s.archive_of("1.2.0")); }, ""},
      {"a lower version in the manifest",
       [](Stage& s) { s.publish("1.1.0", s.archive_of("1.1.0")); }, ""},
      {"an older folder behind a newer manifest",
       [](Stage& s) { s.publish("1.3.0", s.archive_of("1.1.0")); },
       "the update is version 1.1.0, which isn't newer than 1.2.0"},
      {"a different application",
       [](Stage& s) { s.publish("1.3.0", s.archive_of("1.3.0", "app.other")); },
       "the update was refused: the update is a different application (app.other, expected "
       "app.tavro.mox)"},
      {"an archive over plain http to a host behind a loopback-looking prefix",
       [](Stage& s) {
         s.server.serve(
             "/m.json",
             {.body = R"({"version": "1.3.0", "platforms": {"linux-x86_64": {"url": )"
                      R"("http://127.0.0.1:1@updates.invalid/a.zip", "signature": "c2ln"}}})"});
       },
       "insecure url (https required): http://127.0.0.1:1@updates.invalid/a.zip"},
      {"no entry for this platform",
       [](Stage& s) {
         s.publish("1.3.0", s.archive_of("1.3.0"), std::nullopt, std::nullopt, {}, "macos-aarch64");
       },
       "no release for target `linux-x86_64`"},
      {"a Content-Length past the limit",
       [](Stage& s) {
         // One byte more than the limit of 1073741824. The real body is small, so the refusal can
         // only come from the header.
         s.publish("1.3.0", s.archive_of("1.3.0"), std::nullopt, std::nullopt,
                   {.length = "1073741825"});
       },
       "artifact is larger than the 1073741824 byte limit"},
      {"a body streaming past the limit",
       [](Stage& s) {
         // Three MiB against a limit of one, sent chunked and therefore without a length to refuse
         // up front; the limit has to act on the bytes as they are counted. The content is no
         // archive, which doesn't matter because it is never opened.
         s.publish("1.3.0", std::string(3 * 1024 * 1024, 'z'), std::nullopt, std::nullopt,
                   {.chunked = true});
       },
       "artifact is larger than the 1048576 byte limit", 1024 * 1024},
      {"a body cut short",
       [](Stage& s) {
         const std::string archive = s.archive_of("1.3.0");
         s.publish("1.3.0", archive.substr(0, archive.size() / 2), s.key.sign(archive),
                   sha256_hex(archive));
       },
       "signature verification failed"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so no installed folder, event or temporary file carries over.
    Stage s;
    c.publish(s);
    auto live = s.live(c.max_bytes);
    const auto got = run(live->install());
    const auto events = s.events();
    ASSERT_FALSE(events.empty()) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.name;
      EXPECT_EQ(events.back().phase, "up-to-date") << c.name;
      EXPECT_EQ(events.size(), 1U) << c.name;  // no "downloading"
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().display().find(c.error), std::string::npos)
          << c.name << ": " << got.error().display();
      EXPECT_EQ(events.back().phase, "error") << c.name;
      EXPECT_EQ(events.back().message, got.error().display()) << c.name;
    }
    EXPECT_EQ(run_version(s.installed), "1.2.0") << c.name;
    EXPECT_EQ(s.leftovers(), 0U) << c.name;
    EXPECT_EQ(live->staged_version(), std::nullopt) << c.name;
    // These two extra checks find their case by its name, so the text here has to stay the same as
    // in the table. `received()` tells an early stop from a full download that is refused
    // afterwards, which the error alone can't show.
    if (std::string_view(c.name) == "a Content-Length past the limit") {
      EXPECT_LT(s.client->received(), 1024U * 1024U) << "refused before the body was read";
    }
    if (std::string_view(c.name) == "a body streaming past the limit") {
      EXPECT_LT(s.client->received(), 2U * 1024U * 1024U) << "stopped while it streamed";
    }
  }
}

// A step that throws ends the install as a failing one does: an "error" event, the state back
// to Idle (so a later install is no "already being installed"), nothing left in the temporary
// folder, the installed folder untouched.
TEST(RunningUpdater, AStepThatThrowsEndsTheInstallAsAFailure) {
  struct Case {
    const char* name;
    bool download_throws;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"the download", true, "io error: the transfer broke down"},
           {"the apply job", false, "io error: the swap broke down"},
       }) {
    Stage s;
    s.publish("1.3.0", s.archive_of("1.3.0"), std::nullopt, std::nullopt, {.chunked = true});
    if (c.download_throws) s.http = std::make_shared<ThrowingBody>(s.client);
    // The hook throws at the step named "exchange", where the new folder is swapped in. In the
    // download case the install ends before that, so the same system can serve both.
    auto system =
        std::make_shared<Hooked>([](std::string_view op) -> std::optional<std::error_code> {
          if (op == "exchange") throw std::runtime_error("the swap broke down");
          return std::nullopt;
        });
    auto live = s.live(kDefaultMaxBytes, RestartPolicy::Ask, system);
    // The second attempt is the real proof: were the state still busy after the first failure, it
    // would give a different error from `c.error`.
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(std::string(c.name) + " attempt " + std::to_string(attempt));
      const auto got = run(live->install());
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), c.error);
      const auto events = s.events();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().phase, "error");
      EXPECT_EQ(events.back().message, c.error);
      EXPECT_EQ(s.leftovers(), 0U);
      EXPECT_EQ(run_version(s.installed), "1.2.0");
      EXPECT_EQ(live->staged_version(), std::nullopt);
    }
  }
}

// A check on request returns its result to the caller and stays silent otherwise: no event and no
// announced version, even when repeated. It does record its outcome, and the later failure
// replaces the earlier success there.
TEST(RunningUpdater, ChecksOnRequestRecordTheLastCheck) {
  Stage s;
  s.publish("1.3.0", s.archive_of("1.3.0"));
  auto live = s.live();
  for (int i = 0; i < 2; ++i) {
    const auto got = run(live->check());
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->version, "1.3.0");
    EXPECT_EQ((*got)->notes, "fixes");
  }
  EXPECT_EQ(live->announced(), std::nullopt);
  EXPECT_TRUE(s.events().empty());
  ASSERT_TRUE(live->last_check());
  ASSERT_TRUE(live->last_check()->outcome.has_value());
  EXPECT_EQ(*live->last_check()->outcome, std::optional<std::string>("1.3.0"));
  EXPECT_EQ(live->relaunch().error(), "no update has been installed yet");

  s.server.serve("/m.json", {.body = "{"});
  // The first 17 characters are exactly "invalid manifest:"; the parser's own detail after them is
  // left open.
  EXPECT_EQ(run(live->check()).error().substr(0, 17), "invalid manifest:");
  EXPECT_FALSE(live->last_check()->outcome.has_value());
}

TEST(RunningUpdater, AnInstallFromABuildIsRefused) {
  Stage s;
  s.publish("1.3.0", s.archive_of("1.3.0"));
  // Opening the stream creates the file, even though nothing is written. It lies in `opt`, the
  // parent of the installed folder, so the marker is found above the application's own folder too.
  std::ofstream(s.dir / "opt" / "CMakeCache.txt") << "";
  auto live = s.live();
  EXPECT_EQ(live->install_target().error().display(),
            "can't install the update: this app was started from a build, not from an installed "
            "copy, so there is nothing to replace");
  EXPECT_FALSE(run(live->install()));
  EXPECT_EQ(s.events().back().phase, "error");
}

// The relaunch starts the new executable once the process that asked for it has ended: here a
// child stands in for the application, and the new version reports that it started.
TEST(RunningUpdater, RelaunchStartsTheNewVersionAfterTheOldProcessEnds) {
  tavro_test::TempDir dir;
  install_app(dir / "opt" / "Tavro Mox", "1.3.0");
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t old = ::fork();
  ASSERT_GE(old, 0);
  // The child closes its copy of the write end first: nothing is ever written, so `read` returns
  // only when the last write end is closed, and its own copy would keep it waiting forever. It
  // leaves through `_exit` so that the exit handlers and buffered output copied from the test
  // process don't run a second time.
  if (old == 0) {
    ::close(gate[1]);
    char byte = 0;
    (void)::read(gate[0], &byte, 1);  // runs until the test lets it end
    ::_exit(0);
  }
  ::close(gate[0]);
  // Returns while the old process is still blocked on the pipe, so the check after it can show
  // that the new version hasn't started yet.
  ASSERT_TRUE(platform::start_after_exit(dir / "opt" / "Tavro Mox" / "tavro-mox", old));
  EXPECT_FALSE(fs::exists(dir / "opt" / "started"));
  ::close(gate[1]);
  int status = 0;
  // An ended child keeps its process id until it is waited for, so it is reaped before the test
  // waits for the new version.
  ASSERT_EQ(::waitpid(old, &status, 0), old);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(dir / "opt" / "started"); }));
  // The file exists from the moment it is opened, which may be before its line is written, so the
  // content gets a wait of its own.
  EXPECT_TRUE(test::eventually([&] { return read_all(dir / "opt" / "started") == "1.3.0\n"; }));
}

// Chunked sending carries no total to work out a percentage from. Only the opening 0 and "ready"
// remain, exactly two events, while the install itself works as usual.
TEST(RunningUpdater, ADownloadWithoutALengthReportsNoProgressOfItsOwn) {
  Stage s;
  s.publish("1.3.0", s.archive_of("1.3.0"), std::nullopt, std::nullopt, {.chunked = true});
  auto live = s.live();
  ASSERT_TRUE(run(live->install()));
  const auto events = s.events();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].phase, "downloading");
  EXPECT_EQ(events[0].progress, 0);
  EXPECT_EQ(events[1].phase, "ready");
  EXPECT_EQ(run_version(s.installed), "1.3.0");
}

// 18446744073709551615 is the largest 64-bit value, and one more must give no length instead of
// wrapping round to 0. A leading plus is accepted; spaces, a minus sign, hex and empty text are
// not.
TEST(RunningUpdater, ReadsContentLengthsStrictly) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  };
  for (const Case& c : std::vector<Case>{{"1024", 1024},
                                         {"+7", 7},
                                         {"0", 0},
                                         {"18446744073709551615", 18446744073709551615ULL},
                                         {"18446744073709551616", std::nullopt},
                                         {" 5", std::nullopt},
                                         {"5 ", std::nullopt},
                                         {"-1", std::nullopt},
                                         {"", std::nullopt},
                                         {"0x10", std::nullopt}}) {
    EXPECT_EQ(running::read_length(c.value), c.length) << c.value;
  }
}

// With the policy "now" the installer relaunches into the new folder's executable and ends the
// application through its quit hook; a relaunch that cannot start leaves the update installed.
TEST(RunningUpdater, RestartsAtOnceUnderTheNowPolicy) {
  for (const bool fails : {false, true}) {
    Stage s;
    s.publish("1.3.0", s.archive_of("1.3.0"));
    auto system = std::make_shared<Hooked>();
    if (fails) system->relaunch_error = "could not start the new version: no memory";
    auto live = s.live(kDefaultMaxBytes, RestartPolicy::Now, system);
    int quits = 0;
    // The quit hook only counts, since ending the process would end the test. No executor is
    // passed, unlike in the test of the check on start.
    live->start([&quits] { ++quits; }, std::nullopt);
    const auto got = run(live->install());
    EXPECT_EQ(run_version(s.installed), "1.3.0");
    // The attempt is recorded in both rounds, so a failed relaunch still shows which executable it
    // was meant for.
    ASSERT_EQ(system->relaunched.size(), 1U);
    EXPECT_EQ(system->relaunched[0], s.installed / "tavro-mox");
    EXPECT_EQ(live->staged_version(), "1.3.0");
    const auto events = s.events();
    if (fails) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), "io error: could not start the new version: no memory");
      EXPECT_EQ(quits, 0);
      EXPECT_EQ(events.back().phase, "error");
      EXPECT_EQ(events[events.size() - 2].phase, "ready");
    } else {
      EXPECT_TRUE(got);
      EXPECT_EQ(quits, 1);
      EXPECT_EQ(events.back().phase, "ready");
      EXPECT_EQ(events.back().restart, "now");
    }
  }
}

// Without a manifest address the settings describe a backend source, and the developer id stands
// in for the public key, so `make` succeeds and the fault appears only at the check. The periodic
// check keeps the failure to itself apart from recording it.
TEST(RunningUpdater, ABackendSourceFailsEveryCheckAndOnlyWithdraws) {
  event::EventBus bus = event::EventBus::with_batch_window({});
  auto page = bus.subscriber("page");
  auto made = running::Live::make(
      {.settings = {.version = "1.2.0", .developer_id = DeveloperId{"ABCDE12345", kIdentifier}},
       .http = std::make_shared<LoopbackClient>(),
       .system = std::make_shared<Hooked>(),
       .events = bus});
  ASSERT_TRUE(made);
  const auto checked = run((*made)->check());
  ASSERT_FALSE(checked);
  EXPECT_EQ(
      checked.error(),
      "invalid updater configuration: UpdaterConfig::from_backend(..) needs App::backend(..)");
  run((*made)->periodic_check(true));
  EXPECT_TRUE(page->take().empty());  // nothing was announced, so nothing is withdrawn
  EXPECT_FALSE((*made)->last_check()->outcome.has_value());
}

TEST(RunningUpdater, TheCheckOnStartAnnouncesOnce) {
  Stage s;
  s.publish("1.3.0", s.archive_of("1.3.0"));
  auto live = s.live();
  live->start({}, async_runtime().executor());
  std::vector<UpdateEvent> events;
  // The check runs on the runtime's threads, so the test polls. Each poll drains the queue, so the
  // events are gathered outside the lambda or a later poll would lose them.
  ASSERT_TRUE(test::eventually([&] {
    for (auto& e : s.events()) events.push_back(std::move(e));
    return !events.empty();
  }));
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].phase, "available");
  EXPECT_EQ(events[0].version, "1.3.0");
  EXPECT_EQ(events[0].restart, "ask");
  // Waited for separately, since the event may be seen before the outcome of the check has been
  // recorded.
  EXPECT_TRUE(test::eventually([&] { return live->last_check().has_value(); }));
}

// An executable outside an installed folder is replaced by the download itself; an archive of
// a folder is never copied over it.
TEST(RunningUpdater, ABareExecutableTakesAnExecutableNotAnArchive) {
  for (const bool archive : {true, false}) {
    Stage s;
    const fs::path bin = s.dir / "bin";
    fs::create_directories(bin);
    const AppFiles old_files = app_files("1.2.0");
    std::ofstream(bin / "tavro-mox") << old_files.executable;
    // The execute bits are needed because the file is a program that `run_version` has to be able
    // to start.
    fs::permissions(bin / "tavro-mox", fs::perms(0755));
    // Both downloads are correctly signed and newer, so only their kind decides. The second round
    // publishes the bare executable's own bytes, without an archive around them.
    s.publish("1.3.0", archive ? s.archive_of("1.3.0") : app_files("1.3.0").executable);
    auto live = s.live(kDefaultMaxBytes, RestartPolicy::Ask, nullptr, bin / "tavro-mox");
    ASSERT_TRUE(live->install_target()->bare_executable);
    const auto got = run(live->install());
    if (archive) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(),
                "io error: the update is an archive of an application folder, and this app isn't "
                "running from one; install the folder once by hand");
      EXPECT_EQ(run_version(bin), "1.2.0");
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(run_version(bin), "1.3.0");
      // The replaced executable is kept beside the new one under the added suffix `.old`, byte for
      // byte.
      EXPECT_EQ(read_all(bin / "tavro-mox.old"), old_files.executable);
    }
    EXPECT_EQ(s.leftovers(), 0U);
  }
}
