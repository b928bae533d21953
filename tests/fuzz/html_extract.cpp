// Parses arbitrary bytes as an HTML page and runs everything that reads it: the reader view,
// passages, the readable text, the JSON-LD blocks and the walk over them. Beyond not crashing,
// checks the view's limits and ordering rules.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "page/extract.hpp"
#include "page/html/document.hpp"
#include "page/html/selector.hpp"
#include "page/passages.hpp"
#include "page/schema.hpp"

namespace page = tavro_mox::page;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const page::html::Document doc = page::html::Document::parse(text);

  const tavro_mox::records::ReaderView view = page::reader_view(doc, 1000);
  check(view.blocks.size() <= page::MAX_BLOCKS);
  std::size_t bytes = 0;
  std::int32_t last = 0;
  bool past_budget = false;
  for (std::size_t i = 0; i < view.blocks.size(); ++i) {
    const tavro_mox::records::ReaderBlock& b = view.blocks[i];
    bytes += b.text.size();
    check(b.words > 0 && b.tokens_before >= last);
    last = b.tokens_before;
    if (!b.in_budget && !past_budget) {
      check(view.budget_block == static_cast<std::int32_t>(i));
      past_budget = true;
    }
    check(b.in_budget != past_budget);
  }
  check(bytes <= page::MAX_CHARS);
  check(view.boilerplate_words >= 0);

  for (const tavro_mox::records::Passage& p : page::passages(view))
    check(p.score >= 0 && p.score <= 100);
  check(page::blocks_to_text(view.blocks, 12000).size() <= 12000);
  (void)page::readable_text("fuzz", text);

  page::SchemaScan scan;
  for (page::html::Node script :
       page::html::select_all(doc, "script[type=\"application/ld+json\"]")) {
    if (auto value = page::parse_jsonld_block(page::html::all_text(script)))
      page::walk_jsonld(*value, scan, 0);
  }
  // The raw bytes as one JSON-LD block too, so the walk sees more than what survives HTML.
  if (auto value = page::parse_jsonld_block(text)) page::walk_jsonld(*value, scan, 0);
  return 0;
}
