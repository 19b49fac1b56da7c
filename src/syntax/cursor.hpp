// Cursors over a shared Tree: a cursor is (tree, index), cheap to copy and safe to hand to another
// thread; holding one keeps the whole tree alive. Every walk is iterative, so no recursion depth
// depends on the shape of the input.
#pragma once

#include "syntax/tree.hpp"

#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quilm::syntax {

class Node;
class Token;
class Element;

// A range over a generator with `std::optional<T> next()`, usable in range-for.
template <typename Gen>
class GenRange {
 public:
  using value_type = typename decltype(std::declval<Gen&>().next())::value_type;

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = GenRange::value_type;

    iterator() = default;
    explicit iterator(Gen gen) : gen_(std::move(gen)) { current_ = gen_->next(); }
    const value_type& operator*() const { return *current_; }
    const value_type* operator->() const { return &*current_; }
    iterator& operator++() {
      // A generator that can move the current value on in place does so: a cursor then keeps the
      // reference to its tree it already holds instead of taking and dropping one per element.
      if constexpr (requires(Gen& g, value_type& v) { { g.advance(v) } -> std::same_as<bool>; }) {
        if (!gen_->advance(*current_)) current_.reset();
      } else {
        current_ = gen_->next();
      }
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.current_; }

   private:
    std::optional<Gen> gen_;
    std::optional<value_type> current_;
  };

  explicit GenRange(Gen gen) : gen_(std::move(gen)) {}
  iterator begin() const { return iterator(gen_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  Gen gen_;
};

// Each generator gives its first value by next() and moves an existing value on by advance(),
// which leaves the value's tree as it is (the generator's own) and says whether there was another.
struct ChildElementGen {
  TreePtr tree;
  const ElementId* at;
  const ElementId* stop;
  std::optional<Element> next();
  bool advance(Element& current);
};
struct ChildNodeGen {
  TreePtr tree;
  const ElementId* at;
  const ElementId* stop;
  std::optional<Node> next();
  bool advance(Node& current);
};
struct AncestorGen {
  TreePtr tree;
  std::uint32_t node;  // next node to yield, kNoIndex when done
  std::optional<Node> next();
  bool advance(Node& current);
};

enum class WalkEventKind { Enter, Leave };
struct WalkEvent;
struct NodeWalkEvent;

// Preorder walk with enter and leave events for every element of a subtree (tokens included).
struct WalkGen {
  TreePtr tree;
  ElementId root;
  ElementId at;
  std::uint32_t slot;  // position of `at` among the children of its parent (unused for the root)
  WalkEventKind pending;
  bool done;
  // The parent of `at` (unused for the root): a token's is otherwise a search.
  std::uint32_t parent;
  std::optional<WalkEvent> next();
  // Moves past the pending event without building it (no reference to the tree is taken).
  void step();
};
// The same walk over the nodes of a subtree alone: tokens are skipped where a node's children are
// read, never stepped through.
struct NodeStepper {
  const Tree* tree;
  std::uint32_t root;
  std::uint32_t at;  // the node of the pending event
  WalkEventKind pending;
  bool done;
  // The slots of `at` and of its nearest ancestors below `root`, by depth modulo kKnownSlots:
  // a node's place under its parent is otherwise a search, and a wide list would pay one per
  // element it holds. Depths from `known_from` to `depth` are known.
  static constexpr std::uint32_t kKnownSlots = 32;
  std::uint32_t depth = 0;
  std::uint32_t known_from = 1;
  std::uint32_t slots[kKnownSlots] = {};
  void step();
};
// The nodes of a subtree in preorder, the root first.
struct PreorderNodeGen {
  TreePtr tree;
  NodeStepper walk;
  std::optional<Node> next();
  bool advance(Node& current);
};
// Enter and leave events for the nodes of a subtree, tokens left out.
struct NodeWalkGen {
  TreePtr tree;
  NodeStepper walk;
  std::optional<NodeWalkEvent> next();
  bool advance(NodeWalkEvent& current);
};

namespace detail {
// Points a cursor of a tree at another node or element of that same tree.
inline void retarget(Node& node, std::uint32_t index);
inline void retarget(Element& element, ElementId id);
}  // namespace detail

class Node {
 public:
  Node(TreePtr tree, std::uint32_t index) : tree_(std::move(tree)), index_(index) {}
  static Node root(TreePtr tree) {
    std::uint32_t r = tree->root();
    return Node(std::move(tree), r);
  }

  RawKind kind() const { return tree_->node_kind(index_); }
  TextRange text_range() const { return tree_->node_range(index_); }
  std::uint32_t offset() const { return tree_->node_start(index_); }
  std::uint32_t len() const { return text_range().len(); }
  // The node's text: a contiguous slice of the source, trivia included.
  std::string_view text() const {
    TextRange r = text_range();
    return tree_->text().substr(r.start, r.len());
  }

  std::optional<Node> parent() const;
  // Parent, grandparent, ... up to the root (the node itself is not included).
  GenRange<AncestorGen> ancestors() const;
  GenRange<ChildNodeGen> children() const;
  GenRange<ChildElementGen> children_with_tokens() const;
  std::optional<Node> first_child() const;
  std::optional<Node> last_child() const;
  std::optional<Node> next_sibling() const;
  std::optional<Node> prev_sibling() const;
  std::optional<Element> next_sibling_or_token() const;
  std::optional<Element> prev_sibling_or_token() const;
  std::optional<Token> first_token() const;
  std::optional<Token> last_token() const;

  // This node and its descendant nodes in preorder.
  GenRange<PreorderNodeGen> preorder() const;
  // Enter and leave events for this node and every element below it, in text order.
  GenRange<WalkGen> walk() const;
  // The same for this node and the nodes below it, without the tokens.
  GenRange<NodeWalkGen> node_walk() const;

  const TreePtr& tree() const { return tree_; }
  std::uint32_t index() const { return index_; }
  ElementId id() const { return ElementId::node(index_); }

  friend bool operator==(const Node& a, const Node& b) {
    return a.tree_ == b.tree_ && a.index_ == b.index_;
  }

 private:
  friend void detail::retarget(Node& node, std::uint32_t index);
  TreePtr tree_;
  std::uint32_t index_;
};

class Token {
 public:
  Token(TreePtr tree, std::uint32_t index) : tree_(std::move(tree)), index_(index) {}

  RawKind kind() const { return tree_->token_kind(index_); }
  TextRange text_range() const { return tree_->token_range(index_); }
  std::uint32_t offset() const { return text_range().start; }
  std::uint32_t len() const { return text_range().len(); }
  std::string_view text() const { return tree_->token_text(index_); }

  Node parent() const { return Node(tree_, tree_->token_parent(index_)); }
  GenRange<AncestorGen> ancestors() const;
  std::optional<Element> next_sibling_or_token() const;
  std::optional<Element> prev_sibling_or_token() const;
  // Neighbouring tokens in text order, across node boundaries.
  std::optional<Token> next_token() const;
  std::optional<Token> prev_token() const;

  const TreePtr& tree() const { return tree_; }
  std::uint32_t index() const { return index_; }
  ElementId id() const { return ElementId::token(index_); }

  friend bool operator==(const Token& a, const Token& b) {
    return a.tree_ == b.tree_ && a.index_ == b.index_;
  }

 private:
  TreePtr tree_;
  std::uint32_t index_;
};

// A node or a token.
class Element {
 public:
  Element(TreePtr tree, ElementId id) : tree_(std::move(tree)), id_(id) {}
  Element(const Node& n) : tree_(n.tree()), id_(n.id()) {}   // NOLINT: implicit by design
  Element(const Token& t) : tree_(t.tree()), id_(t.id()) {}  // NOLINT: implicit by design

  bool is_node() const { return id_.is_node(); }
  bool is_token() const { return id_.is_token(); }
  std::optional<Node> as_node() const {
    if (!is_node()) return std::nullopt;
    return Node(tree_, id_.index());
  }
  std::optional<Token> as_token() const {
    if (!is_token()) return std::nullopt;
    return Token(tree_, id_.index());
  }

  RawKind kind() const { return tree_->kind(id_); }
  TextRange text_range() const { return tree_->range(id_); }
  std::string_view text() const {
    TextRange r = text_range();
    return tree_->text().substr(r.start, r.len());
  }
  std::optional<Node> parent() const;
  std::optional<Element> next_sibling_or_token() const;
  std::optional<Element> prev_sibling_or_token() const;

  const TreePtr& tree() const { return tree_; }
  ElementId id() const { return id_; }

  friend bool operator==(const Element& a, const Element& b) {
    return a.tree_ == b.tree_ && a.id_ == b.id_;
  }

 private:
  friend void detail::retarget(Element& element, ElementId id);
  TreePtr tree_;
  ElementId id_;
};

struct WalkEvent {
  WalkEventKind kind;
  Element element;
};

struct NodeWalkEvent {
  WalkEventKind kind;
  Node node;
};

inline void detail::retarget(Node& node, std::uint32_t index) { node.index_ = index; }
inline void detail::retarget(Element& element, ElementId id) { element.id_ = id; }

// The tokens at an offset: inside a token both sides hold it; on the boundary of two tokens `left`
// ends there and `right` starts there; at the very start or end only one side is set.
struct TokenAtOffset {
  std::optional<Token> left;
  std::optional<Token> right;

  bool none() const { return !left && !right; }
  std::optional<Token> right_biased() const { return right ? right : left; }
};

// Tokens of `node` that touch `offset`; none when the offset lies outside the node or the node
// holds no token.
TokenAtOffset token_at_offset(const Node& node, std::uint32_t offset);

// Every node of `node`'s subtree (itself included) whose range touches `offset`, both ends
// included, in preorder: what a preorder walk filtered by `TextRange::touches` yields, found by
// descending only into the children that touch the offset, so a request at a cursor costs the
// depth of the tree there, not its size.
std::vector<Node> nodes_touching(const Node& node, std::uint32_t offset);

// The tokens of `node`'s subtree of `kind` whose text is `text`, in text order: a scan of the
// tree's flat token arrays between the node's first and last token, so finding the few places a
// name occurs visits no node. `poll`, when given, is called once per 4,096 tokens scanned: a large
// tree holds millions, and the caller may have to give way meanwhile (it may throw).
std::vector<Token> tokens_spelled(const Node& node, RawKind kind, std::string_view text,
                                  const std::function<void()>& poll = {},
                                  Spelling spelling = Spelling::Exact);
// The parent of each of those tokens (a node once per token), in no set order. A token's parent
// is a search near it; where the tokens are many, one pass over the subtree's child lists, which
// hold every token beside its parent, finds them all instead.
std::vector<Node> parents_of_tokens_spelled(const Node& node, RawKind kind, std::string_view text,
                                            const std::function<void()>& poll = {},
                                            Spelling spelling = Spelling::Exact);

// The smallest element of `node`'s subtree whose range covers `range` (the node itself when no
// smaller one does). An empty range picks the token starting there when there is one.
Element covering_element(const Node& node, TextRange range);

}  // namespace quilm::syntax
