// Site crawl records: both encodings of a report, the rows of a stored crawl and the progress
// payload, and the reader's acceptance of stored reports old and new.

#include "records/crawl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/hex_bytes.hpp"
#include "tavro/codec/json.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro_mox {
namespace {

namespace json = tavro::codec::json;
namespace msgpack = tavro::codec::msgpack;
using records::SiteReport;
using test::hex;
using test::str;

// The report that the JSON texts below spell out; a value changed here has to change there too.
// duplicate_descriptions, robots_skipped, error and cancelled are not set, and the texts expect
// their defaults: an empty list, 0, an empty string and false.
SiteReport sample_report() {
  SiteReport r;
  r.seed = "https://example.com/";
  r.pages_crawled = 2;
  r.pages_scored = 1;
  r.avg_score = 87;
  r.grade = tavro_mox::records::Grade::B;
  r.total_pass = 10;
  r.total_warn = 2;
  r.total_fail = 1;
  r.category_scores = {{records::Category::meta, 90, 0, 0, 0}};
  r.issue_inventory = {{records::CheckName("title"), "Title length", records::Category::meta,
                        records::Status::warn, 1}};
  r.broken_pages = {{"https://example.com/gone", 404}};
  r.duplicate_titles = {{"Home", 2, {"https://example.com/", "https://example.com/a"}}};
  // Each row gives the first nine members only. The rest stay at their defaults, which is what
  // allows a row stored without those fields to compare equal to this one after reading.
  r.pages = {{7, "https://example.com/", 87, records::Grade::B, 10, 2, 1, 200, true},
             {8, "https://example.com/gone", 0, records::Grade::F, 0, 0, 0, 404, true}};
  r.elapsed_ms = 1500;
  r.entity_names = {{"Example Ltd", 1, {"https://example.com/"}}};
  r.entity_missing = 0;
  return r;
}

// The first 18 fields of the sample, as stored before organisation names were collected.
const std::string old_fields =
    R"({"seed":"https://example.com/","pages_crawled":2,"pages_scored":1,"avg_score":87,)"
    R"("grade":"B","total_pass":10,"total_warn":2,"total_fail":1,)"
    R"("category_scores":[{"category":"meta","score":90,"pass":0,"warn":0,"fail":0}],)"
    R"("issue_inventory":[{"id":"title","label":"Title length","category":"meta",)"
    R"("status":"warn","count":1}],)"
    R"("broken_pages":[{"url":"https://example.com/gone","status_code":404}],)"
    R"("duplicate_titles":[{"value":"Home","count":2,)"
    R"("urls":["https://example.com/","https://example.com/a"]}],)"
    R"("duplicate_descriptions":[],"robots_skipped":0,)"
    R"("pages":[{"id":7,"url":"https://example.com/","score":87,"grade":"B","pass":10,)"
    R"("warn":2,"fail":1,"status_code":200,"fetched_ok":true},)"
    R"({"id":8,"url":"https://example.com/gone","score":0,"grade":"F","pass":0,"warn":0,)"
    R"("fail":0,"status_code":404,"fetched_ok":true}],)"
    R"("elapsed_ms":1500,"error":"","cancelled":false)";

// The fields a page's row gained for the pages grid, as a page without them is written back.
const std::string grid_defaults =
    R"(,"title":"","description":"","h1":"","words":0,"indexable":false,"canonical":"",)"
    R"("elapsed_ms":0,"issues":[],"depth":null)";

// The same fields as written today: every page row with the grid's fields.
const std::string written_fields = [] {
  // Built from old_fields and grid_defaults, so both have to be defined above it: globals of one
  // source file are initialised in order of definition.
  std::string text = old_fields;
  // Finds the last old field of each page row. The search resumes just behind the start of the
  // previous match, and the inserted text does not contain the searched one, so each row is
  // extended once: two rows, two insertions. A row with fetched_ok false would not be found.
  for (std::size_t at = text.find(R"("fetched_ok":true)"); at != std::string::npos;
       at = text.find(R"("fetched_ok":true)", at + 1)) {
    // Inserts behind the matched text and before the row's closing brace. grid_defaults begins
    // with a comma, so the row stays valid JSON.
    text.insert(at + std::string_view(R"("fetched_ok":true)").size(), grid_defaults);
  }
  return text;
}();

// Starts with a comma and ends with the closing brace of the report, so it turns the open
// old_fields into a complete object of 18 + 2 = 20 fields.
const std::string entity_fields =
    R"(,"entity_names":[{"value":"Example Ltd","count":1,"urls":["https://example.com/"]}],)"
    R"("entity_missing":0})";

// The fields a report gained for its redirects and the addresses it found, as a report without
// them is written back.
const std::string crawl_defaults = R"(,"redirects":[],"discovered":0,"left_by_limit":0})";

// A report as stored before the grid's fields, and as written now.
const std::string golden_json = old_fields + entity_fields;
// Drops the closing brace of entity_fields so that three more fields can follow; crawl_defaults
// brings its own brace. The result has 23 fields.
const std::string written_json =
    written_fields + entity_fields.substr(0, entity_fields.size() - 1) + crawl_defaults;

std::string read_error(const std::string& text) {
  auto r = json::read<SiteReport>(text);
  return r ? std::string("read") : r.error().display();
}

TEST(SiteReportJson, WritesGoldenTextAndReadsItBack) {
  const SiteReport report = sample_report();
  EXPECT_EQ(json::to_string(report), written_json);
  // The current text and the older one must both give the sample, since the fields missing from
  // the older one default to the values the sample leaves unset.
  for (const std::string& text : {written_json, golden_json}) {
    auto back = json::read<SiteReport>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, report);
  }
}

