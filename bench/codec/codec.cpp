// The record codec against nlohmann::json on one page-report-sized record (38 fields, nested
// lists of checks): JSON text and MessagePack, encoding and decoding. After the Google Benchmark
// figures it prints, per operation, our time divided by nlohmann's (below 1 means faster).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tavro/codec/json.hpp"
#include "tavro/codec/msgpack.hpp"

namespace bench {

// The record types here are each described twice: a describe overload lists the fields for tavro's
// codec, and the NLOHMANN macro after it generates to_json and from_json for the other library. A
// member added to a struct has to be added to both lists, or main finds two different documents
// and stops. Order matters too, since sample() fills this struct by position: swapping two string
// members would still compile but would move the values.
struct Check {
  std::string id;
  std::string category;
  std::string label;
  std::string status;
  std::int32_t weight = 0;
  std::string detail;
  std::string fix;
};
// The argument is only a tag, so no Check is needed to describe one. Because the tag's template
// argument is a type of this namespace, an unqualified call can find the overload by
// argument-dependent lookup, so it has to stay in the same namespace as Check.
constexpr auto describe(tavro::codec::type_t<Check>) {
  using namespace tavro::codec;
  return record<Check>("Check", field<&Check::id>("id"), field<&Check::category>("category"),
                       field<&Check::label>("label"), field<&Check::status>("status"),
                       field<&Check::weight>("weight"), field<&Check::detail>("detail"),
                       field<&Check::fix>("fix"));
}
// The macro uses the member names themselves as keys, so every quoted name in describe must spell
// its member exactly. It has to be expanded in the namespace of the type for nlohmann to find the
// functions.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Check, id, category, label, status, weight, detail, fix)

struct CategoryScore {
  std::string category;
  std::int32_t score = 0;
  std::int32_t pass = 0;
  std::int32_t warn = 0;
  std::int32_t fail = 0;
};
constexpr auto describe(tavro::codec::type_t<CategoryScore>) {
  using namespace tavro::codec;
  return record<CategoryScore>(
      "CategoryScore", field<&CategoryScore::category>("category"),
      field<&CategoryScore::score>("score"), field<&CategoryScore::pass>("pass"),
      field<&CategoryScore::warn>("warn"), field<&CategoryScore::fail>("fail"));
}
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CategoryScore, category, score, pass, warn, fail)

struct Passage {
  std::int32_t block = 0;
  std::string text;
  double score = 0;
  std::int32_t tokens = 0;
};
constexpr auto describe(tavro::codec::type_t<Passage>) {
  using namespace tavro::codec;
  return record<Passage>("Passage", field<&Passage::block>("block"), field<&Passage::text>("text"),
                         field<&Passage::score>("score"), field<&Passage::tokens>("tokens"));
}
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Passage, block, text, score, tokens)

struct Social {
  std::string title;
  std::string description;
  std::string image;
  std::string site_name;
};
constexpr auto describe(tavro::codec::type_t<Social>) {
  using namespace tavro::codec;
  return record<Social>("Social", field<&Social::title>("title"),
                        field<&Social::description>("description"), field<&Social::image>("image"),
                        field<&Social::site_name>("site_name"));
}
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Social, title, description, image, site_name)

