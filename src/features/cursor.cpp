#include "features/cursor.hpp"

#include "syntax/cursor.hpp"

#include <cstdint>

namespace quilm::features {

Cursor cursor_at(const parser::File& root, std::size_t offset) {
  Cursor cursor{offset, {}};
  if (offset <= UINT32_MAX)
    cursor.nodes = syntax::nodes_touching(root.syntax(), static_cast<std::uint32_t>(offset));
  return cursor;
}

}  // namespace quilm::features
