/*
 * Collects, once, the nodes whose range touches the offset, then decides whether a non-trivia
 * token lies under the cursor by scanning only those nodes' direct tokens.
 */
#include "features/cursor.hpp"

#include "syntax/cursor.hpp"

#include <cstdint>

namespace quilm::features {

Cursor cursor_at(const parser::File& root, std::size_t offset) {
  Cursor cursor{offset, {}};
  // Offsets beyond the tree's 32-bit positions leave the node list empty, so on_symbol then
  // returns false.
  if (offset <= UINT32_MAX)
    cursor.nodes = syntax::nodes_touching(root.syntax(), static_cast<std::uint32_t>(offset));
  return cursor;
}

bool on_symbol(const Cursor& cursor) {
  for (const parser::CstNode& node : cursor.nodes) {
    for (const syntax::Element& element : node.children_with_tokens()) {
      const std::optional<parser::CstToken> token = element.as_token();
      if (!token) continue;
      const syntax::TextRange range = token->text_range();
      if (range.start > cursor.offset || cursor.offset > range.end) continue;
      const parser::SyntaxKind kind = parser::kind_of(*token);
      if (kind != parser::SyntaxKind::WHITESPACE && kind != parser::SyntaxKind::COMMENT)
        return true;
    }
  }
  return false;
}

}  // namespace quilm::features
