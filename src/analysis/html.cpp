#include "analysis/html.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "tavro/text.hpp"

namespace tavro_mox::html {

namespace {

const GumboVector* children_of(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &node->v.element.children;
    default:
      return nullptr;
  }
}

using tavro::text::ascii_lower;

using tavro::text::ascii_iequals;

// Decodes one UTF-8 scalar value at `i`, advancing `i`. Malformed bytes decode as themselves
// one at a time (the parser's output is valid UTF-8, so this only matters for outside text).
char32_t decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80           ? 1
                    : (b0 >> 5) == 0x6  ? 2
                    : (b0 >> 4) == 0xE  ? 3
                    : (b0 >> 3) == 0x1E ? 4
                                        : 1;
  if (i + len > s.size()) len = 1;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      len = 1;
      c = b0;
      break;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

// Unicode's White_Space property.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
         || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
         || c == 0x3000;
}

// Calls `piece` with every maximal run of non-white-space characters.
template <typename F>
void for_each_word(std::string_view text, F&& piece) {
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    const std::size_t at = i;
    const bool space = is_space(decode(text, i));
    if (space) {
      if (start != std::string_view::npos) piece(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) piece(text.substr(start));
}

}  // namespace

bool Node::is_element() const {
  return raw_ && (raw_->type == GUMBO_NODE_ELEMENT || raw_->type == GUMBO_NODE_TEMPLATE);
}

bool Node::is_text() const {
  return raw_
         && (raw_->type == GUMBO_NODE_TEXT || raw_->type == GUMBO_NODE_WHITESPACE
             || raw_->type == GUMBO_NODE_CDATA);
}

std::string_view Node::name() const {
  if (!is_element()) return {};
  const GumboElement& el = raw_->v.element;
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  // A tag the parser does not know: its name as written in the start tag (the selector
  // matcher compares names ignoring ASCII case).
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  return {piece.data, piece.length};
}

std::string_view Node::text() const {
  if (!is_text()) return {};
  return raw_->v.text.text;
}

std::optional<std::string_view> Node::attr(std::string_view attr_name) const {
  if (!is_element()) return std::nullopt;
  const GumboVector& attrs = raw_->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (ascii_iequals(a->name, attr_name)) return std::string_view(a->value);
  }
  return std::nullopt;
}

Node Node::parent() const {
  return raw_ ? Node(raw_->parent) : Node();
}

Node Node::first_child() const {
  if (!raw_) return {};
  const GumboVector* kids = children_of(raw_);
  if (!kids || kids->length == 0) return {};
  return Node(static_cast<const GumboNode*>(kids->data[0]));
}

Node Node::next_sibling() const {
  if (!raw_ || !raw_->parent) return {};
  const GumboVector* kids = children_of(raw_->parent);
  const std::size_t next = raw_->index_within_parent + 1;
  if (!kids || next >= kids->length) return {};
  return Node(static_cast<const GumboNode*>(kids->data[next]));
}

Node Node::next_in(Node scope, bool descend) const {
  if (!raw_) return {};
  if (descend) {
    if (Node child = first_child()) return child;
  }
  for (Node at = *this; at && at != scope; at = at.parent()) {
    if (Node sibling = at.next_sibling()) return sibling;
  }
  return {};
}

std::string all_text(Node node) {
  std::string out;
  for (Node at = node; at; at = at.next_in(node)) {
    if (at.is_text()) out += at.text();
  }
  return out;
}

std::vector<std::string> all_texts(const std::vector<Node>& elements) {
  std::vector<std::string> out(elements.size());
  if (elements.empty()) return out;
  // Depth-first from the document node; `open` holds the indices of the listed elements the
  // walk is inside.
  struct Frame {
    Node next;         // the next child to visit
    std::size_t open;  // the size of `open` when the element was entered
  };
  Node top;
  for (top = elements.front(); top.parent(); top = top.parent()) {
  }
  std::vector<std::size_t> open;
  std::vector<Frame> stack;
  std::size_t next = 0;  // the next listed element to meet
  stack.push_back(Frame{top.first_child(), 0});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Node child = frame.next;
    if (!child) {
      open.resize(frame.open);
      stack.pop_back();
      continue;
    }
    frame.next = child.next_sibling();
    if (child.is_text()) {
      for (std::size_t k : open) out[k] += child.text();
    } else if (child.first_child() || (next < elements.size() && child == elements[next])) {
      stack.push_back(Frame{child.first_child(), open.size()});
      while (next < elements.size() && child == elements[next]) open.push_back(next++);
    }
    if (next == elements.size() && open.empty()) break;
  }
  return out;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for_each_word(text, [&](std::string_view word) {
    if (!out.empty()) out += ' ';
    out += word;
  });
  return out;
}

