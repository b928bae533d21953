#include "tavro/diagnostics/report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include <ctime>
#include <fstream>

#include "tavro/log.hpp"
#include "tavro/platform/dialogs.hpp"
#include "tavro/platform/opener.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/updater/config.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavro;
using namespace tavro::diagnostics;
using Clock = std::chrono::system_clock;

// Local time is UTC in these cases, so that the texts can be written out.
class Report : public ::testing::Test {
 protected:
  tavro_test::TempDir tmp;
  std::optional<std::string> home;

  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    if (const char* h = std::getenv("HOME")) home = h;
  }
  void TearDown() override {
    if (home) ::setenv("HOME", home->c_str(), 1);
  }
};

Clock::time_point at(int h, int m, int s) {
  return Clock::from_time_t(1'767'225'600 + h * 3600 + m * 60 + s);  // 2026-01-01
}

TEST_F(Report, SectionsUptimesAndWindows) {
  struct Sec {
    std::string body;
    std::string out;
  };
  for (const auto& c : std::vector<Sec>{{"", "\n## T\n(nothing)\n"},
                                        {" \n\t\u00a0", "\n## T\n(nothing)\n"},
                                        {"a\nb \n\n", "\n## T\na\nb\n"}}) {
    std::string report;
    section(report, "T", c.body);
    EXPECT_EQ(report, c.out);
  }
  struct Up {
    std::int64_t s;
    std::string out;
  };
  for (const auto& c : std::vector<Up>{{59, "59 s"},
                                       {60, "1 min"},
                                       {3'599, "59 min"},
                                       {3'600, "1 h 0 min"},
                                       {7'322, "2 h 2 min"}}) {
    EXPECT_EQ(uptime(std::chrono::seconds(c.s)), c.out);
  }
  EXPECT_EQ(windows(std::nullopt), "not known (no event loop)");
  EXPECT_EQ(windows(platform::Seen{}), "");
  platform::Seen seen;
  seen.windows = {{"main", "/report", true, true}, {"settings", std::nullopt, false, false}};
  EXPECT_EQ(windows(seen), "main (shown, focused, /report) · settings (hidden)");
  seen.scales = {2.0, 1.0};
  seen.dark_mode = false;
  const std::string sys = system(diagnostics::Setup{}, seen);
  EXPECT_NE(sys.find(" · screens: 2 (2x, 1x) · dark mode: off"), std::string::npos) << sys;
  EXPECT_EQ(system(diagnostics::Setup{}, std::nullopt).find("screens"), std::string::npos);
  diagnostics::Setup started;
  started.started = std::chrono::steady_clock::now() - std::chrono::seconds(61);
  EXPECT_NE(system(started, std::nullopt).find("\nuptime: 1 min"), std::string::npos);
}

TEST_F(Report, TheSystemLinesNameTheRunningWebEngineAndMachine) {
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  const std::string arch = fmt::format(" · arch: {} · ", u.machine);
  platform::Seen seen;
  seen.web_engine = "2.42.4";
  struct Case {
    std::optional<platform::Seen> seen;
    std::string webview;
  };
  for (const auto& c : std::vector<Case>{{seen, "\nwebview: WebKitGTK 2.42.4"},
                                         {platform::Seen{}, "\nwebview: WebKitGTK unknown"},
                                         {std::nullopt, "\nwebview: WebKitGTK unknown"}}) {
    const std::string sys = system(diagnostics::Setup{}, c.seen);
    EXPECT_NE(sys.find(c.webview), std::string::npos) << sys;
    EXPECT_NE(sys.find(arch), std::string::npos) << sys;
  }
}

TEST_F(Report, PageErrorsAndTheLog) {
  EXPECT_EQ(page({}), "no errors");
  const std::vector<KeptPageError> errors = {
      {"main", at(9, 5, 7), {"boom", "app.js:3", std::nullopt}},
      {"settings", at(9, 6, 0), {"nope", std::nullopt, "rejection"}},
  };
  EXPECT_EQ(page(errors),
            "09:05:07 Error     [main] boom\n"
            "                   at app.js:3\n"
            "09:06:00 Rejection [settings] nope\n");
  log::log(log::Level::warn, "tavro::tests", "a line to find");
  const auto lines = log_lines(300);
  ASSERT_FALSE(lines.empty());
  const std::string& last = lines.back();
  EXPECT_TRUE(last.ends_with(" WARN  [tavro::tests] a line to find")) << last;
  EXPECT_EQ(last.size(), std::string("01-01 00:00:00 WARN  [tavro::tests] a line to find").size());
}

struct FakeUpdater final : updater::running::RunningUpdater {
  std::optional<std::string> url;
  std::optional<updater::running::LastCheck> last;
  std::optional<std::string> installed;
  std::optional<std::string> manifest_url() const override { return url; }
  std::optional<updater::running::LastCheck> last_check() const override { return last; }
  std::optional<std::string> installed_version() const override { return installed; }
};

TEST_F(Report, TheUpdatersState) {
  EXPECT_EQ(updates(Ctx::seal(Container())), "no updater");
  using updater::running::LastCheck;
  const std::string long_error(301, 'e');
  struct Case {
    std::optional<std::string> url;
    std::optional<LastCheck> last;
    std::optional<std::string> installed;
    std::string out;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt,
       "from: the backend (none) · checked: not this run"},
      {"https://u.example/m.json", LastCheck{at(10, 4, 0), std::optional<std::string>("1.2.0")},
       std::nullopt, "from: https://u.example/m.json · checked: 10:04 · newest: 1.2.0"},
      {"https://u.example/m.json", LastCheck{at(10, 4, 0), std::optional<std::string>()}, "1.1.0",
       "from: https://u.example/m.json · checked: 10:04 · up to date\ninstalled: 1.1.0, "
       "waiting for a restart"},
      {std::nullopt, LastCheck{at(10, 4, 0), std::unexpected(long_error)}, std::nullopt,
       "from: the backend (none) · checked: 10:04 · failed: " + std::string(300, 'e') + "…"},
  };
  for (const auto& c : cases) {
    auto up = std::make_shared<FakeUpdater>();
    up->url = c.url;
    up->last = c.last;
    up->installed = c.installed;
    Container container;
    container.bind<updater::running::RunningUpdater>(up);
    EXPECT_EQ(updates(Ctx::seal(std::move(container))), c.out);
  }
}

TEST_F(Report, TidyMasksSecretsAndTheHomeFolder) {
  struct Case {
    const char* home;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"/", "/etc/x", "/etc/x"},
      {"/home/you/", "/home/you/notes and /home/you", "~/notes and ~"},
      {"/ab", "/ab/c", "/ab/c"},  // too short to stand for a home
      {"/home/you", "GET https://x.example/v1?key=AIza123&x",
       "GET https://x.example/v1?key=\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2&x"},
  };
  for (const auto& c : cases) {
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(tidy(c.in), c.out) << c.home;
  }
}

// A save dialog that answers a prepared path (none: cancelled).
struct FakeDialogs final : platform::Dialogs {
  std::optional<fs::path> answer;
  std::optional<platform::SavePanel> asked;
  rt::Task<std::expected<std::vector<fs::path>, std::string>> open(platform::OpenPanel) override {
    co_return std::vector<fs::path>{};
  }
  rt::Task<std::expected<std::optional<fs::path>, std::string>> save(
      platform::SavePanel panel) override {
    asked = std::move(panel);
    co_return answer;
  }
};
struct FakeOpener final : platform::Opener {
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  rt::Task<std::expected<void, std::string>> open(std::string target) override {
    opened->push_back(std::move(target));
    co_return std::expected<void, std::string>{};
  }
};

bool logged(std::string_view prefix) {
  for (const auto& r : log::recent(1000)) {
    if (r.target == "tavro::diagnostics" && r.message.starts_with(prefix)) return true;
  }
  return false;
}

TEST_F(Report, TheSavedReportHoldsNoSecret) {
  const fs::path home = tmp / "home" / "you";
  fs::create_directories(home / "Downloads");
  ::setenv("HOME", home.c_str(), 1);
  // Every secret form the log knows, in the log and in the page's errors.
  const std::vector<std::string> secrets = {
      "abc.def-123",
      "dXNlcjpwYXNz",
      "hunter2",
      "1//0gXyz",
      "GOCSPX-abc",
      "12345678key",
      "ab12cd34sig",
      "s3cr:et",
      "abcdefghijklmnop1234",
      "api03-abcdefghijklmnopqrstu",
      "AIzaSyD123",
      "4/0AbCd",
  };
  const std::vector<std::string> forms = {
      "Authorization: Bearer abc.def-123",
      R"({"authorization":"Basic dXNlcjpwYXNz"})",
      "db_password=hunter2&user=bob",
      R"(refresh_token: "1//0gXyz")",
      "client_secret=GOCSPX-abc;next",
      "X-Api-Key: 12345678key",
      "GET https://b.s3.amazonaws.com/f.zip?X-Amz-Algorithm=AWS4&X-Amz-Signature=ab12cd34sig",
      "postgres://admin:s3cr:et@db.local:5432/x",
      "using sk-proj-abcdefghijklmnop1234 now",
      "sk-ant-api03-abcdefghijklmnopqrstu",
      "https://g.example/v1/models?key=AIzaSyD123&alt=sse",
      "http://127.0.0.1:8123/callback?code=4/0AbCd&scope=email",
      "opened " + (home / "private" / "notes.txt").string(),
  };
  auto errors = std::make_shared<PageErrors>();
  for (const auto& f : forms) {
    log::log(log::Level::error, "tavro::tests", f);
    errors->keep({"main", Clock::now(), {f, f, std::nullopt}});
  }
  auto dialogs = std::make_shared<FakeDialogs>();
  dialogs->answer = tmp / "out" / "report.txt";
  fs::create_directories(tmp / "out");
  auto opener = std::make_shared<FakeOpener>();
  Container container;
  container.bind(errors);
  container.bind<platform::Dialogs>(dialogs);
  container.bind<platform::Opener>(opener);
  const Ctx ctx = Ctx::seal(std::move(container));
  diagnostics::Setup setup{{}, "Tavro Mox", "1.4.0", "tavro-mox", {}, std::nullopt};
  setup.contributors.push_back(std::make_shared<const std::function<void(Sections&)>>(
      [&](Sections& s) { s.emplace_back("Projects", "token=" + secrets[0]); }));

  rt::Runtime runtime(1, 2);
  auto saved = rt::block_on(runtime, save_report(setup, ctx, std::nullopt));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(*saved, dialogs->answer->string());
  ASSERT_TRUE(dialogs->asked);
  EXPECT_EQ(dialogs->asked->title, "Save Diagnostics");
  EXPECT_TRUE(dialogs->asked->default_name->starts_with("tavro-mox-diagnostics-"));
  EXPECT_EQ(dialogs->asked->filters, (std::vector<platform::FileFilter>{{"Text", {"txt"}}}));
  EXPECT_EQ(dialogs->asked->start_dir, home / "Downloads");
  EXPECT_TRUE(logged("saved to "));
  EXPECT_TRUE(test::eventually([&] { return !opener->opened->empty(); }));
  EXPECT_EQ(opener->opened->front(), (tmp / "out").string());

  std::ifstream in(*dialogs->answer);
  const std::string report((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(report.starts_with("Tavro diagnostics — Tavro Mox 1.4.0\nSaved ")) << report;
  std::size_t last = 0;
  for (const char* heading :
       {"\n## App\n", "\n## System\n", "\n## Connection\nno backend\n", "\n## Outbox\nno outbox\n",
        "\n## Updates\nno updater\n", "\n## Windows\nnot known (no event loop)\n",
        "\n## The page\n", "\n## Log (the last 300 lines)\n", "\n## From the app\n",
        "\n## Projects\n"}) {
    const auto found = report.find(heading, last);
    ASSERT_NE(found, std::string::npos) << heading;
    last = found;
  }
  for (const auto& s : secrets) EXPECT_EQ(report.find(s), std::string::npos) << s;
  EXPECT_EQ(report.find(home.string()), std::string::npos);
  EXPECT_NE(report.find("opened ~/private/notes.txt"), std::string::npos);
}

TEST_F(Report, ACancelledOrFailedSave) {
  auto dialogs = std::make_shared<FakeDialogs>();
  Container container;
  container.bind<platform::Dialogs>(dialogs);
  container.bind<platform::Opener>(std::make_shared<FakeOpener>());
  const Ctx ctx = Ctx::seal(std::move(container));
  rt::Runtime runtime(1, 2);
  const diagnostics::Setup setup{{}, "Notes", "1", "notes", {}, std::nullopt};
  auto cancelled = rt::block_on(runtime, save_report(setup, ctx, std::nullopt));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, std::nullopt);

  dialogs->answer = tmp / "missing" / "folder" / "r.txt";
  auto failed = rt::block_on(runtime, save_report(setup, ctx, std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("couldn't write " + dialogs->answer->string() + ": "))
      << failed.error();
  rt::block_on(runtime, save_diagnostics(setup, ctx, std::nullopt));
  EXPECT_TRUE(logged("couldn't save the diagnostics: couldn't write "));
}

}  // namespace
