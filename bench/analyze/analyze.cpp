// Page analyser throughput: pages per second and bytes per second of `seo::analyze_html`, split
// into parsing (building the html::Document) and the checks (everything after parsing), over
//   - the small hand-written pages of the test suites (every .html file below tests/, read at
//     start-up; the fuzz corpora are left out),
//   - one generated article of about 1 MB (headings, paragraphs, lists, tables, links, images,
//     JSON-LD),
//   - one element with 100,000 attributes, and
//   - nested <div> elements of growing depth, which show how each side scales with depth (past
//     html::kMaxDepth the parse stays linear: deeper elements are placed side by side), and
//   - hostile pages that make the tree builder reopen formatting elements in every block
//     (`<p><b i=1>x<p><b i=2>x…`, distinct attributes so that no three are alike), of 127 KB and
//     of 1 MB, and 1,500 unclosed <b> before 6,000 paragraphs: each is parsed and analysed in a
//     child process of its own, which reports its time and its peak memory (the goal: under
//     0.5 s and 100 MB each).
// The goal is checks cheaper than the parse; the summary at the end prints the ratio.
//
//   bench_analyze [benchmark flags]

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audit/analyzer.hpp"
#include "page/html/document.hpp"
#include "page/html/prescan.hpp"
#include "support/fixture.hpp"
#include "web/url/url.hpp"

namespace web = tavro_mox::web;
namespace page = tavro_mox::page;
namespace audit = tavro_mox::audit;

namespace {

constexpr const char* kPageUrl = "https://example.test/guide/sourdough";

using tavro_mox::testing::read_file;

const std::vector<std::string>& fixture_pages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::filesystem::path> paths;
    const std::filesystem::path root(BENCH_FIXTURE_ROOT);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
      if (entry.path().lexically_relative(root).begin()->string() == "fuzz") continue;
      paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(read_file(path));
    return out;
  }();
  return pages;
}

// A long article as a content site serves it: a head with the usual tags and three JSON-LD
// blocks, a navigation bar, then sections of headings, paragraphs with inline links, lists,
// tables, figures and quotes, and a footer.
std::string large_page() {
  std::string page =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>The Complete Sourdough Guide: Starter, Dough, Baking and Troubleshooting</title>"
      "<meta name=\"description\" content=\"Everything about sourdough bread at home: feeding a "
      "starter, mixing, folding, shaping, proofing and baking, with tables and answers.\">"
      "<link rel=\"canonical\" href=\"/guide/sourdough\">"
      "<link rel=\"alternate\" hreflang=\"en\" href=\"https://example.test/guide/sourdough\">"
      "<link rel=\"alternate\" hreflang=\"de\" href=\"https://example.test/de/guide/sauerteig\">"
      "<link rel=\"alternate\" hreflang=\"x-default\" "
      "href=\"https://example.test/guide/sourdough\">"
      "<meta property=\"og:title\" content=\"The Complete Sourdough Guide\">"
      "<meta property=\"og:description\" content=\"Starter to loaf, step by step.\">"
      "<meta property=\"og:image\" content=\"/img/loaf.jpg\">"
      "<meta property=\"og:site_name\" content=\"Example Bakery\">"
      "<meta name=\"twitter:card\" content=\"summary_large_image\">"
      "<meta property=\"article:published_time\" content=\"2024-02-01T08:00:00Z\">"
      "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":"
      "\"Article\",\"headline\":\"The Complete Sourdough Guide\",\"datePublished\":\"2024-02-01\","
      "\"dateModified\":\"2024-03-05\",\"author\":{\"@type\":\"Person\",\"name\":\"Ada Baker\"},"
      "\"image\":\"https://example.test/img/loaf.jpg\"}</script>"
      "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\",\"@type\":"
      "\"Organization\",\"name\":\"Example Bakery\",\"url\":\"https://example.test/\",\"logo\":"
      "\"https://example.test/logo.png\",\"sameAs\":[\"https://www.wikidata.org/wiki/Q1\"]}</"
      "script>"
      "<script src=\"/app.js\" defer></script></head><body>"
      "<header><nav><a href=\"/\">Home</a> <a href=\"/recipes\">Recipes</a> "
      "<a href=\"/about\">About</a></nav></header><main><article><h1>The Complete Sourdough "
      "Guide</h1>";
  std::string faq =
      "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\","
      "\"@type\":\"FAQPage\",\"mainEntity\":[";
  const std::string sentence =
      "A lively starter doubles within six hours at 24 degrees, smells pleasantly sour and "
      "holds its rise long enough for the dough to take up the gas it makes. ";
  for (int section = 0; page.size() < 1'000'000; ++section) {
    const std::string n = std::to_string(section);
    page += "<section id=\"s" + n + "\"><h2>How long does step " + n + " take?</h2>";
    for (int p = 0; p < 4; ++p) {
      page += "<p>" + sentence + "Read the <a href=\"/guide/step-" + n + "#detail\">notes on step "
              + n + "</a> or the <a href=\"https://flour.example.org/types/" + std::to_string(p)
              + "\">flour guide</a>. " + sentence + "</p>";
    }
    page += "<h3>What you need</h3><ul>";
    for (int i = 0; i < 6; ++i) {
      page += "<li>" + std::to_string(100 + i * 25) + " g of flour type " + std::to_string(i)
              + " and water</li>";
    }
    page +=
        "</ul><table><thead><tr><th>Stage</th><th>Time</th><th>Temperature</th></tr></thead>"
        "<tbody>";
    for (int i = 0; i < 5; ++i) {
      page += "<tr><td>Stage " + std::to_string(i) + "</td><td>" + std::to_string(30 + i * 15)
              + " min</td><td>" + std::to_string(22 + i) + " °C</td></tr>";
    }
    page += "</tbody></table><figure><img src=\"/img/step-" + n + ".jpg\" alt=\"Dough at step "
            + n + "\" width=\"800\" height=\"600\"><figcaption>The dough after step " + n
            + ".</figcaption></figure><blockquote>Patience is the main ingredient of good "
              "bread, and the clock is only a rough guide.</blockquote></section>";
    if (section < 50) {
      if (section > 0) faq += ",";
      faq += "{\"@type\":\"Question\",\"name\":\"How long does step " + n
             + " take?\",\"acceptedAnswer\":{\"@type\":\"Answer\",\"text\":\"About an hour.\"}}";
    }
  }
  faq += "]}</script>";
  page += "</article></main><footer><p>© 2024 Example Bakery</p></footer>" + faq + "</body></html>";
  return page;
}

