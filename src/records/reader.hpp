#pragma once

// The main text of a page as an answer engine reads it: the `ReaderView` (its blocks, its size
// in words and estimated tokens, the boilerplate left behind and where the answer budget ends),
// its `ReaderBlock`s, and the `Passage`s, the blocks scored as candidate answers. They travel
// inside a page report (fields `reader` and `passages`) and a draft report.
//
// Every field of these records is required when read: a page report without a `reader` or
// `passages` entry takes the empty values, but a view, block or passage that is present must
// be whole. `kind`, `source`, `strengths` and `gaps` are plain text, kept as read.

#include <cstdint>
#include <string>
#include <vector>

#include "tavro/codec/describe.hpp"

namespace tavro_mox::records {

// One block of the main text.
struct ReaderBlock {
  std::string kind;  // "h1" … "h6", "p", "li", "dd", "pre", "quote", "caption"
  std::string text;
  std::int32_t words = 0;
  std::int32_t tokens_before = 0;  // estimated tokens from the start of the text to this block
  bool is_question = false;        // a heading whose text ends with a question mark
  bool in_budget = false;          // starts inside the answer budget

  friend bool operator==(const ReaderBlock&, const ReaderBlock&) = default;
};

// The extracted main text of one page. The value-initialised view is the empty view: no source,
// no blocks, every number 0 (`budget_block` 0 too), not truncated.
struct ReaderView {
  std::string source;  // "main", "article", "role=main", "content container" or "body"
  std::vector<ReaderBlock> blocks;
  std::int32_t words = 0;
  std::int32_t boilerplate_words = 0;
  std::int32_t tokens = 0;
  std::int32_t budget_tokens = 0;  // 2000 for every view the analyser builds
  std::int32_t budget_block = 0;   // first block beyond the budget; -1 when everything fits
  bool truncated = false;          // cut at the extraction's block or character limit

  friend bool operator==(const ReaderView&, const ReaderView&) = default;
};

// One block that can stand as an answer, scored.
struct Passage {
  std::int32_t index = 0;  // into the view's blocks
  std::string text;
  std::int32_t words = 0;
  std::int32_t score = 0;  // 0 to 100
  std::string heading;     // the heading directly above; empty when none
  std::vector<std::string> strengths;
  std::vector<std::string> gaps;
  bool in_budget = false;

  friend bool operator==(const Passage&, const Passage&) = default;
};

constexpr auto describe(tavro::codec::type_t<ReaderBlock>) {
  using namespace tavro::codec;
  using B = ReaderBlock;
  return record<B>("ReaderBlock", field<&B::kind>("kind"), field<&B::text>("text"),
                   field<&B::words>("words"), field<&B::tokens_before>("tokens_before"),
                   field<&B::is_question>("is_question"), field<&B::in_budget>("in_budget"));
}

constexpr auto describe(tavro::codec::type_t<ReaderView>) {
  using namespace tavro::codec;
  using V = ReaderView;
  return record<V>("ReaderView", field<&V::source>("source"), field<&V::blocks>("blocks"),
                   field<&V::words>("words"), field<&V::boilerplate_words>("boilerplate_words"),
                   field<&V::tokens>("tokens"), field<&V::budget_tokens>("budget_tokens"),
                   field<&V::budget_block>("budget_block"), field<&V::truncated>("truncated"));
}

constexpr auto describe(tavro::codec::type_t<Passage>) {
  using namespace tavro::codec;
  using P = Passage;
  return record<P>("Passage", field<&P::index>("index"), field<&P::text>("text"),
                   field<&P::words>("words"), field<&P::score>("score"),
                   field<&P::heading>("heading"), field<&P::strengths>("strengths"),
                   field<&P::gaps>("gaps"), field<&P::in_budget>("in_budget"));
}

}  // namespace tavro_mox::records
