// Where a syntax node lies in the text it was parsed from, as diagnostics give ranges.
#pragma once

#include <string_view>

#include "base/line_index.hpp"
#include "base/positions.hpp"
#include "parser/ast.hpp"

namespace quilm::functions {

// Trivia the node ends with (the blanks before the next token) are left out. Counted over `lines`
// when given (an index of `text`, or of a text with the same bytes on each line), else from the
// text's start.
inline LineColRange node_line_range(std::string_view text, const parser::CstNode& node,
                                    const LineIndex* lines = nullptr) {
  const parser::TextSpan span = parser::span_of(node);
  const auto length = static_cast<std::uint32_t>(parser::text_without_trailing_trivia(node).size());
  if (lines) return lines->range(span.start, span.start + length);
  return span_to_line_cols(text, span.start, span.start + length);
}

}  // namespace quilm::functions
