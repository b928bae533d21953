// The stored and interface encodings of a page report: the golden forms, reports of earlier
// versions, and the reader's refusals.

#include "records/page_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sample_reports.hpp"
#include "tavro/codec/msgpack.hpp"

namespace tavro_mox {
namespace {

namespace msgpack = tavro::codec::msgpack;
using Bytes = std::vector<std::uint8_t>;
using ordered = nlohmann::ordered_json;

// Every path passed here is a bare file name, so the tests must run from the directory that holds
// the golden files. Binary mode keeps line endings as stored, which the byte comparisons rely on.
std::string file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // An ASSERT macro returns void and cannot be used in a function that returns a string, so a
  // missing file is recorded as a failure and the function goes on to return an empty text.
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), {}};
}

// The hex text must have whitespace between bytes: "de 00 26" gives three bytes. Each token is
// read as one number and cut to its low eight bits, and reading stops at the first token that is
// not hex.
Bytes hex_bytes(const std::string& hex) {
  Bytes out;
  std::istringstream in(hex);
  unsigned v = 0;
  while (in >> std::hex >> v) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// The golden payload as a JSON tree, for variants with keys removed or changed.
ordered golden_tree() {
  // Each call parses the file anew, so a test can edit its tree without touching another's. The
  // ordered type keeps the keys in file order, which the positional test turns into array
  // positions.
  return ordered::parse(file_text("page_report.json"));
}

// Gives "read" on success, so one string comparison covers both outcomes. It uses message(), which
// leaves out the line and column that display() adds, so expectations do not depend on where in
// the text the reader stopped.
std::string report_read_error(const std::string& text) {
  auto r = records::PageReport::from_json(text);
  if (r) return "read";
  return r.error().message();
}

// The keys a stored report may lack. The tests below use the list both ways: these nine may be
// absent, and every other key of the report must be refused when absent.
constexpr std::array<std::string_view, 9> kDefaulted = {
    "links",    "canonical", "outbound",           "social", "resources", "reader",
    "passages", "entity",    "missing_alt_sources"};

TEST(PageReportEncoding, GoldenJsonAndMessagePack) {
  const records::PageReport report = testing::sample_report();
  const std::string golden = file_text("page_report.json");
  // An exact text comparison, so key order, spacing and even a newline at the end of the golden
  // file count.
  EXPECT_EQ(report.to_json(), golden);

  auto back = records::PageReport::from_json(golden);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, report);

  Bytes bytes;
  ASSERT_TRUE(report.write_msgpack(bytes));
  EXPECT_EQ(bytes, hex_bytes(file_text("page_report.msgpack.hex")));
  // Stops the test before the three header bytes are indexed if the output is too short.
  ASSERT_GE(bytes.size(), 3u);
  // A one-byte MessagePack map header holds at most 15 entries, so 38 fields need the 16-bit form:
  // 0xde, then the count with its high byte first, 0x00 0x26 = 38.
  EXPECT_EQ(bytes[0], 0xde);
  EXPECT_EQ(bytes[1], 0x00);
  EXPECT_EQ(bytes[2], 0x26);
  auto decoded = msgpack::read<records::PageReport>(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, report);
}

TEST(PageReportEncoding, KeysInDeclarationOrder) {
  const std::string text = testing::sample_report().to_json();
  EXPECT_TRUE(text.starts_with("{\"url\":"));
  EXPECT_TRUE(text.ends_with(",\"error\":\"\",\"missing_alt_sources\":[]}"));
  // The names pass, warn and fail occur both in a category score and in the report itself. The
  // searched text spans both, so it fixes where the nested record closes and that the report's own
  // counts follow it, just before error.
  EXPECT_NE(text.find("\"category_scores\":[{\"category\":\"meta\",\"score\":100,\"pass\":1,"
                      "\"warn\":0,\"fail\":0}],\"pass\":1,\"warn\":0,\"fail\":0,\"error\""),
            std::string::npos);
  ordered tree = golden_tree();
  // Ties the golden file to the field count that the MessagePack header and the array messages
  // also use.
  ASSERT_EQ(tree.size(), 38u);
}

