#include "syntax/tree.hpp"
#include "syntax/builder.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace quilm::syntax {

namespace {

[[noreturn]] void misuse(const char* message) { throw std::logic_error(message); }

// Arrays from this size on are backed by huge pages where the kernel offers them.
constexpr std::size_t kHugePageLeast = std::size_t{4} << 20;

// Maps in the pages of a block about to be written whole, in one call instead of one fault per
// page: the trees of a cold workspace are kept, so each lands on fresh heap pages, and on a virtual
// machine a fault costs more than the call. The call is wasted on pages already there (a tree built
// where a dropped one was), so it is made only for a block that reaches past the highest block
// this thread has populated: the heap grows upwards, and memory below that mark is most likely
// memory handed back and taken again. A wrong guess costs the faults or one call, never more.
// Below a few pages the call would cost more than the faults it saves, and a block on huge pages
// faults rarely anyway; where the kernel lacks the advice, the pages fault in as before.
void populate_for_writing(const void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kLeast = std::size_t{8} << 10;
  constexpr std::uintptr_t kPage = 4096;
  thread_local std::uintptr_t populated_end = 0;
  if (bytes < kLeast || bytes >= kHugePageLeast) return;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t start = at & ~(kPage - 1);
  const std::uintptr_t end = (at + bytes + kPage - 1) & ~(kPage - 1);
  if (end <= populated_end) return;
  populated_end = end;
  madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace

void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < kHugePageLeast) return;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t start = (at + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (at + bytes) & ~(kPage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

std::uint32_t Tree::slot(ElementId e) const {
  if (e.is_token()) return locate_token(e.index()).slot;
  const std::uint32_t parent_index = nodes_[e.index()].parent;
  if (parent_index == kNoIndex) return kNoIndex;
  // Children are in text order; empty nodes may share a start with the element that follows them.
  const std::uint32_t at = start(e);
  const ElementId* first = children_ + nodes_[parent_index].first_child;
  const ElementId* last = children_ + end_slot(parent_index);
  auto it = std::lower_bound(first, last, at, [this](ElementId child, std::uint32_t s) {
    return start(child) < s;
  });
  while (it != last && *it != e) ++it;
  return static_cast<std::uint32_t>(it - children_);
}

std::uint32_t Tree::last_slot_starting_by(std::uint32_t lo, std::uint32_t hi,
                                          std::uint32_t offset) const {
  // The element at lo starts at or before the offset, the one at hi (if any) after it. A long
  // span is narrowed from a guess at where the offset lies between its first and last starts,
  // stepping out from the guess twice as far each time: a list of like items (a select list of a
  // million columns) takes a few steps, and any list at most about twice a binary search's.
  constexpr std::uint32_t kShort = 16;
  if (hi - lo > kShort) {
    const std::uint32_t first = start(children_[lo]);
    const std::uint32_t last = start(children_[hi - 1]);
    if (last <= offset) return hi - 1;
    // offset < last, so the guess is below hi - 1.
    const auto guess = lo + static_cast<std::uint32_t>(std::uint64_t{offset - first} *
                                                       (hi - 1 - lo) / (last - first));
    if (start(children_[guess]) <= offset) {
      lo = guess;
      for (std::uint32_t step = 1; step < hi - lo; step *= 2) {
        if (start(children_[lo + step]) > offset) {
          hi = lo + step;
          break;
        }
        lo += step;
      }
    } else {
      hi = guess;
      for (std::uint32_t step = 1; step < hi - lo; step *= 2) {
        if (start(children_[hi - step]) <= offset) {
          lo = hi - step;
          break;
        }
        hi -= step;
      }
    }
  }
  std::uint32_t at = lo;
  while (at + 1 < hi && start(children_[at + 1]) <= offset) ++at;
  return at;
}

std::uint32_t Tree::holder_from_before(std::uint32_t token, std::uint32_t offset) const {
  std::uint32_t node = token_parent_samples_[token / kTokenSampleEvery];
  std::uint32_t end = node_end(node);
  while (end <= offset) {  // the root ends past every token's start
    const std::uint32_t up = nodes_[node].parent;
    // A parent whose last child is this node ends where it does: a chain that closes at one
    // token is climbed without working out each end.
    if (children_[end_slot(up) - 1] != ElementId::node(node)) end = node_end(up);
    node = up;
  }
  return node;
}

std::uint32_t Tree::holder_from_after(std::uint32_t token, std::uint32_t offset) const {
  // The sampled token after this one is held by every ancestor of its parent that starts at or
  // before this token, so the first such one holds both.
  std::uint32_t node = token_parent_samples_[(token + kTokenSampleEvery - 1) / kTokenSampleEvery];
  std::uint32_t begin = node_start(node);
  while (begin > offset) {
    const std::uint32_t up = nodes_[node].parent;
    // A parent whose first child is this node starts where it does: a chain that opens at one
    // token is climbed without working out each start.
    if (children_[first_slot(up)] != ElementId::node(node)) begin = node_start(up);
    node = up;
  }
  return node;
}

std::uint32_t Tree::slot_under(std::uint32_t parent, ElementId child) const {
  std::uint32_t lo = first_slot(parent);
  const std::uint32_t hi = end_slot(parent);
  // A short list is scanned for the element itself, which reads no starts.
  constexpr std::uint32_t kScan = 32;
  if (hi - lo <= kScan) {
    while (children_[lo] != child) ++lo;
    return lo;
  }
  // Elements before it may share its start (empty nodes, and it may be one), ones after it
  // only when it is an empty token.
  const std::uint32_t last = last_slot_starting_by(lo, hi, start(child));
  std::uint32_t at = last;
  while (children_[at] != child && at > lo) --at;
  if (children_[at] == child) return at;
  at = last;
  while (children_[at] != child) ++at;
  return at;
}

bool Tree::walk_to_token(std::uint32_t token, std::uint32_t from, std::uint32_t from_parent,
                         TokenPlace& place) const {
  const bool forward = from < token;
  std::uint32_t node = from_parent;
  std::uint32_t at = slot_under(node, ElementId::token(from));
  for (std::uint32_t steps = 0; steps < kWalkSteps; ++steps) {
    if (forward ? at + 1 < end_slot(node) : at > first_slot(node)) {
      at = forward ? at + 1 : at - 1;
      const ElementId e = children_[at];
      if (e.is_token()) {
        if (e.index() == token) {
          place = {node, at};
          return true;
        }
        continue;
      }
      // Into the node, before its first child or after its last (unsigned wrap is meant: the
      // step forward adds it back).
      node = e.index();
      at = forward ? first_slot(node) - 1 : end_slot(node);
    } else {
      const std::uint32_t up = nodes_[node].parent;
      if (up == kNoIndex) return false;
      at = slot_under(up, ElementId::node(node));
      node = up;
    }
  }
  return false;
}

Tree::TokenPlace Tree::locate_token(std::uint32_t token) const {
  const std::uint32_t offset = token_starts_[token];
  // An ancestor of the token from the nearer sampled token: the fewer tokens between them, the
  // fewer nodes open or close between them, and the nearer to the token their common ancestor.
  const std::uint32_t past = token % kTokenSampleEvery;
  const bool from_before = past <= kTokenSampleEvery / 2;
  if (past != 0) {
    const std::uint32_t sample = from_before ? token / kTokenSampleEvery
                                             : (token + kTokenSampleEvery - 1) / kTokenSampleEvery;
    const std::uint32_t from =
        sample == last_sample() ? token_count_ - 1 : sample * kTokenSampleEvery;
    const std::uint32_t parent = token_parent_samples_[sample];
    if (from == token) return {parent, slot_under(parent, ElementId::token(token))};
    TokenPlace place{};
    if (walk_to_token(token, from, parent, place)) return place;
  }
  std::uint32_t node = past == 0       ? token_parent_samples_[token / kTokenSampleEvery]
                       : from_before ? holder_from_before(token, offset)
                                     : holder_from_after(token, offset);
  // Down through the child holding the token's start: the last one starting at or before it (an
  // empty node at the same offset comes before the token, one after it starts past it). A long
  // way down means many nodes open or close without a token between the two (a chain nested on
  // the left opens at one token, one on the right closes at one); the other sampled token then
  // gives an ancestor too, and the deeper of the two (the lower index: nodes are numbered as they
  // finish) is nearer.
  std::uint32_t levels = 0;
  for (;;) {
    const std::uint32_t slot = last_slot_starting_by(first_slot(node), end_slot(node), offset);
    const ElementId child = children_[slot];
    if (child.is_token()) return {node, slot};
    node = child.index();
    if (++levels == 2 * kTokenSampleEvery && past != 0) {
      node = std::min(node, from_before ? holder_from_after(token, offset)
                                        : holder_from_before(token, offset));
    }
  }
}

bool Tree::sibling(ElementId e, int delta, ElementId& out) const {
  std::uint32_t parent_index = 0;
  std::uint32_t at = 0;
  if (e.is_token()) {
    const TokenPlace place = locate_token(e.index());
    parent_index = place.parent;
    at = place.slot;
  } else {
    parent_index = nodes_[e.index()].parent;
    if (parent_index == kNoIndex) return false;
    at = slot(e);
  }
  if (delta < 0 ? at == first_slot(parent_index) : at + 1 >= end_slot(parent_index)) return false;
  out = children_[delta < 0 ? at - 1 : at + 1];
  return true;
}

namespace {

bool spelled(std::string_view seen, std::string_view text, Spelling spelling) {
  if (spelling == Spelling::Exact) return seen == text;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(seen.begin(), seen.end(), text.begin(), text.end(),
                    [&](char a, char b) { return fold(a) == fold(b); });
}

}  // namespace

void Tree::parents_of_tokens_spelled(std::uint32_t lowest, std::uint32_t highest, RawKind kind,
                                     std::string_view text, std::vector<std::uint32_t>& parents,
                                     const std::function<void()>& poll, Spelling spelling) const {
  // Every array and bound in a local (captured by value), so that the appends do not make the
  // loop read them again, and the kinds' width chosen once.
  const auto pass = [this, lowest, highest, kind, text, &parents, &poll,
                     spelling](const auto* kinds) {
    const std::uint32_t len = static_cast<std::uint32_t>(text.size());
    const ElementId* children = children_;
    const std::uint32_t* starts = token_starts_;
    const NodeData* nodes = nodes_;
    const char* chars = text_;
    for (std::uint32_t n = lowest; n <= highest; ++n) {
      if (poll && n % 4096 == 0) poll();
      const std::uint32_t end = nodes[n + 1].first_child;
      for (std::uint32_t s = nodes[n].first_child; s < end; ++s) {
        const ElementId child = children[s];
        if (!child.is_token()) continue;
        const std::uint32_t t = child.index();
        if (kinds[t] != kind || starts[t + 1] - starts[t] != len) continue;
        if (spelled(std::string_view(chars + starts[t], len), text, spelling)) parents.push_back(n);
      }
    }
  };
  with_token_kinds(pass);
}

void Tree::tokens_spelled(std::uint32_t first, std::uint32_t last, RawKind kind,
                          std::string_view text, std::vector<std::uint32_t>& tokens,
                          const std::function<void()>& poll, Spelling spelling) const {
  // As in parents_of_tokens_spelled, the arrays and bounds in locals and the kinds' width chosen
  // once.
  const auto pass = [this, first, last, kind, text, &tokens, &poll, spelling](const auto* kinds) {
    const auto len = static_cast<std::uint32_t>(text.size());
    const std::uint32_t* starts = token_starts_;
    const char* chars = text_;
    for (std::uint32_t t = first; t <= last; ++t) {
      if (poll && t % 4096 == 0) poll();
      if (kinds[t] != kind || starts[t + 1] - starts[t] != len) continue;
      if (spelled(std::string_view(chars + starts[t], len), text, spelling)) tokens.push_back(t);
    }
  };
  with_token_kinds(pass);
}

std::uint32_t Tree::token_index_at(std::uint32_t offset) const {
  if (token_count_ == 0) return kNoIndex;
  // First token starting after the offset; the one before it contains the offset.
  const std::uint32_t* end = token_starts_ + token_count_;  // leave out the closing sentinel
  const std::uint32_t* it = std::upper_bound(token_starts_, end, offset);
  if (it == token_starts_) return 0;
  return static_cast<std::uint32_t>(it - token_starts_ - 1);
}

std::size_t Tree::memory_bytes() const {
  return sizeof(Tree) + block_bytes_ + (shared_text_ ? text_len_ : 0);
}

void Tree::prefetch(std::size_t limit) const {
  const std::byte* block = block_.get();
  const std::size_t bytes = std::min(block_bytes_, limit);
  for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(block + at, 0, 3);
}

bool operator==(const Tree& a, const Tree& b) {
  // Same text and same token boundaries give the same token texts; parents, spans and stored ends
  // are derived from the shape, so comparing the records compares the shape. Kinds are narrow
  // exactly when they all fit in a byte, so trees of the same kinds store them alike.
  auto same = [](const auto* x, const auto* y, std::size_t n) { return std::equal(x, x + n, y); };
  auto same_bytes = [](const void* x, const void* y, std::size_t n) {
    return n == 0 || std::memcmp(x, y, n) == 0;
  };
  return a.text() == b.text() && a.token_count_ == b.token_count_ &&
         a.node_count_ == b.node_count_ && a.child_count_ == b.child_count_ &&
         a.narrow_kinds_ == b.narrow_kinds_ &&
         same_bytes(a.token_kinds_, b.token_kinds_, a.token_count_ * a.kind_bytes()) &&
         same_bytes(a.node_kinds_, b.node_kinds_, a.node_count_ * a.kind_bytes()) &&
         same(a.token_starts_, b.token_starts_, a.token_count_ + std::size_t{1}) &&
         same(a.nodes_, b.nodes_, a.node_count_) && same(a.children_, b.children_, a.child_count_);
}

bool same_tree(const TreePtr& a, const TreePtr& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

void Builder::Work::clear() {
  // pending and the token arrays keep their size: only the builder's counts say what they hold.
  open.clear();
  text.clear();
  nodes.clear();
  node_kinds.clear();
  node_spines.clear();
  children.clear();
  token_parents.clear();
  stored_starts.clear();
  start_marks.clear();
  stored_ends.clear();
  // A build whose kinds did not fit in a byte grew the wide token kinds instead: the next one
  // starts with one-byte kinds as long as the token starts.
  wide_token_kinds.clear();
  wide_node_kinds.clear();
  token_kinds.resize(token_starts.empty() ? 0 : token_starts.size() - 1);
}

std::size_t Builder::Work::capacity_bytes() const {
  return open.capacity() * sizeof(Open) + pending.capacity() * sizeof(ElementId) + text.capacity() +
         token_starts.capacity() * sizeof(std::uint32_t) +
         token_kinds.capacity() + nodes.capacity() * sizeof(Tree::NodeData) +
         node_kinds.capacity() + node_spines.capacity() +
         children.capacity() * sizeof(ElementId) +
         token_parents.capacity() * sizeof(std::uint32_t) +
         stored_starts.capacity() * sizeof(Tree::StoredStart) +
         start_marks.capacity() * sizeof(std::uint64_t) +
         stored_ends.capacity() * sizeof(Tree::StoredEnd) +
         (wide_token_kinds.capacity() + wide_node_kinds.capacity()) * sizeof(RawKind);
}

Builder::Builder(std::string_view text, std::size_t token_hint) {
  if (text.size() >= kNoIndex) misuse("syntax tree text longer than 4 GiB");
  Work& w = work_.get();
  w.text.assign(text);
  if (token_hint * kWorkBytesPerToken > ThreadScratch<Work>::kMaxBytes) {
    reserve_advised(w.token_kinds, token_hint);
    reserve_advised(w.token_starts, token_hint + 1);
    reserve_nodes(token_hint);
  }
  if (w.token_kinds.size() < token_hint) {
    w.token_kinds.resize(token_hint);
    w.token_starts.resize(token_hint + 1);
  }
  token_room_ = w.token_kinds.size();
  text_len_ = static_cast<std::uint32_t>(text.size());
}

// The view is taken from a copy of the pointer: the order in which arguments are made is unsaid.
Builder::Builder(std::shared_ptr<const std::string> text, Cut cut)
    : Builder(std::string_view(*text), cut, text) {}

Builder::Builder(std::string_view text, Cut cut, std::shared_ptr<const std::string> shared)
    : shared_text_(std::move(shared)) {
  if (text.size() >= kNoIndex) misuse("syntax tree text longer than 4 GiB");
  Work& w = work_.get();
  if (!shared_text_) w.text.assign(text);
  cut(text, w.token_starts, w.token_kinds);
  if (w.token_starts.size() != w.token_kinds.size() + 1 || w.token_starts.back() != text.size())
    misuse("tokens cut up front do not cover the text");
  const std::size_t tokens = w.token_kinds.size();
  token_room_ = tokens;
  if (tokens * kWorkBytesPerToken > ThreadScratch<Work>::kMaxBytes) reserve_nodes(tokens);
  text_len_ = static_cast<std::uint32_t>(text.size());
}

// A text whose arrays outgrow the thread's spare (they are freed after it anyway): the nodes and
// child lists are sized for two nodes per token, so they are not grown by copies onto fresh pages
// on the way (a long sum is a node per token and a few more, and a copy of its nodes was 800 MB at
// 50 MB), and all are backed by huge pages where the kernel offers them. Pages never written cost
// nothing.
void Builder::reserve_nodes(std::size_t tokens) {
  Work& w = work_.get();
  const std::size_t most_nodes = 2 * tokens + 64;
  reserve_advised(w.nodes, most_nodes);
  reserve_advised(w.node_kinds, most_nodes);
  reserve_advised(w.node_spines, most_nodes);
  reserve_advised(w.children, most_nodes + tokens);
  reserve_advised(w.pending, tokens);
}

void Builder::token_outside_text() { misuse("token outside the text"); }

void Builder::grow(RawKind kind) {
  Work& w = work_.get();
  if (tokens_ == token_room_) {
    const std::size_t size = std::max<std::size_t>(64, token_room_ * 2);
    if (wide_) {
      w.wide_token_kinds.resize(size);
    } else {
      w.token_kinds.resize(size);
    }
    w.token_starts.resize(size + 1);
    token_room_ = size;
  }
  if (pending_ == w.pending.size())
    w.pending.resize(std::max<std::size_t>(64, w.pending.size() * 2));
  if (kind > UINT8_MAX && !wide_) widen();
}

// Once, and only for a kind past the ones of SQL: the copy costs what the kinds so far hold.
void Builder::widen() {
  Work& w = work_.get();
  wide_ = true;
  w.wide_token_kinds.resize(token_room_);
  std::copy(w.token_kinds.begin(), w.token_kinds.begin() + tokens_, w.wide_token_kinds.begin());
  w.wide_node_kinds.assign(w.node_kinds.begin(), w.node_kinds.end());
}

void Builder::finish_node() {
  Work& w = work_.get();
  if (w.open.empty()) misuse("finish_node without an open node");
  Open open = w.open.back();
  w.open.pop_back();

  auto node_index = static_cast<std::uint32_t>(w.nodes.size());
  auto first = static_cast<std::uint32_t>(w.children.size());
  std::size_t count = pending_ - open.first_pending;
  std::uint32_t start = offset_;
  std::uint32_t spine = 0;
  std::uint8_t left_spine = 0;
  if (count > 0) {
    const ElementId* children = w.pending.data() + open.first_pending;
    ElementId head = children[0];
    // The tree derives the start from the first child, a node one step further down than that
    // child takes; past kSpineSteps it keeps the start instead.
    if (head.is_token()) {
      start = w.token_starts[head.index()];
    } else {
      start = w.nodes[head.index()].parent;  // the start, while building
      left_spine = static_cast<std::uint8_t>(w.node_spines[head.index()] + 1);
      if (left_spine > Tree::kSpineSteps) {
        w.stored_starts.push_back({node_index, start});
        const std::uint32_t word = node_index >> 6;
        if (w.start_marks.size() <= word) w.start_marks.resize(word + 1);
        w.start_marks[word] |= std::uint64_t{1} << (node_index & 63);
        left_spine = 0;
      }
    }
    // The node ends where its last child does, which is where the text has got to (a token after
    // the last child would be a later child). The tree derives it, from a last child node in one
    // more step than that node takes; that node is the one finished last, as nothing finished
    // since lies inside it. Past kSpineSteps the tree keeps the end instead.
    if (children[count - 1].is_node()) {
      spine = last_spine_ + 1;
      if (spine > Tree::kSpineSteps) {
        w.stored_ends.push_back({node_index, offset_});
        spine = 0;
      }
    }
    w.children.insert(w.children.end(), children, children + count);
  } else {
    w.stored_starts.push_back({node_index, start});
  }
  last_spine_ = spine;
  w.nodes.push_back({start, first});
  if (open.kind > UINT8_MAX && !wide_) [[unlikely]]
    widen();
  if (wide_) [[unlikely]]
    w.wide_node_kinds.push_back(open.kind);
  else
    w.node_kinds.push_back(static_cast<std::uint8_t>(open.kind));
  w.node_spines.push_back(left_spine);
  pending_ = open.first_pending;
  push_pending(ElementId::node(node_index));
}

void Builder::start_node_at(Checkpoint cp, RawKind kind) {
  Work& w = work_.get();
  std::uint32_t owner = w.open.empty() ? 0 : w.open.back().serial;
  if (cp.owner != owner || cp.pending > pending_) misuse("stale syntax tree checkpoint");
  w.open.push_back({kind, cp.pending, next_serial_++});
}

namespace {

// Carves consecutive arrays out of one block; every array starts aligned for its type.
class Carver {
 public:
  template <typename T>
  std::size_t reserve(std::size_t count) {
    size_ = (size_ + alignof(T) - 1) / alignof(T) * alignof(T);
    std::size_t at = size_;
    size_ += count * sizeof(T);
    return at;
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

template <typename T>
T* copy_into(std::byte* block, std::size_t at, const T* from, std::size_t count) {
  T* to = reinterpret_cast<T*>(block + at);
  if (count > 0) std::memcpy(to, from, count * sizeof(T));
  return to;
}

}  // namespace

void Builder::link_parents(Tree::NodeData* nodes, std::size_t node_count, const ElementId* children,
                           std::size_t token_count, std::uint32_t* token_parent_samples) {
  // Whether a child is a token or a node, and whether a token is sampled, follow no pattern, so
  // the loop picks where to write instead of branching (branching was 10% of a parse): an
  // unsampled token's parent goes to the entry after the samples, kept for that.
  constexpr std::uint32_t kEvery = Tree::kTokenSampleEvery;
  const auto unsampled = static_cast<std::uint32_t>(sample_count(token_count));
  for (std::size_t i = 0; i < node_count; ++i) {
    const auto parent = static_cast<std::uint32_t>(i);
    const std::uint32_t last = nodes[i + 1].first_child;
    for (std::uint32_t s = nodes[i].first_child; s < last; ++s) {
      const ElementId c = children[s];
      const std::uint32_t index = c.index();
      const std::uint32_t sample = index % kEvery == 0 ? index / kEvery : unsampled;
      *(c.is_token() ? token_parent_samples + sample : &nodes[index].parent) = parent;
    }
  }
  // The root's record held its start while building, as every record did.
  if (node_count > 0) nodes[node_count - 1].parent = kNoIndex;
  // The last token's, where it is not a multiple of kEvery: its list is among the last ones,
  // those of the nodes finished after it, which hold it.
  const std::size_t last_token = token_count - 1;
  if (token_count == 0 || last_token % kEvery == 0) return;
  std::uint32_t slot = nodes[node_count].first_child;
  while (children[--slot] != ElementId::token(static_cast<std::uint32_t>(last_token))) {
  }
  // The node whose list holds the slot: the last one starting at or before it.
  const Tree::NodeData* owner = std::upper_bound(
      nodes, nodes + node_count, slot,
      [](std::uint32_t at, const Tree::NodeData& n) { return at < n.first_child; });
  token_parent_samples[Tree::last_sample_of(token_count)] =
      static_cast<std::uint32_t>(owner - nodes - 1);
}

TreePtr Builder::finish() && {
  Work& w = work_.get();
  if (!w.open.empty()) misuse("syntax tree finished with open nodes");
  if (pending_ != 1 || w.pending[0].is_token()) misuse("syntax tree needs exactly one root node");
  if (offset_ != text_len_) misuse("syntax tree tokens do not cover the text");
  const std::size_t tokens = tokens_;
  if (w.token_starts.size() < tokens + 1) w.token_starts.resize(tokens + 1);
  w.token_starts[tokens] = offset_;

  Sizes sizes;
  sizes.tokens = tokens;
  sizes.nodes = w.nodes.size();
  sizes.children = w.children.size();
  sizes.stored_starts = w.stored_starts.size();
  sizes.stored_ends = w.stored_ends.size();
  // One more entry, which unsampled tokens write to (see link_parents).
  sizes.samples = sample_count(tokens) + 1;
  // Closes the last node's span of children, so that every span ends at the next record.
  w.nodes.push_back({kNoIndex, static_cast<std::uint32_t>(sizes.children)});
  Tree tree;
  tree.text_len_ = text_len_;
  tree.token_count_ = static_cast<std::uint32_t>(tokens);
  tree.node_count_ = static_cast<std::uint32_t>(sizes.nodes);
  tree.child_count_ = static_cast<std::uint32_t>(sizes.children);
  tree.stored_start_count_ = static_cast<std::uint32_t>(sizes.stored_starts);
  tree.stored_end_count_ = static_cast<std::uint32_t>(sizes.stored_ends);
  // A bit per node, when any is set.
  sizes.mark_words = w.start_marks.empty() ? 0 : (sizes.nodes + 63) / 64;
  w.start_marks.resize(sizes.mark_words);
  sizes.narrow = !wide_;
  tree.narrow_kinds_ = sizes.narrow;

  // An outsized tree keeps the working arrays: copied into one block, both would be held at once
  // (a 50 MB sum held 2.6 GB). Below this size the one block is worth its copy (see tree.hpp).
  constexpr std::size_t kAdoptBytes = std::size_t{64} << 20;
  if (w.capacity_bytes() > kAdoptBytes) return adopt_working_arrays(std::move(tree), sizes);
  return copy_into_block(std::move(tree), sizes);
}

TreePtr Builder::adopt_working_arrays(Tree tree, const Sizes& sizes) {
  Work& w = work_.get();
  const bool narrow = sizes.narrow;
  std::vector<ElementId>().swap(w.pending);
  std::vector<Open>().swap(w.open);
  std::vector<std::uint8_t>().swap(w.node_spines);
  if (!narrow) {
    std::vector<std::uint8_t>().swap(w.token_kinds);
    std::vector<std::uint8_t>().swap(w.node_kinds);
  }
  w.token_parents.resize(sizes.samples);
  link_parents(w.nodes.data(), sizes.nodes, w.children.data(), sizes.tokens,
               w.token_parents.data());
  auto kept = std::make_shared<Work>(std::move(w));
  tree.text_ = shared_text_ ? shared_text_->data() : kept->text.data();
  tree.shared_text_ = std::move(shared_text_);
  tree.token_starts_ = kept->token_starts.data();
  tree.token_kinds_ = narrow ? static_cast<const void*>(kept->token_kinds.data())
                             : kept->wide_token_kinds.data();
  tree.token_parent_samples_ = kept->token_parents.data();
  tree.nodes_ = kept->nodes.data();
  tree.node_kinds_ = narrow ? static_cast<const void*>(kept->node_kinds.data())
                            : kept->wide_node_kinds.data();
  tree.children_ = kept->children.data();
  tree.stored_starts_ = kept->stored_starts.data();
  if (sizes.mark_words != 0) tree.start_marks_ = kept->start_marks.data();
  tree.stored_ends_ = kept->stored_ends.data();
  // What is filled: the arrays were reserved for a node per token, and pages never written
  // cost nothing.
  const std::size_t kind_bytes = tree.kind_bytes();
  tree.block_bytes_ =
      (tree.shared_text_ ? 0 : text_len_) + (sizes.tokens + 1) * sizeof(std::uint32_t) +
      sizes.tokens * kind_bytes + sizes.samples * sizeof(std::uint32_t) +
      (sizes.nodes + 1) * sizeof(Tree::NodeData) + sizes.nodes * kind_bytes +
      sizes.children * sizeof(ElementId) + sizes.stored_starts * sizeof(Tree::StoredStart) +
      sizes.mark_words * sizeof(std::uint64_t) + sizes.stored_ends * sizeof(Tree::StoredEnd);
  tree.adopted_ = std::move(kept);
  return std::make_shared<const Tree>(std::move(tree));
}

TreePtr Builder::copy_into_block(Tree tree, const Sizes& sizes) {
  Work& w = work_.get();
  const bool narrow = sizes.narrow;
  const std::size_t tokens = sizes.tokens;
  const std::size_t nodes = sizes.nodes;
  // Widest alignment first, so that padding is needed nowhere.
  Carver carve;
  std::size_t marks_at = carve.reserve<std::uint64_t>(sizes.mark_words);
  std::size_t starts_at = carve.reserve<std::uint32_t>(tokens + 1);
  std::size_t parents_at = carve.reserve<std::uint32_t>(sizes.samples);
  std::size_t nodes_at = carve.reserve<Tree::NodeData>(nodes + 1);
  std::size_t children_at = carve.reserve<ElementId>(sizes.children);
  std::size_t stored_starts_at = carve.reserve<Tree::StoredStart>(sizes.stored_starts);
  std::size_t stored_ends_at = carve.reserve<Tree::StoredEnd>(sizes.stored_ends);
  std::size_t token_kinds_at =
      narrow ? carve.reserve<std::uint8_t>(tokens) : carve.reserve<RawKind>(tokens);
  std::size_t node_kinds_at =
      narrow ? carve.reserve<std::uint8_t>(nodes) : carve.reserve<RawKind>(nodes);
  std::size_t text_at = carve.reserve<char>(shared_text_ ? 0 : text_len_);

  // Working arrays past the thread's spare are freed after this build anyway. Freed as soon as
  // each is copied, while the block's pages are touched one by one as they are written, the build
  // of an outsized tree does not hold both whole at once: its peak is near the larger of the two
  // instead of their sum.
  const bool outsized = w.capacity_bytes() > ThreadScratch<Work>::kMaxBytes;
  auto release = [outsized](auto& array) {
    if (outsized) std::remove_reference_t<decltype(array)>().swap(array);
  };
  release(w.pending);
  release(w.open);
  release(w.node_spines);

  tree.block_bytes_ = carve.size();
  tree.block_.reset(static_cast<std::byte*>(::operator new(carve.size())));
  std::byte* block = tree.block_.get();
  advise_huge_pages(block, carve.size());
  if (!outsized) populate_for_writing(block, carve.size());

  if (shared_text_) {
    tree.text_ = shared_text_->data();
    tree.shared_text_ = std::move(shared_text_);
  } else {
    tree.text_ = copy_into(block, text_at, w.text.data(), text_len_);
  }
  release(w.text);
  tree.token_starts_ = copy_into(block, starts_at, w.token_starts.data(), tokens + 1);
  release(w.token_starts);
  if (narrow) {
    tree.token_kinds_ = copy_into(block, token_kinds_at, w.token_kinds.data(), tokens);
    tree.node_kinds_ = copy_into(block, node_kinds_at, w.node_kinds.data(), nodes);
  } else {
    tree.token_kinds_ = copy_into(block, token_kinds_at, w.wide_token_kinds.data(), tokens);
    tree.node_kinds_ = copy_into(block, node_kinds_at, w.wide_node_kinds.data(), nodes);
  }
  release(w.token_kinds);
  release(w.node_kinds);
  release(w.wide_token_kinds);
  release(w.wide_node_kinds);
  const ElementId* child = copy_into(block, children_at, w.children.data(), sizes.children);
  release(w.children);
  tree.children_ = child;
  tree.stored_starts_ =
      copy_into(block, stored_starts_at, w.stored_starts.data(), sizes.stored_starts);
  release(w.stored_starts);
  if (sizes.mark_words != 0)
    tree.start_marks_ = copy_into(block, marks_at, w.start_marks.data(), sizes.mark_words);
  release(w.start_marks);
  tree.stored_ends_ = copy_into(block, stored_ends_at, w.stored_ends.data(), sizes.stored_ends);
  release(w.stored_ends);

  auto* node_data = copy_into(block, nodes_at, w.nodes.data(), nodes + 1);
  release(w.nodes);
  auto* token_parent_samples = reinterpret_cast<std::uint32_t*>(block + parents_at);
  link_parents(node_data, nodes, child, tokens, token_parent_samples);
  tree.token_parent_samples_ = token_parent_samples;
  tree.nodes_ = node_data;
  return std::make_shared<const Tree>(std::move(tree));
}

}  // namespace quilm::syntax
