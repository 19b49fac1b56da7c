// The walks over function definitions and calls that the file checks and the workspace call graph
// share: the names a body calls, the definitions of a file that take fragment parameters, and the
// quilm.functions calls of a file that the file-level call check looks at.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "db/database.hpp"
#include "parser/ast.hpp"
#include "types/function_sig.hpp"

namespace quilm::functions {

using db::Database;
using db::SourceFile;

using NameSet = std::set<std::string, std::less<>>;

// A parameter typed TableExpr, or whose type was refused as one of the fragment sorts AggExpr,
// TableExpr, WindowExpr or SelectItems; a function with one is a fragment function.
bool is_fragment_param(const types::FunctionParam& param);
bool is_fragment_function(const types::FunctionSig& signature);

// The called name (the path's last segment) of every quilm.functions call below `body`, the body
// itself included, in document order; a name called twice is listed twice, empty names never.
std::vector<std::string> called_function_names(const parser::CstNode& body);

// Adds the name of each quilm.define among `root`'s children whose signature (the file's first of
// that name) takes a TableExpr parameter or one whose type was refused as a fragment sort
// (AggExpr, TableExpr, WindowExpr, SelectItems).
void fragment_function_names(const Database& db, SourceFile file, const parser::CstNode& root,
                             NameSet& names);

// The quilm.functions calls below `root` in document order that stand outside every definition
// body, or inside the body of a definition whose name is in `fragment_functions`.
std::vector<parser::QuilmPathCall> function_call_nodes(const parser::CstNode& root,
                                                       const NameSet& fragment_functions);

}  // namespace quilm::functions