std::size_t count_words(std::string_view text) {
  std::size_t n = 0;
  for_each_word(text, [&](std::string_view) { ++n; });
  return n;
}

std::string_view trim(std::string_view text) {
  std::size_t first = text.size();
  std::size_t last = 0;
  for_each_word(text, [&](std::string_view word) {
    const auto begin = static_cast<std::size_t>(word.data() - text.data());
    if (first == text.size()) first = begin;
    last = begin + word.size();
  });
  return first == text.size() ? std::string_view() : text.substr(first, last - first);
}

std::string_view trim_end(std::string_view text) {
  std::size_t last = 0;
  for_each_word(text, [&](std::string_view word) {
    last = static_cast<std::size_t>(word.data() - text.data()) + word.size();
  });
  return text.substr(0, last);
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    decode(text, i);
    ++n;
  }
  return n;
}

// ---- Deep markup ----
//
// For every start tag of a block element (div, p, li, section and their kind) gumbo's tree
// builder asks whether a p element is "in button scope": a walk down the stack of open elements
// that stops only at a p or at a scope boundary (button, table, td, object, template…). Inside
// nested blocks that walk covers the whole stack, so n nested elements cost about n²/2 steps
// (100,000 nested divs take half a minute). Browsers bound the depth of the tree they build
// (512 in Blink and WebKit) by placing deeper elements beside, not inside, the element at the
// limit; `limit_depth` does the same, at `kMaxDepth`, to the text before gumbo sees it. A quick
// scan follows the stack of open elements as the tree builder would. Before a start tag that would
// open an element below the limit it writes in the end tag of the deepest open element, so that the
// new one goes beside it, and it leaves out that element's own end tag when it comes; no content is
// lost. The scan closes elements early rather than late wherever its model is rougher than the
// tree builder, so a page only comes near the limit when its real tree is that deep.

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// gumbo checks every attribute of a tag against the ones before it for a duplicate, so a tag's
// cost grows with the square of its attributes (40,000 of them take seconds). Attributes past
// this many, far more than any real element carries, are left out.
constexpr std::size_t kMaxAttributes = 256;

bool tag_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never have content or an end tag.
constexpr std::array<std::string_view, 22> kVoid = {
    "area",  "base",   "basefont", "bgsound", "br",      "col",     "embed",    "frame",
    "hr",    "image",  "img",      "input",   "keygen",  "link",    "menuitem", "meta",
    "param", "source", "track",    "wbr",     "isindex", "frameset"};

// Elements whose content is text up to their own end tag (outside svg and math).
constexpr std::array<std::string_view, 8> kRawText = {"script",  "style",    "xmp",      "iframe",
                                                      "noembed", "noframes", "textarea", "title"};

// Start tags that close an open p element first.
constexpr std::array<std::string_view, 38> kClosesP = {
    "address", "article", "aside",    "blockquote", "center", "details", "dialog",  "dir",
    "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",  "hgroup",
    "main",    "menu",    "nav",      "ol",         "p",      "section", "summary", "ul",
    "h1",      "h2",      "h3",       "h4",         "h5",     "h6",      "pre",     "listing",
    "form",    "li",      "dd",       "dt",         "table",  "xmp"};

// Scope boundaries of the p check (a subset of the tree builder's button scope).
constexpr std::array<std::string_view, 9> kButtonScope = {
    "button", "table", "td", "th", "caption", "object", "applet", "marquee", "template"};

constexpr std::array<std::string_view, 6> kHeadings = {"h1", "h2", "h3", "h4", "h5", "h6"};

// HTML start tags that end svg or math content.
constexpr std::array<std::string_view, 45> kBreakout = {
    "b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
    "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
    "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
    "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
    "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var",  "font"};

