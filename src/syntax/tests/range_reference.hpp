// Test helper: every node's range of a tree as a walk over its tokens finds it, apart from how the
// tree works ranges out.
#pragma once

#include "syntax/cursor.hpp"

#include <string>
#include <vector>

namespace quilm::syntax::testing_util {

// A node starts where the text has got to when the walk enters it and ends where it has got to
// when the walk leaves it; indexed by node.
inline std::vector<TextRange> ranges_by_walk(const TreePtr& tree) {
  std::vector<TextRange> ranges(tree->node_count());
  std::uint32_t at = 0;
  for (const WalkEvent& e : Node::root(tree).walk()) {
    if (e.element.is_token()) {
      if (e.kind == WalkEventKind::Leave) at += tree->token_range(e.element.id().index()).len();
    } else if (e.kind == WalkEventKind::Enter) {
      ranges[e.element.id().index()].start = at;
    } else {
      ranges[e.element.id().index()].end = at;
    }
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