struct Report {
  std::string url, final_url, keyword, recipe, locale;
  bool fetched_ok = false;
  std::uint16_t status_code = 0;
  std::uint32_t elapsed_ms = 0;
  std::int32_t score = 0;
  std::string grade, title, meta_description;
  std::vector<std::string> h1;
  std::int32_t word_count = 0, image_count = 0, images_missing_alt = 0, internal_links = 0,
               external_links = 0;
  std::vector<std::string> links;
  std::string canonical;
  std::vector<std::string> outbound;
  Social social;
  // Written as an object with the entry names as keys. The map sorts them, so image_ok comes out
  // ahead of links_broken and links_ok, whatever order sample() lists them in.
  std::map<std::string, std::int32_t> resources;
  std::vector<std::string> jsonld_types, hreflang, qa;
  bool has_llms_txt = false, has_robots_txt = false;
  double reading_ease = 0;
  std::vector<Passage> passages;
  std::string entity;
  std::vector<Check> checks;
  std::vector<CategoryScore> category_scores;
  std::int32_t pass = 0, warn = 0, fail = 0;
  std::string error;
};
constexpr auto describe(tavro::codec::type_t<Report>) {
  using namespace tavro::codec;
  using R = Report;
  // nlohmann's macro writes every member, whatever its value. The comparison in main therefore
  // passes only if the fields marked defaulted also appear in our output for this sample, which
  // gives each of them a value.
  return record<R>(
      "Report", field<&R::url>("url"), field<&R::final_url>("final_url"),
      field<&R::keyword>("keyword"), field<&R::recipe>("recipe"), field<&R::locale>("locale"),
      field<&R::fetched_ok>("fetched_ok"), field<&R::status_code>("status_code"),
      field<&R::elapsed_ms>("elapsed_ms"), field<&R::score>("score"), field<&R::grade>("grade"),
      field<&R::title>("title"), field<&R::meta_description>("meta_description"),
      field<&R::h1>("h1"), field<&R::word_count>("word_count"),
      field<&R::image_count>("image_count"), field<&R::images_missing_alt>("images_missing_alt"),
      field<&R::internal_links>("internal_links"), field<&R::external_links>("external_links"),
      field<&R::links>("links", defaulted), field<&R::canonical>("canonical", defaulted),
      field<&R::outbound>("outbound", defaulted), field<&R::social>("social", defaulted),
      field<&R::resources>("resources", defaulted), field<&R::jsonld_types>("jsonld_types"),
      field<&R::hreflang>("hreflang"), field<&R::qa>("qa"), field<&R::has_llms_txt>("has_llms_txt"),
      field<&R::has_robots_txt>("has_robots_txt"),
      field<&R::reading_ease>("reading_ease", defaulted),
      field<&R::passages>("passages", defaulted), field<&R::entity>("entity", defaulted),
      field<&R::checks>("checks"), field<&R::category_scores>("category_scores"),
      field<&R::pass>("pass"), field<&R::warn>("warn"), field<&R::fail>("fail"),
      field<&R::error>("error"));
}
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Report, url, final_url, keyword, recipe, locale, fetched_ok,
                                   status_code, elapsed_ms, score, grade, title, meta_description,
                                   h1, word_count, image_count, images_missing_alt, internal_links,
                                   external_links, links, canonical, outbound, social, resources,
                                   jsonld_types, hreflang, qa, has_llms_txt, has_robots_txt,
                                   reading_ease, passages, entity, checks, category_scores, pass,
                                   warn, fail, error)

Report sample() {
  // Everything below is fixed or computed from a loop index, so each run of the program encodes
  // the same record. Members not assigned keep their initial value; error stays an empty string.
  Report r;
  r.url = "https://www.example.com/guides/local-seo-checklist";
  // Built from url, and copied into canonical further down, so these assignments must keep their
  // order.
  r.final_url = r.url + "/";
  r.keyword = "local seo checklist";
  r.recipe = "geo_readiness";
  r.locale = "en-GB";
  r.fetched_ok = true;
  r.status_code = 200;
  r.elapsed_ms = 734;
  r.score = 81;
  r.grade = "B";
  // The three escaped bytes are one UTF-8 character, which takes the encoders beyond plain ASCII.
  // The space after the last escape also ends it: a hex escape swallows every hex digit that
  // follows, so "22" directly behind it would be read as part of it.
  r.title = "The Local SEO Checklist for 2025 \xe2\x80\x94 22 Steps That Work";
  // The inner quotation marks must be escaped in JSON text but not in MessagePack, so the string
  // makes the JSON paths do extra work.
  r.meta_description =
      "A practical, step-by-step local SEO checklist: \"Google Business Profile\", citations, "
      "reviews and on-page signals.";
  r.h1 = {"The Local SEO Checklist"};
  r.word_count = 2841;
  r.image_count = 14;
  r.images_missing_alt = 2;
  r.internal_links = 48;
  r.external_links = 11;
  for (int i = 0; i < 40; ++i)
    r.links.push_back("https://www.example.com/page/" + std::to_string(i));
  r.canonical = r.final_url;
  for (int i = 0; i < 11; ++i)
    r.outbound.push_back("https://ref" + std::to_string(i) + ".org/a?b=c");
  r.social = {"Local SEO Checklist", "Twenty-two steps.", "https://www.example.com/og.png",
              "Example"};
  r.resources = {{"links_ok", 10}, {"links_broken", 1}, {"image_ok", 1}};
  r.jsonld_types = {"Article", "BreadcrumbList", "Organization"};
  r.hreflang = {"en-GB", "en-US", "x-default"};
  for (int i = 0; i < 6; ++i) r.qa.push_back("What is step " + std::to_string(i) + "?");
  r.has_llms_txt = false;
  r.has_robots_txt = true;
  r.reading_ease = 61.37;
  for (int i = 0; i < 8; ++i) {
    // Filled by position: block, text, score, tokens. The last passage, i = 7, gets block 21, a
    // score of about 0.423 and 45 tokens. The subtraction yields doubles with long decimal forms,
    // and the JSON text must carry enough digits to restore them exactly or the comparison in main
    // fails. The tab in the text needs escaping in JSON.
    r.passages.push_back({i * 3,
                          "Claim your Google Business Profile and keep the name, address and "
                          "phone number identical to every citation.\tStep "
                              + std::to_string(i),
                          0.913 - i * 0.07, 38 + i});
  }
  r.entity = "Example Ltd";
  static const char* categories[] = {"content", "technical", "links",      "schema",
                                     "geo",     "social",    "performance"};
  // The status tests 5 before 3, so a multiple of both is a fail. For i = 15 the check is
  // "technical" (15 % 7 = 1), "fail", with weight 4 (15 % 4 + 1); i = 9 gives "warn" and i = 7
  // "pass". Weights stay within 1 to 4.
  for (int i = 0; i < 60; ++i) {
    r.checks.push_back({"check_" + std::to_string(i), categories[i % 7],
                        "Check number " + std::to_string(i) + " of the audit",
                        i % 5 == 0 ? "fail" : (i % 3 == 0 ? "warn" : "pass"), i % 4 + 1,
                        "The page has 3 of 4 expected items; one is missing.",
                        "Add the missing item to the page template."});
  }
  // The bound must match the length of categories, which is also the divisor used for the checks
  // above.
  for (int i = 0; i < 7; ++i) r.category_scores.push_back({categories[i], 70 + i, 6, 2, 1});
  r.pass = 42;
  r.warn = 12;
  r.fail = 6;
  return r;
}