// Elements inside svg or math whose content is HTML again.
constexpr std::array<std::string_view, 9> kIntegrationPoints = {
    "foreignobject", "desc", "title", "annotation-xml", "mi", "mo", "mn", "ms", "mtext"};

constexpr std::array<std::string_view, 2> kForeign = {"svg", "math"};

class DepthScan {
 public:
  explicit DepthScan(std::string_view text) : text_(text) {}

  std::optional<std::string> run() {
    const std::size_t n = text_.size();
    std::size_t i = 0;
    while (i < n) {
      const std::size_t lt = text_.find('<', i);
      if (lt == std::string_view::npos) break;
      i = scan_markup(lt);
      if (i == kNone) break;
    }
    if (!changed_) return std::nullopt;
    out_.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  struct Open {
    std::string name;
    bool kept;     // open in what gumbo parses (false: closed early, its end tag is left out)
    bool counted;  // it counts towards the depth (HTML elements)
  };

  std::string_view text_;
  std::vector<Open> stack_;
  // Stack positions by name: of every entry (for end tags), and of those open in what gumbo
  // parses (for the tree builder's own rules). `kept_` lists the latter in stack order.
  std::unordered_map<std::string, std::vector<std::size_t>> all_;
  std::unordered_map<std::string, std::vector<std::size_t>> open_;
  std::vector<std::size_t> kept_;
  std::size_t depth_ = 0;  // counted entries open in what gumbo parses
  std::string out_;
  std::size_t copied_ = 0;
  bool changed_ = false;
  std::size_t excess_ = kNone;  // see skip_attributes
  std::size_t excess_end_ = kNone;

  // Leaves out the attributes past the limit of the tag just scanned, unless the whole tag is.
  void drop_excess() {
    if (excess_ != kNone && copied_ <= excess_) drop(excess_, excess_end_);
  }

  // Handles the markup starting with the '<' at `lt`; returns where scanning goes on, or kNone
  // when the rest of the text holds no more tags.
  std::size_t scan_markup(std::size_t lt) {
    const std::size_t n = text_.size();
    if (text_.substr(lt, 4) == "<!--") return skip_comment(lt + 4);
    if (lt + 1 >= n) return kNone;
    const char next = text_[lt + 1];
    if (next == '!') {
      if (text_.substr(lt, 9) == "<![CDATA[" && in_foreign())
        return after(text_.find("]]>", lt), 3);
      return after(text_.find('>', lt), 1);
    }
    if (next == '?') return after(text_.find('>', lt), 1);
    if (next == '/') {
      if (lt + 2 < n && ascii_alpha(text_[lt + 2])) {
        const std::size_t name_end = tag_name_end(lt + 2);
        const std::string name = lower(text_.substr(lt + 2, name_end - lt - 2));
        bool self_closing = false;
        const std::size_t end = skip_attributes(name_end, self_closing);
        if (end == kNone) return kNone;
        const std::size_t excess = excess_;
        end_tag(name, lt, end);
        excess_ = excess;
        drop_excess();
        return end;
      }
      return after(text_.find('>', lt), 1);
    }
    if (!ascii_alpha(next)) return lt + 1;
    const std::size_t name_end = tag_name_end(lt + 1);
    std::string name = lower(text_.substr(lt + 1, name_end - lt - 1));
    bool self_closing = false;
    const std::size_t end = skip_attributes(name_end, self_closing);
    if (end == kNone) return kNone;
    const bool foreign = in_foreign() && !one_of(name, kBreakout);
    if (!foreign && name == "plaintext") return kNone;  // the rest is text
    if (!foreign && one_of(name, kRawText)) {
      drop_excess();
      return skip_raw_text(name, end);
    }
    start_tag(std::move(name), self_closing, lt);
    drop_excess();
    return end;
  }

  static std::size_t after(std::size_t at, std::size_t length) {
    return at == std::string_view::npos ? kNone : at + length;
  }

  static std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  std::size_t tag_name_end(std::size_t i) const {
    while (i < text_.size() && !tag_space(text_[i]) && text_[i] != '/' && text_[i] != '>') ++i;
    return i;
  }

  // From just after "<!--": past the end of the comment.
  std::size_t skip_comment(std::size_t i) const {
    if (text_.substr(i, 1) == ">") return i + 1;
    if (text_.substr(i, 2) == "->") return i + 2;
    for (std::size_t at = text_.find("--", i); at != std::string_view::npos;
         at = text_.find("--", at + 1)) {
      if (text_.substr(at + 2, 1) == ">") return at + 3;
      if (text_.substr(at + 2, 2) == "!>") return at + 4;
    }
    return kNone;
  }

  // From just after a tag's name: past its '>' (kNone when the text ends inside the tag). When
  // the tag has more than kMaxAttributes attributes, [excess_, excess_end_) holds the rest.
  std::size_t skip_attributes(std::size_t i, bool& self_closing) {
    const std::size_t n = text_.size();
    std::size_t count = 0;
    excess_ = kNone;
    while (i < n) {
      const char c = text_[i];
      if (tag_space(c)) {
        ++i;
      } else if (c == '>') {
        excess_end_ = i;
        return i + 1;
      } else if (c == '/') {
        ++i;
        if (i < n && text_[i] == '>') {
          self_closing = true;
          excess_end_ = i - 1;
          return i + 1;
        }
      } else {
        if (++count == kMaxAttributes + 1) excess_ = i;
        ++i;  // the first character of a name may be anything, '=' included
        while (i < n && !tag_space(text_[i]) && text_[i] != '/' && text_[i] != '>'
               && text_[i] != '=') {
          ++i;
        }
        while (i < n && tag_space(text_[i])) ++i;
        if (i < n && text_[i] == '=') {
          ++i;
          while (i < n && tag_space(text_[i])) ++i;
          if (i < n && (text_[i] == '"' || text_[i] == '\'')) {
            const std::size_t close = text_.find(text_[i], i + 1);
            if (close == std::string_view::npos) return kNone;
            i = close + 1;
          } else {
            while (i < n && !tag_space(text_[i]) && text_[i] != '>') ++i;
          }
        }
      }
    }
    return kNone;
  }

  // From just after the start tag of a raw-text element: past its end tag.
  std::size_t skip_raw_text(std::string_view name, std::size_t i) {
    for (std::size_t at = text_.find("</", i); at != std::string_view::npos;
         at = text_.find("</", at + 2)) {
      const std::size_t name_end = at + 2 + name.size();
      if (name_end > text_.size()) return kNone;
      if (!ascii_iequals(text_.substr(at + 2, name.size()), name)) continue;
      if (name_end < text_.size() && !tag_space(text_[name_end]) && text_[name_end] != '/'
          && text_[name_end] != '>') {
        continue;
      }
      bool self_closing = false;
      return skip_attributes(name_end, self_closing);
    }
    return kNone;
  }

  static std::size_t last_in(const std::unordered_map<std::string, std::vector<std::size_t>>& map,
                             const std::string& name) {
    const auto it = map.find(name);
    return it == map.end() || it->second.empty() ? kNone : it->second.back();
  }

  // The topmost entry of the name that is open in what gumbo parses.
  std::size_t topmost(const std::string& name) const { return last_in(open_, name); }

  template <std::size_t N>
  std::size_t topmost_of(const std::array<std::string_view, N>& names) const {
    std::size_t best = kNone;
    for (std::string_view name : names) {
      const std::size_t at = topmost(std::string(name));
      if (at != kNone && (best == kNone || at > best)) best = at;
    }
    return best;
  }

  // The lowest of the topmost entries of the names: popping to it closes all of them.
  template <std::size_t N>
  std::size_t lowest_of(const std::array<std::string_view, N>& names) const {
    std::size_t best = kNone;
    for (std::string_view name : names) {
      const std::size_t at = topmost(std::string(name));
      if (at != kNone && (best == kNone || at < best)) best = at;
    }
    return best;
  }

  static bool above(std::size_t a, std::size_t b) { return a != kNone && (b == kNone || a > b); }

  bool in_foreign() const {
    if (topmost("svg") == kNone && topmost("math") == kNone) return false;  // the common case
    return above(topmost_of(kForeign), topmost_of(kIntegrationPoints));
  }

  // Whether gumbo's current node (the topmost open entry) has the name.
  bool current_is(std::string_view name) const {
    return !kept_.empty() && stack_[kept_.back()].name == name;
  }

  // Pops the entry at `at` and everything above it.
  void pop_to(std::size_t at) {
    if (at == kNone) return;
    while (stack_.size() > at) {
      const Open& top = stack_.back();
      all_[top.name].pop_back();
      if (top.kept) {
        open_[top.name].pop_back();
        kept_.pop_back();
        if (top.counted) --depth_;
      }
      stack_.pop_back();
    }
  }

  // Leaves the text [begin, end) out of what gumbo parses.
  void drop(std::size_t begin, std::size_t end) {
    if (!changed_) out_.reserve(text_.size() + text_.size() / 8);
    changed_ = true;
    out_.append(text_.substr(copied_, begin - copied_));
    copied_ = end;
  }

  // Writes `inserted` into what gumbo parses, just before the text at `at`.
  void insert(std::size_t at, std::string_view inserted) {
    if (!changed_) out_.reserve(text_.size() + text_.size() / 8);
    changed_ = true;
    out_.append(text_.substr(copied_, at - copied_));
    out_.append(inserted);
    copied_ = at;
  }

  void push(std::string name, bool counted, std::size_t begin) {
    // At the limit the new element goes beside the deepest open one instead of inside it: that
    // one is closed first, and its own end tag is left out when it comes. Links and templates
    // go inside at any depth: an a element closes the one before it and a template is a scope
    // boundary, so neither deepens the walk.
    if (counted && depth_ >= html::kMaxDepth && name != "a" && name != "template" && !kept_.empty()
        && stack_[kept_.back()].counted) {
      Open& deepest = stack_[kept_.back()];
      insert(begin, "</" + deepest.name + ">");
      deepest.kept = false;
      open_[deepest.name].pop_back();
      kept_.pop_back();
      --depth_;
    }
    if (counted) ++depth_;
    all_[name].push_back(stack_.size());
    open_[name].push_back(stack_.size());
    kept_.push_back(stack_.size());
    stack_.push_back(Open{std::move(name), true, counted});
  }

  void start_tag(std::string name, bool self_closing, std::size_t begin) {
    if (in_foreign()) {
      if (!one_of(name, kBreakout)) {
        if (!self_closing) push(std::move(name), false, begin);
        return;
      }
      while (in_foreign()) pop_to(topmost_of(kForeign));
    }
    if (name == "html" || name == "head" || name == "body" || one_of(name, kVoid)) return;
    if (name == "form" && topmost("form") != kNone) return;  // a nested form is ignored
    if (name == "select" && topmost("select") != kNone) {    // ends the open select
      pop_to(topmost("select"));
      return;
    }
    if (const std::size_t p = topmost("p"); p != kNone && one_of(name, kClosesP)) {
      if (above(p, topmost_of(kButtonScope))) pop_to(p);
    }
    if (name == "li") {
      static constexpr std::array<std::string_view, 3> kLists = {"ul", "ol", "menu"};
      if (above(topmost("li"), topmost_of(kLists))) pop_to(topmost("li"));
    } else if (name == "dd" || name == "dt") {
      static constexpr std::array<std::string_view, 2> kTerms = {"dd", "dt"};
      static constexpr std::array<std::string_view, 1> kDl = {"dl"};
      if (above(topmost_of(kTerms), topmost_of(kDl))) pop_to(lowest_of(kTerms));
    } else if (one_of(name, kHeadings)) {
      if (!kept_.empty() && one_of(stack_[kept_.back()].name, kHeadings)) pop_to(kept_.back());
    } else if (name == "option") {
      if (current_is("option")) pop_to(kept_.back());
    } else if (name == "optgroup") {
      if (current_is("option")) pop_to(kept_.back());
      if (current_is("optgroup")) pop_to(kept_.back());
    } else if (name == "tr") {
      static constexpr std::array<std::string_view, 3> kRow = {"tr", "td", "th"};
      pop_to(lowest_of(kRow));
    } else if (name == "td" || name == "th") {
      static constexpr std::array<std::string_view, 2> kCell = {"td", "th"};
      pop_to(lowest_of(kCell));
    } else if (name == "thead" || name == "tbody" || name == "tfoot" || name == "caption"
               || name == "colgroup") {
      static constexpr std::array<std::string_view, 5> kSection = {"thead", "tbody", "tfoot",
                                                                   "caption", "colgroup"};
      pop_to(lowest_of(kSection));
    } else if (name == "table") {
      static constexpr std::array<std::string_view, 3> kCellish = {"td", "th", "caption"};
      if (above(topmost("table"), topmost_of(kCellish))) pop_to(topmost("table"));
    } else if (name == "a" || name == "nobr" || name == "button") {
      pop_to(topmost(name));
    } else if (name == "rb" || name == "rt" || name == "rtc" || name == "rp") {
      static constexpr std::array<std::string_view, 4> kRuby = {"rb", "rt", "rtc", "rp"};
      pop_to(lowest_of(kRuby));
    }
    const bool counted = name != "svg" && name != "math";
    if (!counted && self_closing) return;
    push(std::move(name), counted, begin);
  }

  void end_tag(const std::string& name, std::size_t begin, std::size_t end) {
    const std::size_t at = last_in(all_, name);
    if (at == kNone) return;
    if (!stack_[at].kept) {
      // Its element was closed early. What is still open above it closes with it: written out
      // as end tags, because the tag itself is left out.
      std::string closers;
      for (auto it = kept_.rbegin(); it != kept_.rend() && *it > at; ++it) {
        closers += "</" + stack_[*it].name + ">";
      }
      if (!closers.empty()) insert(begin, closers);
      drop(begin, end);
    }
    pop_to(at);
  }
};

}  // namespace