TEST(SiteReportJson, PageDepthIsWrittenAndReadBackAndMissingWithoutOne) {
  records::PageSummary page{0, "u", 87, records::Grade::B, 10, 2, 1, 200, true};
  page.depth = 3;
  const std::string text = json::to_string(page);
  // depth is the last field of a page row, so comparing the end of the text is enough, and
  // "issues" in front of it fixes the order.
  EXPECT_TRUE(text.ends_with(R"("issues":[],"depth":3})")) << text;
  auto back = json::read<records::PageSummary>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->depth, 3);
  // A row stored before depths were recorded has none, which is not the start's 0.
  auto old = json::read<SiteReport>(golden_json);
  ASSERT_TRUE(old) << old.error().display();
  EXPECT_EQ(old->pages.at(0).depth, std::nullopt);
}

TEST(SiteReportJson, OldReportWithoutEntityFieldsReadsAndIsRewrittenWhole) {
  // old_fields is left open for the other texts to continue, so the brace is added here.
  auto old = json::read<SiteReport>(old_fields + "}");
  ASSERT_TRUE(old) << old.error().display();
  EXPECT_TRUE(old->entity_names.empty());
  EXPECT_EQ(old->entity_missing, 0);
  // Writing never reproduces the old form: the page rows gain the grid's fields and the report
  // gains its five later ones, all with defaults.
  EXPECT_EQ(json::to_string(*old),
            written_fields + R"(,"entity_names":[],"entity_missing":0)" + crawl_defaults);
}

TEST(SiteReportJson, RedirectsAndFoundAddressesAreWrittenAndReadBack) {
  SiteReport report = sample_report();
  // All three fields get values other than their defaults; with defaults, a reader that ignored
  // them would still pass.
  report.redirects = {{"https://example.com/old", 301, "https://example.com/new"}};
  report.discovered = 40;
  report.left_by_limit = 15;
  const std::string text = json::to_string(report);
  EXPECT_TRUE(text.ends_with(R"("redirects":[{"url":"https://example.com/old","status_code":301,)"
                             R"("target":"https://example.com/new"}],"discovered":40,)"
                             R"("left_by_limit":15})"))
      << text;
  auto back = json::read<SiteReport>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, report);
}

TEST(SiteReportJson, ArrayFormTakesDefaultsOnlyForTheLastTwoFields) {
  // 18 values in field order, from seed to cancelled. The bracket is left open so that the same
  // text can be closed or continued.
  const std::string eighteen = R"(["s",1,1,90,"A",1,0,0,[],[],[],[],[],0,[],5,"",false)";
  // The array may end after cancelled; the five fields behind it then take their defaults.
  auto r18 = json::read<SiteReport>(eighteen + "]");
  ASSERT_TRUE(r18) << r18.error().display();
  EXPECT_EQ(r18->seed, "s");
  EXPECT_TRUE(r18->entity_names.empty());
  EXPECT_EQ(r18->entity_missing, 0);
  // Two more values, 20 in all: an empty entity_names and an entity_missing of 3. The non-zero
  // number shows that it was read and not defaulted.
  auto r19 = json::read<SiteReport>(eighteen + ",[],3]");
  ASSERT_TRUE(r19) << r19.error().display();
  EXPECT_EQ(r19->entity_missing, 3);

  // Without cancelled the array is too short, because that field has no default here. The message
  // counts the values found, 17, against the full 23 fields and not against the 18 that would be
  // enough.
  const std::string seventeen = R"(["s",1,1,90,"A",1,0,0,[],[],[],[],[],0,[],5,""])";
  auto r17 = json::read<SiteReport>(seventeen);
  ASSERT_FALSE(r17);
  EXPECT_EQ(r17.error().message(),
            "invalid length 17, expected struct SiteReport with 23 elements");
}

