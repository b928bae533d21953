/*
 * Checks the rules by which a Policy decides what a frontend may do: call a route, open a target,
 * navigate to a URL or, through a WindowScope, use an ability. For a route, the path is first
 * mapped to a capability, which must be in `granted`; a costly call is then counted against that
 * capability's rate gate. The counts live in the Policy object, so tests that exhaust a gate start
 * from a fresh one. Time is passed in as t0 plus an offset, so windows of many seconds elapse
 * without waiting.
 */
#include "tavro/policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tavro_test/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using tavro::security::Capability;
using tavro::security::for_route;
using tavro::security::Policy;
using tavro::security::RouteVerdict;
using tavro::security::WindowScope;
using Clock = tavro::ratelimit::RateGate::Clock;

// A path without a capability gives nullopt. A family is recognised by its prefix, while the
// stricter capabilities need the exact path: `/__store/clear` is StoreClear, but
// `/__store/clear/more` falls back to Store, and `/__update/installs` to Updater. Storage is
// decided by the end of the path instead, so `/__storage/a/b/put` is still a write, and an unnamed
// operation such as `/__storage/` counts as a read.
TEST(Capability, OfEveryRouteFamily) {
  using C = Capability;
  struct Case {
    const char* path;
    std::optional<C> want;
  };
  const Case cases[] = {
      {"/__cmd", std::nullopt},  // six bytes: no capability
      {"/__cmd/crawl_site", C::Commands},
      {"/__live/sub", C::Commands},
      {"/__live-stop", C::Commands},
      {"/__live-stop/x", std::nullopt},
      {"/__window/set_size", C::Window},
      {"/__store/set", C::Store},
      {"/__store/clear", C::StoreClear},
      {"/__store/clear/more", C::Store},
      {"/__cache/get", C::Cache},
      {"/__cache/flush", C::CacheFlush},
      {"/__storage/get", C::StorageRead},
      {"/__storage/", C::StorageRead},
      {"/__storage/put", C::StorageWrite},
      {"/__storage/a/b/put", C::StorageWrite},
      {"/__storage/delete", C::StorageDelete},
      {"/__queue/push", C::Queue},
      {"/__sidecar/run", C::Sidecar},
      {"/__sys/open", C::System},
      {"/__autostart/enable", C::Autostart},
      {"/__update/check", C::Updater},
      {"/__update/install", C::UpdaterInstall},
      {"/__update/installs", C::Updater},
      {"/__update/restart", C::UpdaterInstall},
      {"/__auth/login", C::Auth},
      {"/__assistant/send", C::Assistant},
      {"/__presence/ping", C::Presence},
      {"/__listen/start", C::Listen},
      {"/__mic/start", C::Microphone},
      {"/__diagnostics/save", C::Diagnostics},
      {"/__menu/set", C::Menu},
      {"/__events", std::nullopt},
      {"/__cancel", std::nullopt},
      {"/__i18n", std::nullopt},
      {"/__page-error", std::nullopt},
      {"/__about", std::nullopt},
      {"/__deeplink/initial", std::nullopt},
      {"/__documents/initial", std::nullopt},
      {"/index.html", std::nullopt},
      {"/__CMD/x", std::nullopt},  // case-sensitive
  };
  for (const auto& c : cases) EXPECT_EQ(for_route(c.path), c.want) << c.path;
}

TEST(Capability, NamesBytesAndDefaults) {
  EXPECT_EQ(tavro::security::display_name(Capability::Commands), "Commands");
  EXPECT_EQ(tavro::security::display_name(Capability::UpdaterInstall), "UpdaterInstall");
  EXPECT_EQ(tavro::security::display_name(Capability::Menu), "Menu");
  // These pin the byte values: changing Menu's number, or the 255 that stands for no capability,
  // fails here.
  EXPECT_EQ(tavro::security::to_byte(Capability::Menu), 21);
  EXPECT_EQ(tavro::security::to_byte(std::nullopt), 255);
  const auto granted = tavro::security::default_capabilities();
  // The route table above names 22 capabilities; these 16 and the six refused below account for
  // them.
  EXPECT_EQ(granted.size(), 16u);
  for (auto c : {Capability::StoreClear, Capability::CacheFlush, Capability::StorageDelete,
                 Capability::UpdaterInstall, Capability::Microphone, Capability::Diagnostics}) {
    EXPECT_FALSE(granted.contains(c)) << tavro::security::display_name(c);
  }
  EXPECT_EQ(tavro::security::denied_message(Capability::StoreClear),
            "capability StoreClear is not granted to the frontend (grant it with "
            "App::allow_frontend)");
  EXPECT_EQ(tavro::security::limited_message(Capability::Updater),
            "capability Updater was called too often; try again shortly");
}