TEST(PageReportEncoding, NumberWidthsInMessagePack) {
  records::PageReport report;
  report.status_code = 404;
  report.score = -1;
  report.elapsed_ms = 4294967295u;
  const Bytes bytes = msgpack::to_bytes(report);
  // Finds a key by its encoded form, a header of 0xa0 plus the length and then the letters, and
  // returns the five bytes after it. With the header included, "score" (0xa5) cannot match inside
  // "category_scores". This header form holds for keys of up to 31 bytes.
  auto after_key = [&](std::string_view key) {
    Bytes pattern{static_cast<std::uint8_t>(0xa0 + key.size())};
    pattern.insert(pattern.end(), key.begin(), key.end());
    auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    EXPECT_NE(it, bytes.end()) << key;
    return Bytes(it + static_cast<std::ptrdiff_t>(pattern.size()),
                 it + static_cast<std::ptrdiff_t>(pattern.size()) + 5);
  };
  // 404 is 0x0194, too large for one byte, so it takes 0xcd and two bytes. The next two bytes
  // already belong to the following key: 0xaa announces ten letters and 'e' begins elapsed_ms.
  EXPECT_EQ(after_key("status_code"), (Bytes{0xcd, 0x01, 0x94, 0xaa, 'e'}));
  // The largest 32-bit unsigned value needs the 0xce form, which fills all five bytes returned.
  EXPECT_EQ(after_key("elapsed_ms"), (Bytes{0xce, 0xff, 0xff, 0xff, 0xff}));
  // Small negative numbers are a single byte in MessagePack, and -1 is 0xff.
  EXPECT_EQ(after_key("score")[0], 0xff);

  auto back = records::PageReport::from_json(report.to_json());
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->elapsed_ms, 4294967295u);
  EXPECT_EQ(back->score, -1);
  EXPECT_NE(report.to_json().find("\"status_code\":404,"), std::string::npos);
}

// A report stored before the nine later fields existed reads with their empty values and is
// written back whole.
TEST(PageReportEncoding, OldPayloadReadsWithDefaultsAndIsRewrittenWhole) {
  ordered tree = golden_tree();
  for (std::string_view key : kDefaulted) tree.erase(std::string(key));
  // Erasing an absent key does nothing, so the count 38 - 9 = 29 proves that every listed key was
  // really in the golden file.
  ASSERT_EQ(tree.size(), 29u);

  auto old = records::PageReport::from_json(tree.dump());
  ASSERT_TRUE(old) << old.error().display();

  // Starts from the full sample and empties just the nine fields, so the comparison also checks
  // that the other 29 values came through from the payload.
  records::PageReport expected = testing::sample_report();
  expected.links = {};
  expected.canonical = {};
  expected.outbound = {};
  expected.social = {};
  expected.resources = {};
  expected.reader = {};
  expected.passages = {};
  expected.entity = {};
  expected.missing_alt_sources = {};
  EXPECT_EQ(*old, expected);
  // An absent reader view takes 0 here, not the -1 that a view uses when everything fits the
  // budget.
  EXPECT_EQ(old->reader.budget_block, 0);
  EXPECT_EQ(old->reader.budget_tokens, 0);
  // The optional results in resources stay unset, and the rewritten text below shows them as null
  // rather than leaving them out.
  EXPECT_FALSE(old->resources.og_image);

  const std::string rewritten = old->to_json();
  EXPECT_EQ(ordered::parse(rewritten).size(), 38u);
  // The two searched texts cover eight of the nine fields with their empty values, and nested
  // records are written out key by key even when empty. The ninth, missing_alt_sources, is covered
  // by the count of 38.
  EXPECT_NE(rewritten.find(
                "\"links\":[],\"canonical\":\"\",\"outbound\":[],\"social\":{\"og_title\":\"\","
                "\"og_description\":\"\",\"og_image\":\"\",\"og_site_name\":\"\","
                "\"twitter_card\":\"\"},\"resources\":{\"outbound_total\":0,"
                "\"outbound_checked\":0,\"dead\":[],\"unverified\":0,\"insecure\":[],"
                "\"og_image\":null,\"canonical\":null,\"entity\":null},"),
            std::string::npos);
  EXPECT_NE(rewritten.find("\"reader\":{\"source\":\"\",\"blocks\":[],\"words\":0,"
                           "\"boilerplate_words\":0,\"tokens\":0,\"budget_tokens\":0,"
                           "\"budget_block\":0,\"truncated\":false},\"passages\":[],"
                           "\"entity\":{\"org_name\":\"\",\"org_url\":\"\",\"same_as\":[],"
                           "\"has_logo\":false,\"site_name\":\"\"},"),
            std::string::npos);
}