std::optional<std::string> limit_depth(std::string_view text) {
  return DepthScan(text).run();
}

// Every block the parser allocates, linked so that the whole tree can be freed without walking
// it. The parser frees its temporary buffers itself through `release`.
struct Document::Arena {
  // The parsed text: gumbo's names of unknown elements and some attribute texts point into it,
  // so the document keeps its own copy for as long as the tree lives.
  std::string source;
  // Every element below the document node, in document order (see `Document::elements`).
  std::vector<Node> elements;
  struct alignas(std::max_align_t) Header {
    Header* prev;
    Header* next;
  };
  Header head{&head, &head};

  static void* allocate(void* self, std::size_t size) {
    auto* arena = static_cast<Arena*>(self);
    void* block = std::malloc(sizeof(Header) + size);
    if (!block) std::abort();  // the parser has no way to report it
    auto* h = static_cast<Header*>(block);
    h->next = arena->head.next;
    h->prev = &arena->head;
    arena->head.next->prev = h;
    arena->head.next = h;
    return h + 1;
  }

  static void release(void*, void* ptr) {
    if (!ptr) return;
    Header* h = static_cast<Header*>(ptr) - 1;
    h->prev->next = h->next;
    h->next->prev = h->prev;
    std::free(h);
  }

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    Header* h = head.next;
    while (h != &head) {
      Header* next = h->next;
      std::free(h);
      h = next;
    }
  }
};