TEST(RouteCheck, DefaultSetDecides) {
  // The policy is const, so allows_route has to do its counting through a const call.
  const Policy policy;
  struct Case {
    const char* path;
    RouteVerdict want;
    std::optional<Capability> cap;
  };
  // A path without a capability is allowed with no grant at all. A denied answer still carries its
  // capability, which is what denied_message needs to name it.
  const Case cases[] = {
      {"/__cmd", RouteVerdict::Allowed, std::nullopt},
      {"/__store/set", RouteVerdict::Allowed, Capability::Store},
      {"/__store/clear", RouteVerdict::Denied, Capability::StoreClear},
      {"/__storage/delete", RouteVerdict::Denied, Capability::StorageDelete},
      {"/__mic/transcribe", RouteVerdict::Denied, Capability::Microphone},
      {"/__events", RouteVerdict::Allowed, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = policy.allows_route(c.path);
    EXPECT_EQ(got.verdict, c.want) << c.path;
    EXPECT_EQ(got.capability, c.cap) << c.path;
  }
}

// Restarting after an install and the microphone's ops but transcribing pass the gate however
// often they are called; transcribing counts.
TEST(RouteCheck, CallsThatAreNotCostlySkipTheGate) {
  struct Case {
    const char* path;
    Capability cap;
    bool gated;
  };
  const Case cases[] = {
      {"/__update/restart", Capability::UpdaterInstall, false},
      {"/__mic/start", Capability::Microphone, false},
      {"/__mic/a/transcribe", Capability::Microphone, false},
      {"/__mic/transcribe", Capability::Microphone, true},
  };
  for (const auto& c : cases) {
    Policy policy;
    // Without the grant, UpdaterInstall and Microphone would be Denied and never Limited, and the
    // ungated rows would pass without testing anything.
    policy.granted.insert(c.cap);
    const auto t0 = Clock::now();
    bool limited = false;
    // The calls share one instant, so no window can run out between them. 100 is above the highest
    // count in the next test, 60, so a gated path must reach its limit within the loop.
    for (int i = 0; i < 100 && !limited; ++i) {
      limited = policy.allows_route(c.path, t0).verdict == RouteVerdict::Limited;
    }
    EXPECT_EQ(limited, c.gated) << c.path;
  }
}

// Admitted calls within each gate's window, then the first refusal.
TEST(RouteCheck, GateCountsThroughThePolicy) {
  struct Case {
    const char* path;
    Capability cap;
    int admitted;
  };
  // `admitted` is the number of calls let through at one instant. For the sidecar, calls 1 to 30
  // are Allowed and call 31 is Limited.
  const Case cases[] = {
      {"/__sidecar/run", Capability::Sidecar, 30},
      {"/__update/check", Capability::Updater, 6},
      {"/__update/install", Capability::UpdaterInstall, 1},
      {"/__assistant/send", Capability::Assistant, 60},
      {"/__mic/transcribe", Capability::Microphone, 20},
      {"/__diagnostics/save", Capability::Diagnostics, 10},
  };
  for (const auto& c : cases) {
    Policy policy;
    policy.granted.insert(c.cap);
    const auto t0 = Clock::now();
    // ASSERT stops at the first wrong verdict, and the index in the message tells which call it
    // was.
    for (int i = 0; i < c.admitted; ++i) {
      ASSERT_EQ(policy.allows_route(c.path, t0).verdict, RouteVerdict::Allowed) << c.path << i;
    }
    const auto over = policy.allows_route(c.path, t0);
    EXPECT_EQ(over.verdict, RouteVerdict::Limited) << c.path;
    EXPECT_EQ(over.capability, c.cap);
  }
}

TEST(RouteCheck, ExemptPathsAndRefusalsDoNotCount) {
  Policy policy;
  policy.granted.insert(Capability::UpdaterInstall);
  policy.granted.insert(Capability::Microphone);
  const auto t0 = Clock::now();
  // The install gate admits one call per 10 seconds. The wait is over at exactly t0 + 10s, not
  // just after it.
  EXPECT_EQ(policy.allows_route("/__update/install", t0).verdict, RouteVerdict::Allowed);
  EXPECT_EQ(policy.allows_route("/__update/install", t0 + 9s).verdict, RouteVerdict::Limited);
  EXPECT_EQ(policy.allows_route("/__update/install", t0 + 10s).verdict, RouteVerdict::Allowed);
  // Restart shares the UpdaterInstall capability with install, yet it passes at once after an
  // install and any number of times.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(policy.allows_route("/__update/restart", t0).verdict, RouteVerdict::Allowed);
  }
  // Twenty calls use up the transcribing allowance, so the three operations below show that they
  // pass even when the gate is full. The transcribe after them is the 21st and is refused.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(policy.allows_route("/__mic/transcribe", t0).verdict, RouteVerdict::Allowed);
  }
  for (const char* p : {"/__mic/start", "/__mic/stop", "/__mic/cancel"}) {
    EXPECT_EQ(policy.allows_route(p, t0).verdict, RouteVerdict::Allowed) << p;
  }
  EXPECT_EQ(policy.allows_route("/__mic/transcribe", t0).verdict, RouteVerdict::Limited);

  // A limited call does not extend the wait; a denied one is not counted at all.
  Policy updater;
  // Six calls fill the updater's window of 60 seconds. The refusal at 30 seconds leaves the end of
  // the wait where it was, at t0 + 60s.
  for (int i = 0; i < 6; ++i) (void)updater.allows_route("/__update/check", t0);
  EXPECT_EQ(updater.allows_route("/__update/check", t0 + 30s).verdict, RouteVerdict::Limited);
  EXPECT_EQ(updater.allows_route("/__update/check", t0 + 60s).verdict, RouteVerdict::Allowed);
  Policy denied;
  denied.granted.erase(Capability::Sidecar);
  // Forty is more than the 30 calls the sidecar gate admits, so if denied calls were counted, the
  // call after the grant would be Limited.
  for (int i = 0; i < 40; ++i) (void)denied.allows_route("/__sidecar/run", t0);
  denied.granted.insert(Capability::Sidecar);
  EXPECT_EQ(denied.allows_route("/__sidecar/run", t0).verdict, RouteVerdict::Allowed);
}

