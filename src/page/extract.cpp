/*
 * Finds the part of a parsed page that holds its main text and cuts it into typed blocks with word
 * and token counts. A container is chosen first, then walked in document order; boilerplate
 * subtrees are skipped, and a list item, definition or quotation counts as a block when no smaller
 * block lies inside it. The blocks can then be written out as lightly marked plain text within a
 * size limit. Words are counted by one set of rules throughout, so the choice of container and the
 * blocks agree on what is readable.
 */
#include "page/extract.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "page/html/selector.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::page {

namespace {

// The comparison is exact, so attribute values must be folded to lower case before they come here.
bool one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements whose text is never readable text.
constexpr std::array<std::string_view, 10> kTextless = {"svg",      "form",    "style",  "script",
                                                        "iframe",   "button",  "select", "noscript",
                                                        "template", "textarea"};

// Elements that are boilerplate by their name alone.
constexpr std::array<std::string_view, 13> kBoilerplateNames = {
    "svg",    "nav",    "form",   "style",    "aside",    "script",  "iframe",
    "button", "select", "footer", "noscript", "template", "textarea"};

// Compared with the whole role value, trimmed and in lower case; a role listing several words does
// not match.
constexpr std::array<std::string_view, 6> kBoilerplateRoles = {
    "banner", "dialog", "navigation", "contentinfo", "alertdialog", "complementary"};

// Matched as beginnings, so "nav" also catches "navbar" and "comment" catches "comments". A short
// word added here can therefore hide much more than itself.
constexpr std::array<std::string_view, 17> kBoilerplateWords = {
    "nav",    "menu",    "footer",  "cookie", "consent", "gdpr",  "breadcrumb", "sidebar",  "share",
    "social", "comment", "related", "promo",  "popup",   "modal", "newsletter", "subscribe"};

// Elements whose presence inside a list item, definition or quotation makes it a wrapper rather
// than a block of its own.
constexpr std::array<std::string_view, 12> kInnerBlocks = {
    "p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "dd", "pre", "blockquote", "figcaption"};

// These are blocks wherever the walk meets them; the wrappers below are blocks only while they
// hold no inner block.
constexpr std::array<std::string_view, 9> kPlainBlocks = {"p",  "h1", "h2",  "h3",        "h4",
                                                          "h5", "h6", "pre", "figcaption"};

constexpr std::array<std::string_view, 3> kWrapperBlocks = {"li", "dd", "blockquote"};

using tavro::text::ascii_lower;

// Whether a class token or id, cut at "-", "_" and ":", has a piece beginning with one of the
// boilerplate words.
bool has_boilerplate_piece(std::string_view token) {
  std::size_t i = 0;
  while (i <= token.size()) {
    // Without a further separator `find_first_of` returns the largest value, which is cut to the
    // length so that the last piece is still tested. "site-footer" gives "site", then "footer",
    // which matches.
    const std::size_t end = std::min(token.find_first_of("-_:", i), token.size());
    const std::string piece = ascii_lower(token.substr(i, end - i));
    for (std::string_view word : kBoilerplateWords) {
      if (piece.starts_with(word)) return true;
    }
    i = end + 1;
  }
  return false;
}

bool is_boilerplate(page::html::Node el) {
  const std::string_view name = el.name();
  if (one_of(name, kBoilerplateNames)) return true;
  // A header directly under the body belongs to the page; one inside an article may hold its
  // heading and is kept.
  if (name == "header" && el.parent().name() == "body") return true;
  if (const auto role = el.attr("role")) {
    if (one_of(ascii_lower(tavro::text::trim_unicode(*role)), kBoilerplateRoles)) return true;
  }
  // The presence of `hidden` is enough, whatever its value, while `aria-hidden` must say "true".
  if (el.has_attr("hidden")) return true;
  if (const auto hidden = el.attr("aria-hidden")) {
    if (tavro::text::trim_unicode(*hidden) == "true") return true;
  }
  if (const auto cls = el.attr("class")) {
    bool found = false;
    // Collapsing turns tabs and line feeds into single spaces, so the tokens can be cut at a space
    // alone.
    const std::string folded = tavro::text::collapse_white_space(*cls);
    std::size_t i = 0;
    while (!found && i < folded.size()) {
      const std::size_t end = std::min(folded.find(' ', i), folded.size());
      found = has_boilerplate_piece(std::string_view(folded).substr(i, end - i));
      i = end + 1;
    }
    if (found) return true;
  }
  // The id is taken as one token and is not cut at spaces.
  if (const auto id = el.attr("id")) {
    if (has_boilerplate_piece(*id)) return true;
  }
  return false;
}

// The wrapper elements (li, dd, blockquote) below `container` that hold an inner block. Nodes
// are visited in reverse document order, so every descendant is settled before its ancestors.
std::unordered_set<const void*> wrappers_with_blocks(page::html::Node container) {
  std::vector<page::html::Node> elements;
  for (page::html::Node at = container; at; at = at.next_in(container)) {
    if (at.is_element()) elements.push_back(at);
  }
  std::unordered_set<const void*> holds_block;
  // Each marked element marks its parent, and the reverse order brings the parent up later. For a
  // p in a div in an li, the p marks the div, the div marks the li, and the li is then known to be
  // a wrapper.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    // Stops the marks from climbing above the container.
    if (*it == container) continue;
    if (holds_block.contains(it->raw()) || one_of(it->name(), kInnerBlocks)) {
      holds_block.insert(it->parent().raw());
    }
  }
  std::unordered_set<const void*> out;
  for (page::html::Node el : elements) {
    if (one_of(el.name(), kWrapperBlocks) && holds_block.contains(el.raw())) out.insert(el.raw());
  }
  return out;
}

std::string block_kind(std::string_view name) {
  if (name == "blockquote") return "quote";
  if (name == "figcaption") return "caption";
  return std::string(name);
}

struct Container {
  page::html::Node element;
  std::string source;
};

// The word count of `element_text` of each of the elements, from one walk over the document:
// a text node's words count for every element above it up to the first textless one. Nested
// candidates (articles inside articles, thousands deep) then cost one walk, not one each.
std::unordered_map<const void*, std::size_t> readable_words(
    const page::html::Document& doc, const std::unordered_set<const void*>& wanted) {
  // The stack is kept by hand, so deeply nested pages cost heap memory and not call depth.
  struct Frame {
    page::html::Node element;
    page::html::Node next;  // the next child to visit
    std::size_t words = 0;
  };
  std::unordered_map<const void*, std::size_t> out;
  std::vector<Frame> stack;
  stack.push_back(Frame{doc.document(), doc.document().first_child()});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (page::html::Node child = top.next) {
      // `top` must be moved on before the push below, which may reallocate the stack and leave the
      // reference dangling.
      top.next = child.next_sibling();
      if (child.is_text()) {
        // Counts can be added up node by node because `element_text` also puts a space after every
        // text node, so no word spans two of them.
        top.words += tavro::text::count_words(child.text());
      } else if (child.is_element()) {
        stack.push_back(Frame{child, child.first_child()});
      }
      continue;
    }
    const Frame done = top;
    stack.pop_back();
    // The element's own total is recorded even when it is textless, as `element_text` does not
    // test the element it is given. Only passing the words on to the parent is blocked.
    if (wanted.contains(done.element.raw())) out[done.element.raw()] = done.words;
    if (!stack.empty() && !one_of(done.element.name(), kTextless)) stack.back().words += done.words;
  }
  return out;
}

