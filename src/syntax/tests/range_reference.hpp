// Test helpers: every node's range of a tree as a walk over its tokens finds it, and every token's
// place as a pass over the children spans finds it, apart from how the tree works them out.
#pragma once

#include "syntax/cursor.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quilm::syntax::testing_util {

// A node starts where the text has got to when a walk over the children spans enters it and ends
// where it has got to when the walk leaves it; indexed by node. The walk reads the spans and the
// tokens' lengths only, so it is fast enough for trees of millions of nodes under the sanitizers.
inline std::vector<TextRange> ranges_by_walk(const TreePtr& tree) {
  std::vector<TextRange> ranges(tree->node_count());
  if (tree->node_count() == 0) return ranges;
  struct Open {
    std::uint32_t node;
    std::uint32_t next_slot;
  };
  std::uint32_t at = 0;
  std::vector<Open> open{{tree->root(), tree->first_slot(tree->root())}};
  while (!open.empty()) {
    const Open top = open.back();
    if (top.next_slot == tree->end_slot(top.node)) {
      ranges[top.node].end = at;
      open.pop_back();
      continue;
    }
    open.back().next_slot = top.next_slot + 1;
    const ElementId child = tree->child_at(top.next_slot);
    if (child.is_token()) {
      at += tree->token_range(child.index()).len();
      continue;
    }
    ranges[child.index()].start = at;
    open.push_back({child.index(), tree->first_slot(child.index())});
  }
  return ranges;
}

// The nodes whose range differs from the walk's, at most `most` of them, as "index: a..b, not c..d".
inline std::vector<std::string> ranges_unlike_walk(const TreePtr& tree, std::size_t most = 5) {
  std::vector<std::string> unlike;
  const std::vector<TextRange> expected = ranges_by_walk(tree);
  for (std::uint32_t n = 0; n < expected.size() && unlike.size() < most; ++n) {
    const TextRange got = tree->node_range(n);
    if (got == expected[n]) continue;
    unlike.push_back(std::to_string(n) + ": " + std::to_string(got.start) + ".." +
                     std::to_string(got.end) + ", not " + std::to_string(expected[n].start) + ".." +
                     std::to_string(expected[n].end));
  }
  return unlike;
}

// The tokens whose parent, slot or siblings differ from what a pass over every node's children
// span finds, at most `most` of them, as "token i: what, got a, not b".
inline std::vector<std::string> token_places_unlike_spans(const TreePtr& tree,
                                                          std::size_t most = 5) {
  std::vector<std::string> unlike;
  auto differ = [&](std::uint32_t token, const char* what, std::uint64_t got, std::uint64_t want) {
    if (got == want || unlike.size() >= most) return;
    unlike.push_back("token " + std::to_string(token) + ": " + what + ", got " +
                     std::to_string(got) + ", not " + std::to_string(want));
  };
  for (std::uint32_t node = 0; node < tree->node_count(); ++node) {
    const std::uint32_t first = tree->first_slot(node);
    const std::uint32_t end = tree->end_slot(node);
    for (std::uint32_t slot = first; slot < end; ++slot) {
      const ElementId child = tree->child_at(slot);
      if (!child.is_token()) continue;
      const std::uint32_t t = child.index();
      differ(t, "token_parent", tree->token_parent(t), node);
      differ(t, "parent", tree->parent(child), node);
      differ(t, "slot", tree->slot(child), slot);
      // A missing sibling reads as kNoIndex.
      for (int delta : {-1, +1}) {
        ElementId beside{kNoIndex};
        const bool has = delta < 0 ? slot > first : slot + 1 < end;
        const ElementId want = has ? tree->child_at(slot + delta) : ElementId{kNoIndex};
        if (!tree->sibling(child, delta, beside)) beside = ElementId{kNoIndex};
        differ(t, delta < 0 ? "previous sibling" : "next sibling", beside.raw, want.raw);
      }
    }
  }
  return unlike;
}

}  // namespace quilm::syntax::testing_util
