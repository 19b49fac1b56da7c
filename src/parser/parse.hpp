// The entry point of the SQL-dialect parser: text in, a lossless syntax tree and its errors out.
// Parsing never fails and never stops early; every problem becomes a ParseError.
#pragma once

#include "syntax/cursor.hpp"
#include "syntax/tree.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::parser {

// Byte offsets [start, end) into a file's text.
struct TextSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  TextSpan() = default;
  // start > end is an invariant failure (std::logic_error "assertion failed: start.raw <=
  // end.raw").
  TextSpan(std::uint32_t start, std::uint32_t end);
  std::uint32_t len() const { return end - start; }
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct ParseError {
  std::string message;
  TextSpan range;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct Parse {
  syntax::TreePtr tree;            // root kind FILE; its text is the parsed text
  std::vector<ParseError> errors;  // in the order found, which is not always text order

  syntax::Node root() const { return syntax::Node::root(tree); }
  // Structural equality of the trees and equality of the errors (early cut-off of queries).
  friend bool operator==(const Parse& a, const Parse& b) {
    return syntax::same_tree(a.tree, b.tree) && a.errors == b.errors;
  }
};

// Deterministic and thread-safe; the tree can be read from any thread. Texts must be shorter than
// 4 GiB.
Parse parse_source(std::string_view text);

// Indented kind/text dump of a subtree; `trivia` false leaves white space and comments out.
std::string dump_syntax(const syntax::Node& node, bool trivia = true);

}  // namespace quilm::parser
