// Helpers for parser tests: a parse case compares an indented dump of (part of) the tree and the
// errors, rendered as "start..end message". Cases whose trees are long are kept in data files
// instead (tree_file_tests.cpp).
#pragma once

#include "parser/parse.hpp"
#include "parser/syntax_kind.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quilm::parser::testing_util {

inline std::vector<std::string> render_errors(const Parse& parse) {
  std::vector<std::string> out;
  for (const ParseError& e : parse.errors) {
    out.push_back(std::to_string(e.range.start) + ".." + std::to_string(e.range.end) + " " +
                  parse.message(e));
  }
  return out;
}

// The first node of `kind` in preorder, or the root.
inline syntax::Node find_node(const Parse& parse, std::optional<SyntaxKind> kind) {
  if (!kind) return parse.root();
  for (const syntax::Node& n : parse.root().preorder()) {
    if (kind_of(n) == *kind) return n;
  }
  ADD_FAILURE() << "no " << kind_name(*kind) << " node";
  return parse.root();
}

struct ParseCase {
  std::string name;
  std::string input;
  std::optional<SyntaxKind> focus;  // dump this node (first in preorder) instead of FILE
  std::string tree;                 // trivia-less dump; empty: not checked
  std::vector<std::string> errors;
};

inline std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.name; }

inline void check_case(const ParseCase& c) {
  SCOPED_TRACE(c.input);
  Parse parse = parse_source(c.input);
  EXPECT_EQ(parse.root().text(), c.input);
  if (!c.tree.empty()) {
    EXPECT_EQ(dump_syntax(find_node(parse, c.focus), false), c.tree);
  }
  EXPECT_EQ(render_errors(parse), c.errors);
}

inline std::string case_name(const ::testing::TestParamInfo<ParseCase>& info) {
  return info.param.name;
}

// The one parameterised suite of grammar cases; each test file instantiates it with its table.
class GrammarCases : public ::testing::TestWithParam<ParseCase> {};

}  // namespace quilm::parser::testing_util
