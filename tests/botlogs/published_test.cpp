// Loading a published address list: the seven-day cache, downloads through the guarded client
// from a loopback publisher, and the stale cache when the publisher cannot be reached.

#include "botlogs/published.hpp"

#include <gtest/gtest.h>

#include "log_files.hpp"
#include "support/fixture.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::botlogs {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::Reply;

// The loading tests plant a cache file with cache(), set the publisher's answer with serve(), then
// call load(), which runs load_ranges to its end. They tell which source was used from the label
// in `published`, the server's hit count and the bytes left on disk. The clock is the member
// `now`, read by config.now through `this`, so it stands still during a test and ages are exact to
// the second. The cache folder does not exist at the start; a test or load_ranges itself has to
// create it.
class PublishedRanges : public ::testing::Test {
 protected:
  PublishedRanges() {
    testing::map_to_loopback("ranges.test");
    web::http::stand_in_for_outside_service("ranges.test");  // loopback stands in for the publisher
    config.cache_dir = folder.path() / "cache" / "ip-ranges";
    config.now = [this] { return now; };
    url = server.url_on("ranges.test", "/gptbot.json");
    // Derived from url, so url has to be set first. A test that changes url later leaves `file`
    // pointing at the old name.
    file = config.cache_dir / cache_file_name(url);
  }

  void serve(std::string body, int status = 200) {
    server.route("/gptbot.json", Reply{.status = status,
                                       .headers = {{"content-type", "application/json"}},
                                       .body = std::move(body)});
  }
  // The unnamed stream closes at the end of its statement, before the time is set; a later flush
  // would put the real time back. A negative age dates the file in the future.
  void cache(const std::string& text, seconds age) {
    fs::create_directories(config.cache_dir);
    std::ofstream(file) << text;
    fs::last_write_time(file, std::chrono::file_clock::from_sys(now - age));
  }
  std::optional<RangeList> load() { return testing::run(load_ranges(config, url)); }

  tavro_test::TempDir folder;
  testing::TestServer server;
  RangeConfig config;
  // Cut to whole seconds, so a file system that keeps coarse times cannot shift an age across the
  // one-second limit tested below.
  std::chrono::system_clock::time_point now =
      std::chrono::time_point_cast<seconds>(std::chrono::system_clock::now());
  std::string url;
  fs::path file;
  const std::string published = testing::read_file("ranges/gptbot.json");
  const std::string cached = R"({"creationTime": "cached", "prefixes": ["192.0.2.0/24"]})";
};

TEST_F(PublishedRanges, TheEightListsAndTheirCacheNames) {
  const auto sources = published_sources();
  ASSERT_EQ(sources.size(), 8u);
  std::vector<std::string> tokens;
  for (const RangeSource& s : sources) {
    tokens.push_back(s.robots_token);
    EXPECT_TRUE(s.url.starts_with("https://")) << s.url;
  }
  EXPECT_EQ(tokens,
            (std::vector<std::string>{"GPTBot", "ChatGPT-User", "OAI-SearchBot", "PerplexityBot",
                                      "Perplexity-User", "Googlebot", "Applebot", "bingbot"}));
  EXPECT_EQ(source_for(RangeConfig{}, "bingbot")->url, "https://www.bing.com/toolbox/bingbot.json");
  // Tokens match with their case: only "bingbot" finds the source.
  EXPECT_EQ(source_for(RangeConfig{}, "Bingbot"), nullptr);
  EXPECT_EQ(source_for(RangeConfig{}, "ClaudeBot"), nullptr);
  EXPECT_EQ(cache_file_name("https://openai.com/gptbot.json"),
            "https___openai_com_gptbot_json.json");
  // The two UTF-8 bytes of the umlaut become one underscore, while "://" becomes three: one for
  // each character, not each byte.
  EXPECT_EQ(cache_file_name("https://b\u00fccher.example/x"), "https___b_cher_example_x.json");
}

TEST_F(PublishedRanges, DownloadsAndCachesWhatParses) {
  serve(published);
  const auto ranges = load();
  ASSERT_TRUE(ranges);
  EXPECT_EQ(ranges->published, "2025-03-05T17:20:00.000000");
  EXPECT_EQ(testing::read_file(file), published);  // exactly as downloaded
  EXPECT_EQ(server.hits("/gptbot.json"), 1u);
}

TEST_F(PublishedRanges, AFreshCacheSavesTheDownload) {
  serve(published);
  // One second short of 7 * 86,400 = 604,800, the last age that still counts as fresh.
  cache(cached, seconds(604'799));
  EXPECT_EQ(load()->published, "cached");
  EXPECT_EQ(server.hits("/gptbot.json"), 0u);

  cache(cached, seconds(604'800));  // seven days old: fetched again
  EXPECT_EQ(load()->published, "2025-03-05T17:20:00.000000");
  EXPECT_EQ(server.hits("/gptbot.json"), 1u);

  cache(cached, seconds(-60));  // dated in the future: fetched again
  EXPECT_EQ(load()->published, "2025-03-05T17:20:00.000000");
  cache("not json", seconds(10));  // unreadable: fetched again
  EXPECT_EQ(load()->published, "2025-03-05T17:20:00.000000");
  EXPECT_EQ(server.hits("/gptbot.json"), 3u);
}

TEST_F(PublishedRanges, AStaleCacheStandsInWhenTheDownloadFails) {
  cache(cached, seconds(30 * 86'400));
  // The cache is planted once, so each round also proves that the round before left it alone. The
  // 500 carries a valid document: the status alone rejects it.
  for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
           {500, published}, {200, "{\"prefixes\": []}"}, {404, ""}, {200, "<html>"}}) {
    serve(body, status);
    EXPECT_EQ(load()->published, "cached") << status << " " << body;
    EXPECT_EQ(testing::read_file(file), cached) << "a failed download never replaces the cache";
  }
  // With nothing listening and no cache there is nothing.
  url = "http://ranges.test:" + std::to_string(testing::closed_port()) + "/gptbot.json";
  // The cache name comes from the URL, port included, so the file planted above is not found for
  // this one.
  EXPECT_FALSE(load());
}

TEST_F(PublishedRanges, AnUnwritableCacheStillGivesTheDownload) {
  serve(published);
  fs::create_directories(config.cache_dir.parent_path());
  // A plain file on that path keeps the folder from being created, so the save fails and the
  // download must still be answered.
  std::ofstream(config.cache_dir) << "a file where the folder should be";
  EXPECT_EQ(load()->published, "2025-03-05T17:20:00.000000");
}

}  // namespace
}  // namespace tavro_mox::botlogs