Container choose_container(const page::html::Document& doc) {
  struct Choice {
    std::string_view selector;
    std::string_view source;
  };
  static constexpr std::array<Choice, 4> kChoices = {{
      {"main", "main"},
      {"article", "article"},
      {"[role=main]", "role=main"},
      {"#content, #main, .content, .post, .entry-content, .article-body", "content container"},
  }};
  // The first few candidates are measured one by one (most pages have one or two); the rest of
  // a kind all at once.
  constexpr std::size_t kMeasuredAlone = 8;
  // Shared by all kinds, not reset for each: with three main elements and ten articles, all short,
  // three and five are measured alone and the last five articles in one walk.
  std::size_t measured = 0;
  for (const Choice& choice : kChoices) {
    const std::vector<page::html::Node> candidates = page::html::select_all(doc, choice.selector);
    std::unordered_map<const void*, std::size_t> words;
    bool batch = false;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const page::html::Node el = candidates[i];
      std::size_t n = 0;
      if (measured < kMeasuredAlone) {
        ++measured;
        n = tavro::text::count_words(element_text(el));
      } else {
        if (!batch) {
          std::unordered_set<const void*> rest;
          // Only candidates from this one on are measured; the earlier ones of this kind have
          // already fallen short.
          for (std::size_t k = i; k < candidates.size(); ++k) rest.insert(candidates[k].raw());
          words = readable_words(doc, rest);
          batch = true;
        }
        n = words[el.raw()];
      }
      // The first candidate with 40 words wins, not the longest, so the order of the kinds is the
      // order of preference. An empty or tiny main element thus does not hide an article that has
      // the text.
      if (n >= 40) return {el, std::string(choice.source)};
    }
  }
  page::html::Node body = page::html::select_first(doc, "body");
  return {body ? body : doc.root(), "body"};
}

}  // namespace

