// Parses arbitrary bytes as an HTML page and runs everything that reads it: the reader view,
// passages, the readable text, the JSON-LD blocks and the walk over them. Beyond not crashing,
// checks the view's limits and ordering rules.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analysis/extract.hpp"
#include "analysis/html.hpp"
#include "analysis/passages.hpp"
#include "analysis/schema.hpp"
#include "analysis/selector.hpp"

namespace extract = tavro_mox::extract;
namespace html = tavro_mox::html;
namespace schema = tavro_mox::schema;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const html::Document doc = html::Document::parse(text);

  const tavro_mox::ReaderView view = extract::reader_view(doc, 1000);
  check(view.blocks.size() <= extract::MAX_BLOCKS);
  std::size_t bytes = 0;
  std::int32_t last = 0;
  bool past_budget = false;
  for (std::size_t i = 0; i < view.blocks.size(); ++i) {
    const tavro_mox::ReaderBlock& b = view.blocks[i];
    bytes += b.text.size();
    check(b.words > 0 && b.tokens_before >= last);
    last = b.tokens_before;
    if (!b.in_budget && !past_budget) {
      check(view.budget_block == static_cast<std::int32_t>(i));
      past_budget = true;
    }
    check(b.in_budget != past_budget);
  }
  check(bytes <= extract::MAX_CHARS);
  check(view.boilerplate_words >= 0);

  for (const tavro_mox::Passage& p : extract::passages(view)) check(p.score >= 0 && p.score <= 100);
  check(extract::blocks_to_text(view.blocks, 12000).size() <= 12000);
  (void)extract::readable_text("fuzz", text);

  schema::SchemaScan scan;
  for (html::Node script : html::select_all(doc, "script[type=\"application/ld+json\"]")) {
    if (auto value = schema::parse_block(html::all_text(script)))
      schema::walk_jsonld(*value, scan, 0);
  }
  // The raw bytes as one JSON-LD block too, so the walk sees more than what survives HTML.
  if (auto value = schema::parse_block(text)) schema::walk_jsonld(*value, scan, 0);
  return 0;
}
