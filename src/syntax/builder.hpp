// Builds one Tree bottom-up, like an event sink: tokens are slices of the text given up front, nodes
// are opened and closed around them, and checkpoints let a node wrap children built before it.
#pragma once

#include "syntax/tree.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quilm::syntax {

// A position among the open node's children, taken by Builder::checkpoint.
struct Checkpoint {
  std::uint32_t pending = 0;  // number of pending children at the time
  std::uint32_t owner = 0;    // serial of the innermost open node then (0: none)
};

// Misuse (a stale checkpoint, unbalanced nodes, tokens past the end of the text) throws
// std::logic_error: it is a fault of the caller, never of the input.
class Builder {
 public:
  // `text` becomes the tree's text; tokens must cover it exactly. `token_hint` sizes the arrays.
  explicit Builder(std::string text, std::size_t token_hint = 0);

  void start_node(RawKind kind);
  // The next `len` bytes of the text (len >= 1) become a token of the open node.
  void token(RawKind kind, std::uint32_t len);
  void finish_node();

  Checkpoint checkpoint() const;
  // Opens a node whose children start at `cp`: everything added to the open node since then.
  void start_node_at(Checkpoint cp, RawKind kind);

  // Bytes of the text covered by tokens so far.
  std::uint32_t offset() const { return offset_; }

  // Requires exactly one finished root node, no open node, and the whole text covered.
  TreePtr finish() &&;

 private:
  struct Open {
    RawKind kind;
    std::uint32_t first_pending;
    std::uint32_t serial;
  };
  Tree tree_;
  std::vector<Open> open_;
  std::vector<ElementId> pending_;
  std::uint32_t offset_ = 0;
  std::uint32_t next_serial_ = 1;
};

}  // namespace quilm::syntax