std::int32_t token_estimate(std::string_view text) {
  // One token for every four characters, rounded up: 9 characters give 12 / 4 = 3, and an empty
  // text gives 0.
  return static_cast<std::int32_t>((tavro::text::char_count(text) + 3) / 4);
}

std::string element_text(page::html::Node element) {
  std::string out;
  if (!element) return out;
  page::html::Node at = element.first_child();
  while (at) {
    bool descend = true;
    if (at.is_text()) {
      out += at.text();
      // The space keeps the words of neighbouring elements apart. It also splits a word that is
      // partly set in an inline element; doubled spaces are collapsed at the end.
      out += ' ';
    } else if (at.is_element() && one_of(at.name(), kTextless)) {
      // The walk steps over the whole subtree, so text nested deeper inside is left out as well.
      descend = false;
    }
    at = at.next_in(element, descend);
  }
  return tavro::text::collapse_white_space(out);
}

records::ReaderView reader_view(const page::html::Document& doc, std::int64_t page_words) {
  records::ReaderView view;
  view.budget_tokens = ANSWER_BUDGET_TOKENS;
  // Stays -1 when no block starts beyond the budget.
  view.budget_block = -1;
  const Container container = choose_container(doc);
  view.source = container.source;
  if (!container.element) return view;

  // Settled before the walk, which meets a wrapper before the blocks inside it and could not yet
  // tell.
  const auto wrappers = wrappers_with_blocks(container.element);
  std::size_t bytes = 0;
  std::int64_t words = 0;
  std::int32_t tokens = 0;
  // The walk starts at the container itself, which is exempt from the boilerplate test; otherwise
  // a container with an unlucky class or id would lose all its text.
  for (page::html::Node at = container.element; at;) {
    if (!at.is_element()) {
      at = at.next_in(container.element);
      continue;
    }
    // Everything inside a boilerplate element is skipped, so the walk need not enter it.
    if (at != container.element && is_boilerplate(at)) {
      at = at.next_in(container.element, false);
      continue;
    }
    const std::string_view name = at.name();
    // A list item holding a paragraph is passed over and the paragraph is taken instead, so that
    // its text is not counted twice.
    const bool candidate = one_of(name, kPlainBlocks)
                           || (one_of(name, kWrapperBlocks) && !wrappers.contains(at.raw()));
    if (candidate) {
      std::string text = element_text(at);
      const std::size_t block_words = tavro::text::count_words(text);
      if (block_words > 0) {
        // The size limit is compared with bytes. The first block that does not fit ends the walk,
        // even if a later, shorter one would, so the blocks are an unbroken run from the start.
        if (view.blocks.size() >= MAX_BLOCKS || bytes + text.size() > MAX_CHARS) {
          view.truncated = true;
          break;
        }
        records::ReaderBlock block;
        block.kind = block_kind(name);
        block.words = static_cast<std::int32_t>(block_words);
        block.tokens_before = tokens;
        // A block is judged by where it starts: one that begins under the budget and runs past it
        // is still in.
        block.in_budget = tokens < ANSWER_BUDGET_TOKENS;
        // Of the block kinds, just h1 to h6 begin with "h", so this means a heading that ends with
        // a question mark.
        block.is_question = block.kind.starts_with('h') && text.ends_with('?');
        if (!block.in_budget && view.budget_block == -1) {
          // Taken before the block is added, so the size is the index this block will get.
          view.budget_block = static_cast<std::int32_t>(view.blocks.size());
        }
        bytes += text.size();
        words += static_cast<std::int64_t>(block_words);
        // The estimate has to be made before the text is moved into the block on the next line.
        tokens += token_estimate(text);
        block.text = std::move(text);
        view.blocks.push_back(std::move(block));
      }
    }
    at = at.next_in(container.element);
  }
  view.words = static_cast<std::int32_t>(words);
  view.tokens = tokens;
  // The page's words that are in no block: 500 on the page and 320 in blocks give 180. A caller
  // that passes a smaller count than the blocks hold gets 0, not a negative number.
  view.boilerplate_words = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(page_words - words, 0, std::numeric_limits<std::int32_t>::max()));
  return view;
}