// The grade and the recipe are written as their words: a word this version knows reads as its
// value, and any other word (or an empty one) reads and writes back as it was.
TEST(PageReportEncoding, GradeAndRecipeAreTheirWordsOnTheWire) {
  struct Case {
    const char* field;
    const char* word;
    bool known;
  };
  // The field's word and whether it names a value of its enumeration.
  const auto held = [](const records::PageReport& r, std::string_view field) {
    // Returns the word and whether it names an enumeration value, so the grade and the recipe,
    // which have different types, can go through the same loop.
    return field == "grade" ? std::pair{std::string(r.grade.word()), r.grade.known().has_value()}
                            : std::pair{std::string(r.recipe.word()), r.recipe.known().has_value()};
  };
  // Each field is tried with a known word, an unknown one and an empty one. An unknown word must
  // not fail the read, or a report holding such a word could not be loaded.
  for (const Case& c : {Case{"grade", "B", true}, Case{"grade", "E+", false},
                        Case{"grade", "", false}, Case{"recipe", "ai_visibility", true},
                        Case{"recipe", "geo_readiness", false}, Case{"recipe", "", false}}) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.word);
    ordered tree = golden_tree();
    tree[c.field] = c.word;
    auto read = records::PageReport::from_json(tree.dump());
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(held(*read, c.field), std::pair(std::string(c.word), c.known));
    EXPECT_EQ(ordered::parse(read->to_json())[c.field], c.word);
    const Bytes bytes = msgpack::to_bytes(*read);
    auto back = msgpack::read<records::PageReport>(bytes);
    ASSERT_TRUE(back);
    // Only the word is compared after MessagePack, since known() was already checked on the JSON
    // read above.
    EXPECT_EQ(held(*back, c.field).first, c.word);
  }
}

// Every field but the nine is required; with several missing, the first in declaration order
// is named.
TEST(PageReportReading, RequiredFieldsAreNamed) {
  // The keys come from the record type itself, so a newly added field is tested without editing
  // this loop. If it has a default, it must also be listed in kDefaulted.
  for (std::string_view key : tavro::codec::field_keys<records::PageReport>) {
    if (std::find(kDefaulted.begin(), kDefaulted.end(), key) != kDefaulted.end()) continue;
    ordered tree = golden_tree();
    tree.erase(std::string(key));
    EXPECT_EQ(report_read_error(tree.dump()), "missing field `" + std::string(key) + "`");
  }
  ordered tree = golden_tree();
  // The keys are removed in an order unlike the declared one. The missing links is passed over
  // because it has a default, and qa is named because it is declared before error.
  tree.erase("error");
  tree.erase("qa");
  tree.erase("links");
  EXPECT_EQ(report_read_error(tree.dump()), "missing field `qa`");

  auto empty = records::PageReport::from_json("{}");
  ASSERT_FALSE(empty);
  // Missing fields are noticed when the object closes, so the position is that of the closing
  // brace, column 2 of "{}".
  EXPECT_EQ(empty.error().display(), "missing field `url` at line 1 column 2");
}

