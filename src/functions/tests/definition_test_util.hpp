// Helpers of the function-definition tests: the first quilm.define of a snippet with its signature
// record and its body (an expression or a query), parsed with the real parser.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ast.hpp"
#include "types/file_signatures.hpp"

namespace quilm::db::definition_test {

struct Definition {
  std::string text;
  types::FunctionSig signature;
  parser::QuilmDefine define;
  std::optional<parser::Expression> body_expr;
  std::optional<parser::SelectStmt> body_select;
};

// The definition named `name` (the first one when empty); the snippet must hold it.
inline Definition define_in(std::string text, std::string_view name = {}) {
  const parser::Parse parse = parser::parse_source(text);
  const std::vector<types::FunctionSig> signatures =
      types::collect_file_signatures(parse.root(), text, text);
  for (const parser::QuilmDefine& define : parser::children_as<parser::QuilmDefine>(parse.root())) {
    if (!name.empty() && define.name() != name) continue;
    for (const types::FunctionSig& signature : signatures) {
      if (signature.name != define.name()) continue;
      std::optional<parser::DefineBody> body = define.body();
      return Definition{text, signature, define, body ? body->first_expr() : std::nullopt,
                        body ? body->select_stmt() : std::nullopt};
    }
  }
  ADD_FAILURE() << "no definition in " << text;
  std::abort();
}

}  // namespace quilm::db::definition_test
