// Builds the signature records of a file's function definitions from its syntax tree, and reads
// row and struct requirements of signature types from type-reference nodes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "parser/ast.hpp"
#include "types/function_sig.hpp"
#include "types/sig_type.hpp"

namespace quilm::types {

// The record of every top-level quilm.define and quilm.extern of a file, in file order. `root` is
// the root of the tree of `parsed_text` (the text with its `---` blocks masked); doc blocks are
// read from `raw_text`. A statement without a name gives no record; spans are offsets of both
// texts (masking keeps every byte in place).
std::vector<FunctionSig> collect_file_signatures(const parser::CstNode& root,
                                                 std::string_view parsed_text,
                                                 std::string_view raw_text);

// TableExpr<{ field: TYPE, ..tail }>: the requirement read from the tree, or nothing when the
// head is not TableExpr or there are no braces.
std::optional<SigType> table_requirement_from_syntax(const parser::TypeRef& type_ref);

// Expr<Struct<{ field: TYPE, ..tail }>>: the struct read from the tree, or nothing when the head
// is not Expr or there is no struct type.
std::optional<SigType> struct_expr_from_syntax(const parser::TypeRef& type_ref);

// The signature type of a type reference: its text read with parse_sig_type_text, replaced by the
// tree's row or struct requirement when there is one.
SigTypeResult sig_type_from_syntax(const parser::TypeRef& type_ref);

}  // namespace quilm::types