// A nested record that is present must be whole, although the field itself may be absent.
TEST(PageReportReading, IncompleteNestedRecordFailsTheReport) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(ordered&);
    const char* message;
  };
  // The removed keys lie at several depths: directly in a nested record, in the first element of a
  // list, and in a record within resources. The golden report must therefore hold at least one
  // block, passage and check, and an entity result.
  const Case cases[] = {
      {"reader without truncated", [](ordered& t) { t["reader"].erase("truncated"); },
       "missing field `truncated`"},
      {"block without in_budget", [](ordered& t) { t["reader"]["blocks"][0].erase("in_budget"); },
       "missing field `in_budget`"},
      {"passage without gaps", [](ordered& t) { t["passages"][0].erase("gaps"); },
       "missing field `gaps`"},
      {"check without weight", [](ordered& t) { t["checks"][0].erase("weight"); },
       "missing field `weight`"},
      {"resources without unverified", [](ordered& t) { t["resources"].erase("unverified"); },
       "missing field `unverified`"},
      {"social without twitter_card", [](ordered& t) { t["social"].erase("twitter_card"); },
       "missing field `twitter_card`"},
      {"entity graph without error", [](ordered& t) { t["resources"]["entity"].erase("error"); },
       "missing field `error`"},
  };
  for (const Case& c : cases) {
    ordered tree = golden_tree();
    c.edit(tree);
    EXPECT_EQ(report_read_error(tree.dump()), c.message) << c.what;
  }
}

TEST(PageReportReading, ValuesOutOfRangeOrOfTheWrongKind) {
  struct Case {
    const char* key;
    ordered value;
    const char* message;
  };
  // Nothing is converted to fit: 70000 exceeds the 16-bit limit of 65535, 2.5 is not cut to 2,
  // null does not become an empty string and 1 does not stand for true.
  const Case cases[] = {
      {"status_code", 70000, "invalid value: integer `70000`, expected u16"},
      {"elapsed_ms", -1, "invalid value: integer `-1`, expected u32"},
      {"score", 2.5, "invalid type: floating point `2.5`, expected i32"},
      {"title", nullptr, "invalid type: null, expected a string"},
      {"fetched_ok", 1, "invalid type: integer `1`, expected a boolean"},
      {"checks", "none", "invalid type: string \"none\", expected a sequence"},
  };
  for (const Case& c : cases) {
    ordered tree = golden_tree();
    tree[c.key] = c.value;
    EXPECT_EQ(report_read_error(tree.dump()), c.message) << c.key;
  }
  // The top of the 32-bit range, 4294967295, must still be accepted, which marks the limit from
  // its inner side.
  ordered tree = golden_tree();
  tree["elapsed_ms"] = 4294967295u;
  EXPECT_EQ(report_read_error(tree.dump()), "read");
}

TEST(PageReportReading, ExtraAndRepeatedKeys) {
  std::string golden = file_text("page_report.json");
  std::string extra = golden;
  // Position 1 is just after the opening brace, so the new key comes first. Its whole nested value
  // must be skipped, and writing the report back drops it.
  extra.insert(1, "\"later\":{\"nested\":[1,{\"x\":null}]},");
  auto read = records::PageReport::from_json(extra);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->to_json(), golden);

  std::string malformed = golden;
  // A skipped value still has to be valid JSON: the array here is closed by a brace, and that
  // fails the whole read.
  malformed.insert(1, "\"later\":{\"nested\":[1,},");
  EXPECT_FALSE(records::PageReport::from_json(malformed));

  std::string twice = golden;
  // The inserted score is read first, so the golden text's own score is the repeat that gets
  // refused. The reader does not pick one of the two.
  twice.insert(1, "\"score\":81,");
  EXPECT_EQ(report_read_error(twice), "duplicate field `score`");

  // Whitespace before and after the value is accepted, while a second value after it is not.
  EXPECT_TRUE(records::PageReport::from_json(" \t\r\n" + golden + "\n"));
  auto trailing = records::PageReport::from_json(golden + "{}");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message(), "trailing characters");
}

