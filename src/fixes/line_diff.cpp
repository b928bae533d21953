#include "fixes/line_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "tavro/text.hpp"

namespace tavro_mox::fixes {

namespace {

using records::DiffHunk;
using records::DiffLine;
using records::DiffLineKind;

// The lines of a text, each with its line feed (so that a last line without one differs from
// the same line with one).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    out.push_back(text.substr(start, stop - start));
    start = stop;
  }
  return out;
}

// One step of the edit script, over the whole of both texts.
struct Step {
  DiffLineKind kind;
  std::size_t old_line;  // the index of the old line it keeps or removes; else where it stands
  std::size_t new_line;  // likewise for the new line it keeps or adds
};

// Myers' greedy forward search for the shortest edit script between `a` and `b`, for at most
// `max_edits` edits; false when it needs more.
bool shortest_script(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                     std::size_t max_edits, std::vector<DiffLineKind>& script) {
  const auto n = static_cast<std::int64_t>(a.size());
  const auto m = static_cast<std::int64_t>(b.size());
  const std::int64_t max = std::min<std::int64_t>(n + m, static_cast<std::int64_t>(max_edits));
  const std::int64_t offset = max + 1;
  std::vector<std::int64_t> v(static_cast<std::size_t>(2 * max + 3), 0);
  std::vector<std::vector<std::int64_t>> trace;
  const auto at = [&](std::int64_t k) -> std::int64_t& {
    return v[static_cast<std::size_t>(k + offset)];
  };
  for (std::int64_t d = 0; d <= max; ++d) {
    for (std::int64_t k = -d; k <= d; k += 2) {
      std::int64_t x = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? at(k + 1) : at(k - 1) + 1;
      std::int64_t y = x - k;
      while (x < n && y < m && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      at(k) = x;
      if (x >= n && y >= m) {
        // Walk back through the saved rows of the search.
        trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
        std::vector<DiffLineKind> reversed;
        std::int64_t bx = n;
        std::int64_t by = m;
        for (std::int64_t e = d; e > 0; --e) {
          const std::vector<std::int64_t>& row = trace[static_cast<std::size_t>(e - 1)];
          const auto prev = [&](std::int64_t kk) {
            return row[static_cast<std::size_t>(kk + e - 1)];
          };
          const std::int64_t kk = bx - by;
          const bool down = kk == -e || (kk != e && prev(kk - 1) < prev(kk + 1));
          const std::int64_t pk = down ? kk + 1 : kk - 1;
          const std::int64_t px = prev(pk);
          const std::int64_t py = px - pk;
          while (bx > px + (down ? 0 : 1) && by > py + (down ? 1 : 0)) {
            reversed.push_back(DiffLineKind::same);
            --bx;
            --by;
          }
          reversed.push_back(down ? DiffLineKind::added : DiffLineKind::removed);
          bx = px;
          by = py;
        }
        while (bx > 0 && by > 0) {
          reversed.push_back(DiffLineKind::same);
          --bx;
          --by;
        }
        script.assign(reversed.rbegin(), reversed.rend());
        return true;
      }
    }
    trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
  }
  return false;
}

// Blank lines of one kind in a row beyond which they go as one line that counts them.
constexpr std::uint64_t kBlankRun = 3;

// Whether a line holds nothing but blanks (spaces and tabs) before its line feed.
bool blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\n") == std::string_view::npos;
}

// A line as the approval shows it: without its line feed, cut at a character boundary.
DiffLine shown_line(DiffLineKind kind, std::string_view line, std::size_t max_bytes) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  bool cut = false;
  if (line.size() > max_bytes) {
    std::size_t end = max_bytes;
    while (end > 0 && tavro::text::is_utf8_continuation(line[end])) --end;
    line = line.substr(0, end);
    cut = true;
  }
  return {kind, tavro::text::utf8_lossy(line), cut};
}

}  // namespace

std::size_t line_count(std::string_view text) {
  return lines_of(text).size();
}

