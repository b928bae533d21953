// Crawler address verification: the verdict rules and notes, then the whole command over the
// fixture log against loopback publishers serving each operator's own document.

#include "botlogs/verify.hpp"

#include <gtest/gtest.h>

#include "log_files.hpp"
#include "support/fixture.hpp"
#include "support/test_server.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::botlogs {
namespace {

using records::BotIpVerdict;
using records::IpStatus;
using testing::Reply;

// Checks the verdicts on two levels. StatusesAndNotes hands judge_visits a bot, its visits per
// address, a source and a parsed list, with no log or download involved. The VerifyBotIps tests
// run verify_bot_ips on a log file, from reading it and fetching the lists to the finished
// verdicts, with the configured sources first pointed at a loopback address. Verdicts are compared
// whole, so expected ones are written in field order. bot() dereferences what the lookup returns,
// so its name must be one the registry knows.
const web::site::KnownBot& bot(std::string_view name) {
  return *web::site::known_bot_by_name(name);
}

// Parsed on the first call and kept until the program ends, so the returned reference stays valid
// across tests. A fixture that does not parse throws here.
const RangeList& gptbot_ranges() {
  static const RangeList ranges = parse_ranges(testing::read_file("ranges/gptbot.json")).value();
  return ranges;
}

TEST(JudgeVisits, StatusesAndNotes) {
  const RangeSource source{"GPTBot", "https://openai.com/gptbot.json"};
  // Captures `source` by reference and passes its address, so only the visits differ between the
  // calls below.
  const auto judge = [&](std::vector<AddressVisits> addresses) {
    return judge_visits(bot("GPTBot"), addresses, &source, gptbot_ranges());
  };

  // Three visits from an address inside the list and one from outside give 3 of 4. One address
  // outside is enough to turn the verdict from verified to mixed.
  const BotIpVerdict mixed = judge({{"20.171.207.10", 3}, {"192.0.2.44", 1}});
  EXPECT_EQ(mixed.status, IpStatus::mixed);
  EXPECT_EQ(mixed.note,
            "3 of 4 visits came from GPTBot's published ranges; 1 did not, from 1 address.");
  EXPECT_EQ(mixed.sample_spoofed, std::vector<std::string>{"192.0.2.44"});
  EXPECT_EQ(mixed.source, "https://openai.com/gptbot.json");
  EXPECT_EQ(mixed.published, "2025-03-05T17:20:00.000000");
  // The second outside address switches the note to the plural "addresses".
  EXPECT_EQ(judge({{"20.171.207.10", 3}, {"192.0.2.44", 1}, {"192.0.2.45", 1}}).note,
            "3 of 5 visits came from GPTBot's published ranges; 2 did not, from 2 addresses.");

  // The mapped form of an IPv4 address counts as that IPv4 address, so both entries are inside the
  // list.
  const BotIpVerdict verified = judge({{"20.171.207.10", 2}, {"::ffff:52.230.152.9", 1}});
  EXPECT_EQ(verified.status, IpStatus::verified);
  EXPECT_EQ(verified.note, "Every one of 3 visits came from GPTBot's published ranges.");

  // A dash or a host name is outside every range; five samples, most visits first.
  std::vector<AddressVisits> outside = {{"-", 9}, {"crawler.example", 8}};
  // Five more addresses with one visit each: 9 + 8 + 5 = 22 visits from 7 addresses.
  for (int i = 1; i <= 5; ++i) outside.push_back({"192.0.2." + std::to_string(i), 1});
  const BotIpVerdict spoofed = judge(outside);
  EXPECT_EQ(spoofed.status, IpStatus::spoofed);
  EXPECT_EQ(spoofed.spoofed_ips, 7);
  EXPECT_EQ(spoofed.spoofed_hits, 22);
  EXPECT_EQ(spoofed.verified_hits, 0);
  EXPECT_EQ(spoofed.distinct_ips, 7);
  EXPECT_EQ(spoofed.sample_spoofed, (std::vector<std::string>{"-", "crawler.example", "192.0.2.1",
                                                              "192.0.2.2", "192.0.2.3"}));
  EXPECT_EQ(spoofed.note,
            "None of the 22 visits came from GPTBot's published ranges \u2014 something else is "
            "borrowing its User-Agent.");

  // A null source means that the operator publishes no list. The visits and the address are still
  // counted, but neither as verified nor as spoofed.
  const BotIpVerdict claude = judge_visits(bot("ClaudeBot"), {{"3.224.220.101", 2}}, nullptr, {});
  EXPECT_EQ(claude, (BotIpVerdict{"ClaudeBot",
                                  IpStatus::unverifiable,
                                  2,
                                  0,
                                  0,
                                  1,
                                  0,
                                  {},
                                  "",
                                  "",
                                  "ClaudeBot's operator publishes no address list; these visits "
                                  "cannot be verified."}));
  // Here a source exists but its list is nullopt: the status is unavailable, not spoofed, and the
  // verdict still names the URL.
  const BotIpVerdict down = judge_visits(bot("GPTBot"), {{"192.0.2.44", 1}}, &source, std::nullopt);
  EXPECT_EQ(down, (BotIpVerdict{"GPTBot",
                                IpStatus::unavailable,
                                1,
                                0,
                                0,
                                1,
                                0,
                                {},
                                source.url,
                                "",
                                "The published address list could not be fetched; try again "
                                "later."}));
}

// Starts each test with an empty cache folder, a separate log folder and a running publisher. The
// constructor rewrites the sources that a default RangeConfig holds, so a test that wants other
// URLs has to change them before it calls verify().
class VerifyBotIps : public ::testing::Test {
 protected:
  VerifyBotIps() {
    testing::map_to_loopback("ranges.test");
    web::http::stand_in_for_outside_service("ranges.test");
    config.cache_dir = folder.path() / "ip-ranges";
    for (RangeSource& source : config.sources) {
      const std::string name = source.url.substr(source.url.rfind('/'));
      source.url = publisher.url_on("ranges.test", name);
    }
    // Six of the eight lists are served. OAI-SearchBot and Perplexity-User have no document, so a
    // test that logs them should not expect a verified status.
    for (const char* name :
         {"googlebot", "bingbot", "gptbot", "chatgpt-user", "applebot", "perplexitybot"}) {
      publisher.route("/" + std::string(name) + ".json",
                      Reply{.headers = {{"content-type", "application/json"}},
                            .body = testing::read_file("ranges/" + std::string(name) + ".json")});
    }
  }

