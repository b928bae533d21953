// Project, monitor and result records: the stored watch state and the interface maps.

#include "records/projects.hpp"

#include <gtest/gtest.h>

#include <string>

#include "records/background.hpp"
#include "records/botlogs.hpp"
#include "records/draft.hpp"
#include "records/fix.hpp"
#include "records/generators.hpp"
#include "records/monitors.hpp"
#include "records/search_console.hpp"
#include "records/trends.hpp"
#include "support/hex_bytes.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro_mox {
namespace {

namespace json = tavro::codec::json;
namespace msgpack = tavro::codec::msgpack;
using records::Seen;
using records::WatchState;
using test::hex;
using test::str;

TEST(WatchStateJson, KeysInByteOrderAndDefaults) {
  // The checks are added out of order on purpose: snippet, ai_access, robots_meta. The golden text
  // lists ai_access first and snippet last, so equal states give equal text however they were
  // filled.
  WatchState s;
  s.checks["snippet"] = {records::Status::pass, "ok"};
  s.checks["ai_access"] = {records::Status::fail, "blocked"};
  s.checks["robots_meta"] = {records::Status::pass, ""};
  s.canonical = "https://e.com/";
  s.words = 420;
  const std::string golden =
      R"({"checks":{"ai_access":{"status":"fail","detail":"blocked"},)"
      R"("robots_meta":{"status":"pass","detail":""},"snippet":{"status":"pass","detail":"ok"}},)"
      R"("canonical":"https://e.com/","words":420})";
  EXPECT_EQ(json::to_string(s), golden);
  auto back = json::read<WatchState>(golden);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, s);

  // All three fields have defaults, so an empty object is a valid state. Writing it back still
  // names every field.
  auto empty = json::read<WatchState>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, WatchState{});
  EXPECT_EQ(json::to_string(*empty), R"({"checks":{},"canonical":"","words":0})");

  // Records may also be read from arrays, at both levels here: the outer array gives checks and
  // canonical, and the inner one gives status and detail. The missing third position leaves words
  // at 0.
  auto positional = json::read<WatchState>(R"([{"ai_edge":["warn","d"]},"c"])");
  ASSERT_TRUE(positional) << positional.error().display();
  EXPECT_EQ(positional->checks.at("ai_edge"), (Seen{records::Status::warn, "d"}));
  EXPECT_EQ(positional->canonical, "c");
  EXPECT_EQ(positional->words, 0);

  // Check names are keys of a map, not fields of a record, so a repeat is not an error and the
  // later entry replaces the earlier one. A repeated field such as words is refused in the next
  // test.
  auto twice = json::read<WatchState>(
      R"({"checks":{"snippet":{"status":"pass","detail":"a"},"snippet":{"status":"fail","detail":"b"}}})");
  ASSERT_TRUE(twice) << twice.error().display();
  EXPECT_EQ(twice->checks.at("snippet").status, "fail");
}