Document Document::parse(std::string_view text) {
  Document doc;
  doc.arena_ = std::make_unique<Arena>();
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::release;
  options.userdata = doc.arena_.get();
  // No error records: each one copies the stack of open elements, which makes memory grow with
  // the square of the nesting depth.
  options.max_errors = 0;
  if (std::optional<std::string> flattened = limit_depth(text)) {
    doc.arena_->source = *std::move(flattened);
  } else {
    doc.arena_->source.assign(text);
  }
  const std::string& source = doc.arena_->source;
  doc.output_ = gumbo_parse_with_options(&options, source.data(), source.size());
  const Node top = doc.document();
  for (Node at = top.first_child(); at; at = at.next_in(top)) {
    if (at.is_element()) doc.arena_->elements.push_back(at);
  }
  return doc;
}

Document::Document(Document&& other) noexcept
    : arena_(std::move(other.arena_)), output_(std::exchange(other.output_, nullptr)) {}

Document& Document::operator=(Document&& other) noexcept {
  if (this != &other) {
    arena_ = std::move(other.arena_);
    output_ = std::exchange(other.output_, nullptr);
  }
  return *this;
}

// The output lives inside the arena; freeing the arena frees the tree.
Document::~Document() = default;

Node Document::document() const {
  return output_ ? Node(output_->document) : Node();
}

const std::vector<Node>& Document::elements() const {
  static const std::vector<Node> kNone;
  return arena_ ? arena_->elements : kNone;
}

Node Document::root() const {
  return output_ ? Node(output_->root) : Node();
}

}  // namespace tavro_mox::html
