#include "syntax/tree.hpp"
#include "syntax/builder.hpp"

#include <algorithm>
#include <stdexcept>

namespace quilm::syntax {

namespace {

[[noreturn]] void misuse(const char* message) { throw std::logic_error(message); }

// Capacity beyond this share of the size is given back when a tree is finished.
template <typename T>
void trim(std::vector<T>& v) {
  if (v.capacity() - v.size() > v.size() / 8) v.shrink_to_fit();
}

}  // namespace

std::uint32_t Tree::slot(ElementId e) const {
  if (e.is_node()) return nodes_[e.index()].slot;
  // Children are in text order; empty nodes may share a start with the token that follows them.
  std::uint32_t start = token_starts_[e.index()];
  std::uint32_t parent = token_parents_[e.index()];
  auto first = children_.begin() + nodes_[parent].first_child;
  auto last = children_.begin() + end_slot(parent);
  auto it = std::lower_bound(first, last, start, [this](ElementId child, std::uint32_t s) {
    return range(child).start < s;
  });
  while (it != last && *it != e) ++it;
  return static_cast<std::uint32_t>(it - children_.begin());
}

bool Tree::sibling(ElementId e, int delta, ElementId& out) const {
  std::uint32_t parent_index = parent(e);
  if (parent_index == kNoIndex) return false;
  std::uint32_t at = slot(e);
  if (delta < 0 ? at == first_slot(parent_index) : at + 1 >= end_slot(parent_index)) return false;
  out = children_[delta < 0 ? at - 1 : at + 1];
  return true;
}

std::uint32_t Tree::token_index_at(std::uint32_t offset) const {
  if (token_kinds_.empty()) return kNoIndex;
  // First token starting after the offset; the one before it contains the offset.
  auto end = token_starts_.end() - 1;  // leave out the closing sentinel
  auto it = std::upper_bound(token_starts_.begin(), end, offset);
  if (it == token_starts_.begin()) return 0;
  return static_cast<std::uint32_t>(it - token_starts_.begin() - 1);
}

std::size_t Tree::memory_bytes() const {
  return sizeof(Tree) + text_.capacity() + token_starts_.capacity() * sizeof(std::uint32_t) +
         token_kinds_.capacity() * sizeof(RawKind) +
         token_parents_.capacity() * sizeof(std::uint32_t) + nodes_.capacity() * sizeof(NodeData) +
         node_kinds_.capacity() * sizeof(RawKind) + children_.capacity() * sizeof(ElementId);
}

bool operator==(const Tree& a, const Tree& b) {
  // Same text and same token boundaries give the same token texts; parents and spans are derived
  // from the shape, so comparing them compares the shape.
  return a.text_ == b.text_ && a.token_kinds_ == b.token_kinds_ && a.node_kinds_ == b.node_kinds_ &&
         a.token_starts_ == b.token_starts_ && a.nodes_ == b.nodes_ && a.children_ == b.children_;
}

bool same_tree(const TreePtr& a, const TreePtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

void Builder::Work::clear() {
  open.clear();
  pending.clear();
  nodes.clear();
  node_kinds.clear();
  children.clear();
}

std::size_t Builder::Work::capacity_bytes() const {
  return open.capacity() * sizeof(Open) + pending.capacity() * sizeof(ElementId) +
         nodes.capacity() * sizeof(Tree::NodeData) + node_kinds.capacity() * sizeof(RawKind) +
         children.capacity() * sizeof(ElementId);
}

Builder::Builder(std::string text, std::size_t token_hint) {
  if (text.size() >= kNoIndex) misuse("syntax tree text longer than 4 GiB");
  tree_.text_ = std::move(text);
  tree_.token_starts_.reserve(token_hint + 1);
  tree_.token_kinds_.reserve(token_hint);
  tree_.token_parents_.reserve(token_hint);
}

void Builder::token_outside_text() { misuse("token outside the text"); }

void Builder::finish_node() {
  Work& w = work_.get();
  if (w.open.empty()) misuse("finish_node without an open node");
  Open open = w.open.back();
  w.open.pop_back();

  auto node_index = static_cast<std::uint32_t>(w.nodes.size());
  auto first = static_cast<std::uint32_t>(w.children.size());
  std::size_t count = w.pending.size() - open.first_pending;
  if (tree_.token_parents_.size() < tree_.token_kinds_.size()) {
    tree_.token_parents_.resize(tree_.token_kinds_.size(), kNoIndex);
  }

  std::uint32_t start = offset_;
  std::uint32_t end = offset_;
  if (count > 0) {
    const ElementId* children = w.pending.data() + open.first_pending;
    ElementId head = children[0];
    start = head.is_token() ? tree_.token_starts_[head.index()] : w.nodes[head.index()].start;
    // A token that is the last child is the newest token, which ends at offset_.
    ElementId tail = children[count - 1];
    if (tail.is_node()) end = w.nodes[tail.index()].end;
    w.children.insert(w.children.end(), children, children + count);
    for (std::size_t i = 0; i < count; ++i) {
      ElementId child = children[i];
      if (child.is_token()) {
        tree_.token_parents_[child.index()] = node_index;
      } else {
        Tree::NodeData& n = w.nodes[child.index()];
        n.parent = node_index;
        n.slot = first + static_cast<std::uint32_t>(i);
      }
    }
  }
  w.nodes.push_back({start, end, kNoIndex, kNoIndex, first});
  w.node_kinds.push_back(open.kind);
  w.pending.resize(open.first_pending);
  w.pending.push_back(ElementId::node(node_index));
}

void Builder::start_node_at(Checkpoint cp, RawKind kind) {
  Work& w = work_.get();
  std::uint32_t owner = w.open.empty() ? 0 : w.open.back().serial;
  if (cp.owner != owner || cp.pending > w.pending.size()) misuse("stale syntax tree checkpoint");
  w.open.push_back({kind, cp.pending, next_serial_++});
}

TreePtr Builder::finish() && {
  Work& w = work_.get();
  if (!w.open.empty()) misuse("syntax tree finished with open nodes");
  if (w.pending.size() != 1 || w.pending[0].is_token())
    misuse("syntax tree needs exactly one root node");
  if (offset_ != tree_.text_.size()) misuse("syntax tree tokens do not cover the text");
  tree_.token_starts_.push_back(offset_);
  trim(tree_.token_starts_);
  trim(tree_.token_kinds_);
  trim(tree_.token_parents_);
  // Assigning a range to an empty vector allocates exactly its size.
  tree_.nodes_.assign(w.nodes.begin(), w.nodes.end());
  tree_.node_kinds_.assign(w.node_kinds.begin(), w.node_kinds.end());
  tree_.children_.assign(w.children.begin(), w.children.end());
  return std::make_shared<const Tree>(std::move(tree_));
}

}  // namespace quilm::syntax
