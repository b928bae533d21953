// URLs parsed per second: our WHATWG parser and libcurl's URL API resolve the same list of links
// (links.txt: hrefs as found on pages, absolute and relative) against one page address and
// produce the full URL text. Prints both rates and their ratio.
//
//   bench_url [links-file] [benchmark flags]

#include "web/url/url.hpp"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kPage = "https://www.example.com/blog/2024/05/spring-sale.html?ref=home";

std::vector<std::string>& links() {
  static std::vector<std::string> list;
  return list;
}

struct CurlUrlFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

void BM_MoxUrl(benchmark::State& state) {
  const auto base = tavro_mox::web::url::Url::parse(kPage);
  std::size_t failed = 0;
  for (auto _ : state) {
    failed = 0;
    for (const std::string& link : links()) {
      auto url = tavro_mox::web::url::Url::parse(link, &*base);
      if (!url) ++failed;
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * links().size()));
  state.counters["refused"] = static_cast<double>(failed);
}

void BM_CurlUrl(benchmark::State& state) {
  CurlUrl base(curl_url());
  curl_url_set(base.get(), CURLUPART_URL, kPage, 0);
  unsigned get_flags = 0;
#ifdef CURLU_PUNYCODE
  get_flags |= CURLU_PUNYCODE;  // hosts as ASCII, as the WHATWG parser gives them
#endif
  std::size_t failed = 0;
  for (auto _ : state) {
    failed = 0;
    for (const std::string& link : links()) {
      // A copy of the parsed page address, with the link set on it, resolves the link.
      CurlUrl h(curl_url_dup(base.get()));
      char* out = nullptr;
      if (curl_url_set(h.get(), CURLUPART_URL, link.c_str(),
                       CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE)
              != CURLUE_OK
          || curl_url_get(h.get(), CURLUPART_URL, &out, get_flags) != CURLUE_OK) {
        ++failed;
      }
      benchmark::DoNotOptimize(out);
      curl_free(out);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * links().size()));
  state.counters["refused"] = static_cast<double>(failed);
}

BENCHMARK(BM_MoxUrl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlUrl)->Unit(benchmark::kMillisecond);

// Prints as the console does and keeps each benchmark's items per second.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string path = argc > 1 ? argv[1] : BENCH_URL_LINKS;
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "bench_url: cannot read %s\n", path.c_str());
    return 1;
  }
  for (std::string line; std::getline(in, line);) links().push_back(line);
  std::printf("%zu links from %s, resolved against %s\n", links().size(), path.c_str(), kPage);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  curl_global_cleanup();

  const double mox = reporter.rates["BM_MoxUrl"];
  const double curl = reporter.rates["BM_CurlUrl"];
  if (mox > 0 && curl > 0) {
    std::printf("tavro_mox::url %.0f URLs/s, libcurl %.0f URLs/s, ratio %.2fx\n", mox, curl,
                mox / curl);
  }
  benchmark::Shutdown();
  return 0;
}
