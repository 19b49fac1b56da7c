/*
 * Navigation over a built Tree: parents, siblings, children, ancestors, tokens by index, and
 * preorder walks, each handing out Node, Token or Element handles that hold the same TreePtr. Each
 * generator has next(), which builds a fresh handle, and advance(), which points the caller's
 * existing handle at the next item through detail::retarget. WalkGen visits tokens as well as
 * nodes; NodeStepper visits only nodes and backs both PreorderNodeGen and NodeWalkGen. The offset
 * queries find tokens with token_index_at and move through text ranges, while the spelling queries
 * leave matching to the Tree.
 */
#include "syntax/cursor.hpp"

#include <algorithm>
#include <span>

namespace quilm::syntax {

namespace {

// Tree::sibling reports whether an element sits `delta` places away among the same parent's
// children; if none does, the result is empty.
std::optional<Element> sibling_of(const TreePtr& tree, ElementId id, int delta) {
  ElementId out;
  if (!tree->sibling(id, delta, out)) return std::nullopt;
  return Element(tree, out);
}

// Tokens are stepped over one place at a time in the direction of `delta`, until a node turns up
// or the siblings run out.
std::optional<Node> node_sibling_of(const TreePtr& tree, ElementId id, int delta) {
  ElementId out;
  while (tree->sibling(id, delta, out)) {
    if (out.is_node()) return Node(tree, out.index());
    id = out;
  }
  return std::nullopt;
}

// kNoIndex from Tree::parent means the element has no parent, as for the root.
std::optional<Node> parent_of(const TreePtr& tree, ElementId id) {
  std::uint32_t p = tree->parent(id);
  if (p == kNoIndex) return std::nullopt;
  return Node(tree, p);
}

}  // namespace

std::optional<Element> ChildElementGen::next() {
  if (at == stop) return std::nullopt;
  return Element(tree, *at++);
}

// Returns false once [at, stop) is used up, and then leaves `current` untouched.
bool ChildElementGen::advance(Element& current) {
  if (at == stop) return false;
  detail::retarget(current, *at++);
  return true;
}

namespace {

// The next node among the child slots [at, stop), moving `at` past it; kNoIndex when none is left.
std::uint32_t next_child_node(const ElementId*& at, const ElementId* stop) {
  while (at != stop) {
    const ElementId id = *at++;
    if (id.is_node()) return id.index();
  }
  return kNoIndex;
}

}  // namespace

std::optional<Node> ChildNodeGen::next() {
  const std::uint32_t node = next_child_node(at, stop);
  if (node == kNoIndex) return std::nullopt;
  return Node(tree, node);
}

bool ChildNodeGen::advance(Node& current) {
  const std::uint32_t node = next_child_node(at, stop);
  if (node == kNoIndex) return false;
  detail::retarget(current, node);
  return true;
}

std::optional<Node> AncestorGen::next() {
  if (node == kNoIndex) return std::nullopt;
  Node n(tree, node);
  // The node is yielded before moving up, so the chain ends after the node whose parent is
  // kNoIndex.
  node = tree->node_parent(node);
  return n;
}

bool AncestorGen::advance(Node& current) {
  if (node == kNoIndex) return false;
  detail::retarget(current, node);
  node = tree->node_parent(node);
  return true;
}

std::optional<WalkEvent> WalkGen::next() {
  if (done) return std::nullopt;
  WalkEvent event{pending, Element(tree, at)};
  step();
  return event;
}

// Example: a node with children [t0, n1] gives Enter node, Enter t0, Leave t0, Enter n1, Leave n1,
// Leave node. A token, or a node with no child slots, turns from Enter straight to Leave.
void WalkGen::step() {
  if (pending == WalkEventKind::Enter) {
    if (at.is_node() && tree->first_slot(at.index()) < tree->end_slot(at.index())) {
      parent = at.index();
      slot = tree->first_slot(parent);
      at = tree->child_at(slot);
    } else {
      pending = WalkEventKind::Leave;
    }
  } else if (at == root) {
    done = true;
  } else {
    // The walk tracks parents and slots itself, so moving on never searches for a token's place.
    if (slot + 1 < tree->end_slot(parent)) {
      at = tree->child_at(++slot);
      pending = WalkEventKind::Enter;
    } else {
      // Climbing to the parent: its slot in its own parent is found through Tree::slot, which is
      // the one place the walk searches.
      at = ElementId::node(parent);
      slot = tree->slot(at);
      parent = tree->node_parent(parent);
    }
  }
}

// Same order as WalkGen, but with nodes only. `slots[depth % kKnownSlots]` holds the slot of the
// current node at each depth within its parent, and `known_from` is the shallowest depth whose
// entry has not yet been overwritten.
void NodeStepper::step() {
  if (pending == WalkEventKind::Enter) {
    const std::span<const ElementId> children = tree->children(at);
    const ElementId* first = children.data();
    const ElementId* next = first;
    const std::uint32_t child = next_child_node(next, first + children.size());
    if (child != kNoIndex) {
      const std::uint32_t first_slot = tree->first_slot(at);
      at = child;
      ++depth;
      // next_child_node leaves `next` one past the child it returns, hence the -1. Example:
      // children [tok, tok, node] at first slot 10 store slot 12.
      slots[depth % kKnownSlots] = first_slot + static_cast<std::uint32_t>(next - 1 - first);
      // Going deeper than the ring holds overwrites the oldest depth, so that depth is no longer
      // trusted and must be searched for when it is left.
      if (depth - known_from >= kKnownSlots) known_from = depth - kKnownSlots + 1;
    } else {
      pending = WalkEventKind::Leave;
    }
  } else if (at == root) {
    done = true;
  } else {
    const std::uint32_t parent = tree->node_parent(at);
    if (depth < known_from) {  // deeper than the slots kept: searched for once
      slots[depth % kKnownSlots] = tree->slot(ElementId::node(at));
      known_from = depth;
    }
    const ElementId* siblings = tree->children(parent).data();
    const std::uint32_t first_slot = tree->first_slot(parent);
    // The scan for the next sibling node starts just after this node's own slot.
    const ElementId* next = siblings + (slots[depth % kKnownSlots] - first_slot + 1);
    const std::uint32_t sibling =
        next_child_node(next, siblings + (tree->end_slot(parent) - first_slot));
    if (sibling != kNoIndex) {
      at = sibling;
      slots[depth % kKnownSlots] = first_slot + static_cast<std::uint32_t>(next - 1 - siblings);
      pending = WalkEventKind::Enter;
    } else {
      at = parent;
      // The parent's slot at the new depth is read when the parent is left, on a later step.
      --depth;
    }
  }
}

// Index 0 is only a placeholder that advance retargets; if advance fails, it never reaches the
// caller.
std::optional<Node> PreorderNodeGen::next() {
  Node first(tree, 0);
  if (!advance(first)) return std::nullopt;
  return first;
}

bool PreorderNodeGen::advance(Node& current) {
  while (!walk.done) {
    // Read before step(), which moves `walk.at` on; each node is returned once, on Enter, before
    // its descendants, and Leave events are skipped.
    const std::uint32_t node = walk.at;
    const bool enters = walk.pending == WalkEventKind::Enter;
    walk.step();
    if (enters) {
      detail::retarget(current, node);
      return true;
    }
  }
  return false;
}

std::optional<NodeWalkEvent> NodeWalkGen::next() {
  NodeWalkEvent first{WalkEventKind::Enter, Node(tree, 0)};
  if (!advance(first)) return std::nullopt;
  return first;
}

bool NodeWalkGen::advance(NodeWalkEvent& current) {
  if (walk.done) return false;
  // The reported event is the one pending before step() moves on.
  current.kind = walk.pending;
  detail::retarget(current.node, walk.at);
  walk.step();
  return true;
}

std::optional<Node> Node::parent() const { return parent_of(tree_, id()); }

GenRange<AncestorGen> Node::ancestors() const {
  // Starts at the parent, so the node itself is not among its ancestors.
  return GenRange(AncestorGen{tree_, tree_->node_parent(index_)});
}

GenRange<ChildNodeGen> Node::children() const {
  auto span = tree_->children(index_);
  return GenRange(ChildNodeGen{tree_, span.data(), span.data() + span.size()});
}

GenRange<ChildElementGen> Node::children_with_tokens() const {
  auto span = tree_->children(index_);
  return GenRange(ChildElementGen{tree_, span.data(), span.data() + span.size()});
}

std::optional<Node> Node::first_child() const {
  for (ElementId id : tree_->children(index_)) {
    if (id.is_node()) return Node(tree_, id.index());
  }
  return std::nullopt;
}

std::optional<Node> Node::last_child() const {
  auto span = tree_->children(index_);
  for (auto it = span.rbegin(); it != span.rend(); ++it) {
    if (it->is_node()) return Node(tree_, it->index());
  }
  return std::nullopt;
}

std::optional<Node> Node::next_sibling() const { return node_sibling_of(tree_, id(), +1); }
std::optional<Node> Node::prev_sibling() const { return node_sibling_of(tree_, id(), -1); }
std::optional<Element> Node::next_sibling_or_token() const { return sibling_of(tree_, id(), +1); }
std::optional<Element> Node::prev_sibling_or_token() const { return sibling_of(tree_, id(), -1); }

std::optional<Token> Node::first_token() const {
  TextRange r = text_range();
  // A node that covers no text has no first or last token, even if it has children.
  if (r.empty()) return std::nullopt;
  return Token(tree_, tree_->token_index_at(r.start));
}

std::optional<Token> Node::last_token() const {
  TextRange r = text_range();
  if (r.empty()) return std::nullopt;
  // r.end is exclusive, so the last token is the one holding the byte before it.
  return Token(tree_, tree_->token_index_at(r.end - 1));
}

GenRange<PreorderNodeGen> Node::preorder() const {
  return GenRange(PreorderNodeGen{
      tree_, NodeStepper{tree_.get(), index_, index_, WalkEventKind::Enter, false}});
}

GenRange<WalkGen> Node::walk() const {
  return GenRange(WalkGen{tree_, id(), id(), kNoIndex, WalkEventKind::Enter, false, kNoIndex});
}

GenRange<NodeWalkGen> Node::node_walk() const {
  return GenRange(NodeWalkGen{
      tree_, NodeStepper{tree_.get(), index_, index_, WalkEventKind::Enter, false}});
}

GenRange<AncestorGen> Token::ancestors() const {
  return GenRange(AncestorGen{tree_, tree_->token_parent(index_)});
}

std::optional<Element> Token::next_sibling_or_token() const { return sibling_of(tree_, id(), +1); }
std::optional<Element> Token::prev_sibling_or_token() const { return sibling_of(tree_, id(), -1); }

std::optional<Token> Token::next_token() const {
  // Tokens are numbered in text order across the whole tree, so this crosses node boundaries.
  if (index_ + 1 >= tree_->token_count()) return std::nullopt;
  return Token(tree_, index_ + 1);
}

std::optional<Token> Token::prev_token() const {
  if (index_ == 0) return std::nullopt;
  return Token(tree_, index_ - 1);
}

std::optional<Node> Element::parent() const { return parent_of(tree_, id_); }
std::optional<Element> Element::next_sibling_or_token() const { return sibling_of(tree_, id_, +1); }
std::optional<Element> Element::prev_sibling_or_token() const { return sibling_of(tree_, id_, -1); }

// An offset on the boundary between two tokens gives both: `left` ends there and `right` starts
// there. Inside a token, both name that token. At the node's start only `right` is set, at its end
// only `left`. Outside the node, or on an empty node, neither is set.
TokenAtOffset token_at_offset(const Node& node, std::uint32_t offset) {
  TextRange r = node.text_range();
  if (r.empty() || !r.touches(offset)) return {};
  const Tree& tree = *node.tree();
  TokenAtOffset result;
  if (offset > r.start) result.left = Token(node.tree(), tree.token_index_at(offset - 1));
  if (offset < r.end) result.right = Token(node.tree(), tree.token_index_at(offset));
  return result;
}

// Returns `node` and every descendant node touching `offset`, in preorder. Children [0,3) and
// [3,5) at offset 3 both pass the partition test (end < 3 is false) and the start test (start <=
// 3), so both are kept.
std::vector<Node> nodes_touching(const Node& node, std::uint32_t offset) {
  std::vector<Node> found;
  if (!node.text_range().touches(offset)) return found;
  const Tree& tree = *node.tree();
  std::vector<std::uint32_t> pending{node.index()};
  while (!pending.empty()) {
    const std::uint32_t at = pending.back();
    pending.pop_back();
    found.emplace_back(node.tree(), at);
    // Children lie in text order without gaps, so those touching the offset are one run: from the
    // first that ends at or after it to the last that starts at or before it.
    const std::span<const ElementId> children = tree.children(at);
    const auto first = std::partition_point(children.begin(), children.end(), [&](ElementId e) {
      return tree.range(e).end < offset;
    });
    auto last = first;
    while (last != children.end() && tree.range(*last).start <= offset) ++last;
    // Pushed last first, so the first child comes off the stack first: preorder.
    for (auto it = last; it != first;) {
      --it;
      if (it->is_node()) pending.push_back(it->index());
    }
  }
  return found;
}

// The Tree's search is bounded to the node's token indices from first to last. `poll` and
// `spelling` are passed through unchanged.
std::vector<Token> tokens_spelled(const Node& node, RawKind kind, std::string_view text,
                                  const std::function<void()>& poll, Spelling spelling) {
  std::vector<Token> found;
  const std::optional<Token> first = node.first_token();
  const std::optional<Token> last = node.last_token();
  if (!first || !last) return found;
  std::vector<std::uint32_t> indices;
  node.tree()->tokens_spelled(first->index(), last->index(), kind, text, indices, poll, spelling);
  found.reserve(indices.size());
  for (const std::uint32_t i : indices) found.emplace_back(node.tree(), i);
  return found;
}

std::vector<Node> parents_of_tokens_spelled(const Node& node, RawKind kind, std::string_view text,
                                            const std::function<void()>& poll, Spelling spelling) {
  std::vector<Node> parents;
  const std::optional<Token> first = node.first_token();
  const std::optional<Token> last = node.last_token();
  if (!first || !last) return parents;
  const Tree& tree = *node.tree();
  // The subtree's nodes are numbered from its first finished node, reached through first child
  // nodes, up to `node`.
  std::uint32_t lowest = node.index();
  // Follows the first child node at each level until it reaches a node that has no child node.
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const ElementId child : tree.children(lowest)) {
      if (child.is_node()) {
        lowest = child.index();
        deeper = true;
        break;
      }
    }
  }
  // A token's own parent is a search, which costs about as many instructions as passing 16
  // children (BM_TokenParents); few tokens are searched for, many found in one pass over the
  // child lists. How many there are is told from a sixteenth of the tokens, in pieces spread
  // over them, so that deciding costs a small part of either way.
  constexpr std::size_t kChildrenPerSearch = 16;
  constexpr std::uint32_t kPieces = 16;
  constexpr std::uint32_t kLeastPiece = 256;
  const std::uint32_t lo = first->index();
  const std::uint32_t count = last->index() - lo + 1;
  // Counts the subtree's child entries from the lowest node's first slot to `node`'s end slot,
  // using the numbering described above.
  const std::size_t children = tree.end_slot(node.index()) - tree.first_slot(lowest);
  // The tokens of a small subtree are all found at once; a large one's are estimated.
  std::vector<std::uint32_t> found;
  std::size_t estimate = 0;
  // 16 * 16 * 256 = 65,536 tokens: below that, every match is found exactly.
  const bool all_found = count < kPieces * kPieces * kLeastPiece;
  if (all_found) {
    tree.tokens_spelled(lo, last->index(), kind, text, found, poll, spelling);
    estimate = found.size();
  } else {
    // Example: 1,000,000 tokens give a stride of 62,500 and pieces of 3,906. The scale is
    // 1,000,000 / 62,496, which integer division makes 16, so the estimate is the sampled matches
    // times 16.
    const std::uint32_t stride = count / kPieces;
    const std::uint32_t piece = stride / kPieces;
    for (std::uint32_t k = 0; k < kPieces; ++k)
      tree.tokens_spelled(lo + k * stride, lo + k * stride + piece - 1, kind, text, found, poll,
                          spelling);
    estimate = found.size() * (count / (std::size_t{piece} * kPieces));
  }
  // Few matches against many child entries: per-token parent searches are cheaper. The sampled
  // matches are discarded and every match is found again first.
  if (estimate * kChildrenPerSearch < children) {
    if (!all_found) {
      found.clear();
      tree.tokens_spelled(lo, last->index(), kind, text, found, poll, spelling);
    }
    // Each token index is replaced in place by the index of its parent node.
    for (std::uint32_t& t : found) t = tree.token_parent(t);
  } else {
    found.clear();
    // Otherwise a single pass over the subtree's child lists collects the parents directly.
    tree.parents_of_tokens_spelled(lowest, node.index(), kind, text, found, poll, spelling);
  }
  parents.reserve(found.size());
  for (const std::uint32_t n : found) parents.emplace_back(node.tree(), n);
  return parents;
}

// An empty range starts from at.right_biased(); a non-empty one starts from the token beginning at
// range.start, or from `left` when the offset is the node's end. The climb through parents stops
// at the first element that covers the range. A range that `node` itself does not cover returns
// `node`.
Element covering_element(const Node& node, TextRange range) {
  if (!node.text_range().covers(range)) return node;
  TokenAtOffset at = token_at_offset(node, range.start);
  std::optional<Token> start = range.empty() ? at.right_biased() : at.right;
  if (!start) start = at.left;
  if (!start) return node;
  Element e = *start;
  while (!e.text_range().covers(range) && e.id() != node.id()) e = *e.parent();
  return e;
}

}  // namespace quilm::syntax
