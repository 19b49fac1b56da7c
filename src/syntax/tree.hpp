// Lossless syntax trees: one immutable arena per parse holding the source text, its tokens (gapless
// slices of that text) and the nodes above them. Generic: kinds are raw 16-bit numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::syntax {

using RawKind = std::uint16_t;

inline constexpr std::uint32_t kNoIndex = UINT32_MAX;

// Half-open byte range [start, end) into a tree's text.
struct TextRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  std::uint32_t len() const { return end - start; }
  bool empty() const { return start == end; }
  // Inclusive of both ends, so an offset just after an element still touches it.
  bool touches(std::uint32_t offset) const { return start <= offset && offset <= end; }
  bool covers(TextRange other) const { return start <= other.start && other.end <= end; }
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Identifies a node or a token of one tree. Nodes and tokens live in separate arrays; the top bit
// tells which array the index belongs to.
struct ElementId {
  std::uint32_t raw = 0;

  static constexpr std::uint32_t kTokenBit = 0x8000'0000u;
  static ElementId node(std::uint32_t index) { return {index}; }
  static ElementId token(std::uint32_t index) { return {index | kTokenBit}; }
  bool is_token() const { return (raw & kTokenBit) != 0; }
  bool is_node() const { return !is_token(); }
  std::uint32_t index() const { return raw & ~kTokenBit; }
  friend bool operator==(const ElementId&, const ElementId&) = default;
};

// The arena. Invariants, kept by Builder:
// - tokens are stored in text order and cover the text without gaps, so token i ends where token
//   i + 1 starts (the last one at the end of the text); token_starts_ has one extra entry, the
//   text's length, so every token's end is at hand;
// - every node's children occupy one contiguous span of `children_`, in text order; spans are
//   appended in finish order, so a node's span ends where the next node's span begins;
// - every element except the root records its parent node; nodes also record their slot in
//   `children_` (a token's slot is found by a binary search in its parent's span);
// - node indices follow finish order, so the root is the last node.
// Tokens are stored as parallel arrays (10 bytes each), nodes as 20-byte records plus their kind.
class Tree {
 public:
  struct NodeData {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t parent;       // kNoIndex for the root
    std::uint32_t slot;         // position in children_, kNoIndex for the root
    std::uint32_t first_child;  // the span ends at the next node's first_child
    friend bool operator==(const NodeData&, const NodeData&) = default;
  };

  std::string_view text() const { return text_; }
  std::uint32_t root() const { return static_cast<std::uint32_t>(nodes_.size() - 1); }
  std::size_t node_count() const { return nodes_.size(); }
  std::size_t token_count() const { return token_kinds_.size(); }

  RawKind node_kind(std::uint32_t node) const { return node_kinds_[node]; }
  TextRange node_range(std::uint32_t node) const { return {nodes_[node].start, nodes_[node].end}; }
  std::uint32_t node_parent(std::uint32_t node) const { return nodes_[node].parent; }
  std::span<const ElementId> children(std::uint32_t node) const {
    std::uint32_t first = nodes_[node].first_child;
    return {children_.data() + first, end_slot(node) - first};
  }

  RawKind token_kind(std::uint32_t token) const { return token_kinds_[token]; }
  TextRange token_range(std::uint32_t token) const {
    return {token_starts_[token], token_starts_[token + 1]};
  }
  std::string_view token_text(std::uint32_t token) const {
    TextRange r = token_range(token);
    return std::string_view(text_).substr(r.start, r.len());
  }
  std::uint32_t token_parent(std::uint32_t token) const { return token_parents_[token]; }

  RawKind kind(ElementId e) const {
    return e.is_token() ? token_kind(e.index()) : node_kind(e.index());
  }
  TextRange range(ElementId e) const {
    return e.is_token() ? token_range(e.index()) : node_range(e.index());
  }
  std::uint32_t parent(ElementId e) const {
    return e.is_token() ? token_parents_[e.index()] : nodes_[e.index()].parent;
  }
  // Position of `e` in children_ (kNoIndex for the root).
  std::uint32_t slot(ElementId e) const;
  ElementId child_at(std::uint32_t slot) const { return children_[slot]; }
  // The span [first_slot, end_slot) of a node's children in children_.
  std::uint32_t first_slot(std::uint32_t node) const { return nodes_[node].first_child; }
  std::uint32_t end_slot(std::uint32_t node) const {
    return node + 1 < nodes_.size() ? nodes_[node + 1].first_child
                                    : static_cast<std::uint32_t>(children_.size());
  }
  // The element beside `e` under the same parent (delta -1 or +1), or nothing.
  bool sibling(ElementId e, int delta, ElementId& out) const;

  // Index of the token that contains `offset` (start <= offset < end); for the end of the text, the
  // last token. kNoIndex for an empty tree.
  std::uint32_t token_index_at(std::uint32_t offset) const;

  // Bytes held by the arena, text included (capacities, so it is what the tree really costs).
  std::size_t memory_bytes() const;

  // Structural equality: same text, same kinds, same shape.
  friend bool operator==(const Tree& a, const Tree& b);

 private:
  friend class Builder;
  std::string text_;
  std::vector<std::uint32_t> token_starts_;
  std::vector<RawKind> token_kinds_;
  std::vector<std::uint32_t> token_parents_;
  std::vector<NodeData> nodes_;
  std::vector<RawKind> node_kinds_;
  std::vector<ElementId> children_;
};

using TreePtr = std::shared_ptr<const Tree>;

// Structural equality of two shared trees; two null pointers are equal.
bool same_tree(const TreePtr& a, const TreePtr& b);

}  // namespace quilm::syntax