// Real files are needed because allows_open looks for a local path on disk and refuses one that is
// missing. Tool.app is a directory with a harmless-looking file inside, to test that the folder's
// name counts too.
class OpenCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "Tool.app" / "Contents");
    std::ofstream(dir_ / "Tool.app" / "Contents" / "Info.plist") << "x";
    std::ofstream(dir_ / "report.pdf") << "x";
    std::ofstream(dir_ / ".profile") << "x";
  }
  std::string at(const char* name) const { return (dir_ / name).string(); }
  tavro_test::TempDir dir_;
};

TEST_F(OpenCheck, TargetsAndMessages) {
  Policy policy;
  // `zotero` opens a scheme that is not built in. `file` is listed to show that the list cannot
  // lift the refusal of `file:` URLs.
  policy.open_schemes = {"zotero", "file"};
  const std::string ok;
  struct Case {
    std::string target;
    std::string want;  // empty: allowed
  };
  // The target is trimmed first, including wide spaces such as U+3000, and the scheme is compared
  // and reported in lower case. A single drive letter is not taken for a scheme, so `C:\` reaches
  // the path check. The executable check ignores case, looks at parent folders as well, and comes
  // before the existence check: run.SH is never created here, yet it is refused as an executable.
  const Case cases[] = {
      {"  https://example.com \n", ok},
      {"HTTP://example.com", ok},
      {"mailto:me@example.com", ok},
      {"zotero://select", ok},
      {"\u3000 ", "shell.open: empty target"},
      {"file:///etc/passwd", "shell.open: `file:` URLs are not allowed; pass a path instead"},
      {"JavaScript:alert(1)",
       "shell.open: scheme `javascript` is not allowed by policy (add it with "
       "App::allow_open_schemes)"},
      {"C:\\Windows\\x.txt", "shell.open: only absolute paths are allowed"},
      {"relative/report.pdf", "shell.open: only absolute paths are allowed"},
      {at("report.pdf"), ok},
      {at(".profile"), ok},
      {at("Tool.app/Contents/Info.plist"), "shell.open: refusing to open an executable file"},
      {"/tmp/x/run.SH", "shell.open: refusing to open an executable file"},
      {at("missing.pdf"), "shell.open: no such file or directory"},
  };
  for (const auto& c : cases) {
    const auto got = policy.allows_open(c.target);
    if (c.want.empty()) {
      // The message is only evaluated when the expectation fails, which is when error() exists.
      EXPECT_TRUE(got.has_value()) << c.target << ": " << got.error().display();
    } else {
      // ASSERT, because error() may not be read from a result that holds a value.
      ASSERT_FALSE(got.has_value()) << c.target;
      EXPECT_EQ(got.error().display(), c.want) << c.target;
    }
  }
  // The same report.pdf was accepted above, so the refusal comes from this switch alone.
  policy.local_paths = false;
  EXPECT_EQ(policy.allows_open(at("report.pdf")).error().display(),
            "shell.open: opening local paths is disabled by policy");
  // "C:" alone: the colon is the last character, so it is no scheme.
  EXPECT_EQ(policy.allows_open("C:").error().display(),
            "shell.open: opening local paths is disabled by policy");
}

