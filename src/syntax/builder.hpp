// Builds one Tree bottom-up, like an event sink: tokens are slices of the text given up front,
// nodes are opened and closed around them, and checkpoints let a node wrap children built before
// it. The text (unless it is shared), tokens, nodes and child lists are built in working arrays borrowed from the thread
// (see scratch.hpp) and copied into the tree's one block at its exact size when it is finished (an
// outsized tree keeps them instead); parents are filled in then, in one pass, rather than as each
// node closes.
#pragma once

#include "syntax/scratch.hpp"
#include "syntax/tree.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
  // A copy of `text` becomes the tree's text; tokens must cover it exactly. `token_hint`, the
  // number of tokens to come when known, sizes the token arrays.
  explicit Builder(std::string_view text, std::size_t token_hint = 0);
  // Tokens cut up front by `cut`, which fills the token arrays with each token's start and kind
  // and, after the last start, the text's length. token() must then add exactly those tokens,
  // and the ones ahead are read through cut_starts() and cut_kinds(): the caller keeps no copy
  // of its own (on a 50 MB sum a copy was 400 MB). The kinds of tokens cut up front fit in a
  // byte, as the tree keeps them (the nodes' kinds may still be wider).
  using Cut = void (*)(std::string_view text, std::vector<std::uint32_t>& starts,
                       std::vector<std::uint8_t>& kinds);
  Builder(std::string_view text, Cut cut) : Builder(text, cut, nullptr) {}
  // As above, over a text the tree keeps alive instead of copying: a file's text is held once,
  // by whoever holds the file and its trees (on a 20 MB file a copy is 20 MB more at the peak).
  Builder(std::shared_ptr<const std::string> text, Cut cut);
  const std::uint32_t* cut_starts() const { return work_.get().token_starts.data(); }
  const std::uint8_t* cut_kinds() const { return work_.get().token_kinds.data(); }
  std::size_t cut_count() const { return token_room_; }

  void start_node(RawKind kind) {
    Work& w = work_.get();
    w.open.push_back({kind, pending_, next_serial_++});
  }
  // The next `len` bytes of the text (len >= 1) become a token of the open node. Called once per
  // token, so the arrays are written by index and grown out of line.
  void token(RawKind kind, std::uint32_t len) {
    Work& w = work_.get();
    if (len == 0 || len > text_len_ - offset_) token_outside_text();
    if (tokens_ == token_room_ || pending_ == w.pending.size() || (kind > UINT8_MAX && !wide_))
        [[unlikely]]
      grow(kind);
    w.token_starts[tokens_] = offset_;
    if (wide_) [[unlikely]]
      w.wide_token_kinds[tokens_] = kind;
    else
      w.token_kinds[tokens_] = static_cast<std::uint8_t>(kind);
    w.pending[pending_++] = ElementId::token(tokens_++);
    offset_ += len;
  }
  void finish_node();

  Checkpoint checkpoint() const {
    const Work& w = work_.get();
    return {pending_, w.open.empty() ? 0 : w.open.back().serial};
  }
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
  // The arrays that grow while building: open nodes, pending children, and the tree's text,
  // tokens, nodes and child lists until their final size is known. `pending` and the token arrays
  // are kept at their full size and filled up to the builder's counts. Kinds are kept one byte
  // each until one does not fit: from then on in the wide arrays, for the whole tree (the
  // one-byte token kinds stay, as the cut's kinds are read ahead through them). A node's parent
  // is filled in when the tree is finished; `token_parents` (the sampled ones) is used only by an
  // outsized tree, which adopts these arrays. While building, a node's record holds its start where its parent
  // goes, and `node_spines` the steps Tree::node_start takes down from it.
  struct Work {
    std::vector<Open> open;
    std::vector<ElementId> pending;
    std::string text;
    std::vector<std::uint32_t> token_starts;
    std::vector<std::uint8_t> token_kinds;
    std::vector<Tree::NodeData> nodes;
    std::vector<std::uint8_t> node_kinds;
    std::vector<std::uint8_t> node_spines;
    std::vector<ElementId> children;
    std::vector<std::uint32_t> token_parents;
    std::vector<Tree::StoredStart> stored_starts;
    std::vector<std::uint64_t> start_marks;
    std::vector<Tree::StoredEnd> stored_ends;
    std::vector<RawKind> wide_token_kinds;
    std::vector<RawKind> wide_node_kinds;

    void clear();
    std::size_t capacity_bytes() const;
  };
  // The working bytes a token costs with a node of its own: its start, kind and pending entry,
  // the node, its kind and spine and two child entries.
  static constexpr std::size_t kWorkBytesPerToken = sizeof(std::uint32_t) + sizeof(std::uint8_t) +
                                                    sizeof(ElementId) + sizeof(Tree::NodeData) +
                                                    2 * sizeof(std::uint8_t) +
                                                    2 * sizeof(ElementId);
  // The text shared when `shared` is given (it holds exactly `text`), copied otherwise.
  Builder(std::string_view text, Cut cut, std::shared_ptr<const std::string> shared);
  [[noreturn]] static void token_outside_text();
  // Sizes the node, child and pending arrays of an outsized text for `tokens` tokens.
  void reserve_nodes(std::size_t tokens);
  // Makes room for one more token and one more pending child, and for `kind`.
  [[gnu::noinline]] void grow(RawKind kind = 0);
  // Moves every kind so far into the wide arrays.
  void widen();
  // Fills in every node's parent and the sampled tokens' parents: node i's children run from its
  // first child to the next record's (the closing record after the last node), and are all nodes
  // before i. `token_parent_samples` holds sample_count(token_count) + 1 entries.
  static void link_parents(Tree::NodeData* nodes, std::size_t node_count, const ElementId* children,
                           std::size_t token_count, std::uint32_t* token_parent_samples);
  // The lengths of the tree's arrays, as `finish` fixes them.
  struct Sizes {
    std::size_t tokens = 0;
    std::size_t nodes = 0;
    std::size_t children = 0;
    std::size_t stored_starts = 0;
    std::size_t stored_ends = 0;
    std::size_t samples = 0;  // token parent samples, with the entry unsampled tokens write to
    std::size_t mark_words = 0;
    bool narrow = true;  // kinds in a byte each
  };
  // An outsized tree keeps the working arrays as its own.
  TreePtr adopt_working_arrays(Tree tree, const Sizes& sizes);
  // The tree's arrays copied into one block of its exact size.
  TreePtr copy_into_block(Tree tree, const Sizes& sizes);
  static std::size_t sample_count(std::size_t tokens) {
    return tokens == 0 ? 0 : Tree::last_sample_of(tokens) + std::size_t{1};
  }
  void push_pending(ElementId e) {
    Work& w = work_.get();
    if (pending_ == w.pending.size()) [[unlikely]]
      grow();
    w.pending[pending_++] = e;
  }

  ThreadScratch<Work> work_;
  // The text when it is shared rather than copied into Work::text.
  std::shared_ptr<const std::string> shared_text_;
  std::uint32_t text_len_ = 0;
  std::uint32_t offset_ = 0;
  std::uint32_t tokens_ = 0;   // tokens so far
  std::uint32_t pending_ = 0;  // pending children, the first entries of Work::pending
  std::uint32_t next_serial_ = 1;
  // The steps Tree::node_end takes down from the node finished last.
  std::uint32_t last_spine_ = 0;
  // The token arrays' room, and whether a kind has not fitted in a byte.
  std::size_t token_room_ = 0;
  bool wide_ = false;
};

}  // namespace quilm::syntax
