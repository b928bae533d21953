// Runs the whole page analyser on arbitrary bytes as the page https://example.test/ with a focus
// keyword, then scores the report. Beyond not crashing, checks what must hold for any page:
// check ids are unique and in the analyser's fixed order, the stored lists stay within their
// bounds, every text is UTF-8, scores stay within 0 to 100, and the stored JSON reads back as
// the same report.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "audit/analyzer.hpp"
#include "audit/score.hpp"
#include "records/page_report.hpp"
#include "support/check_order.hpp"
#include "tavro/text.hpp"
#include "web/url/url.hpp"

namespace web = tavro_mox::web;
namespace audit = tavro_mox::audit;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const auto& kOrder = tavro_mox::testing::kAnalyserCheckOrder;

void check_text(std::string_view text) {
  check(tavro::text::valid_utf8(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const tavro_mox::web::url::Url page =
      *tavro_mox::web::url::Url::parse("https://example.test/");

  tavro_mox::records::PageReport report;
  report.url = "https://example.test/";
  report.final_url = report.url;
  report.keyword = "sourdough bread";
  report.recipe = tavro_mox::records::AuditRecipe::audit;
  report.status_code = 200;
  report.fetched_ok = true;
  std::vector<std::string> links;
  static const web::site::SiteFiles files;
  audit::analyze_html(report, text, {.address = page, .keyword = report.keyword, .files = files},
                      links);
  audit::score_report(report, report.recipe);

  std::size_t last = 0;
  bool first = true;
  for (const tavro_mox::records::Check& c : report.checks) {
    const auto at = std::find(kOrder.begin(), kOrder.end(), c.id);
    check(at != kOrder.end());
    const auto pos = static_cast<std::size_t>(at - kOrder.begin());
    check(first || pos > last);  // unique and in order
    last = pos;
    first = false;
    check_text(c.detail);
  }
  check(report.score >= 0 && report.score <= 100);
  for (const auto& c : report.category_scores) check(c.score >= 0 && c.score <= 100);
  check(report.passages.size() <= 5 && report.outbound.size() <= 200);
  check(report.word_count >= 0 && report.images_missing_alt <= report.image_count);
  check(std::is_sorted(report.jsonld_types.begin(), report.jsonld_types.end()));
  check(std::adjacent_find(report.jsonld_types.begin(), report.jsonld_types.end())
        == report.jsonld_types.end());
  check(links.size() <= static_cast<std::size_t>(report.internal_links));
  for (const std::string& link : links) check(link.find('#') == std::string::npos);

  check_text(report.title);
  check_text(report.meta_description);
  for (const auto& h : report.h1) check_text(h);
  for (const auto& b : report.reader.blocks) check_text(b.text);
  for (const auto& q : report.qa) check_text(q.question + q.answer);

  const auto back = tavro_mox::records::PageReport::from_json(report.to_json());
  check(back.has_value() && *back == report);
  return 0;
}