TEST(WatchStateJson, UnreadableStates) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Although the state's own fields may be absent, a check entry must have both status and detail,
  // by key or by position. An array of one stops at position 1, and a third element is trailing
  // data. Empty text is an error too, unlike an empty object.
  const Case cases[] = {
      {R"({"checks":{"snippet":{"status":"pass"}}})", "missing field `detail`"},
      {R"({"checks":{"snippet":{"detail":"x"}}})", "missing field `status`"},
      {R"({"checks":{"snippet":["pass"]}})",
       "invalid length 1, expected struct Seen with 2 elements"},
      {R"({"checks":{"snippet":["pass","d","x"]}})", "trailing characters"},
      {R"({"words":1,"words":1})", "duplicate field `words`"},
      {R"({"words":"many"})", "invalid type: string \"many\", expected i32"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto r = json::read<WatchState>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(ProjectRecordsMsgpack, GoldenMaps) {
  // The expected values are hex digits, two per byte. The first byte is 0x80 plus the number of
  // fields, so five fields give 85, and the empty local_path is still written, as a0.
  EXPECT_EQ(hex(msgpack::to_bytes(records::Project{5, "Site", "https://e.com", "", "t"})),
            "85" + str("id") + "05" + str("name") + str("Site") + str("site_url")
                + str("https://e.com") + str("local_path") + "a0" + str("created_at") + str("t"));

  records::Monitor m{1, 2, "u", "", records::AuditRecipe::audit, 24, true, 0, -1, 0, "t"};
  // Eleven fields give 8b. The interval 24 is the single byte 18, true is c3, and the last score
  // of -1 is the single byte ff. The recipe travels as its word, not as a number.
  EXPECT_EQ(hex(msgpack::to_bytes(m)),
            "8b" + str("id") + "01" + str("project_id") + "02" + str("url") + str("u")
                + str("keyword") + "a0" + str("recipe") + str("audit") + str("interval_hours")
                + "18" + str("enabled") + "c3" + str("last_run_at") + "00" + str("last_score")
                + "ff" + str("failures") + "00" + str("created_at") + str("t"));

  records::WriteRequest w{7, "a.txt", 65535, "x"};
  // The fields hidden, whole and hunks_whole are left alone, so the golden bytes also fix their
  // defaults: 0, true and true.
  w.lines = 1;
  w.replaces = true;
  w.old_bytes = 3;
  w.compared = true;
  w.hunks = {{1,
              1,
              1,
              1,
              {{records::DiffLineKind::removed, "abc", false, 1},
               {records::DiffLineKind::added, "x", false, 1}}}};
  const std::string line_removed = "84" + str("kind") + str("removed") + str("text") + str("abc")
                                   + str("cut") + "c2" + str("count") + "01";
  const std::string line_added = "84" + str("kind") + str("added") + str("text") + str("x")
                                 + str("cut") + "c2" + str("count") + "01";
  // The size 65535 is the largest value the two-byte form holds, hence cdffff. The hunk is a
  // nested map of five fields, 85, inside an array of one, 91.
  EXPECT_EQ(hex(msgpack::to_bytes(w)),
            "8c" + str("id") + "07" + str("path") + str("a.txt") + str("bytes") + "cdffff"
                + str("preview") + str("x") + str("lines") + "01" + str("hidden") + "00"
                + str("whole") + "c3" + str("replaces") + "c3" + str("old_bytes") + "03"
                + str("compared") + "c3" + str("hunks") + "91" + "85" + str("old_start") + "01"
                + str("old_lines") + "01" + str("new_start") + "01" + str("new_lines") + "01"
                + str("lines") + "92" + line_removed + line_added + str("hunks_whole") + "c3");
  // A record with one field is still written as a map with its key, 81, and not as the bare
  // number.
  EXPECT_EQ(hex(msgpack::to_bytes(records::WriteClosed{7})), "81" + str("id") + "07");
  EXPECT_EQ(hex(msgpack::to_bytes(records::FixMessage{records::FixMessageKind::done, ""})),
            "82" + str("kind") + str("done") + str("text") + "a0");

  EXPECT_EQ(hex(msgpack::to_bytes(records::GscStatus{true, false, true, 0})),
            "84" + str("configured") + "c3" + str("connected") + "c2" + str("per_project") + "c3"
                + str("project_id") + "00");

  // The coverage is a floating-point field, so even a whole value such as -1 takes the nine-byte
  // form: cb followed by the eight bytes of -1.0, bff0000000000000.
  records::DraftCoverage cov{-1, 0, "", "TypeSafe answered without a coverage score."};
  const std::string cov_bytes = hex(msgpack::to_bytes(cov));
  // Cuts out the map header (2 digits), the encoded key and the number (18 digits for nine bytes),
  // so the later fields do not affect this check.
  EXPECT_EQ(cov_bytes.substr(0, 2 + str("coverage").size() + 18),
            "84" + str("coverage") + "cbbff0000000000000");
}

TEST(ProjectRecordsMsgpack, FieldCountsAndNesting) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* head;
  };
  records::BotActivity bot;
  bot.name = "GPTBot";
  bot.operator_name = "OpenAI";
  bot.robots_only = true;
  records::BotLogReport log;
  log.bots = {bot};
  records::Comparison cmp;
  cmp.fixed = {
      {records::CheckName("title"), "Title", records::Category::meta, records::Status::pass}};
  // Only the first byte is compared, which is 0x80 plus the field count: 88 means eight fields.
  // The value 8f is the limit of this form at 15, so one more field in BotActivity or BotLogReport
  // would change the header to the three-byte form that starts with de.
  const Case cases[] = {
      {"BotActivity", hex(msgpack::to_bytes(bot)), "8f"},
      {"BotLogReport", hex(msgpack::to_bytes(log)), "8f"},
      {"Comparison", hex(msgpack::to_bytes(cmp)), "88"},
      {"BackgroundStatus", hex(msgpack::to_bytes(records::BackgroundStatus{})), "87"},
      {"Generated", hex(msgpack::to_bytes(records::Generated{})), "84"},
      {"PackResult", hex(msgpack::to_bytes(records::PackResult{})), "83"},
      {"DraftReport", hex(msgpack::to_bytes(records::DraftReport{})), "86"},
      {"PathHits", hex(msgpack::to_bytes(records::PathHits{})), "82"},
      {"DailyHits", hex(msgpack::to_bytes(records::DailyHits{})), "83"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes.substr(0, 2), c.head) << c.name;

  const std::string b = hex(msgpack::to_bytes(bot));
  // The member operator_name is written under the key operator, which is a reserved word in C++
  // and cannot name a member.
  EXPECT_NE(b.find(str("operator") + str("OpenAI")), std::string::npos);
  // Searching for both keys together also checks that they are neighbours and that
  // blocked_but_visiting is false by default.
  EXPECT_NE(b.find(str("robots_only") + "c3" + str("blocked_but_visiting") + "c2"),
            std::string::npos);
  // The digits 9184 are an array of one entry followed by a map of four fields, the first of them
  // id.
  EXPECT_NE(hex(msgpack::to_bytes(cmp)).find(str("fixed") + "9184" + str("id")), std::string::npos);
}

TEST(ProjectRecordsMsgpack, BotLogAndSearchConsoleRecords) {
  // The lists of days and hits run in parallel. The second day has no hits but keeps its place, so
  // hits is written as 920300, two entries of 3 and 0.
  records::BotTrend trend{"GPTBot",     "training",  {"2025-01-01", "2025-01-02"}, {3, 0}, 3,
                          "2025-01-01", "2025-01-01"};
  EXPECT_EQ(hex(msgpack::to_bytes(trend)),
            "87" + str("bot") + str("GPTBot") + str("purpose") + str("training") + str("days")
                + "92" + str("2025-01-01") + str("2025-01-02") + str("hits") + "920300"
                + str("total") + "03" + str("first_day") + str("2025-01-01") + str("last_day")
                + str("2025-01-01"));

  records::BotIpVerdict verdict;
  verdict.name = "GPTBot";
  verdict.status = records::IpStatus::mixed;
  verdict.sample_spoofed = {"192.0.2.44"};
  const std::string v = hex(msgpack::to_bytes(verdict));
  EXPECT_EQ(v.substr(0, 2), "8b");
  // Offset 2 is just past the two digits of the map header, so name and status must be the first
  // two keys and hits the third.
  EXPECT_EQ(v.find(str("name") + str("GPTBot") + str("status") + str("mixed") + str("hits")), 2u);
  // Including the next key, source, shows that the list ends after its one address.
  EXPECT_NE(v.find(str("sample_spoofed") + "91" + str("192.0.2.44") + str("source")),
            std::string::npos);

  EXPECT_EQ(hex(msgpack::to_bytes(
                records::GscProperty{"sc-domain:e.com", "siteOwner", true, true, false})),
            "85" + str("site_url") + str("sc-domain:e.com") + str("permission_level")
                + str("siteOwner") + str("domain_property") + "c3" + str("covers_project") + "c3"
                + str("unverified") + "c2");

  records::BotActivity blocked;
  // Just the verdict is set, which is enough to show that it is written as its word and not as a
  // number.
  blocked.robots = records::RobotsVerdict::blocked;
  EXPECT_NE(hex(msgpack::to_bytes(blocked)).find(str("robots") + str("blocked")),
            std::string::npos);
}

}  // namespace
}  // namespace tavro_mox