const std::string& large() {
  static const std::string page = large_page();
  return page;
}

std::string nested_divs(int depth) {
  std::string page = "<!doctype html><title>Deep</title>";
  for (int i = 0; i < depth; ++i) page += "<div>";
  page += "<p>The innermost paragraph holds the only words of the page.</p>";
  for (int i = 0; i < depth; ++i) page += "</div>";
  return page;
}

const web::url::Url& page_url() {
  static const web::url::Url parsed = *web::url::Url::parse(kPageUrl);
  return parsed;
}

void analyze_parsed(const page::html::Document& doc) {
  tavro_mox::records::PageReport report;
  report.url = kPageUrl;
  report.final_url = kPageUrl;
  report.status_code = 200;
  report.fetched_ok = true;
  std::vector<std::string> links;
  static const web::site::SiteFiles files;
  audit::analyze_html(report, doc, {.address = page_url(), .keyword = "sourdough", .files = files},
                      links);
  benchmark::DoNotOptimize(report);
}

void set_rates(benchmark::State& state, std::size_t pages, std::size_t bytes) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pages));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

std::size_t total_bytes(const std::vector<std::string>& pages) {
  std::size_t n = 0;
  for (const auto& p : pages) n += p.size();
  return n;
}

void BM_CorpusParse(benchmark::State& state) {
  const auto& pages = fixture_pages();
  for (auto _ : state) {
    for (const auto& page : pages) {
      page::html::Document doc = page::html::Document::parse(page);
      benchmark::DoNotOptimize(doc);
    }
  }
  set_rates(state, pages.size(), total_bytes(pages));
}

void BM_CorpusChecks(benchmark::State& state) {
  const auto& pages = fixture_pages();
  std::vector<page::html::Document> docs;
  for (const auto& page : pages) docs.push_back(page::html::Document::parse(page));
  for (auto _ : state) {
    for (const auto& doc : docs) analyze_parsed(doc);
  }
  set_rates(state, pages.size(), total_bytes(pages));
}

void BM_LargeParse(benchmark::State& state) {
  for (auto _ : state) {
    page::html::Document doc = page::html::Document::parse(large());
    benchmark::DoNotOptimize(doc);
  }
  set_rates(state, 1, large().size());
}

// The depth scan that runs before every parse (html::bound_markup), alone.
void BM_LargeDepthScan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(page::html::bound_markup(large()));
  set_rates(state, 1, large().size());
}

void BM_LargeChecks(benchmark::State& state) {
  const page::html::Document doc = page::html::Document::parse(large());
  for (auto _ : state) analyze_parsed(doc);
  set_rates(state, 1, large().size());
}

