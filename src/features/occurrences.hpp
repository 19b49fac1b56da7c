// Where a name occurs in one file's syntax tree: the CTE and table names of the main statement
// with the qualifiers that use them, the column references of a column, the select item that
// defines an output column, and the identifier and dot tokens directly under a node. Pure
// functions of the tree: byte spans out, no database, no text.
#pragma once

#include "parser/ast.hpp"
#include "syntax/tree.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace quilm::features {

// Whether `a` comes before `b` in a preorder walk of their tree (neither empty): by start, an
// ancestor before the node it holds.
bool precedes_in_preorder(const parser::CstNode& a, const parser::CstNode& b);

// The nodes that hold an IDENT token spelled `name` as a child of their own, each once, in
// preorder: the only nodes where a column reference, a qualifier or a table name can read it,
// found from the tree's tokens without visiting the others. `poll` as in syntax::tokens_spelled.
std::vector<parser::CstNode> nodes_naming(
    const parser::CstNode& root, std::string_view name, const std::function<void()>& poll = {},
    syntax::Spelling spelling = syntax::Spelling::Exact);

// The node's direct IDENT and DOT tokens, in source order.
std::vector<parser::CstToken> collect_matching_tokens(const parser::CstNode& node);

// The CTE definition names of the main statement's WITH clause, the names of the table references
// of its FROM clause and then of its joins (table functions and subqueries left out), then every
// column qualifier of the file equal to `name`, each span once. Byte for byte. `poll` is called
// once per node looked at (a file may name a CTE tens of thousands of times): a cancellation
// point of the caller's snapshot.
std::vector<parser::TextSpan> find_name_occurrences(const parser::File& root,
                                                    std::string_view name,
                                                    const std::function<void()>& poll = {});

// The column-name token of every column reference named `column` (and qualified by `qualifier`
// when one is given), in preorder.
std::vector<parser::TextSpan> find_column_refs(const parser::File& root, std::string_view column,
                                               std::optional<std::string_view> qualifier);

// The alias, else the column-name token, of the first select item of the main statement whose
// output name is `column` and that has one of them.
std::optional<parser::TextSpan> find_output_column_def(const parser::File& root,
                                                       std::string_view column);
// The same over one select list.
std::optional<parser::TextSpan> find_output_column_def(const parser::SelectList& list,
                                                       std::string_view column);

}  // namespace quilm::features
