/*
 * Finds, for one crawled page at a time, which other pages it could link to by comparing words.
 * link_page first reduces each stored report to a LinkPage, and site_wide_words then needs the
 * whole list to learn which words are too common to count. next_page_candidates walks the sources
 * and calls candidates_for, which matches title and heading words, asks find_anchor for link text,
 * then scores and sorts. Targets and sources are positions in the page list, so the same unchanged
 * list must be used throughout.
 */
#include "links/candidates.hpp"

#include <algorithm>
#include <unordered_map>

#include "audit/analyzer.hpp"
#include "links/words.hpp"
#include "page/extract.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::links {

namespace {

// `lower` must already be lower-cased, since the set lookup is exact. Words of one or two
// characters never count.
bool is_content_word(const std::string& lower, const WordSet& site_wide) {
  return tavro::text::char_count(lower) > 2 && !is_stop_word(lower) && !site_wide.contains(lower);
}

}  // namespace

LinkPage link_page(const records::PageReport& report, std::int64_t page_id) {
  LinkPage page;
  page.url = report.final_url.empty() ? report.url : report.final_url;
  page.title = tavro::text::collapse_white_space(report.title);
  if (!report.h1.empty()) page.h1 = tavro::text::collapse_white_space(report.h1.front());
  page.description = std::string(tavro::text::trim_unicode(report.meta_description));
  page.text = page::blocks_to_text(report.reader.blocks, kTextBudget);
  for (const std::string& link : report.links) page.link_keys.insert(page_key(link));
  page.page_id = page_id;
  // Only an eligible page can be a source or a target; noindex bars a page as a target but not as
  // a source.
  page.eligible = report.fetched_ok && report.error.empty();
  page.noindex = audit::declares_noindex(report);
  return page;
}

const std::string& display_title(const LinkPage& page) {
  if (!page.title.empty()) return page.title;
  if (!page.h1.empty()) return page.h1;
  return page.url;
}

WordSet site_wide_words(std::span<const LinkPage> pages) {
  WordSet out;
  if (pages.size() < kSiteWideMinPages) return out;
  std::unordered_map<std::string, std::size_t> counts;
  for (const LinkPage& page : pages) {
    for (std::string& word : content_words(page.title + " " + page.h1)) ++counts[std::move(word)];
  }
  // The count must exceed the half, rounded down: with 4 or 5 pages the half is 2, so a word needs
  // a count of 3.
  const std::size_t half = pages.size() / 2;
  for (auto& [word, count] : counts) {
    if (count > half) out.insert(word);
  }
  return out;
}

// For the title "Blue Widgets Guide" and the text "Our blue widgets last", no three-word run fits,
// then "blue widgets" does and is returned as the source writes it. Among runs of equal length,
// the one earliest in the title wins, even if another stands earlier in the source.
std::string find_anchor(const LinkPage& source, const LinkPage& target, const WordSet& site_wide) {
  std::vector<std::string> title;
  for (Word& word : split_words(target.title.empty() ? target.h1 : target.title)) {
    title.push_back(std::move(word.lower));
  }
  const std::vector<Word> tokens = split_words(source.text);
  const std::size_t k = title.size();
  const std::size_t n = tokens.size();
  // Runs are capped at 6 words. The length is unsigned, so the loop must stop at 0 and not test
  // for a negative value; an empty title starts at 0 and never enters.
  for (std::size_t len = std::min<std::size_t>(k, 6); len >= 1; --len) {
    if (len > n) continue;
    for (std::size_t i = 0; i + len <= k; ++i) {
      const auto first = title.begin() + static_cast<std::ptrdiff_t>(i);
      const auto last = first + static_cast<std::ptrdiff_t>(len);
      // A run needs at least one content word; otherwise a phrase such as "of the" could become
      // the anchor.
      if (std::none_of(first, last,
                       [&](const std::string& w) { return is_content_word(w, site_wide); })) {
        continue;
      }
      for (std::size_t j = 0; j + len <= n; ++j) {
        bool all = true;
        for (std::size_t m = 0; m < len && all; ++m) {
          all = same_word(tokens[j + m].lower, title[i + m]);
        }
        if (all) {
          // Cutting from the first word's start to the last word's end keeps the source's own
          // case, spacing and punctuation.
          const std::size_t from = tokens[j].start;
          return source.text.substr(from, tokens[j + len - 1].end - from);
        }
      }
    }
  }
  return {};
}

// `source` must be a valid position in `pages`.
std::vector<LinkCandidate> candidates_for(std::span<const LinkPage> pages, const WordSet& site_wide,
                                          std::size_t source) {
  std::vector<LinkCandidate> out;
  const LinkPage& s = pages[source];
  if (!s.eligible) return out;
  const std::string source_key = page_key(s.url);
  const std::vector<std::string> source_words = content_words(s.title + " " + s.text);
  for (std::size_t t = 0; t < pages.size(); ++t) {
    const LinkPage& target = pages[t];
    if (t == source || !target.eligible || target.noindex) continue;
    const std::string key = page_key(target.url);
    // Pages are compared by page_key, so a target with the source's own key, or one the source
    // already links to, is left out even if its address is written differently.
    if (key == source_key || s.link_keys.contains(key)) continue;
    LinkCandidate candidate;
    for (std::string& word : content_words(target.title + " " + target.h1)) {
      if (site_wide.contains(word)) continue;
      const bool mentioned = std::any_of(source_words.begin(), source_words.end(),
                                         [&](const std::string& w) { return same_word(w, word); });
      if (mentioned) candidate.matched.push_back(std::move(word));
    }
    if (candidate.matched.empty()) continue;
    candidate.anchor = find_anchor(s, target, site_wide);
    candidate.target = t;
    const std::size_t anchor_words = tavro::text::count_words(candidate.anchor);
    // Each matched word gives 2 points, any anchor 1 and an anchor of two or more words another 1.
    // Two matches with a three-word anchor score 4 + 1 + 1 = 6, the same as three matches without
    // an anchor.
    candidate.score = static_cast<std::int32_t>(2 * candidate.matched.size())
                      + (anchor_words >= 1 ? 1 : 0) + (anchor_words >= 2 ? 1 : 0);
    out.push_back(std::move(candidate));
  }
  // Equal scores are ordered by address, which keeps the ranking repeatable. The cut to
  // kMaxCandidates must come after the sort, so that it drops the lowest ranked.
  std::stable_sort(out.begin(), out.end(), [&](const LinkCandidate& a, const LinkCandidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return pages[a.target].url < pages[b.target].url;
  });
  if (out.size() > kMaxCandidates) out.resize(kMaxCandidates);
  return out;
}

std::optional<LinkJob> next_page_candidates(std::span<const LinkPage> pages,
                                            const WordSet& site_wide, std::size_t& next) {
  while (next < pages.size()) {
    // `next` advances before the search, so a source without candidates is passed over and not
    // tried again.
    const std::size_t source = next++;
    auto candidates = candidates_for(pages, site_wide, source);
    if (!candidates.empty()) return LinkJob{source, std::move(candidates)};
  }
  return std::nullopt;
}

}  // namespace tavro_mox::links
