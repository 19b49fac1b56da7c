// Test helper: every node's range of a tree as a walk over its tokens finds it, apart from how the
// tree works ranges out.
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

}  // namespace quilm::syntax::testing_util
