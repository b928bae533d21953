/*
 * Parses a small subset of CSS selectors into plain data and tests document nodes against it. A
 * one-pass parser turns the text into a list of descendant chains, each a vector of compounds.
 * Matching tries the chains in turn on one element and climbs parent links for the earlier
 * compounds. The select functions walk a scope or a document in order; those that take text parse
 * it first and treat a parse error as no match.
 */
#include "page/html/selector.hpp"

#include <utility>

#include "tavro/text.hpp"

namespace tavro_mox::page::html {

namespace {

using tavro::text::ascii_iequals;
using tavro::text::ascii_lower;
using tavro::text::is_ascii_whitespace;

// Whether the white-space separated list holds the token exactly.
bool has_token(std::string_view list, std::string_view token) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && is_ascii_whitespace(list[i])) ++i;
    std::size_t j = i;
    while (j < list.size() && !is_ascii_whitespace(list[j])) ++j;
    // The `j > i` test drops the empty piece that trailing white space leaves, so an empty token
    // is never found. With "nav main", the pieces are bytes 0 to 3 and 4 to 8, each compared
    // whole.
    if (j > i && list.substr(i, j - i) == token) return true;
    i = j;
  }
  return false;
}

// Recursive descent over one cursor, `i_`: each parse method starts where the last one stopped and
// leaves the cursor past what it took. The first error ends the whole parse. The text is only
// viewed, while the results own their strings.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<std::vector<Selector::Complex>, SelectorError> list() {
    std::vector<Selector::Complex> out;
    while (true) {
      skip_space();
      // A comma demands another selector: for "a," this call meets the end of the text and fails
      // at offset 2. Empty text fails here too, at offset 0.
      auto complex = parse_complex();
      if (!complex) return std::unexpected(complex.error());
      out.push_back(std::move(*complex));
      skip_space();
      if (at_end()) break;
      if (s_[i_] != ',') return fail("unexpected character");
      ++i_;
    }
    return out;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  [[nodiscard]] bool at_end() const { return i_ >= s_.size(); }
  void skip_space() {
    while (!at_end() && is_ascii_whitespace(s_[i_])) ++i_;
  }
  // The offset is the cursor's zero-based byte position at the call: "a b..c" reports a missing
  // name at offset 4, the second dot.
  std::unexpected<SelectorError> fail(std::string_view why) const {
    return std::unexpected(SelectorError{"invalid selector: " + std::string(why) + " at offset "
                                         + std::to_string(i_)});
  }

  // Bytes from 0x80 up count, so non-ASCII UTF-8 names stay whole. Without the cast, a signed char
  // would be negative there and fail the test.
  [[nodiscard]] bool ident_char(char c) const {
    return tavro::text::is_ascii_alnum(c) || c == '-' || c == '_'
           || static_cast<unsigned char>(c) >= 0x80;
  }

  std::string ident() {
    const std::size_t start = i_;
    while (!at_end() && ident_char(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  std::expected<Selector::Complex, SelectorError> parse_complex() {
    Selector::Complex complex;
    while (true) {
      auto compound = parse_compound();
      if (!compound) return std::unexpected(compound.error());
      complex.push_back(std::move(*compound));
      // White space may be a descendant combinator or mere padding, and the next character
      // decides. In "a , b" the comma ends the chain; in "a b" the loop goes on. "a>b" is refused
      // here because no space was skipped, "a > b" by the next parse_compound, which finds no
      // selector at ">".
      const std::size_t before = i_;
      skip_space();
      if (at_end() || s_[i_] == ',') {
        i_ = before;
        return complex;
      }
      if (i_ == before) return fail("unsupported combinator");
    }
  }

  std::expected<Selector::Compound, SelectorError> parse_compound() {
    Selector::Compound c;
    bool any = false;
    // "*" leaves the type empty, which the matcher reads as any element; `any` is what tells it
    // from a compound with nothing written.
    if (!at_end() && s_[i_] == '*') {
      ++i_;
      any = true;
    } else if (!at_end() && ident_char(s_[i_])) {
      c.type = ident();
      any = true;
    }
    while (!at_end()) {
      const char ch = s_[i_];
      if (ch == '#' || ch == '.') {
        ++i_;
        std::string name = ident();
        if (name.empty()) return fail("missing name");
        (ch == '#' ? c.ids : c.classes).push_back(std::move(name));
      } else if (ch == '[') {
        ++i_;
        auto attribute = parse_attribute();
        if (!attribute) return std::unexpected(attribute.error());
        c.attributes.push_back(std::move(*attribute));
      } else {
        break;
      }
      any = true;
    }
    if (!any) return fail("expected a selector");
    return c;
  }

  std::expected<Selector::Attribute, SelectorError> parse_attribute() {
    Selector::Attribute a;
    skip_space();
    a.name = ident();
    if (a.name.empty()) return fail("missing attribute name");
    skip_space();
    if (at_end()) return fail("unclosed attribute selector");
    if (s_[i_] == ']') {
      ++i_;
      return a;
    }
    if (s_[i_] == '=') {
      a.op = Selector::Attribute::Op::Equals;
      ++i_;
    } else if (s_.substr(i_, 2) == "~=") {
      a.op = Selector::Attribute::Op::Includes;
      i_ += 2;
    } else {
      return fail("unsupported attribute operator");
    }
    skip_space();
    if (at_end()) return fail("missing attribute value");
    if (s_[i_] == '"' || s_[i_] == '\'') {
      const char quote = s_[i_++];
      while (!at_end() && s_[i_] != quote) {
        // The backslash is dropped and the next byte kept as it stands, which lets the closing
        // quote's character appear inside the value.
        if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
        a.value += s_[i_++];
      }
      if (at_end()) return fail("unclosed string");
      ++i_;
    } else {
      // A bare value is limited to name characters and must not be empty; a quoted one may be.
      a.value = ident();
      if (a.value.empty()) return fail("missing attribute value");
    }
    skip_space();
    if (at_end() || s_[i_] != ']') return fail("unclosed attribute selector");
    ++i_;
    return a;
  }
};

bool matches_compound(Node el, const Selector::Compound& c) {
  if (!el.is_element()) return false;
  if (!c.type.empty() && !ascii_iequals(el.name(), c.type)) return false;
  for (const std::string& id : c.ids) {
    // A missing id is an empty optional, which differs from every string, so it is refused here as
    // well.
    if (el.attr("id") != std::string_view(id)) return false;
  }
  if (!c.classes.empty()) {
    const auto cls = el.attr("class");
    if (!cls) return false;
    for (const std::string& name : c.classes) {
      if (!has_token(*cls, name)) return false;
    }
  }
  for (const Selector::Attribute& a : c.attributes) {
    const auto value = el.attr(a.name);
    if (!value) return false;
    switch (a.op) {
      case Selector::Attribute::Op::Exists:
        break;
      case Selector::Attribute::Op::Equals:
        if (*value != a.value) return false;
        break;
      case Selector::Attribute::Op::Includes:
        // A value that is empty or holds white space is no single token and matches nothing.
        if (a.value.empty() || a.value.find_first_of(" \t\n\r\f") != std::string::npos)
          return false;
        if (!has_token(*value, a.value)) return false;
        break;
    }
  }
  return true;
}

// Right to left: the subject, then for each earlier compound the nearest ancestor that matches
// it. With descendant combinators only, taking the nearest ancestor never loses a match.
bool matches_complex(Node el, const Selector::Complex& complex) {
  if (complex.empty() || !matches_compound(el, complex.back())) return false;
  Node at = el;
  // k runs from size - 2 down to 0, so a single compound skips the loop. Moving to the parent
  // before testing keeps an element from being its own ancestor. `at` only climbs: for "main ul a"
  // it goes from the a to the nearest ul, and from there to a main.
  for (std::size_t k = complex.size() - 1; k-- > 0;) {
    at = at.parent();
    while (at && !matches_compound(at, complex[k])) at = at.parent();
    if (!at) return false;
  }
  return true;
}

}  // namespace

std::expected<Selector, SelectorError> Selector::parse(std::string_view text) {
  Parser parser(text);
  auto list = parser.list();
  if (!list) return std::unexpected(list.error());
  Selector selector;
  selector.list_ = std::move(*list);
  return selector;
}

bool Selector::matches(Node element) const {
  for (const Complex& complex : list_) {
    if (matches_complex(element, complex)) return true;
  }
  return false;
}

// The scope limits which nodes are offered, not where ancestors are sought: "main p" finds a p
// below a scope that itself lies inside main.
std::vector<Node> select_all(Node scope, const Selector& selector) {
  std::vector<Node> out;
  if (!scope) return out;
  for (Node at = scope.first_child(); at; at = at.next_in(scope)) {
    if (at.is_element() && selector.matches(at)) out.push_back(at);
  }
  return out;
}

Node select_first(Node scope, const Selector& selector) {
  if (!scope) return {};
  for (Node at = scope.first_child(); at; at = at.next_in(scope)) {
    if (at.is_element() && selector.matches(at)) return at;
  }
  return {};
}

std::vector<Node> select_all(const Document& doc, const Selector& selector) {
  std::vector<Node> out;
  for (Node el : doc.elements()) {
    if (selector.matches(el)) out.push_back(el);
  }
  return out;
}

Node select_first(const Document& doc, const Selector& selector) {
  for (Node el : doc.elements()) {
    if (selector.matches(el)) return el;
  }
  return {};
}

// The parse error is dropped, so a mistyped selector looks like one without matches;
// Selector::parse gives the message.
std::vector<Node> select_all(const Document& doc, std::string_view selector) {
  auto parsed = Selector::parse(selector);
  if (!parsed) return {};
  return select_all(doc, *parsed);
}

Node select_first(const Document& doc, std::string_view selector) {
  auto parsed = Selector::parse(selector);
  if (!parsed) return {};
  return select_first(doc, *parsed);
}

std::optional<std::string> select_attr(const Document& doc, std::string_view selector,
                                       std::string_view attr_name) {
  const auto parsed = Selector::parse(selector);
  if (!parsed) return std::nullopt;
  const Node element = select_first(doc, *parsed);
  if (!element) return std::nullopt;
  const std::optional<std::string_view> value = element.attr(attr_name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = tavro::text::trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  // Copied out of the view, so the result does not depend on the document's lifetime.
  return std::string(trimmed);
}

}  // namespace tavro_mox::page::html
