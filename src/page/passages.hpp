#pragma once

// Scores the paragraph-like blocks of a reader view as standalone answers: 0 to 100 points
// from six tests (length, a self-contained opening, a heading directly above, a concrete
// figure, a full sentence, a start inside the reading budget), each with a sentence that says
// what earns points (strengths) or what holds the passage back (gaps).

#include <cstddef>
#include <optional>
#include <vector>

#include "records/reader.hpp"

namespace tavro_mox::page {

// One step over the view's blocks from `pos`: passes over blocks that are no candidates
// (headings, "pre", "caption", list items of 24 words or fewer) and yields the scored passage
// of the next candidate, leaving `pos` after it; nothing at the end.
[[nodiscard]] std::optional<records::Passage> next_passage(const records::ReaderView& view,
                                                           std::size_t& pos);

// Every passage of the view, highest score first; equal scores keep block order.
[[nodiscard]] std::vector<records::Passage> passages(const records::ReaderView& view);

}  // namespace tavro_mox::page
