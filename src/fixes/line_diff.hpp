#pragma once

// The change a write makes to the file it replaces, line by line, as the approval shows it:
// hunks of removed and added lines with a few unchanged lines around them, as a unified diff
// has them. More than three blank lines of one kind in a row go as one line that counts them
// (`DiffLine::count`), which the dialog draws as one marked line. What is shown is bounded: so
// many lines over all hunks, so many bytes of each line; a diff that needs more says so (`whole`
// false). The comparison is Myers' shortest edit script
// over the lines between the common head and tail, with a bounded number of edits: two texts
// that differ more than that show their differing middle as one replacement, which is still
// exactly the change, only not the shortest way to say it.

#include <cstddef>
#include <string_view>
#include <vector>

#include "records/fix.hpp"

namespace tavro_mox::fixes {

struct DiffBounds {
  std::size_t context = 3;            // unchanged lines before and after each change
  std::size_t max_lines = 400;        // lines shown over all hunks
  std::size_t max_line_bytes = 1000;  // of each shown line
  std::size_t max_edits = 1000;       // the edit script's length the comparison looks for
};

struct LineDiff {
  std::vector<records::DiffHunk> hunks;
  bool whole = true;  // every change is in the hunks, every shown line in full
};

[[nodiscard]] LineDiff line_diff(std::string_view old_text, std::string_view new_text,
                                 const DiffBounds& bounds = {});

// The lines of a text: a line feed ends a line, and a last line without one is a line too.
// "" has none, "a\n" one, "a\nb" two.
[[nodiscard]] std::size_t line_count(std::string_view text);

}  // namespace tavro_mox::fixes
