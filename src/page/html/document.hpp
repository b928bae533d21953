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
#include <stdexcept>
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

// What a parse may hold: bytes and nodes, each at least a floor and else in proportion to the
// text (an ordinary page needs a small fraction of either; a page of tiny elements about half).
inline constexpr std::size_t kMinParseBytes = std::size_t{64} << 20;
inline constexpr std::size_t kParseBytesPerTextByte = 64;
inline constexpr std::size_t kMinParseNodes = 1'000'000;
inline constexpr std::size_t kTextBytesPerNode = 1;
[[nodiscard]] std::size_t parse_byte_budget(std::size_t text_bytes);
[[nodiscard]] std::size_t parse_node_budget(std::size_t text_bytes);

// The parse of a text ran past its budget; `what()` says which.
class BudgetExceeded : public std::runtime_error {
 public:
  explicit BudgetExceeded(const std::string& what);
};

class Document {
 public:
  // Parses the text by the HTML5 rules (broken markup is repaired, the html, head and body
  // elements always exist unless the page is a frameset). The pre-scan (`bound_markup`) first
  // bounds what makes the parser's cost grow with the square of the text: elements nested more
  // than `kMaxDepth` deep and formatting elements reopened again and again. A text whose parse
  // still needs more than its budget throws `BudgetExceeded` instead of exhausting memory. The
  // document keeps its own copy of the text, so the argument may go away after the call.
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
