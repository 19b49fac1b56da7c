// The cursor of an editor request in one file's tree: the nodes whose range touches the offset
// (both ends included), found once by descending from the root, with typed finders over them.
// Requests at a cursor read these instead of walking the whole tree, so their cost follows the
// depth of the tree at the cursor, not the size of the file.
#pragma once

#include "parser/ast.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace quilm::features {

struct Cursor {
  std::size_t offset = 0;
  // Outermost first, in preorder: the root, then at each level the children touching the offset
  // (two where the offset lies between them, or more with empty nodes there).
  std::vector<parser::CstNode> nodes;
};

Cursor cursor_at(const parser::File& root, std::size_t offset);

// Whether a token that is no white space and no comment holds or touches the offset: a name under
// the cursor. A cursor in a comment or in white space away from any word is on no symbol, whatever
// node's range (which carries the trivia after it) holds it.
bool on_symbol(const Cursor& cursor);

// The cursor's nodes that `T::cast` accepts, cast, in preorder.
template <class T>
std::vector<T> all_at(const Cursor& cursor) {
  std::vector<T> found;
  for (const parser::CstNode& node : cursor.nodes) {
    if (std::optional<T> typed = T::cast(node)) found.push_back(std::move(*typed));
  }
  return found;
}

// The shortest of them; of equally long ones the first in preorder, or with `last_of_ties` the
// last (the deeper of a node and the one it wraps).
template <class T>
std::optional<T> innermost_at(const Cursor& cursor, bool last_of_ties = false) {
  std::optional<T> best;
  for (const parser::CstNode& node : cursor.nodes) {
    std::optional<T> typed = T::cast(node);
    if (!typed) continue;
    const std::uint32_t len = typed->range().len();
    if (!best || len < best->range().len() || (last_of_ties && len == best->range().len()))
      best = std::move(typed);
  }
  return best;
}

}  // namespace quilm::features
