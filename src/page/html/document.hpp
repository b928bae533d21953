#pragma once

// A parsed HTML5 document (gumbo) and a light handle for walking it. The document owns the
// whole tree; every `Node` is a view into it and is valid as long as the document lives.
//
// All walks here are iterative, so the depth of the markup never reaches the call stack. The
// tree is freed in one sweep over the parser's allocations instead of the parser's own
// recursive clean-up, which overflows the stack on deeply nested markup.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;
struct GumboInternalOutput;

namespace tavro_mox::page::html {

// One node of the tree: an element, a text node (text, white space or CDATA) or something the
// walks pass over (the document node, comments). A default-constructed node is null.
class Node {
 public:
  Node() = default;
  explicit Node(const GumboInternalNode* raw) : raw_(raw) {}

  [[nodiscard]] bool is_null() const { return raw_ == nullptr; }
  explicit operator bool() const { return raw_ != nullptr; }
  [[nodiscard]] bool is_element() const;
  [[nodiscard]] bool is_text() const;

  // The local name of an element: lower case for the elements the parser knows ("div", "h1"),
  // as written for others; empty for every other node.
  [[nodiscard]] std::string_view name() const;
  // The text of a text node; empty for every other node.
  [[nodiscard]] std::string_view text() const;

  // The attribute's value as written, or none when the element has no such attribute (names
  // compare ignoring ASCII case; an attribute written without a value is present and empty).
  [[nodiscard]] std::optional<std::string_view> attr(std::string_view attr_name) const;
  [[nodiscard]] bool has_attr(std::string_view attr_name) const {
    return attr(attr_name).has_value();
  }

  // Tree links; a null node when there is none. The parent of the root element is the document
  // node, which is not an element.
  [[nodiscard]] Node parent() const;
  [[nodiscard]] Node first_child() const;
  [[nodiscard]] Node next_sibling() const;

  // The next node after this one in document order (pre-order) that lies inside `scope`'s
  // subtree; null when the walk leaves it. `descend` false skips this node's children.
  [[nodiscard]] Node next_in(Node scope, bool descend = true) const;

  [[nodiscard]] const GumboInternalNode* raw() const { return raw_; }
  friend bool operator==(Node a, Node b) { return a.raw_ == b.raw_; }

 private:
  const GumboInternalNode* raw_ = nullptr;
};

// Every text node below `node`, concatenated in document order, nothing left out.
[[nodiscard]] std::string all_text(Node node);

// `all_text` of each of the elements (given in document order, which may nest inside each
// other), from one walk: its cost is the size of the document and of the texts, however deep
// the elements nest.
[[nodiscard]] std::vector<std::string> all_texts(const std::vector<Node>& elements);

class Document {
 public:
  // Parses the text by the HTML5 rules; never fails (broken markup is repaired, the html, head
  // and body elements always exist unless the page is a frameset). Elements nested more than
  // `kMaxDepth` deep are placed beside each other first (`limit_depth`): the parser's cost grows
  // with the square of the nesting depth. The document keeps its own copy of the text, so the
  // argument may go away after the call.
  static Document parse(std::string_view text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document node (the parent of the root element).
  [[nodiscard]] Node document() const;
  // The root element (normally "html").
  [[nodiscard]] Node root() const;
  // Every element in document order, listed once after parsing: the whole-document selector
  // queries run over this list instead of walking the tree each time.
  [[nodiscard]] const std::vector<Node>& elements() const;

 private:
  struct Arena;
  Document() = default;
  std::unique_ptr<Arena> arena_;
  GumboInternalOutput* output_ = nullptr;
};

}  // namespace tavro_mox::page::html