LineDiff line_diff(std::string_view old_text, std::string_view new_text, const DiffBounds& bounds) {
  const std::vector<std::string_view> a = lines_of(old_text);
  const std::vector<std::string_view> b = lines_of(new_text);

  // The common head and tail need no search.
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head
         && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }

  // The middle's lines as numbers, equal lines equal numbers.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  const auto numbered = [&](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = head; i + tail < lines.size(); ++i) {
      out.push_back(
          ids.try_emplace(lines[i], static_cast<std::uint32_t>(ids.size())).first->second);
    }
    return out;
  };
  const std::vector<std::uint32_t> am = numbered(a);
  const std::vector<std::uint32_t> bm = numbered(b);
  std::vector<DiffLineKind> middle;
  if (!shortest_script(am, bm, bounds.max_edits, middle)) {
    middle.assign(am.size(), DiffLineKind::removed);
    middle.insert(middle.end(), bm.size(), DiffLineKind::added);
  }

  std::vector<Step> steps;
  steps.reserve(head + middle.size() + tail);
  std::size_t ai = 0;
  std::size_t bi = 0;
  const auto push = [&](DiffLineKind kind) {
    steps.push_back({kind, ai, bi});
    if (kind != DiffLineKind::added) ++ai;
    if (kind != DiffLineKind::removed) ++bi;
  };
  for (std::size_t i = 0; i < head; ++i) push(DiffLineKind::same);
  for (const DiffLineKind kind : middle) push(kind);
  for (std::size_t i = 0; i < tail; ++i) push(DiffLineKind::same);

  LineDiff out;
  std::size_t shown = 0;
  // The blank lines of one kind in a row just shown; more than kBlankRun of them go as one line
  // that counts them.
  std::optional<DiffLineKind> run_kind;
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < steps.size()) {
    if (steps[i].kind == DiffLineKind::same) {
      ++i;
      continue;
    }
    // A hunk: from `context` lines before this change to `context` lines after the last change
    // that follows within twice the context.
    const std::size_t begin = i >= bounds.context ? i - bounds.context : 0;
    std::size_t last = i;
    for (std::size_t j = i + 1; j < steps.size() && j <= last + 2 * bounds.context; ++j) {
      if (steps[j].kind != DiffLineKind::same) last = j;
    }
    const std::size_t end = std::min(steps.size(), last + 1 + bounds.context);
    DiffHunk hunk;
    run = 0;
    hunk.old_start = steps[begin].old_line + 1;
    hunk.new_start = steps[begin].new_line + 1;
    for (std::size_t j = begin; j < end; ++j) {
      if (shown == bounds.max_lines) {
        out.whole = false;
        break;
      }
      const Step& step = steps[j];
      const std::string_view text =
          step.kind == DiffLineKind::added ? b[step.new_line] : a[step.old_line];
      if (step.kind != DiffLineKind::added) ++hunk.old_lines;
      if (step.kind != DiffLineKind::removed) ++hunk.new_lines;
      if (blank_line(text) && run > 0 && run_kind == step.kind) {
        ++run;
        if (run == kBlankRun + 1) {
          hunk.lines.resize(hunk.lines.size() - kBlankRun);
          shown -= kBlankRun - 1;
          hunk.lines.push_back({step.kind, "", false, run});
        } else if (run > kBlankRun + 1) {
          ++hunk.lines.back().count;
        } else {
          hunk.lines.push_back(shown_line(step.kind, text, bounds.max_line_bytes));
          ++shown;
        }
        continue;
      }
      run = blank_line(text) ? 1 : 0;
      run_kind = step.kind;
      DiffLine line = shown_line(step.kind, text, bounds.max_line_bytes);
      out.whole = out.whole && !line.cut;
      hunk.lines.push_back(std::move(line));
      ++shown;
    }
    if (!hunk.lines.empty()) out.hunks.push_back(std::move(hunk));
    if (!out.whole && shown == bounds.max_lines) break;
    i = end;
  }
  return out;
}

}  // namespace tavro_mox::fixes
