#include "syntax/tree.hpp"
#include "syntax/builder.hpp"

#include <algorithm>
#include <stdexcept>

namespace quilm::syntax {

namespace {

[[noreturn]] void misuse(const char* message) { throw std::logic_error(message); }

}  // namespace

bool Tree::sibling(ElementId e, int delta, ElementId& out) const {
  std::uint32_t parent_index = parent(e);
  if (parent_index == kNoIndex) return false;
  std::uint32_t slot = e.is_token() ? tokens_[e.index()].slot : nodes_[e.index()].slot;
  const NodeData& p = nodes_[parent_index];
  if (delta < 0 ? slot == p.first_child : slot + 1 >= p.end_child) return false;
  out = children_[delta < 0 ? slot - 1 : slot + 1];
  return true;
}

std::uint32_t Tree::token_index_at(std::uint32_t offset) const {
  if (tokens_.empty()) return kNoIndex;
  // First token starting after the offset; the one before it contains the offset.
  auto it = std::upper_bound(tokens_.begin(), tokens_.end(), offset,
                             [](std::uint32_t o, const TokenData& t) { return o < t.start; });
  if (it == tokens_.begin()) return 0;
  return static_cast<std::uint32_t>(it - tokens_.begin() - 1);
}

std::size_t Tree::memory_bytes() const {
  return sizeof(Tree) + text_.capacity() + nodes_.capacity() * sizeof(NodeData) +
         tokens_.capacity() * sizeof(TokenData) + children_.capacity() * sizeof(ElementId);
}

bool operator==(const Tree& a, const Tree& b) {
  return a.text_ == b.text_ && a.tokens_ == b.tokens_ && a.nodes_ == b.nodes_ &&
         a.children_ == b.children_;
}

bool same_tree(const TreePtr& a, const TreePtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

Builder::Builder(std::string text, std::size_t token_hint) {
  if (text.size() >= kNoIndex) misuse("syntax tree text longer than 4 GiB");
  tree_.text_ = std::move(text);
  tree_.tokens_.reserve(token_hint);
  tree_.nodes_.reserve(token_hint / 2 + 1);
  tree_.children_.reserve(token_hint + token_hint / 2 + 1);
  pending_.reserve(64);
  open_.reserve(64);
}

void Builder::start_node(RawKind kind) {
  open_.push_back({kind, static_cast<std::uint32_t>(pending_.size()), next_serial_++});
}

void Builder::token(RawKind kind, std::uint32_t len) {
  if (len == 0 || len > tree_.text_.size() - offset_) misuse("token outside the text");
  auto index = static_cast<std::uint32_t>(tree_.tokens_.size());
  tree_.tokens_.push_back({offset_, kNoIndex, kNoIndex, kind});
  offset_ += len;
  pending_.push_back(ElementId::token(index));
}

void Builder::finish_node() {
  if (open_.empty()) misuse("finish_node without an open node");
  Open open = open_.back();
  open_.pop_back();

  auto node_index = static_cast<std::uint32_t>(tree_.nodes_.size());
  auto first = static_cast<std::uint32_t>(tree_.children_.size());
  std::uint32_t start = offset_;
  std::uint32_t end = offset_;
  for (std::size_t i = open.first_pending; i < pending_.size(); ++i) {
    ElementId child = pending_[i];
    auto slot = static_cast<std::uint32_t>(tree_.children_.size());
    tree_.children_.push_back(child);
    if (child.is_token()) {
      Tree::TokenData& t = tree_.tokens_[child.index()];
      t.parent = node_index;
      t.slot = slot;
    } else {
      Tree::NodeData& n = tree_.nodes_[child.index()];
      n.parent = node_index;
      n.slot = slot;
    }
  }
  if (open.first_pending < pending_.size()) {
    start = tree_.range(pending_[open.first_pending]).start;
    ElementId last = pending_.back();
    // A token's end is the start of the next token, which may not exist yet: derive it from the
    // builder's offset when the last child ends the text covered so far.
    end = last.is_token() && last.index() + 1 == tree_.tokens_.size() ? offset_
                                                                      : tree_.range(last).end;
  }
  tree_.nodes_.push_back({start, end, kNoIndex, kNoIndex, first,
                          static_cast<std::uint32_t>(tree_.children_.size()), open.kind});
  pending_.resize(open.first_pending);
  pending_.push_back(ElementId::node(node_index));
}

Checkpoint Builder::checkpoint() const {
  return {static_cast<std::uint32_t>(pending_.size()), open_.empty() ? 0 : open_.back().serial};
}

void Builder::start_node_at(Checkpoint cp, RawKind kind) {
  std::uint32_t owner = open_.empty() ? 0 : open_.back().serial;
  if (cp.owner != owner || cp.pending > pending_.size()) misuse("stale syntax tree checkpoint");
  open_.push_back({kind, cp.pending, next_serial_++});
}

TreePtr Builder::finish() && {
  if (!open_.empty()) misuse("syntax tree finished with open nodes");
  if (pending_.size() != 1 || pending_[0].is_token()) misuse("syntax tree needs exactly one root node");
  if (offset_ != tree_.text_.size()) misuse("syntax tree tokens do not cover the text");
  return std::make_shared<const Tree>(std::move(tree_));
}

}  // namespace quilm::syntax