void BM_NestedParse(benchmark::State& state) {
  const std::string page = nested_divs(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    page::html::Document doc = page::html::Document::parse(page);
    benchmark::DoNotOptimize(doc);
  }
  set_rates(state, 1, page.size());
}

void BM_NestedChecks(benchmark::State& state) {
  const std::string page = nested_divs(static_cast<int>(state.range(0)));
  const page::html::Document doc = page::html::Document::parse(page);
  for (auto _ : state) analyze_parsed(doc);
  set_rates(state, 1, page.size());
}

// One element with 100,000 attributes: past html::bound_markup's attribute limit they are left
// out, so the parser's duplicate check stays cheap.
void BM_ManyAttributesParse(benchmark::State& state) {
  std::string page = "<p";
  for (int i = 0; i < 100000; ++i) page += " a" + std::to_string(i);
  page += ">x</p>";
  for (auto _ : state) {
    page::html::Document doc = page::html::Document::parse(page);
    benchmark::DoNotOptimize(doc);
  }
  set_rates(state, 1, page.size());
}

BENCHMARK(BM_CorpusParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorpusChecks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeDepthScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeChecks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyAttributesParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedParse)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedChecks)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Median of a few timed runs of `f`, in seconds.
template <typename F>
double seconds_of(F&& f) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void print_split(const char* name, const std::vector<std::string>& pages) {
  std::vector<page::html::Document> docs;
  const double parse = seconds_of([&] {
    docs.clear();
    for (const auto& page : pages) docs.push_back(page::html::Document::parse(page));
  });
  const double checks = seconds_of([&] {
    for (const auto& doc : docs) analyze_parsed(doc);
  });
  const double mb = static_cast<double>(total_bytes(pages)) / 1e6;
  std::printf(
      "%-8s %3zu page(s) %8.3f MB | parse %9.3f ms %8.1f MB/s | checks %9.3f ms %8.1f MB/s | "
      "%8.1f pages/s whole | checks/parse %.2f %s\n",
      name, pages.size(), mb, parse * 1e3, mb / parse, checks * 1e3, mb / checks,
      static_cast<double>(pages.size()) / (parse + checks), checks / parse,
      checks < parse ? "(checks cheaper)" : "(checks dearer)");
}

// `<p><b i=1>x<p><b i=2>x…` up to `bytes`.
std::string reopened_formatting(std::size_t bytes) {
  std::string page;
  for (int i = 0; page.size() < bytes; ++i) page += "<p><b i=" + std::to_string(i) + ">x";
  return page;
}

std::string unclosed_then_paragraphs() {
  std::string page = "<p>";
  for (int i = 0; i < 1500; ++i) page += "<b i=" + std::to_string(i) + ">";
  for (int i = 0; i < 6000; ++i) page += "<p>x</p>";
  return page;
}

// Parses and analyses the page in a child process and prints the child's time and peak memory.
void print_hostile(const char* name, std::string (*make)()) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string page = make();
    const auto start = std::chrono::steady_clock::now();
    page::html::Document doc = page::html::Document::parse(page);
    const auto parsed = std::chrono::steady_clock::now();
    analyze_parsed(doc);
    const auto end = std::chrono::steady_clock::now();
    std::printf("%-22s %8.3f MB | parse %7.3f s | parse and checks %7.3f s", name,
                static_cast<double>(page.size()) / 1e6,
                std::chrono::duration<double>(parsed - start).count(),
                std::chrono::duration<double>(end - start).count());
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  std::printf(" | peak %6.1f MB%s\n", static_cast<double>(usage.ru_maxrss) / 1024.0,
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (the child failed)");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // First, while this process is still small: each child's peak memory is its own.
  std::printf("hostile pages (a child process each)\n");
  print_hostile("reopened formatting", [] { return reopened_formatting(127 * 1000); });
  print_hostile("reopened formatting", [] { return reopened_formatting(1000 * 1000); });
  print_hostile("unclosed b, paragraphs", [] { return unclosed_then_paragraphs(); });
  print_hostile("empty page (baseline)", [] { return std::string(); });
  std::printf("\n");
  std::printf("fixture pages: %zu (%zu bytes); large page: %zu bytes\n", fixture_pages().size(),
              total_bytes(fixture_pages()), large().size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nsummary (median of 5 runs)\n");
  print_split("fixtures", fixture_pages());
  print_split("large", {large()});
  for (int depth : {1000, 4000, 16000, 100000}) {
    const std::string name = "div" + std::to_string(depth);
    print_split(name.c_str(), {nested_divs(depth)});
  }
  return 0;
}