TEST(Origin, OfUrls) {
  struct Case {
    const char* url;
    std::optional<std::string> want;
  };
  // Scheme and host are lowered and the port is kept; the authority ends at the first `/`, `?` or
  // `#`. User information is cut at the last `@`, so `a@b@host` gives `host`. Trimming goes by
  // whole characters: U+00A0 is the bytes C2 A0, so a lone A0 byte stays. The result is nullopt
  // without `://`, with an empty scheme, or with an empty host, even if a user name precedes it.
  const Case cases[] = {
      {" TAVRO://LocalHost/index.html ", "tavro://localhost"},
      {"http://user:pw@Example.com:8080/a?b#c", "http://example.com:8080"},
      {"https://a@b@host?x", "https://host"},
      {"https://host#frag", "https://host"},
      {"\u00a0\u2003https://Host/\u3000", "https://host"},
      {"\x80\x80\x80\xa0https://host", "\x80\x80\x80\xa0https://host"},  // not trimmed
      {"about:blank", std::nullopt},
      {"://host", std::nullopt},
      {"http:///path", std::nullopt},
      {"http://user@/path", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tavro::security::origin_of(c.url), c.want) << c.url;
}

TEST(Navigation, OwnOriginAndDevelopmentOrigin) {
  Policy policy;
  struct Case {
    const char* url;
    bool want;
  };
  // Origins must match in full, so a port on the app's own host makes it a different origin, while
  // a user name is dropped before comparing. Of the `about:` pages only blank and srcdoc pass.
  const Case release[] = {
      {"about:blank", true},           {" about:srcdoc ", true},
      {"TAVRO://LOCALHOST/x", true},   {"tavro://localhost:1234/", false},
      {"tavro://me@localhost/", true}, {"http://localhost:5173/", false},
      {"about:config", false},
  };
  for (const auto& c : release) EXPECT_EQ(policy.allows_navigation(c.url), c.want) << c.url;
  // The development origin is refused in the table above and passes only once it is set here. Its
  // port must match too: 5174 is still refused.
  policy.dev_origin = "http://localhost:5173";
  EXPECT_TRUE(policy.allows_navigation("http://LOCALHOST:5173/app"));
  EXPECT_FALSE(policy.allows_navigation("http://localhost:5174/app"));
}

TEST(WindowScopeCheck, DenyFirstThenAllowList) {
  // With `only` left unset, whatever is not denied is allowed.
  WindowScope open;
  open.deny = {"projects.*", "settings.write"};
  WindowScope only;
  only.only = std::vector<std::string>{"reports.read", "crawl*"};
  // An empty list is not the same as an unset one: it allows nothing.
  WindowScope none;
  none.only = std::vector<std::string>{};
  WindowScope all_denied;
  all_denied.deny = {"*"};
  struct Case {
    const WindowScope* scope;
    const char* ability;
    bool want;
  };
  // A trailing `*` stands for any ending, also an empty one: `projects.*` matches `projects.` but
  // not `projects`, which lacks the dot, and `crawl*` matches `crawl` itself. A pattern without it
  // must match exactly, including case. A lone `*` denies even the empty name.
  const Case cases[] = {
      {&open, "projects.delete", false}, {&open, "projects.", false},
      {&open, "projects", true},         {&open, "settings.write", false},
      {&open, "settings.writer", true},  {&only, "reports.read", true},
      {&only, "Reports.read", false},    {&only, "crawl", true},
      {&only, "crawl_site", true},       {&only, "reports.write", false},
      {&none, "anything", false},        {&all_denied, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.scope->allows_ability(c.ability), c.want) << c.ability;
  }
}

}  // namespace
