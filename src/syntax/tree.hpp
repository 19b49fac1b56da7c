// Lossless syntax trees: one immutable arena per parse holding the source text, its tokens (gapless
// slices of that text) and the nodes above them. Generic: kinds are raw 16-bit numbers.
//
// The arena is one allocation of exactly its size. Besides costing one allocation instead of one
// per array, that keeps memory steady when trees are built and dropped one after another: glibc
// maps a large block on its own, and freeing it raises its mapping threshold (and with it the
// threshold at which it trims the heap) to the block's size, so from then on trees of that size
// come from the heap and a dropped tree's memory stays there for the next one instead of going
// back to the kernel and being faulted in again page by page. Split over several arrays, the
// threshold only rose to the largest array and each dropped tree was trimmed away.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::syntax {

using RawKind = std::uint16_t;

// How a token's text is matched: byte for byte, or with A-Z and a-z taken as one (unquoted SQL
// names).
enum class Spelling { Exact, AnyAsciiCase };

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
//   appended in finish order, so a node's span ends where the next node's span begins (the last
//   node's where a closing record after it says);
// - every node except the root records its parent node; its slot in `children_` is found by
//   a binary search in its parent's span (children are in text order), so a node's record holds
//   no slot: a file of a long sum is a node per byte, and four bytes a node were 200 MB at 50 MB;
// - a token's parent is kept only for every kTokenSampleEvery-th token and the last one (four
//   bytes a token were 270 MB of a 64 MiB sum); any other token's parent is found from the
//   nearer sampled token, by stepping through the child lists from it to the token: as many
//   steps as tokens and nodes that open or close between the two, a few in most SQL. Where
//   that is long (a chain nested on the left opens at one token, one on the right closes at
//   one), the way goes up from the sampled token's parent to the first node that holds the
//   token too, then down through the child holding the token's start, and the other sampled
//   token gives a node nearer the token when the way down is long (see Tree::locate_token);
// - node indices follow finish order, so the root is the last node;
// - a node starts where its first child starts and ends where its last child ends (a token's
//   start or end, or the first or last child node's, found the same way): neither is stored, four
//   bytes a node each. Walking down the left or right spine is one step in most SQL, where a node
//   begins with a keyword or ends in a token; a node whose spine is longer than kSpineSteps (a
//   chain nested on the left with no opening token, `1+1+...+1`, or on the right with no closing
//   one, `NOT NOT ... x`) keeps its start in `stored_starts_` or its end in `stored_ends_`,
//   sorted by node, so no walk is longer than that and a pass over every node stays linear. An
//   empty node starts and ends where its start is kept in `stored_starts_`. The nodes whose start
//   is kept for a long spine are marked in a bit each, so a walk looks the table up once, not at
//   every step (a chain of a million casts, named level by level, took twice as long).
// Tokens are stored as parallel arrays, nodes as 8-byte records, and the kinds of both in one
// byte each when every kind of the tree is below 256 (as every SQL kind is), else in two: a token
// costs 5 or 6 bytes and a sixteenth of a parent, a node 9 or 10.
// A tree past the size a thread keeps for building (see scratch.hpp) adopts the builder's arrays
// instead of copying them into one block: copying would hold both at once at the peak.
// A Tree is built only by Builder; one that is moved from is empty and may only be destroyed.
class Tree {
 public:
  struct NodeData {
    std::uint32_t parent;       // kNoIndex for the root
    std::uint32_t first_child;  // the span ends at the next node's first_child
    friend bool operator==(const NodeData&, const NodeData&) = default;
  };
  // The start of a node whose left spine is long, or of an empty node.
  struct StoredStart {
    std::uint32_t node;
    std::uint32_t start;
  };
  // The end of a node whose right spine is long.
  struct StoredEnd {
    std::uint32_t node;
    std::uint32_t end;
  };
  // The most steps down a spine before a node's start or end is found.
  static constexpr std::uint32_t kSpineSteps = 16;
  // Tokens 0, K, 2K, ... and the last one keep their parent.
  static constexpr std::uint32_t kTokenSampleEvery = 16;
  // Where a token sits: its parent and its position in children_.
  struct TokenPlace {
    std::uint32_t parent;
    std::uint32_t slot;
  };

  std::string_view text() const { return {text_, text_len_}; }
  std::uint32_t root() const { return node_count_ - 1; }
  std::size_t node_count() const { return node_count_; }
  std::size_t token_count() const { return token_count_; }