// These three are initialised in the order written, before main runs. The text and the bytes are
// encoded from kReport, so it must stay first.
const Report kReport = sample();
const std::string kText = tavro::codec::json::to_string(kReport);
const std::vector<std::uint8_t> kBytes = tavro::codec::msgpack::to_bytes(kReport);

void OursJsonEncode(benchmark::State& state) {
  // DoNotOptimize keeps the compiler from dropping a result nobody reads. The returned string is a
  // temporary, so freeing it is part of each timed iteration.
  for (auto _ : state) benchmark::DoNotOptimize(tavro::codec::json::to_string(kReport));
}
void NlohmannJsonEncode(benchmark::State& state) {
  // Includes building the json tree from the record on every iteration, not just printing it,
  // because the operation compared is record to text.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json(kReport).dump());
}
void OursJsonDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavro::codec::json::read<Report>(kText));
}
void NlohmannJsonDecode(benchmark::State& state) {
  // Reads the same text as our decoder, so both face identical input. The time covers parsing into
  // a tree and then converting that tree to a Report.
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kText).get<Report>());
}
void OursMsgpackEncode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavro::codec::msgpack::to_bytes(kReport));
}
void NlohmannMsgpackEncode(benchmark::State& state) {
  // As with the JSON text, the tree is rebuilt each time so that both sides start from the record.
  for (auto _ : state)
    benchmark::DoNotOptimize(nlohmann::json::to_msgpack(nlohmann::json(kReport)));
}
void OursMsgpackDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tavro::codec::msgpack::read<Report>(kBytes));
}
void NlohmannMsgpackDecode(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(nlohmann::json::from_msgpack(kBytes).get<Report>());
  }
}

// Each benchmark is registered under its function's name, and main rebuilds those names from
// "Ours" or "Nlohmann" plus the operation. A function renamed on one side only would lose its
// ratio line without any error.
BENCHMARK(OursJsonEncode);
BENCHMARK(NlohmannJsonEncode);
BENCHMARK(OursJsonDecode);
BENCHMARK(NlohmannJsonDecode);
BENCHMARK(OursMsgpackEncode);
BENCHMARK(NlohmannMsgpackEncode);
BENCHMARK(OursMsgpackDecode);
BENCHMARK(NlohmannMsgpackDecode);

// Keeps each run's time per iteration by name while printing as usual.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // A name reported more than once keeps its latest time.
    for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    // The base class does the printing; without this call the usual table would lose its rows.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace bench

// Compares parsed trees rather than raw output, so key order does not matter, and neither does
// whether a number was stored as signed or unsigned. A mismatch returns 1 before anything is
// timed. The ratios never affect the exit code.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The two codecs must agree on the document before their speed means anything.
  if (nlohmann::json::parse(bench::kText) != nlohmann::json(bench::kReport)
      || nlohmann::json::from_msgpack(bench::kBytes) != nlohmann::json(bench::kReport)) {
    std::fprintf(stderr, "the encodings differ from nlohmann's reading of the same record\n");
    return 1;
  }
  bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\ndocument: %zu bytes of JSON, %zu bytes of MessagePack\n", bench::kText.size(),
              bench::kBytes.size());
  std::printf("ratio ours/nlohmann (below 1.00 is faster):\n");
  for (const char* op : {"JsonEncode", "JsonDecode", "MsgpackEncode", "MsgpackDecode"}) {
    const auto ours = collector.times.find(std::string("Ours") + op);
    const auto theirs = collector.times.find(std::string("Nlohmann") + op);
    // A benchmark filter on the command line can leave out either side. The operation is then
    // skipped, since there is no entry to divide.
    if (ours == collector.times.end() || theirs == collector.times.end()) continue;
    // Both times are per iteration and in the same unit, so the unit cancels: 500 ns against 2000
    // ns prints 0.25.
    std::printf("  %-14s %.2f\n", op, ours->second / theirs->second);
  }
  benchmark::Shutdown();
  return 0;
}
