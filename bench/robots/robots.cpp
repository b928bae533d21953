// robots.txt throughput: parsing a big site's file and deciding paths against it. The file has
// eight groups and about 180 rules; the paths are a deterministic mix of what a crawl of such a
// shop meets (products, categories, searches with tracking parameters, accounts, assets,
// downloads, localised pages). "items_per_second" of the matching benchmarks is decisions
// (one agent, one path) per second.

#include "web/site/robots.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audit/score.hpp"
#include "web/site/crawlers.hpp"

namespace web = tavro_mox::web;

namespace {

// Reads the file once, on first use, and hands out the same string afterwards. Binary mode keeps
// line endings as they are, so the byte count is that of the file. A file that can't be opened
// gives an empty string here and no error; main notices it later by the absence of groups.
const std::string& fixture() {
  static const std::string text = [] {
    std::ifstream in(ROBOTS_FIXTURE, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }();
  return text;
}

// One parsed copy shared by main and the matching benchmarks, which keeps parsing out of their
// timings. They only read it.
const web::site::RobotsTxt& parsed() {
  static const web::site::RobotsTxt file = web::site::parse_robots_txt(fixture());
  return file;
}

// The fixed seed gives the same list on each run of one build. The standard fixes the generator's
// numbers but not how uniform_int_distribution maps them, so another standard library can produce
// other paths and another blocked count.
const std::vector<std::string>& paths() {
  static const std::vector<std::string> list = [] {
    std::mt19937 rng(20240105);
    auto pick = [&](const std::vector<std::string>& from) {
      // Both bounds are inclusive, hence size() - 1, and the list must not be empty or the
      // subtraction wraps around. The result is a copy, which matters because some calls below
      // pass a temporary vector.
      return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
    };
    auto number = [&](int lo, int hi) {
      return std::to_string(std::uniform_int_distribution<int>(lo, hi)(rng));
    };
    const std::vector<std::string> words = {"red",   "running", "shoes", "leather", "jacket",
                                            "wool",  "winter",  "kids",  "garden",  "lamp",
                                            "table", "oak",     "sofa",  "phone",   "case"};
    // The empty entry leaves about one path in five without a locale prefix.
    const std::vector<std::string> locales = {"", "/en-gb", "/de-de", "/fr-fr", "/ja-jp"};
    const std::vector<std::string> params = {
        "utm_source=news", "sort=price",   "page=2",           "page=1", "color=red",
        "size=42",         "gclid=abc123", "sessionid=9f8e7d", "q=lamp", "ref=home"};
    const std::vector<std::string> assets = {"/static/app.", "/assets/img/hero.", "/images/p/",
                                             "/images/private/", "/static/drafts/"};
    const std::vector<std::string> ext = {"css", "js", "png", "jpg", "webp"};
    std::vector<std::string> out;
    for (int i = 0; i < 4000; ++i) {
      std::string p = pick(locales);
      // The last digit of i sets the mix: of 4000 paths, 1200 are products and each other kind
      // gets 400.
      switch (i % 10) {
        case 0:
        case 1:
        case 2:
          p += "/p/" + pick(words) + "-" + pick(words) + "-" + number(1000, 99999);
          // Holds for one product path in three, such as i = 12 or i = 21, which then carries a
          // query string after the reviews segment.
          if (i % 3 == 0) p += "/reviews?page=" + number(1, 9);
          break;
        case 3:
          p += "/c/" + pick(words) + "/" + pick(words) + "/" + pick(words) + "/";
          if (i % 4 == 0) p += pick(words) + "/";
          break;
        case 4:
          p += "/search?q=" + pick(words) + "+" + pick(words) + "&" + pick(params);
          break;
        case 5:
          // The two parameters are drawn independently, so the same one can appear twice in a
          // query.
          p.append("/").append(pick(words)).append("?").append(pick(params)).append("&");
          p.append(pick(params));
          break;
        case 6:
          // Assigns instead of appending, so assets drop the locale drawn above. A prefix ending
          // in a dot yields a name like /static/app.lamp12.css, one ending in a slash a name like
          // /images/p/lamp12.css.
          p = pick(assets) + pick(words) + number(1, 500) + "." + pick(ext);
          break;
        case 7:
          p += pick(std::vector<std::string>{"/account/orders/", "/checkout/step-2", "/cart/",
                                             "/login/", "/wishlist/", "/account/signup-info"});
          break;
        case 8:
          p += pick(std::vector<std::string>{"/downloads/manual-", "/press/release-",
                                             "/downloads/catalogue-"})
               + number(2019, 2025) + "." + pick(std::vector<std::string>{"pdf", "zip", "txt"});
          break;
        default:
          // The empty choice gives a plain post such as /blog/oak-lamp/, and one blog path in
          // seven, i = 49 for example, ends in /amp/.
          p += "/blog/" + pick(std::vector<std::string>{"tag/", "author/ana/page/", ""})
               + pick(words) + "-" + pick(words) + (i % 7 == 0 ? "/amp/" : "/");
          break;
      }
      out.push_back(std::move(p));
    }
    return out;
  }();
  return list;
}

void BM_Parse(benchmark::State& state) {
  const std::string& text = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(web::site::parse_robots_txt(text));
  // Total bytes over all iterations, from which the library derives bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse);

// Decides every path for one agent in each iteration, so the reported time is for the whole list
// and not for one decision.
void match_all(benchmark::State& state, const char* agent) {
  const web::site::RobotsTxt& file = parsed();
  const std::vector<std::string>& list = paths();
  std::size_t blocked = 0;
  for (auto _ : state) {
    // Reset on each pass so that the counter shows the blocked paths of a single pass, whatever
    // the iteration count. It should change only when the rules, the paths or the matching change,
    // which makes it a quick check on an optimisation.
    blocked = 0;
    for (const std::string& path : list)
      blocked += web::site::is_disallowed(file.groups, agent, path);
    benchmark::DoNotOptimize(blocked);
  }
  // With 4000 paths, an iteration of 2 ms comes out as 2,000,000 decisions per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
  state.counters["blocked"] = static_cast<double>(blocked);
  state.counters["paths"] = static_cast<double>(list.size());
}

// The catch-all group, with its full rule list, reached from a long browser-style agent.
BENCHMARK_CAPTURE(match_all, star_group,
                  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                  "Gecko) Chrome/126.0 Safari/537.36 TavroMox/0.9.9");
BENCHMARK_CAPTURE(match_all, googlebot,
                  "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)");
// This and the next case pass a bare token, where the two above pass a full agent string, so both
// forms are measured.
BENCHMARK_CAPTURE(match_all, gptbot, "GPTBot");
BENCHMARK_CAPTURE(match_all, crawler_token, "TavroMox");

// The analyser's AI-access question: every answers-purpose crawler, per path.
void BM_BlockedCrawlers(benchmark::State& state) {
  const web::site::RobotsTxt& file = parsed();
  const std::vector<std::string>& list = paths();
  for (auto _ : state) {
    for (const std::string& path : list) {
      benchmark::DoNotOptimize(tavro_mox::web::site::blocked_crawlers(
          file, path, tavro_mox::web::site::BotPurpose::Answers));
    }
  }
  // An item here is one path checked against several crawlers, so this rate can't be compared
  // directly with that of match_all.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * list.size()));
}
BENCHMARK(BM_BlockedCrawlers);

}  // namespace

// Calling parsed and paths here builds the shared data before any benchmark starts, so no first
// iteration pays for it.
int main(int argc, char** argv) {
  const web::site::RobotsTxt& file = parsed();
  std::size_t rules = 0;
  for (const web::site::RobotsGroup& g : file.groups) rules += g.allow.size() + g.disallow.size();
  std::printf("fixture: %zu bytes, %zu groups, %zu rules, %zu sitemaps; %zu paths\n",
              fixture().size(), file.groups.size(), rules, file.sitemaps.size(), paths().size());
  // Tested after the summary is printed, so an unreadable fixture shows up as a line of zero bytes
  // and groups, then this message and a failing exit code.
  if (file.groups.empty()) {
    std::fprintf(stderr, "cannot read %s\n", ROBOTS_FIXTURE);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
