#include "page/html/document.hpp"

#include <fmt/format.h>
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <utility>

#include "page/html/prescan.hpp"
#include "tavro/text.hpp"

namespace tavro_mox::page::html {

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

using tavro::text::ascii_iequals;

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

// Every block the parser allocates comes from large chunks that are freed together with the
// document, so the tree is freed without walking it and a block costs no bookkeeping of its own
// (gumbo's trees are millions of small blocks). Blocks the parser gives back are not reused:
// it frees little besides the buffers it outgrows. The arena also holds the parse's budget:
// when the parser asks for more than the budget allows, the parse is abandoned from inside the
// allocator (gumbo cannot report a failed allocation), and `parse` throws `BudgetExceeded`.
struct Document::Arena {
  // The parsed text: gumbo's names of unknown elements and some attribute texts point into it,
  // so the document keeps its own copy for as long as the tree lives.
  std::string source;
  // Every element below the document node, in document order (see `Document::elements`).
  std::vector<Node> elements;

  static constexpr std::size_t kChunk = 1 << 20;
  // gumbo's blocks hold pointers, integers and text: no wider alignment is needed.
  static constexpr std::size_t kAlign = alignof(void*);
  std::vector<std::unique_ptr<std::byte[]>> chunks;
  std::byte* next = nullptr;
  std::size_t left = 0;

  std::size_t held = 0;       // bytes handed to the parser
  std::size_t nodes = 0;      // node-sized blocks among them
  std::size_t max_bytes = 0;  // the budget
  std::size_t max_nodes = 0;
  bool over_budget = false;
  std::jmp_buf escape;  // where an allocation past the budget returns to

  static void* allocate(void* self, std::size_t size) {
    auto* arena = static_cast<Arena*>(self);
    const std::size_t rounded = (size + kAlign - 1) / kAlign * kAlign;
    arena->held += rounded;
    if (size == sizeof(GumboNode)) ++arena->nodes;
    if (arena->held > arena->max_bytes || arena->nodes > arena->max_nodes) {
      arena->over_budget = true;
      std::longjmp(arena->escape, 1);  // no destructor runs between here and the setjmp
    }
    if (rounded > arena->left) {
      const std::size_t chunk = std::max(kChunk, rounded);
      arena->chunks.emplace_back(new (std::nothrow) std::byte[chunk]);
      if (!arena->chunks.back()) std::abort();  // out of memory: the parser cannot report it
      arena->next = arena->chunks.back().get();
      arena->left = chunk;
    }
    void* block = arena->next;
    arena->next += rounded;
    arena->left -= rounded;
    return block;
  }

  static void release(void*, void*) {}

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
};

namespace {

// Runs the parser; nothing when it ran past the arena's budget. No object with a destructor
// lives in this frame, so the allocator's longjmp back to it skips none.
GumboOutput* parse_within_budget(const GumboOptions* options, const std::string* source,
                                 std::jmp_buf* escape) {
  if (setjmp(*escape) != 0) return nullptr;
  return gumbo_parse_with_options(options, source->data(), source->size());
}

}  // namespace

BudgetExceeded::BudgetExceeded(const std::string& what) : std::runtime_error(what) {}

std::size_t parse_byte_budget(std::size_t text_bytes) {
  return std::max(kMinParseBytes, text_bytes * kParseBytesPerTextByte);
}

std::size_t parse_node_budget(std::size_t text_bytes) {
  return std::max(kMinParseNodes, text_bytes / kTextBytesPerNode);
}

Document Document::parse(std::string_view text) {
  Document doc;
  doc.arena_ = std::make_unique<Arena>();
  Arena& arena = *doc.arena_;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::release;
  options.userdata = &arena;
  // No error records: each one copies the stack of open elements, which makes memory grow with
  // the square of the nesting depth.
  options.max_errors = 0;
  if (std::optional<std::string> bounded = bound_markup(text)) {
    arena.source = *std::move(bounded);
  } else {
    arena.source.assign(text);
  }
  arena.max_bytes = parse_byte_budget(text.size());
  arena.max_nodes = parse_node_budget(text.size());
  doc.output_ = parse_within_budget(&options, &arena.source, &arena.escape);
  if (arena.over_budget) {
    const bool nodes = arena.nodes > arena.max_nodes;
    throw BudgetExceeded(
        nodes ? fmt::format("the markup builds more than {} nodes", arena.max_nodes)
              : fmt::format("the markup needs more than {} MiB to parse", arena.max_bytes >> 20));
  }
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

}  // namespace tavro_mox::page::html