  RawKind node_kind(std::uint32_t node) const { return kind_at(node_kinds_, node); }
  std::uint32_t node_start(std::uint32_t node) const {
    for (;;) {
      const std::uint32_t first = nodes_[node].first_child;
      if (first == end_slot(node)) [[unlikely]]
        return find_stored(stored_starts_, stored_start_count_, node)->start;
      const ElementId head = children_[first];
      if (head.is_token()) return token_starts_[head.index()];
      if (start_marks_ != nullptr && ((start_marks_[node >> 6] >> (node & 63)) & 1) != 0)
          [[unlikely]]
        return find_stored(stored_starts_, stored_start_count_, node)->start;
      node = head.index();
    }
  }
  std::uint32_t node_end(std::uint32_t node) const {
    for (;;) {
      const std::uint32_t last = end_slot(node);
      if (last == nodes_[node].first_child) [[unlikely]]
        return find_stored(stored_starts_, stored_start_count_, node)->start;
      const ElementId tail = children_[last - 1];
      if (tail.is_token()) return token_starts_[tail.index() + 1];
      if (stored_end_count_ != 0) [[unlikely]] {
        if (const StoredEnd* stored = find_stored(stored_ends_, stored_end_count_, node))
          return stored->end;
      }
      node = tail.index();
    }
  }
  TextRange node_range(std::uint32_t node) const { return {node_start(node), node_end(node)}; }
  std::uint32_t node_parent(std::uint32_t node) const { return nodes_[node].parent; }
  std::span<const ElementId> children(std::uint32_t node) const {
    std::uint32_t first = nodes_[node].first_child;
    return {children_ + first, end_slot(node) - first};
  }

  RawKind token_kind(std::uint32_t token) const { return kind_at(token_kinds_, token); }
  TextRange token_range(std::uint32_t token) const {
    return {token_starts_[token], token_starts_[token + 1]};
  }
  std::string_view token_text(std::uint32_t token) const {
    TextRange r = token_range(token);
    return {text_ + r.start, r.len()};
  }
  std::uint32_t token_parent(std::uint32_t token) const {
    if (token % kTokenSampleEvery == 0) return token_parent_samples_[token / kTokenSampleEvery];
    if (token + 1 == token_count_) return token_parent_samples_[last_sample()];
    return locate_token(token).parent;
  }
  // The parent and slot of a token, found together (see the class comment).
  TokenPlace locate_token(std::uint32_t token) const;
  // Appends to `parents` the nodes `lowest` to `highest` whose children include a token of
  // `kind` spelled `text`, once per such token: the parents of those tokens of a subtree whose
  // nodes are numbered from `lowest` to `highest`. One pass over their child lists, which hold
  // every token beside its parent (a token's own parent is a search). `poll`, if given, is called
  // every few thousand nodes.
  void parents_of_tokens_spelled(std::uint32_t lowest, std::uint32_t highest, RawKind kind,
                                 std::string_view text, std::vector<std::uint32_t>& parents,
                                 const std::function<void()>& poll,
                                 Spelling spelling = Spelling::Exact) const;
  // Appends to `tokens` the tokens `first` to `last` of `kind` spelled `text`, in order; `poll`
  // as above, every few thousand tokens.
  void tokens_spelled(std::uint32_t first, std::uint32_t last, RawKind kind, std::string_view text,
                      std::vector<std::uint32_t>& tokens, const std::function<void()>& poll,
                      Spelling spelling = Spelling::Exact) const;

  RawKind kind(ElementId e) const {
    return e.is_token() ? token_kind(e.index()) : node_kind(e.index());
  }
  TextRange range(ElementId e) const {
    return e.is_token() ? token_range(e.index()) : node_range(e.index());
  }
  std::uint32_t start(ElementId e) const {
    return e.is_token() ? token_starts_[e.index()] : node_start(e.index());
  }
  std::uint32_t parent(ElementId e) const {
    return e.is_token() ? token_parent(e.index()) : nodes_[e.index()].parent;
  }
  // Position of `e` in children_ (kNoIndex for the root).
  std::uint32_t slot(ElementId e) const;
  ElementId child_at(std::uint32_t slot) const { return children_[slot]; }
  // The span [first_slot, end_slot) of a node's children in children_.
  std::uint32_t first_slot(std::uint32_t node) const { return nodes_[node].first_child; }
  std::uint32_t end_slot(std::uint32_t node) const { return nodes_[node + 1].first_child; }
  // The element beside `e` under the same parent (delta -1 or +1), or nothing.
  bool sibling(ElementId e, int delta, ElementId& out) const;

  // Index of the token that contains `offset` (start <= offset < end); for the end of the text, the
  // last token. kNoIndex for an empty tree.
  std::uint32_t token_index_at(std::uint32_t offset) const;

  // Bytes held by the arena, text included (capacities, so it is what the tree really costs; for
  // adopted arrays, what is filled: their reserve beyond that was never written, so never mapped).
  std::size_t memory_bytes() const;
  // Asks the processor to bring the arena, up to `limit` bytes of it, into its caches: a tree built
  // on another thread is cold in this one's, and a walk over it meets one dependent miss after
  // another, while the requested lines arrive side by side.
  void prefetch(std::size_t limit) const;

