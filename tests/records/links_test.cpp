// Link plan records: both encodings, and the reader of stored plans, where every field defaults.

#include "records/links.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/hex_bytes.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro_mox::records {
namespace {

namespace json = tavro::codec::json;
namespace msgpack = tavro::codec::msgpack;
using test::hex;
using test::str;

// Matches golden_json below, so the two change together. id and created_at are not set and are
// expected as 0 and an empty string.
LinkPlan sample_plan() {
  LinkPlan p;
  p.crawl_id = 4;
  p.project_id = 2;
  p.model = "jev-1";
  p.pages = 2;
  p.pages_with_links = 1;
  p.pages_no_candidates = 1;
  // The anchor is empty and its confidence is -1, which gives the tests a negative double to
  // follow through both encodings.
  p.suggestions = {{11, "https://e.com/a", "A", "https://e.com/b", "B", "", 0.5, -1, {"b"}}};
  p.outcomes = {{11, "https://e.com/a", "A", 3, 1, OutcomeStatus::suggested, ""}};
  p.input_tokens = 1200;
  p.cost_usd = 0.25;
  p.elapsed_ms = 900;
  return p;
}

// Whole doubles keep a decimal part, so the confidence reads -1.0 and not -1. The order of fields
// comes from the record, not from the order of assignments in sample_plan.
const std::string golden_json =
    R"({"id":0,"project_id":2,"crawl_id":4,"model":"jev-1","pages":2,"pages_with_links":1,)"
    R"("pages_nothing_fits":0,"pages_no_candidates":1,"pages_failed":0,)"
    R"("suggestions":[{"source_page_id":11,"source_url":"https://e.com/a","source_title":"A",)"
    R"("target_url":"https://e.com/b","target_title":"B","anchor":"","link_confidence":0.5,)"
    R"("anchor_confidence":-1.0,"evidence":["b"]}],)"
    R"("outcomes":[{"page_id":11,"url":"https://e.com/a","title":"A","candidates":3,)"
    R"("suggested":1,"status":"suggested","error":""}],)"
    R"("input_tokens":1200,"cost_usd":0.25,"elapsed_ms":900,"created_at":""})";

TEST(LinkPlanJson, WritesGoldenTextAndReadsItBack) {
  const LinkPlan plan = sample_plan();
  const std::string text = json::to_string(plan);
  EXPECT_EQ(json::to_string(plan), golden_json);
  auto back = json::read<LinkPlan>(golden_json);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, plan);
}

TEST(LinkPlanJson, EmptyListsAreWrittenAndEveryFieldDefaults) {
  const std::string empty = json::to_string(LinkPlan{});
  EXPECT_NE(empty.find(R"("suggestions":[],"outcomes":[])"), std::string::npos);
  // An empty object is a valid plan, whereas a SiteReport refuses the same text because seed is
  // missing.
  auto fresh = json::read<LinkPlan>("{}");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, LinkPlan{});
  // An old plan rewritten carries all fifteen fields.
  EXPECT_EQ(json::to_string(*fresh), empty);
}

TEST(LinkPlanJson, PositionalSuggestionTakesDefaultsForItsTail) {
  // Five of a suggestion's nine values are given, up to target_title. The last four take defaults,
  // so a stored array may stop early.
  auto plan = json::read<LinkPlan>(R"({"suggestions":[[5,"s","S","t","T"]]})");
  ASSERT_TRUE(plan) << plan.error().display();
  ASSERT_EQ(plan->suggestions.size(), 1u);
  const auto& s = plan->suggestions[0];
  EXPECT_EQ(s.source_page_id, 5);
  EXPECT_EQ(s.target_title, "T");
  EXPECT_EQ(s.anchor, "");
  EXPECT_EQ(s.link_confidence, 0.0);
  // The default is 0.0; the -1 in the sample is an explicit value and not what a missing field
  // yields.
  EXPECT_EQ(s.anchor_confidence, 0.0);
  EXPECT_TRUE(s.evidence.empty());
}

// JSON has no way to write NaN or infinity, so both become null, and null reads back as 0.0. The
// plan stays readable, but the original value is lost.
TEST(LinkPlanJson, NonFiniteFloatsStayReadable) {
  LinkPlan plan = sample_plan();
  plan.cost_usd = std::numeric_limits<double>::quiet_NaN();
  plan.suggestions[0].link_confidence = std::numeric_limits<double>::infinity();
  const std::string text = json::to_string(plan);
  EXPECT_NE(text.find(R"("cost_usd":null)"), std::string::npos);
  auto back = json::read<LinkPlan>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->cost_usd, 0.0);
  EXPECT_EQ(back->suggestions[0].link_confidence, 0.0);
}

TEST(LinkPlanJson, UnreadablePayloads) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A repeated key is refused even when both values are equal. The number in "2" is not taken out
  // of its quotes. "not json" begins like null, hence a complaint about an identifier.
  const Case cases[] = {
      {R"({"suggestions":[{"anchor":"a","anchor":"a"}]})", "duplicate field `anchor`"},
      {R"({"suggestions":{}})", "invalid type: map, expected a sequence"},
      {R"({"pages":"2"})", "invalid type: string \"2\", expected i32"},
      {"not json", "expected ident"},
  };
  for (const auto& c : cases) {
    auto r = json::read<LinkPlan>(c.text);
    ASSERT_FALSE(r) << c.text;
    // message() carries no position, so the whole text can be compared.
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(LinkPlanMsgpack, MapsOfEveryRecord) {
  const LinkPlan plan = sample_plan();
  const std::string bytes = hex(msgpack::to_bytes(plan));
  // 8f is a map of 15 entries, the most a one-byte header can hold; one more field would change it
  // to de0010. The length is counted in hex digits: two for the header, the key, two for the
  // value.
  EXPECT_EQ(bytes.substr(0, 2 + str("id").size() + 2), "8f" + str("id") + "00");
  // cb marks a 64-bit float, and 3fd0000000000000 is 0.25.
  EXPECT_NE(bytes.find(str("cost_usd") + "cb3fd0000000000000"), std::string::npos);
  EXPECT_EQ(hex(msgpack::to_bytes(plan.suggestions[0])).substr(0, 2), "89");
  EXPECT_NE(hex(msgpack::to_bytes(plan.suggestions[0]))
                .find(str("anchor_confidence") + "cbbff0000000000000"),
            std::string::npos);
  EXPECT_EQ(hex(msgpack::to_bytes(plan.outcomes[0])),
            "87" + str("page_id") + "0b" + str("url") + str("https://e.com/a") + str("title")
                + str("A") + str("candidates") + "03" + str("suggested") + "01" + str("status")
                + str("suggested") + str("error") + "a0");
  // "done" occurs twice with different roles: first as the value of kind, then as the key of a
  // counter.
  EXPECT_EQ(hex(msgpack::to_bytes(LinkProgress{records::LinkProgressKind::done, "", 2, 2})),
            "84" + str("kind") + str("done") + str("url") + "a0" + str("done") + "02" + str("total")
                + "02");
  // Both searches give the same position only if the empty-array byte 90 follows the key directly,
  // so an empty list is written as a list and not as nil.
  EXPECT_EQ(hex(msgpack::to_bytes(LinkPlan{})).find(str("suggestions") + "90"),
            hex(msgpack::to_bytes(LinkPlan{})).find(str("suggestions")));
}

}  // namespace
}  // namespace tavro_mox::records
