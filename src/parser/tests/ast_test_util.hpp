// Table-driven checks of typed-node accessors: each case parses a snippet, picks one node by kind
// and renders every accessor of its type into one line, so a table row pins a whole type at once.
#pragma once

#include "parser/ast.hpp"
#include "parser/parse.hpp"
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::parser::ast_test {

struct AccessorCase {
  std::string sql;
  SyntaxKind focus;  // the node checked: the `nth` node of this kind in preorder
  std::string expected;
  int nth = 0;
};

inline std::optional<CstNode> nth_node(const Parse& parse, SyntaxKind kind, int nth) {
  for (const CstNode& node : parse.root().preorder()) {
    if (node.kind() == to_raw(kind) && nth-- == 0) return node;
  }
  return std::nullopt;
}

inline std::string show(std::optional<std::string_view> text) {
  return text ? std::string(*text) : "-";
}
inline std::string show(const std::optional<std::string>& text) { return text ? *text : "-"; }
inline std::string show(bool b) { return b ? "yes" : "no"; }
inline std::string show(std::optional<TextSpan> span) {
  return span ? std::to_string(span->start) + ".." + std::to_string(span->end) : "-";
}
inline std::string show(const std::vector<std::string_view>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + std::string(texts[i]);
  return out + "]";
}
// Expressions and other nodes show their text without surrounding white space.
template <class T>
std::string show(const std::optional<T>& node) {
  return node ? std::string(trim_unicode(node->text())) : "-";
}
inline std::string show(const std::vector<Expression>& exprs) {
  std::vector<std::string_view> texts;
  for (const Expression& e : exprs) texts.push_back(trim_unicode(e.text()));
  return show(texts);
}
inline std::string show(const std::optional<ColumnRef>& ref) {
  if (!ref) return "-";
  return ref->qualifier ? *ref->qualifier + "." + ref->name : ref->name;
}

template <class Render>
void check_accessors(const std::vector<AccessorCase>& cases, Render render) {
  for (const AccessorCase& c : cases) {
    SCOPED_TRACE(c.sql);
    Parse parse = parse_source(c.sql);
    std::optional<CstNode> node = nth_node(parse, c.focus, c.nth);
    if (!node) {
      ADD_FAILURE() << "no " << kind_name(c.focus) << " #" << c.nth;
      continue;
    }
    EXPECT_EQ(render(*node), c.expected);
  }
}

}  // namespace quilm::parser::ast_test
