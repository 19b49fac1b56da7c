// Where a syntax node lies in the text it was parsed from, as diagnostics give ranges.
#pragma once

#include <cstdint>

#include "parser/ast.hpp"

namespace quilm::functions {

// The node's bytes, without the trivia it ends with (the blanks before the next token).
inline parser::TextSpan node_span(const parser::CstNode& node) {
  const parser::TextSpan span = parser::span_of(node);
  const auto length = static_cast<std::uint32_t>(parser::text_without_trailing_trivia(node).size());
  return parser::TextSpan(span.start, span.start + length);
}

}  // namespace quilm::functions
