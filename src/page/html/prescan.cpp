#include "page/html/prescan.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavro/text.hpp"

namespace tavro_mox::page::html {

using tavro::text::ascii_iequals;

// ---- Deep markup ----
//
// For every start tag of a block element (div, p, li, section and their kind) gumbo's tree
// builder asks whether a p element is "in button scope": a walk down the stack of open elements
// that stops only at a p or at a scope boundary (button, table, td, object, template…). Inside
// nested blocks that walk covers the whole stack, so n nested elements cost about n²/2 steps
// (100,000 nested divs take half a minute). Browsers bound the depth of the tree they build
// (512 in Blink and WebKit) by placing deeper elements beside, not inside, the element at the
// limit; `bound_markup` does the same, at `kMaxDepth`, to the text before gumbo sees it. A quick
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

// White space between a tag's name and attributes is the HTML standard's ASCII whitespace.
constexpr auto tag_space = tavro::text::is_ascii_whitespace;
using tavro::text::is_ascii_alpha;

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

// The formatting elements: the tree builder keeps them in its list of active formatting
// elements and reopens them in the next block when a block boundary closes them.
constexpr std::array<std::string_view, 14> kFormatting = {
    "a",    "b", "big",   "code",   "em",     "font", "i",
    "nobr", "s", "small", "strike", "strong", "tt",   "u"};

// Elements that put a marker into that list: formatting elements opened before them are not
// reopened inside them.
constexpr std::array<std::string_view, 7> kMarkers = {"applet", "object",  "marquee", "td",
                                                      "th",     "caption", "template"};

// Start tags before which the tree builder does not reopen formatting elements (every other tag
// in a body, and every text, makes it reopen them).
constexpr std::array<std::string_view, 62> kNoReopen = {
    "address",  "article", "aside",    "blockquote", "center",    "details", "dialog",  "dir",
    "div",      "dl",      "fieldset", "figcaption", "figure",    "footer",  "header",  "hgroup",
    "main",     "menu",    "nav",      "ol",         "p",         "section", "summary", "ul",
    "h1",       "h2",      "h3",       "h4",         "h5",        "h6",      "pre",     "listing",
    "form",     "li",      "dd",       "dt",         "plaintext", "table",   "hr",      "html",
    "body",     "head",    "base",     "basefont",   "bgsound",   "link",    "meta",    "noframes",
    "script",   "style",   "template", "title",      "frameset",  "frame",   "iframe",  "noembed",
    "textarea", "caption", "col",      "colgroup",   "tbody",     "tr"};

// The tree builder's reopening cost: reopening formatting elements clones them into the new
// block, so markup that closes many of them again and again (`<p><b i=1>x<p><b i=2>x…`) builds a
// tree that grows with the square of its size. An ordinary page reopens a few now and then; a
// page may reopen this many in all (elements, counted once per reopening), at least
// kMinReopened and one per kBytesPerReopened bytes of its text.
constexpr std::size_t kMinReopened = 16384;
constexpr std::size_t kBytesPerReopened = 32;

// Noah's Ark: the tree builder keeps at most three identical entries after the last marker.
constexpr std::size_t kNoahsArk = 3;

class DepthScan {
 public:
  explicit DepthScan(std::string_view text)
      : text_(text), reopen_budget_(std::max(kMinReopened, text.size() / kBytesPerReopened)) {}

  std::optional<std::string> run() {
    const std::size_t n = text_.size();
    std::size_t i = 0;
    while (i < n) {
      const std::size_t lt = text_.find('<', i);
      if (lt != i) text_at(i, lt == std::string_view::npos ? n : lt);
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
    bool listed = false;  // it has an entry in the list of active formatting elements
  };

  // An entry of the list of active formatting elements: a marker, or an element with its
  // attributes (in a canonical form, to find identical ones) and its place on the stack, kNone
  // once a block boundary has closed it (it waits there to be reopened).
  struct Active {
    std::string name;  // empty for a marker
    std::string attributes;
    std::size_t at;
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
  std::vector<Active> active_;  // the list of active formatting elements
  std::size_t reopen_budget_;   // reopenings left (kMinReopened)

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
      if (lt + 2 < n && is_ascii_alpha(text_[lt + 2])) {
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
    if (!is_ascii_alpha(next)) return lt + 1;
    const std::size_t name_end = tag_name_end(lt + 1);
    std::string name = lower(text_.substr(lt + 1, name_end - lt - 1));
    bool self_closing = false;
    const std::size_t end = skip_attributes(name_end, self_closing);
    if (end == kNone) return kNone;
    const bool foreign = in_foreign() && !one_of(name, kBreakout);
    if (!foreign && name == "plaintext") return kNone;  // the rest is text
    if (!foreign && one_of(name, kRawText)) {
      if (name == "xmp") reopen(lt);  // the one raw-text element that reopens them
      drop_excess();
      return skip_raw_text(name, end);
    }
    start_tag(std::move(name), self_closing, lt, name_end, end);
    drop_excess();
    return end;
  }

  static std::size_t after(std::size_t at, std::size_t length) {
    return at == std::string_view::npos ? kNone : at + length;
  }

  static std::string lower(std::string_view s) { return tavro::text::ascii_lower(s); }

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
        Attribute attribute;
        i = read_attribute(i, n, attribute);
        if (i == kNone) return kNone;
      }
    }
    return kNone;
  }