  // Turns an error into an exception, which fails the test with its text. Tests of the errors
  // themselves call verify_bot_ips directly.
  std::vector<BotIpVerdict> verify(const std::string& path) {
    auto verdicts = testing::run(verify_bot_ips(config, path));
    if (!verdicts) throw std::runtime_error(verdicts.error());
    return std::move(*verdicts);
  }

  tavro_test::TempDir folder;
  testing::LogFolder logs;
  testing::TestServer publisher;
  RangeConfig config;
};

TEST_F(VerifyBotIps, FixtureLogAgainstEachPublishersList) {
  const std::vector<BotIpVerdict> verdicts =
      verify(logs.write("access.log", testing::read_file("access.log")));
  const auto src = [this](const char* name) { return publisher.url_on("ranges.test", name); };
  // Sorted by visits, 7, 2, 2 and then ones, with ties in registry order. The first number is the
  // visits and the fourth the distinct addresses: GPTBot came 7 times from 4 addresses.
  const std::vector<BotIpVerdict> expected = {
      {"GPTBot",
       IpStatus::mixed,
       7,
       6,
       1,
       4,
       1,
       {"192.0.2.44"},
       src("/gptbot.json"),
       "2025-03-05T17:20:00.000000",
       "6 of 7 visits came from GPTBot's published ranges; 1 did not, from 1 address."},
      {"ClaudeBot",
       IpStatus::unverifiable,
       2,
       0,
       0,
       1,
       0,
       {},
       "",
       "",
       "ClaudeBot's operator publishes no address list; these visits cannot be verified."},
      {"Googlebot",
       IpStatus::verified,
       2,
       2,
       0,
       2,
       0,
       {},
       src("/googlebot.json"),
       "2025-03-07T14:46:24.000000",
       "Every one of 2 visits came from Googlebot's published ranges."},
      {"ChatGPT-User",
       IpStatus::verified,
       1,
       1,
       0,
       1,
       0,
       {},
       src("/chatgpt-user.json"),
       "2025-03-05T17:20:00.000000",
       "Every one of 1 visits came from ChatGPT-User's published ranges."},
      {"PerplexityBot",
       IpStatus::verified,
       1,
       1,
       0,
       1,
       0,
       {},
       src("/perplexitybot.json"),
       "2025-01-28T10:00:00.000000",
       "Every one of 1 visits came from PerplexityBot's published ranges."},
      {"Applebot",
       IpStatus::spoofed,
       1,
       0,
       1,
       1,
       1,
       {"17.58.101.9"},
       src("/applebot.json"),
       "2025-02-20T00:00:00Z",
       "None of the 1 visits came from Applebot's published ranges \u2014 something else is "
       "borrowing its User-Agent."},
      // Verified against the "bingbot" list, named by its display name.
      {"Bingbot",
       IpStatus::verified,
       1,
       1,
       0,
       1,
       0,
       {},
       src("/bingbot.json"),
       "2025-03-01T00:00:00.0000000Z",
       "Every one of 1 visits came from Bingbot's published ranges."},
      {"Meta-ExternalAgent",
       IpStatus::unverifiable,
       1,
       0,
       0,
       1,
       0,
       {},
       "",
       "",
       "Meta-ExternalAgent's operator publishes no address list; these visits cannot be "
       "verified."},
  };
  // Stops on a different length, because the loop below indexes both lists.
  ASSERT_EQ(verdicts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(verdicts[i], expected[i]) << i;
  // Only the lists of crawlers in the log were asked for, each once.
  EXPECT_EQ(publisher.requests().size(), 6u);
}

TEST_F(VerifyBotIps, WithThePublishersDownEveryListIsUnavailable) {
  // All sources now share one URL on which nothing listens. The cache is empty as well, so no
  // stale copy can stand in.
  for (RangeSource& source : config.sources) {
    source.url = "http://ranges.test:" + std::to_string(testing::closed_port()) + "/list.json";
  }
  const std::vector<BotIpVerdict> verdicts =
      verify(logs.write("access.log", testing::read_file("access.log")));
  ASSERT_EQ(verdicts.size(), 8u);
  for (const BotIpVerdict& v : verdicts) {
    const bool listed = v.name != "ClaudeBot" && v.name != "Meta-ExternalAgent";
    // The two crawlers without a source stay unverifiable, since no download is needed to know
    // that.
    EXPECT_EQ(v.status, listed ? IpStatus::unavailable : IpStatus::unverifiable) << v.name;
    EXPECT_EQ(v.source.empty(), !listed) << v.name;
  }
}

TEST_F(VerifyBotIps, EqualHitsKeepRegistryOrderAndLimitsHold) {
  const std::string gpt = "\"GET / HTTP/1.1\" 200 1 \"-\" \"GPTBot/1.2\"\n";
  const std::string search = "\"GET / HTTP/1.1\" 200 1 \"-\" \"OAI-SearchBot/1.0\"\n";
  // GPTBot is logged first and is also first by alphabet, so OAI-SearchBot in front can only come
  // from the registry order.
  std::string text = "20.171.207.1 - - [01/Jan/2025:00:00:00] " + gpt
                     + "20.171.207.1 - - [01/Jan/2025:00:00:00] " + search;
  auto verdicts = verify(logs.write("tie.log", text));
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_EQ(verdicts[0].name, "OAI-SearchBot");
  EXPECT_EQ(verdicts[1].name, "GPTBot");

  // 20,001 addresses: the last is not counted at all. Then lines past the 5,000,000th are not
  // read.
  text.clear();
  // The bound is inclusive, so i runs from 0 to 20,000. The address is i written in base 256: the
  // last one, 20,000 = 78 * 256 + 32, is 10.0.78.32.
  for (int i = 0; i <= 20'000; ++i) {
    text += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "."
            + std::to_string(i % 256) + " - - [01/Jan/2025:00:00:00] " + gpt;
  }
  verdicts = verify(logs.write("many.log", text));
  // Both counts stop at 20,000: the visit of an address past the limit is dropped from the hits
  // too, not only from the addresses.
  EXPECT_EQ(verdicts.at(0).distinct_ips, 20'000);
  EXPECT_EQ(verdicts.at(0).hits, 20'000);

  // Blank lines count towards the limit, so the one crawler line stands just behind it and no
  // verdict comes back.
  text = std::string(kMaxVerifyLines, '\n') + "20.171.207.1 - - [01/Jan/2025:00:00:00] " + gpt;
  EXPECT_TRUE(verify(logs.write("long.log", text)).empty());
}

TEST_F(VerifyBotIps, PathFailures) {
  const std::string folder_path = logs.path().string();
  // A folder exists but is refused by name, while an empty path gets the request to pick a log.
  EXPECT_EQ(testing::run(verify_bot_ips(config, folder_path)).error(),
            folder_path + " is not a file.");
  EXPECT_EQ(testing::run(verify_bot_ips(config, "")).error(),
            "Pick a server access log to analyze.");
  // A log without lines is no failure: the answer is an empty list.
  EXPECT_TRUE(verify(logs.write("empty.log", "")).empty());
}

}  // namespace
}  // namespace tavro_mox::botlogs
