#include "tavro/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tavro/secrets.hpp"
#include "tavro_test/subprocess.hpp"

namespace {

using tavro::log::Level;
using tavro_test::Child;
using tavro_test::self_exe;

const std::string kMark = "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(LogLine, FormatsTimeLevelTargetAndMessage) {
  const std::timespec t{1767323045, 678'999'999};
  EXPECT_EQ(tavro::log::format_line(Level::error, "tavro::command", "boom", t),
            "2026-01-02T03:04:05.678Z ERROR [tavro::command] boom");
  EXPECT_EQ(tavro::log::format_line(Level::warn, "tavro::command", "boom", t),
            "2026-01-02T03:04:05.678Z WARN  [tavro::command] boom");
  EXPECT_EQ(tavro::log::format_line(Level::trace, "t", "", {0, 5'000'000}),
            "1970-01-01T00:00:00.005Z TRACE [t] ");
  // A clock before the epoch reads as the epoch.
  EXPECT_EQ(tavro::log::format_line(Level::info, "t", "m", {-10, 500'000'000}),
            "1970-01-01T00:00:00.000Z INFO  [t] m");
}

TEST(LogThreshold, ParsesTavroLog) {
  struct Case {
    const char* value;
    Level want;
  };
  const Case cases[] = {
      {nullptr, Level::info},    {"", Level::info},       {"   ", Level::info},
      {"OFF", Level::off},       {" off\n", Level::off},  {"error", Level::error},
      {"Warning", Level::warn},  {"WARN", Level::warn},   {"info", Level::info},
      {" Debug ", Level::debug}, {"trace", Level::trace}, {"verbose", Level::info},
      {"\xff\xfe", Level::info}, {"5", Level::info},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::log::parse_level(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(LogRedact, ReplacesSecrets) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string m = kMark;
  const std::vector<Case> cases = {
      // authorization headers and fields: scheme word and credential go together
      {"Authorization: Bearer abc.def-123", "Authorization: " + m},
      {R"({"authorization":"Basic dXNlcjpwYXNz","x":1})",
       R"({"authorization":")" + m + R"(","x":1})"},
      // a bearer token on its own
      {"sent bearer eyJhbGciOi.J9x_y/z== to api", "sent Bearer " + m + " to api"},
      // named secrets keep the name and the separator
      {"db_password=hunter2&user=bob", "db_password=" + m + "&user=bob"},
      {R"(refresh_token: "1//0gXyz" and more)", R"(refresh_token: ")" + m + R"(" and more)"},
      {"client_secret=GOCSPX-abc;next", "client_secret=" + m + ";next"},
      {"X-Api-Key: 12345", "X-Api-Key: " + m},
      // a presigned address keeps scheme, host and path; the whole query goes
      {"GET https://b.s3.amazonaws.com/f.zip?X-Amz-Algorithm=AWS4&X-Amz-Signature=ab12&x=1 ok",
       "GET https://b.s3.amazonaws.com/f.zip?" + m + " ok"},
      // a password in the user information
      {"postgres://admin:s3cr:et@db.local:5432/x", "postgres://admin:" + m + "@db.local:5432/x"},
      // provider secret keys
      {"using sk-proj-abcdefghijklmnop1234 now", "using sk-proj-" + m + " now"},
      {"sk-ant-api03-abcdefghijklmnopqrstu", "sk-ant-" + m},
      {"sk-" + std::string(40, 'a') + " end", "sk-" + m + " end"},
      {"sk-short", "sk-short"},
      {"key sk-None-abcdefghijklmnopqrstuvwxyz", "key sk-" + m},
      // the other providers' key formats, bare
      {"pplx-abcdefghijklmnopqrstuv01 sent", "pplx-" + m + " sent"},
      {"sent AIzaSyA1234567890abcdefghijklmnopqrstu", "sent AIza" + m},
      {"access ya29.a0AfH6SMBx-abcdefghij_k.l and", "access ya29." + m + " and"},
      {"refresh 1//0gAbCdEfGhIjKlMnOp-qr", "refresh 1//" + m},
      {"http://1//x and 11//abcdefghijklmnop", "http://1//x and 11//abcdefghijklmnop"},
      // the application's key settings by name
      {R"({"probe_openai_key":"anything-at-all","x":1})",
       R"({"probe_openai_key":")" + m + R"(","x":1})"},
      {"probe_typesafe_key=ts-123456", "probe_typesafe_key=" + m},
      {"ai_api_key: 123456", "ai_api_key: " + m},
      {"gsc_client_secret=abc", "gsc_client_secret=" + m},
      // key= query parameters (API keys in the query)
      {"https://www.googleapis.com/pagespeedonline/v5/runPagespeed?url=x&key=AIzaSyD123",
       "https://www.googleapis.com/pagespeedonline/v5/runPagespeed?url=x&key=" + m},
      {"https://g.example/v1/models?key=AIza123&alt=sse",
       "https://g.example/v1/models?key=" + m + "&alt=sse"},
      {"monkey=banana", "monkey=banana"},
      // OAuth authorization codes
      {"http://127.0.0.1:8123/callback?code=4/0AbCd&scope=email",
       "http://127.0.0.1:8123/callback?code=" + m + "&scope=email"},
      {"code=4/0Ab&grant_type=authorization_code", "code=" + m + "&grant_type=authorization_code"},
      {"exit code=3", "exit code=3"},
      // cookies: the whole value
      {"Cookie: session=abc123; theme=dark", "Cookie: " + m},
      {"set-cookie: id=9; Path=/\nnext line", "set-cookie: " + m + "\nnext line"},
      // nothing secret
      {"crawl finished: 42 pages in 3.1 s", "crawl finished: 42 pages in 3.1 s"},
      {"see https://example.com/a?b=c", "see https://example.com/a?b=c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tavro::log::redact(c.in), c.want) << c.in;
  }
}

// A secret the process keeps is blanked from every line, whatever its form.
TEST(LogRedact, BlanksTheSecretsTheProcessKeeps) {
  tavro::secrets::keep("  plain-words-secret-42 ");
  tavro::secrets::keep("short");  // too short to keep
  EXPECT_EQ(tavro::log::redact("TypeSafe HTTP 401: plain-words-secret-42 is not valid; short"),
            "TypeSafe HTTP 401: [key] is not valid; short");
  tavro::secrets::forget_all();
  EXPECT_EQ(tavro::log::redact("plain-words-secret-42"), "plain-words-secret-42");
}

TEST(LogRedact, ReturnsUntouchedTextWithoutCopying) {
  std::string text = "request id " + std::string(300, 'Q') + "7f3a9c0e5b1d2468ace13579bdf02468";
  const std::string before = text;
  const char* buffer = text.data();
  const std::string out = tavro::log::redact(std::move(text));
  EXPECT_EQ(out, before);
  EXPECT_EQ(out.data(), buffer);
}

TEST(LogPath, IsNone) {
  EXPECT_EQ(tavro::log::log_path(), std::nullopt);
}

// Each case runs a child with TAVRO_LOG set so; the child logs one redacted record per level.
TEST(LogThreshold, DecidesWhatIsWrittenAndKept) {
  struct Case {
    std::optional<std::string> value;
    std::vector<std::string> levels;
  };
  const Case cases[] = {
      {std::nullopt, {"ERROR", "WARN", "INFO"}},
      {"OFF", {}},
      {"Warning", {"ERROR", "WARN"}},
      {"verbose", {"ERROR", "WARN", "INFO"}},
      {"trace", {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    Child child({self_exe(), "--child", "levels"}, {{"TAVRO_LOG", c.value}});
    ASSERT_EQ(child.wait(), 0);
    const auto err = lines_of(child.err());
    const auto kept = lines_of(child.out());
    ASSERT_EQ(err.size(), c.levels.size());
    ASSERT_EQ(kept.size(), c.levels.size());
    for (std::size_t i = 0; i < c.levels.size(); ++i) {
      std::string name = c.levels[i];
      name.resize(5, ' ');
      EXPECT_THAT(err[i],
                  testing::MatchesRegex(R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3}Z .*)"));
      EXPECT_EQ(err[i].substr(25), name + " [tavro::test] login password=" + kMark);
      EXPECT_EQ(kept[i], c.levels[i] + "|tavro::test|login password=" + kMark);
    }
  }
}

TEST(LogRing, KeepsTheNewestThousand) {
  Child child({self_exe(), "--child", "ring"}, {{"TAVRO_LOG", "info"}});
  ASSERT_EQ(child.wait(), 0);
  EXPECT_EQ(lines_of(child.out()),
            (std::vector<std::string>{"record 1000", "record 1001", "record 1002", "record 1003",
                                      "record 1004", "kept 1000"}));
  EXPECT_EQ(lines_of(child.err()).size(), 1005u);
}

}  // namespace