  // Structural equality: same text, same kinds, same shape.
  friend bool operator==(const Tree& a, const Tree& b);

 private:
  friend class Builder;
  // The entry of `node` among `count` entries sorted by node, or null.
  template <typename Stored>
  static const Stored* find_stored(const Stored* stored, std::uint32_t count, std::uint32_t node) {
    const Stored* end = stored + count;
    const Stored* it = std::lower_bound(
        stored, end, node, [](const Stored& s, std::uint32_t n) { return s.node < n; });
    return it != end && it->node == node ? it : nullptr;
  }
  // The sample of the last token: samples are taken at every kTokenSampleEvery-th token up to the
  // last one, which always has one; `tokens` (> 0) tokens keep this many plus one.
  static std::uint32_t last_sample_of(std::size_t tokens) {
    return static_cast<std::uint32_t>((tokens - 1 + kTokenSampleEvery - 1) / kTokenSampleEvery);
  }
  std::uint32_t last_sample() const { return last_sample_of(token_count_); }
  // The last slot in [first, last) whose element starts at or before `offset`, given that the
  // first one does.
  std::uint32_t last_slot_starting_by(std::uint32_t first, std::uint32_t last,
                                      std::uint32_t offset) const;
  // A node that holds `token` (at `offset`): up from the parent of the sampled token before it to
  // the first node that ends past the token's start, or from the one after it to the first that
  // starts at or before it.
  std::uint32_t holder_from_before(std::uint32_t token, std::uint32_t offset) const;
  std::uint32_t holder_from_after(std::uint32_t token, std::uint32_t offset) const;
  // The place of `token`, stepped to through the child lists from the sampled token `from`
  // (under `from_parent`), forward or backward; false after kWalkSteps steps without reaching it.
  static constexpr std::uint32_t kWalkSteps = 4 * kTokenSampleEvery;
  bool walk_to_token(std::uint32_t token, std::uint32_t from, std::uint32_t from_parent,
                     TokenPlace& place) const;
  // The slot of `child` among the children of `parent`, which holds it.
  std::uint32_t slot_under(std::uint32_t parent, ElementId child) const;
  RawKind kind_at(const void* kinds, std::uint32_t i) const {
    return narrow_kinds_ ? static_cast<const std::uint8_t*>(kinds)[i]
                         : static_cast<const RawKind*>(kinds)[i];
  }
  std::size_t kind_bytes() const { return narrow_kinds_ ? 1 : sizeof(RawKind); }
  // Calls `f` with the token kinds as an array of their width, for a loop that reads many.
  template <typename F>
  void with_token_kinds(F&& f) const {
    if (narrow_kinds_) {
      f(static_cast<const std::uint8_t*>(token_kinds_));
    } else {
      f(static_cast<const RawKind*>(token_kinds_));
    }
  }
  struct FreeBlock {
    void operator()(std::byte* p) const { ::operator delete(p); }
  };

  // Views into block_, set by Builder::finish.
  std::unique_ptr<std::byte, FreeBlock> block_;
  std::size_t block_bytes_ = 0;
  // An outsized tree's arrays, adopted from its builder (block_ is then empty).
  std::shared_ptr<const void> adopted_;
  // The text, when the tree shares it instead of holding a copy in its arrays.
  std::shared_ptr<const std::string> shared_text_;
  const char* text_ = nullptr;
  const std::uint32_t* token_starts_ = nullptr;  // token_count_ + 1 entries
  // Kinds, one byte each when narrow_kinds_, else a RawKind each.
  const void* token_kinds_ = nullptr;
  // The parents of the sampled tokens, last_sample() + 1 entries (none without tokens).
  const std::uint32_t* token_parent_samples_ = nullptr;
  const NodeData* nodes_ = nullptr;  // node_count_ + 1 records, the last one closing
  const void* node_kinds_ = nullptr;
  const ElementId* children_ = nullptr;
  const StoredStart* stored_starts_ = nullptr;  // stored_start_count_ entries
  // A bit per node, set where the start is kept for a long left spine; null when none is.
  const std::uint64_t* start_marks_ = nullptr;
  const StoredEnd* stored_ends_ = nullptr;      // stored_end_count_ entries
  std::uint32_t stored_start_count_ = 0;
  std::uint32_t stored_end_count_ = 0;
  std::uint32_t text_len_ = 0;
  std::uint32_t token_count_ = 0;
  std::uint32_t node_count_ = 0;
  std::uint32_t child_count_ = 0;
  bool narrow_kinds_ = false;
};

static_assert(sizeof(Tree::NodeData) == 8, "a node's record is the bulk of a tree");

using TreePtr = std::shared_ptr<const Tree>;

// Structural equality of two shared trees; two null pointers are equal.
bool same_tree(const TreePtr& a, const TreePtr& b);

}  // namespace quilm::syntax
