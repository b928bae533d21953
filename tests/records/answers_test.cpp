// Answer-engine records: the stored judgment and gap report, which read tolerantly, and the
// interface maps of the probe, schedule, voice and cluster records.

#include "records/answers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/hex_bytes.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro_mox {
namespace {

namespace json = tavro::codec::json;
namespace msgpack = tavro::codec::msgpack;
using test::hex;
using test::str;

// Fills each field but error with something other than its default, so a field lost in a round
// trip shows up. The numbers are exact in binary, which keeps the expected text and bytes free of
// rounding.
records::Judgment sample_judgment() {
  records::Judgment j;
  j.model = "jev-latest";
  j.coverage = 2.5;
  j.coverage_confidence = 0.5;
  j.diagnosis = records::Diagnosis::partial;
  j.fidelity = records::Fidelity::faithful;
  j.claims = {{"It is fast.", records::Relation::supports, 0.75}};
  j.stance = records::Stance::listed;
  j.stance_confidence = 0.5;
  j.summary = "Answers part of it.";
  return j;
}

TEST(JudgmentJson, GoldenTextAndTolerantReading) {
  const std::string golden =
      R"({"model":"jev-latest","coverage":2.5,"coverage_confidence":0.5,"diagnosis":"partial",)"
      R"("fidelity":"faithful","claims":[{"text":"It is fast.","relation":"supports",)"
      R"("confidence":0.75}],"stance":"listed","stance_confidence":0.5,)"
      R"("summary":"Answers part of it.","error":""})";
  // Compares the whole text, so the order of the keys is fixed too, and the empty error field must
  // be written out.
  EXPECT_EQ(json::to_string(sample_judgment()), golden);
  auto back = json::read<records::Judgment>(golden);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, sample_judgment());

  auto only_coverage = json::read<records::Judgment>(R"({"coverage":2.5})");
  ASSERT_TRUE(only_coverage);
  // Compared with a default record that has one field changed, which proves that the other fields
  // were left at their defaults.
  records::Judgment expected;
  expected.coverage = 2.5;
  EXPECT_EQ(*only_coverage, expected);
  EXPECT_EQ(json::read<records::Judgment>("{}")->coverage, 0.0);

