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
  return record<B>(
             "ReaderBlock",
             field<&B::kind>("kind", doc("`h1`\u2026`h6`, `p`, `li`, `quote`, `dd`, `caption`.")),
             field<&B::text>("text"), field<&B::words>("words"),
             field<&B::tokens_before>("tokens_before",
                                      doc("Estimated tokens from the start of the main text to "
                                          "the start of this block.")),
             field<&B::is_question>("is_question",
                                    doc("A heading phrased as a question (the Q&A signal the "
                                        "engine looks for).")),
             field<&B::in_budget>("in_budget",
                                  doc("The block starts inside [`ANSWER_BUDGET_TOKENS`].")))
      .in("tavro_mox::extract")
      .doc("One block of the main text: a heading or a paragraph-like run of text.");
}

constexpr auto describe(tavro::codec::type_t<ReaderView>) {
  using namespace tavro::codec;
  using V = ReaderView;
  return record<V>(
             "ReaderView",
             field<&V::source>("source",
                               doc("Which element the text was taken from: `main`, `article`, "
                                   "`role=main`,\nor `body` (nothing better was found).")),
             field<&V::blocks>("blocks"),
             field<&V::words>("words", doc("Words in the extracted main text.")),
             field<&V::boilerplate_words>(
                 "boilerplate_words",
                 doc("Visible words on the page that did **not** make it into the main text:\n"
                     "navigation, footer, cookie banners, sidebars \u2014 what an engine "
                     "discards.")),
             field<&V::tokens>("tokens", doc("Estimated tokens in the main text (\u2248 4 "
                                             "characters per token).")),
             field<&V::budget_tokens>("budget_tokens"),
             field<&V::budget_block>("budget_block",
                                     doc("Index of the first block that starts beyond the budget; "
                                         "`-1` when it all fits.")),
             field<&V::truncated>("truncated",
                                  doc("The view was cut at [`MAX_BLOCKS`] / [`MAX_CHARS`].")))
      .in("tavro_mox::extract")
      .doc("The main text as an engine would extract it.");
}

constexpr auto describe(tavro::codec::type_t<Passage>) {
  using namespace tavro::codec;
  using P = Passage;
  return record<P>("Passage", field<&P::index>("index", doc("Index into [`ReaderView::blocks`].")),
                   field<&P::text>("text"), field<&P::words>("words"),
                   field<&P::score>("score", doc("0\u2013100.")),
                   field<&P::heading>("heading", doc("The heading directly above it, if any.")),
                   field<&P::strengths>("strengths", doc("What earns the score.")),
                   field<&P::gaps>("gaps", doc("What keeps it from scoring higher \u2014 the "
                                               "actionable half.")),
                   field<&P::in_budget>("in_budget"))
      .in("tavro_mox::extract")
      .doc("A paragraph judged as a candidate quote.");
}

}  // namespace tavro_mox::records
