// Where a syntax node lies in the text it was parsed from, as diagnostics give ranges.
#pragma once

#include <string_view>

#include "base/positions.hpp"
#include "parser/ast.hpp"

namespace quilm::db {

// Trivia the node ends with (the blanks before the next token) are left out.
inline LineColRange node_line_range(std::string_view text, const parser::CstNode& node) {
  const parser::TextSpan span = parser::span_of(node);
  const auto length = static_cast<std::uint32_t>(parser::text_without_trailing_trivia(node).size());
  return span_to_line_cols(text, span.start, span.start + length);
}

}  // namespace quilm::db