std::string blocks_to_text(std::span<const records::ReaderBlock> blocks, std::size_t budget) {
  std::string out;
  for (const records::ReaderBlock& block : blocks) {
    std::string_view marker;
    if (block.kind == "h1") {
      marker = "# ";
    } else if (block.kind == "h2") {
      marker = "## ";
    } else if (block.kind == "h3" || block.kind == "h4" || block.kind == "h5"
               || block.kind == "h6") {
      marker = "### ";
    } else if (block.kind == "li") {
      marker = "- ";
    }
    const std::size_t piece = marker.size() + block.text.size();
    // The budget is in bytes and includes the two line feeds after each block. With a budget of
    // 20, an h2 of 10 bytes takes 3 + 10 + 2 = 15; a list item of 5 would bring that to 24 and
    // ends the text. No block is cut in the middle.
    if (out.size() + piece + 2 > budget) break;
    out += marker;
    out += block.text;
    out += "\n\n";
  }
  // Drops the blank line after the last block.
  out.resize(tavro::text::trim_unicode_end(out).size());
  return out;
}

ReadableText readable_text(std::string_view url, std::string_view html_text) {
  const page::html::Document doc = page::html::Document::parse(html_text);
  ReadableText result;
  result.url = std::string(url);
  if (page::html::Node title = page::html::select_first(doc, "title")) {
    result.title = tavro::text::collapse_white_space(page::html::all_text(title));
  }
  // The page's word count affects nothing but `boilerplate_words`, which is not used here, so 0
  // will do.
  const records::ReaderView view = reader_view(doc, 0);
  result.text = blocks_to_text(view.blocks, 24000);
  return result;
}

}  // namespace tavro_mox::page

namespace tavro_mox::page {

// One step of a walk: `pos` is left after the element whose text is returned, so calling again
// with the same `pos` goes on from there. Elements with nothing but white space are passed over.
std::optional<std::string> next_text(std::span<const page::html::Node> elements, std::size_t& pos) {
  while (pos < elements.size()) {
    const std::string text = page::html::all_text(elements[pos++]);
    const std::string_view trimmed = tavro::text::trim_unicode(text);
    // `trimmed` is a view into the local `text`, so the result has to be a copy.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace tavro_mox::page