  // Where one attribute's name and value lie in the text.
  struct Attribute {
    std::size_t name_begin = 0, name_end = 0, value_begin = 0, value_end = 0;
  };

  // Reads the attribute whose name begins at `i` (the first character of a name may be anything,
  // '=' included), not past `n`; returns where the tag goes on, or kNone when the text ends
  // inside a quoted value.
  std::size_t read_attribute(std::size_t i, std::size_t n, Attribute& out) const {
    out.name_begin = i++;
    while (i < n && !tag_space(text_[i]) && text_[i] != '/' && text_[i] != '>' && text_[i] != '=') {
      ++i;
    }
    out.name_end = i;
    out.value_begin = out.value_end = i;
    while (i < n && tag_space(text_[i])) ++i;
    if (i >= n || text_[i] != '=') return i;
    ++i;
    while (i < n && tag_space(text_[i])) ++i;
    if (i < n && (text_[i] == '"' || text_[i] == '\'')) {
      const std::size_t close = text_.find(text_[i], i + 1);
      if (close == std::string_view::npos || close >= n) return kNone;
      out.value_begin = i + 1;
      out.value_end = close;
      return close + 1;
    }
    out.value_begin = i;
    while (i < n && !tag_space(text_[i]) && text_[i] != '>') ++i;
    out.value_end = i;
    return i;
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
      if (top.listed) unlist_closed(stack_.size() - 1);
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
    if (counted && depth_ >= page::html::kMaxDepth && name != "a" && name != "template"
        && !kept_.empty() && stack_[kept_.back()].counted) {
      Open& deepest = stack_[kept_.back()];
      insert(begin, "</" + deepest.name + ">");
      if (deepest.listed) forget_entry(kept_.back());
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

  void start_tag(std::string name, bool self_closing, std::size_t begin, std::size_t attrs_begin,
                 std::size_t attrs_end) {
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
      // An open a or nobr is ended by the adoption agency, which takes it out of the list.
      if (name != "button") forget_latest(name);
      pop_to(topmost(name));
    } else if (name == "rb" || name == "rt" || name == "rtc" || name == "rp") {
      static constexpr std::array<std::string_view, 4> kRuby = {"rb", "rt", "rtc", "rp"};
      pop_to(lowest_of(kRuby));
    }
    if (!one_of(name, kNoReopen)) reopen(begin);
    const bool counted = name != "svg" && name != "math";
    if (!counted && self_closing) return;
    const bool formatting = one_of(name, kFormatting);
    const bool marker = one_of(name, kMarkers);
    std::string listed_name = formatting ? name : std::string();
    push(std::move(name), counted, begin);
    if (formatting) {
      list_element(std::move(listed_name), canonical_attributes(attrs_begin, attrs_end));
    } else if (marker) {
      stack_.back().listed = true;
      active_.push_back(Active{{}, {}, stack_.size() - 1});
    }
  }

  // ---- The list of active formatting elements ----

  // The first entry after the last marker.
  std::size_t after_marker() const {
    std::size_t i = active_.size();
    while (i > 0 && !active_[i - 1].name.empty()) --i;
    return i;
  }

  // The element just pushed goes into the list, the earliest of three identical ones out.
  void list_element(std::string name, std::string attributes) {
    std::size_t same = 0;
    std::size_t earliest = kNone;
    for (std::size_t i = active_.size(), stop = after_marker(); i > stop; --i) {
      const Active& entry = active_[i - 1];
      if (entry.name == name && entry.attributes == attributes) {
        ++same;
        earliest = i - 1;
      }
    }
    if (same >= kNoahsArk) remove_entry(earliest);
    stack_.back().listed = true;
    active_.push_back(Active{std::move(name), std::move(attributes), stack_.size() - 1});
  }

  // Takes the latest entry of the name after the last marker out of the list; whether its
  // element was closed already, or nothing when there is none.
  std::optional<bool> forget_latest(std::string_view name) {
    for (std::size_t i = active_.size(), stop = after_marker(); i > stop; --i) {
      if (active_[i - 1].name != name) continue;
      const bool closed = active_[i - 1].at == kNone;
      remove_entry(i - 1);
      return closed;
    }
    return std::nullopt;
  }

  void remove_entry(std::size_t i) {
    if (active_[i].at != kNone) stack_[active_[i].at].listed = false;
    active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // The entry of the element at stack position `at` leaves the list.
  void forget_entry(std::size_t at) {
    for (std::size_t i = active_.size(); i > 0; --i) {
      if (active_[i - 1].at == at) {
        remove_entry(i - 1);
        return;
      }
    }
  }

  // The element at stack position `at` is being closed without its own end tag: its entry waits
  // to be reopened; a marker element takes its marker and every entry after it along.
  void unlist_closed(std::size_t at) {
    for (std::size_t i = active_.size(); i > 0; --i) {
      Active& entry = active_[i - 1];
      if (entry.at != at) continue;
      if (entry.name.empty()) {
        for (std::size_t k = i - 1; k < active_.size(); ++k) {
          if (active_[k].at != kNone) stack_[active_[k].at].listed = false;
        }
        active_.resize(i - 1);
      } else {
        entry.at = kNone;
      }
      return;
    }
  }

  // Where the tree builder reopens the closed entries at the end of the list (before text or
  // most start tags in a body): they are reopened while the budget lasts. Past it, end tags
  // written just before `begin` take them out of the list instead (an end tag whose element is
  // closed only removes its entry), so that nothing more is cloned.
  void reopen(std::size_t begin) {
    if (active_.empty() || active_.back().name.empty() || active_.back().at != kNone) return;
    if (in_foreign()) return;
    std::size_t first = active_.size();
    while (first > 0 && !active_[first - 1].name.empty() && active_[first - 1].at == kNone) {
      --first;
    }
    const std::size_t count = active_.size() - first;
    if (count <= reopen_budget_) {
      reopen_budget_ -= count;
      for (std::size_t i = first; i < active_.size(); ++i) {
        Active& entry = active_[i];
        ++depth_;
        all_[entry.name].push_back(stack_.size());
        open_[entry.name].push_back(stack_.size());
        kept_.push_back(stack_.size());
        entry.at = stack_.size();
        stack_.push_back(Open{entry.name, true, true, true});
      }
      return;
    }
    reopen_budget_ = 0;
    std::string closers;
    for (std::size_t i = active_.size(); i > first; --i)
      closers += "</" + active_[i - 1].name + ">";
    insert(begin, closers);
    active_.resize(first);
  }

  // Text between tags (a whitespace-only run inside a table's rows is not content).
  void text_at(std::size_t begin, std::size_t end) {
    static constexpr std::array<std::string_view, 5> kTableParts = {"table", "tbody", "thead",
                                                                    "tfoot", "tr"};
    const std::string_view run = text_.substr(begin, end - begin);
    const bool blank = std::all_of(run.begin(), run.end(), tag_space);
    if (blank && !kept_.empty() && one_of(stack_[kept_.back()].name, kTableParts)) return;
    reopen(begin);
  }

  // A tag's attributes as sorted "name=value" lines (names in lower case): two tags have the
  // same attributes exactly when these are equal.
  std::string canonical_attributes(std::size_t i, std::size_t end) const {
    std::vector<std::string> pairs;
    while (i < end) {
      while (i < end && (tag_space(text_[i]) || text_[i] == '/')) ++i;
      if (i >= end) break;
      Attribute attribute;
      i = read_attribute(i, end, attribute);
      std::string pair =
          lower(text_.substr(attribute.name_begin, attribute.name_end - attribute.name_begin));
      pair += '=';
      pair.append(text_.substr(attribute.value_begin, attribute.value_end - attribute.value_begin));
      pairs.push_back(std::move(pair));
      if (i == kNone) break;
    }
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const std::string& pair : pairs) {
      out += pair;
      out += '\n';
    }
    return out;
  }

  void end_tag(const std::string& name, std::size_t begin, std::size_t end) {
    if (one_of(name, kFormatting)) {
      // The tree builder's adoption agency takes the latest entry of that name out of the list;
      // when its element was closed already, that is all it does.
      if (forget_latest(name) == true) return;
    }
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

std::optional<std::string> bound_markup(std::string_view text) {
  return DepthScan(text).run();
}

}  // namespace tavro_mox::page::html