  // A list is read by position in field order: first model, then coverage. A short list leaves the
  // rest at their defaults.
  auto positional = json::read<records::Judgment>(R"(["jev-latest",3.0])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->model, "jev-latest");
  EXPECT_EQ(positional->coverage, 3.0);
  EXPECT_TRUE(positional->claims.empty());

  // null is accepted where a number belongs, also inside a claim, and reads as 0.0.
  auto nan = json::read<records::Judgment>(R"({"coverage":null,"claims":[{"confidence":null}]})");
  ASSERT_TRUE(nan) << nan.error().display();
  EXPECT_EQ(nan->coverage, 0.0);

  // The judge's words: a known one is its value; one this build does not know, and the empty
  // word of an answer not judged, are kept as read and written back unchanged.
  auto words = json::read<records::Judgment>(
      R"({"diagnosis":"cited","stance":"hostile","claims":[{"relation":"echoes"}]})");
  ASSERT_TRUE(words) << words.error().display();
  EXPECT_EQ(words->diagnosis, records::Diagnosis::cited);
  EXPECT_EQ(words->stance.known(), std::nullopt);
  EXPECT_EQ(words->fidelity.word(), "");
  const std::string rewritten = json::to_string(*words);
  for (const char* kept : {R"("diagnosis":"cited")", R"("fidelity":"")", R"("stance":"hostile")",
                           R"("relation":"echoes")"}) {
    EXPECT_NE(rewritten.find(kept), std::string::npos) << kept << " in " << rewritten;
  }
}

TEST(JudgmentJson, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Tolerance ends here: a repeated key is refused even when both values are equal, and a value of
  // the wrong kind is refused both at the top and inside a list.
  const Case cases[] = {
      {R"({"summary":"a","summary":"a"})", "duplicate field `summary`"},
      {R"("judged")", "invalid type: string \"judged\", expected struct Judgment"},
      {R"({"claims":[3]})", "invalid type: integer `3`, expected struct Claim"},
  };
  for (const auto& c : cases) {
    auto r = json::read<records::Judgment>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(GapReportJson, EmptyPayloadReadsAsDefaultsAndIsRewrittenWhole) {
  auto report = json::read<records::GapReport>("{}");
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, records::GapReport{});
  // Nothing is left out when writing: fields at their default appear as well, and floating-point
  // zeros keep their ".0".
  EXPECT_EQ(json::to_string(*report),
            R"({"id":0,"project_id":0,"url":"","query":"","competitor_url":"",)"
            R"("competitor_title":"","model":"","own_coverage":0.0,"competitor_coverage":0.0,)"
            R"("gaps":[],"covered":0,"judged":0,"verdict":"","summary":"","input_tokens":0,)"
            R"("cost_usd":0.0,"error":"","created_at":""})");

  // -1 has to survive the round trip as it is, while the NaN cost comes back as 0.0. The records
  // are therefore not equal as a whole, and the fields are compared one by one.
  records::GapReport full;
  full.own_coverage = -1;
  full.gaps = {{"Pricing", "It costs $5.", records::GapStatus::missing, 0.5, 0.25}};
  full.cost_usd = std::numeric_limits<double>::quiet_NaN();
  auto back = json::read<records::GapReport>(json::to_string(full));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->own_coverage, -1.0);
  EXPECT_EQ(back->gaps, full.gaps);
  EXPECT_EQ(back->cost_usd, 0.0);

  // An empty object is fine for the whole report but not for gaps, which must be a list.
  auto bad = json::read<records::GapReport>(R"({"gaps":{}})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid type: map, expected a sequence");
}

TEST(CitationMsgpack, JudgmentIsNilOrATenEntryMap) {
  records::CitationResult r;
  r.engine = "claude";
  r.retrieval = records::Retrieval::SeenNotCited;
  const std::string without = hex(msgpack::to_bytes(r));
  // hex gives two digits per byte, so the first 6 digits are the 3-byte map header: de for a map
  // with a 16-bit count, then 0x0013 = 19 entries. The short header form holds at most 15.
  EXPECT_EQ(without.substr(0, 6 + str("engine").size()), "de0013" + str("engine"));
  // The judgment is the last entry; without one its key is still written, followed by c0 for nil,
  // so the entry count stays the same.
  EXPECT_EQ(without.substr(without.size() - str("judgment").size() - 2), str("judgment") + "c0");
  EXPECT_NE(without.find(str("retrieval") + str("seen_not_cited")), std::string::npos);

  r.judgment = sample_judgment();
  const std::string with = hex(msgpack::to_bytes(r));
  // The filled judgment must be the same bytes as when packed alone, with no wrapper around it.
  const std::string tail = str("judgment") + hex(msgpack::to_bytes(*r.judgment));
  EXPECT_EQ(with.substr(with.size() - tail.size()), tail);
  // 8a is the short header for a map of 10 entries.
  EXPECT_EQ(hex(msgpack::to_bytes(*r.judgment)).substr(0, 2), "8a");
  // 83 is a map of three. cb introduces a 64-bit float, high byte first: 0.75 is 1.5 × 2^-1, which
  // gives 3fe8 followed by zeros.
  EXPECT_EQ(hex(msgpack::to_bytes(r.judgment->claims[0])),
            "83" + str("text") + str("It is fast.") + str("relation") + str("supports")
                + str("confidence") + "cb3fe8000000000000");

  // The enum travels as a word, not as its number, so reordering the values would not change the
  // bytes, but renaming a word would.
  const records::Retrieval all[] = {records::Retrieval::Cited, records::Retrieval::SeenNotCited,
                                    records::Retrieval::NotSeen, records::Retrieval::Unknown};
  const char* names[] = {"cited", "seen_not_cited", "not_seen", "unknown"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hex(msgpack::to_bytes(all[i])), str(names[i]));

  records::CitationRow row;
  const std::string row_bytes = hex(msgpack::to_bytes(row));
  // 0x0015 is 21 entries, and the a0 checked below is the empty string in the last one.
  EXPECT_EQ(row_bytes.substr(0, 6), "de0015");
  EXPECT_EQ(row_bytes.substr(row_bytes.size() - str("created_at").size() - 2),
            str("created_at") + "a0");
}

TEST(ProbeMsgpack, SummaryHistoryAndSchedule) {
  // Eight fields give 88. In history, 94 opens a list of four and ff is -1 in a single byte; c3
  // and c2 are true and false.
  records::CitationSummary s{"u", "q", "gemini", true, false, 1, {-1, 0, 1, 2}, "t"};
  EXPECT_EQ(hex(msgpack::to_bytes(s)),
            "88" + str("url") + str("u") + str("query") + str("q") + str("engine") + str("gemini")
                + str("cited") + "c3" + str("mentioned") + "c2" + str("position") + "01"
                + str("history") + "94ff000102" + str("last_at") + str("t"));
  // 24 hours is 0x18, small enough to be written as a single byte without a type marker.
  records::ProbeSchedule p{3, 1, "u", "q", {"claude"}, 24, true, 0, 2, "t"};
  EXPECT_EQ(hex(msgpack::to_bytes(p)),
            "8a" + str("id") + "03" + str("project_id") + "01" + str("url") + str("u")
                + str("query") + str("q") + str("engines") + "91" + str("claude")
                + str("interval_hours") + "18" + str("enabled") + "c3" + str("last_run_at") + "00"
                + str("failures") + "02" + str("created_at") + str("t"));
}

TEST(VoiceAndClusterMsgpack, ListsComeLastAndNestAsMaps) {
  records::ShareOfVoice v;
  v.own_host = "e.com";
  // Three values fill week, answers and share. The -1 is stored as a floating-point number, so it
  // becomes cb and bff0 with zeros rather than the one-byte ff.
  v.weeks = {{"2026-01-05", 0, -1}};
  const std::string bytes = hex(msgpack::to_bytes(v));
  // The 83 covers only week, answers and share; the engines list after them belongs to the outer
  // map again and closes it. The 90s are empty lists, which are written rather than left out.
  const std::string tail = str("mention_share") + "cb0000000000000000" + str("hosts") + "90"
                           + str("weeks") + "91" + "83" + str("week") + str("2026-01-05")
                           + str("answers") + "00" + str("share") + "cbbff0000000000000"
                           + str("engines") + "90";
  EXPECT_EQ(bytes.substr(0, 2), "8a");
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);

  EXPECT_EQ(hex(msgpack::to_bytes(records::SuggestedQuestion{"q", "u", 0.5, true})),
            "84" + str("question") + str("q") + str("url") + str("u") + str("probability")
                + "cb3fe0000000000000" + str("tracked") + "c3");

  records::ClusterReport c;
  // One question holding one default result, enough to see the nesting without spelling out all
  // the bytes.
  c.questions = {{"q", 1, 0, {records::CitationResult{}}, ""}};
  c.verdict = records::ClusterVerdict::absent;
  const std::string cbytes = hex(msgpack::to_bytes(c));
  // 87 is the outer map of seven, 91 a list with one element and 85 that question's map of five.
  EXPECT_EQ(cbytes.substr(0, 2 + str("questions").size() + 4), "87" + str("questions") + "9185");
  // The nested result carries the same 19-entry header as a result packed on its own.
  EXPECT_NE(cbytes.find(str("results") + "91de0013"), std::string::npos);
  EXPECT_EQ(hex(msgpack::to_bytes(records::ClusterHost{"x.com", 3, 2})),
            "83" + str("host") + str("x.com") + str("answers") + "03" + str("questions") + "02");
}

}  // namespace
}  // namespace tavro_mox