TEST(SiteReportJson, RefusalsNameTheFirstFault) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Works on a copy and removes the first occurrence only. The entry must occur in the text:
  // otherwise at is npos and erase throws std::out_of_range.
  auto without = [](std::string text, const std::string& entry) {
    const auto at = text.find(entry);
    return text.erase(at, entry.size());
  };
  const std::string full = golden_json;
  // With grade and pages both gone, grade is named because it comes first in field order. The
  // erased grade is the report's own, as the page rows come later in the text. The erased urls
  // entry closes its list after one address, so it skips the two-address list of duplicate_titles
  // and hits the entity group.
  const Case cases[] = {
      {"placeholder payload", "{}", "missing field `seed` at line 1 column 2"},
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"grade and pages missing",
       without(
           without(full, R"("grade":"B",)"),
           R"("pages":[{"id":7,"url":"https://example.com/","score":87,"grade":"B","pass":10,)"
           R"("warn":2,"fail":1,"status_code":200,"fetched_ok":true},)"
           R"({"id":8,"url":"https://example.com/gone","score":0,"grade":"F","pass":0,"warn":0,)"
           R"("fail":0,"status_code":404,"fetched_ok":true}],)"),
       "missing field `grade`"},
      {"fractional score",
       [&] {
         std::string t = full;
         // 14 is the length of "avg_score":87 with its quotes, so exactly that text is replaced.
         t.replace(t.find("\"avg_score\":87"), 14, "\"avg_score\":87.5");
         return t;
       }(),
       "invalid type: floating point `87.5`, expected i64"},
      {"entity group without urls", without(full, R"(,"urls":["https://example.com/"])"),
       "missing field `urls`"},
      {"second object", full + "{}", "trailing characters"},
  };
  for (const auto& c : cases) {
    const std::string got = read_error(c.text);
    // Compares only as much as the row spells out, so most rows can leave out the position that
    // follows the message.
    EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.name << ": " << got;
  }
  // White space after the report is accepted, while a second object in the same place is refused
  // above.
  EXPECT_EQ(read_error(full + "\n"), "read");
}

TEST(SiteReportMsgpack, MapHeadersAndWidths) {
  const SiteReport report = sample_report();
  const std::string site = hex(msgpack::to_bytes(report));
  // Six hex digits are three bytes: de opens a map with a 16-bit count, and 0017 is 23. The short
  // one-byte header ends at 15 entries.
  EXPECT_EQ(site.substr(0, 6), "de0017");

  // 404 does not fit in one byte, so it is written as cd and two bytes: 0x0194 = 256 + 148.
  EXPECT_EQ(hex(msgpack::to_bytes(report.broken_pages[0])),
            "82" + str("url") + str("https://example.com/gone") + str("status_code") + "cd0194");

  // 18 fields (0x12) again need the long map header. A missing depth is written as nil (c0) under
  // its key and not left out, so the count stays the same for each row.
  const records::PageSummary summary{0, "u", 87, records::Grade::B, 10, 2, 1, 404, true};
  EXPECT_EQ(hex(msgpack::to_bytes(summary)),
            "de0012" + str("id") + "00" + str("url") + str("u") + str("score") + "57" + str("grade")
                + str("B") + str("pass") + "0a" + str("warn") + "02" + str("fail") + "01"
                + str("status_code") + "cd0194" + str("fetched_ok") + "c3" + str("title") + "a0"
                + str("description") + "a0" + str("h1") + "a0" + str("words") + "00"
                + str("indexable") + "c2" + str("canonical") + "a0" + str("elapsed_ms") + "00"
                + str("issues") + "90" + str("depth") + "c0");

  EXPECT_EQ(hex(msgpack::to_bytes(report.issue_inventory[0])).substr(0, 2), "85");
  EXPECT_EQ(hex(msgpack::to_bytes(report.duplicate_titles[0])),
            "83" + str("value") + str("Home") + str("count") + "02" + str("urls") + "92"
                + str("https://example.com/") + str("https://example.com/a"));

  // Five of the seven fields are given; status_code and discovered still appear, as zeros. For
  // this kind the url field holds a message instead of an address.
  const records::CrawlProgress progress{records::CrawlProgressKind::status, "Crawl stopped", 3, 3,
                                        80};
  EXPECT_EQ(hex(msgpack::to_bytes(progress)),
            "87" + str("kind") + str("status") + str("url") + str("Crawl stopped") + str("done")
                + "03" + str("total") + "03" + str("score") + "50" + str("status_code") + "00"
                + str("discovered") + "00");
}

TEST(CrawlRowMsgpack, CarriesTheReportAsANestedMap) {
  records::CrawlRow row{
      12, 3, "https://example.com/", 2, 87, "2026-01-02 03:04:05", sample_report()};
  const std::string bytes = hex(msgpack::to_bytes(row));
  // Ends right after the key "report", so what remains in the row's bytes is the value of that key
  // alone.
  const std::string head = "87" + str("id") + "0c" + str("project_id") + "03" + str("seed_url")
                           + str("https://example.com/") + str("pages") + "02" + str("avg_score")
                           + "57" + str("created_at") + str("2026-01-02 03:04:05") + str("report");
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  // The rest must equal the report encoded on its own, which shows that it is nested as a map and
  // not wrapped as a JSON string.
  EXPECT_EQ(bytes.substr(head.size()), hex(msgpack::to_bytes(row.report)));
}

}  // namespace
}  // namespace tavro_mox
