#pragma once

// A small CSS selector matcher for HTML documents, covering the forms the page analyser uses:
// type selectors (and "*"), "#id", ".class", attribute presence "[a]", "[a=v]" and "[a~=v]"
// (values bare or quoted), compound selectors, the descendant combinator and comma lists.
//
// HTML rules: element and attribute names compare ignoring ASCII case; attribute values,
// ids and classes compare exactly as written. Results come in document order, each element
// once even when several selectors of a list match it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/html/document.hpp"

namespace tavro_mox::page::html {

struct SelectorError {
  std::string message;
  [[nodiscard]] const std::string& display() const { return message; }
};

class Selector {
 public:
  // Fails for an empty selector and for any form outside those listed above.
  static std::expected<Selector, SelectorError> parse(std::string_view text);

  // Whether the element matches any selector of the list.
  [[nodiscard]] bool matches(Node element) const;

  struct Attribute {
    enum class Op { Exists, Equals, Includes };
    std::string name;
    Op op = Op::Exists;
    std::string value;
  };
  struct Compound {
    std::string type;  // empty: any element
    std::vector<std::string> ids;
    std::vector<std::string> classes;
    std::vector<Attribute> attributes;
  };
  // One selector of a comma list: compounds from the outermost to the subject, each later one
  // a descendant of the one before.
  using Complex = std::vector<Compound>;

 private:
  std::vector<Complex> list_;
};

// The elements below `scope` (not `scope` itself) that match, in document order.
[[nodiscard]] std::vector<Node> select_all(Node scope, const Selector& selector);
[[nodiscard]] Node select_first(Node scope, const Selector& selector);

// The same over a whole document.
[[nodiscard]] std::vector<Node> select_all(const Document& doc, const Selector& selector);
[[nodiscard]] Node select_first(const Document& doc, const Selector& selector);

// For selectors known when the program is written: a text that does not parse matches nothing.
[[nodiscard]] std::vector<Node> select_all(const Document& doc, std::string_view selector);
[[nodiscard]] Node select_first(const Document& doc, std::string_view selector);

// The attribute of the first element matching the selector, trimmed; none when that element
// lacks it, when the trimmed value is empty, when nothing matches or the selector does not
// parse. Later matches are never looked at.
[[nodiscard]] std::optional<std::string> select_attr(const Document& doc, std::string_view selector,
                                                     std::string_view attr_name);

}  // namespace tavro_mox::page::html