// The positional form: all 38 values in declaration order; a short array names the first
// position that has no default.
TEST(PageReportReading, ArrayForm) {
  ordered tree = golden_tree();
  ordered array = ordered::array();
  // Values are taken in the golden file's key order, which the encoding test holds equal to the
  // declared order, so each one lands at its field's position.
  for (auto& [key, value] : tree.items()) array.push_back(value);

  auto whole = records::PageReport::from_json(array.dump());
  ASSERT_TRUE(whole) << whole.error().display();
  EXPECT_EQ(*whole, testing::sample_report());

  struct Case {
    std::size_t length;
    const char* message;
  };
  // The number in the message is a zero-based position, not the array's length. With 18 values,
  // positions 18 to 22 have defaults and are filled, so the first gap is 23. With 28, positions 28
  // to 30 are filled and 31 is named. Position 36 has no default, so there both numbers agree.
  const Case cases[] = {
      {0, "invalid length 0, expected struct PageReport with 38 elements"},
      {18, "invalid length 23, expected struct PageReport with 38 elements"},
      {28, "invalid length 31, expected struct PageReport with 38 elements"},
      {36, "invalid length 36, expected struct PageReport with 38 elements"},
  };
  for (const Case& c : cases) {
    ordered shorter(array.begin(), array.begin() + static_cast<std::ptrdiff_t>(c.length));
    if (c.length == 0) shorter = ordered::array();
    EXPECT_EQ(report_read_error(shorter.dump()), c.message) << c.length;
  }
  // An array written before the sources of images without alt existed reads without them.
  ordered older(array.begin(), array.end() - 1);
  auto old = records::PageReport::from_json(older.dump());
  ASSERT_TRUE(old) << old.error().display();
  // The full sample still matches because its missing_alt_sources is empty, the same value the
  // default gives.
  EXPECT_EQ(*old, testing::sample_report());
  ordered longer = array;
  // A 39th value is refused with the same message as text after the end of the document.
  longer.push_back(0);
  EXPECT_EQ(report_read_error(longer.dump()), "trailing characters");
}

TEST(PageReportRecords, PlaceholderAndReportRow) {
  const records::PageReport placeholder = records::PageReport::placeholder("https://a.example/x");
  // Every field not set here must keep its default in a placeholder. Only the two addresses, the
  // recipe and the grade are filled in, and both addresses are the one that was passed.
  records::PageReport expected;
  expected.url = "https://a.example/x";
  expected.final_url = "https://a.example/x";
  expected.recipe = tavro_mox::records::AuditRecipe::audit;
  expected.grade = tavro_mox::records::Grade::F;
  EXPECT_EQ(placeholder, expected);

  records::ReportRow row{7,
                         2,
                         "https://a.example/",
                         "kw",
                         records::AuditRecipe::audit,
                         81,
                         "2026-01-02 03:04:05",
                         testing::sample_report()};
  const Bytes bytes = msgpack::to_bytes(row);
  ASSERT_GT(bytes.size(), 2u);
  // Eight fields fit the one-byte map header, 0x80 + 8.
  EXPECT_EQ(bytes[0], 0x88);
  EXPECT_EQ(bytes[1], 0xa2);  // "id"
  // The report key is followed directly by the 38-entry map header, so the report is nested as a
  // map and not packed as a string of JSON.
  Bytes report_key = {0xa6, 'r', 'e', 'p', 'o', 'r', 't', 0xde, 0x00, 0x26};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), report_key.begin(), report_key.end()),
            bytes.end());
  auto back = msgpack::read<records::ReportRow>(bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, row);
}

}  // namespace
}  // namespace tavro_mox
