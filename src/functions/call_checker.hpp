// The check of one quilm.functions call: what the path names (a workspace function, else a
// built-in), the binding of arguments to parameters, each argument against its parameter's type,
// table or struct requirement, parameters that shadow columns of a table handed in, and, where the
// parameters call for it, the called body checked at the call site with the arguments bound
// (transparent expansion), its findings reported at the call with the frames of each expansion,
// innermost first (of a long chain, the innermost and the outermost few). Everything beyond the
// call's syntax and the caller's scope comes through CallCheckerCallbacks, so model files and
// function bodies share the checker.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "typing/expr_type.hpp"
#include "typing/type_context.hpp"
#include "typing/diagnostic.hpp"
#include "functions/body_checks.hpp"
#include "typing/row_requirements.hpp"
#include "parser/ast.hpp"
#include "types/function_sig.hpp"
#include "types/signature.hpp"

namespace quilm::functions {

using typing::ColumnItems;
using typing::Diagnostic;
using typing::ExprType;
using typing::PathCallColumns;
using typing::TypeContext;

// The body a call expands: the text of the defining file (fenced blocks masked) and the body's
// SELECT statement or expression, a node of a tree over that text.
struct TransparentBody {
  std::shared_ptr<const std::string> text;
  bool is_query = false;
  parser::CstNode node;
};

// Expanded bodies already checked within one run of checks, keyed by function and by everything
// its expansion scope holds: a call graph shaped like a diamond expands each shared callee once
// per distinct binding instead of once per path to it. Lives as long as the callbacks that share
// it; one thread uses it.
struct ExpandedBody {
  std::vector<Diagnostic> diagnostics;     // in the defining file's coordinates
  std::optional<TypeContext> query_scope;  // a query body's scope, for the call's own checks
};
struct ExpansionMemo {
  std::map<std::string, ExpandedBody, std::less<>> bodies;
  std::set<std::string, std::less<>> expanding;  // functions whose expansion is under way
  std::size_t hits = 0;
};

// The ten services, in their fixed order, and the memo the copies share. Any empty slot answers
// none (false for the last).
struct CallCheckerCallbacks {
  // 1. The workspace's signature of a name.
  std::function<std::optional<types::FunctionSig>(std::string_view name)> resolve_function_sig;
  // 2. The built-in of a name (ASCII upper-cased).
  std::function<std::shared_ptr<const types::Signature>(std::string_view name)> builtin_signature;
  // 3. The common type of two types.
  std::function<types::SqlType(const types::SqlType&, const types::SqlType&)> unify_types;
  // 4. The body to expand; none for externs, functions on a call cycle and missing bodies.
  std::function<std::optional<TransparentBody>(const types::FunctionSig&)> transparent_body_of;
  // 5. The file that defines the function.
  std::function<std::optional<std::filesystem::path>(const types::FunctionSig&)> defining_file_of;
  // 6. The columns of the table an argument denotes, in the caller's scope.
  std::function<std::optional<ColumnItems>(const parser::Expression& argument,
                                           const TypeContext& caller)>
      table_arg_columns;
  // 7. The type of a parameter's default value.
  std::function<std::optional<ExprType>(const types::FunctionSig&, std::string_view param)>
      param_default_type;
  // 8. The columns of the model or seed a table reference of a body names.
  PathCallColumns path_call_columns;
  // 9. Never asked.
  std::function<std::optional<ColumnItems>(const parser::CstNode&)> spare;
  // 10. Whether a file defining the name lies where the segments between quilm and the name say.
  std::function<bool(std::span<const std::string> segments, std::string_view name)>
      function_path_matches;

  // Not services: the file whose calls are checked (a parameter's name range is shown only
  // there), and the memo every copy shares.
  std::optional<std::filesystem::path> calling_file;
  std::shared_ptr<ExpansionMemo> memo = std::make_shared<ExpansionMemo>();
};

// The call's diagnostics in order; ranges over `text`, the text of the file holding the call.
std::vector<Diagnostic> check_function_call(const parser::QuilmPathCall& call,
                                            const TypeContext& caller, std::string_view text,
                                            const CallCheckerCallbacks& callbacks);

// The call check with a stored copy of the callbacks, for walks that meet calls in bodies.
using CallCheckOperation = CallCheck;
CallCheckOperation check_function_call_closure(CallCheckerCallbacks callbacks);

// The checks of an expanded expression body: its identifiers, operators and nested calls; ranges
// are byte spans of `text`.
std::vector<Diagnostic> check_expanded_body_expr(const parser::Expression& body,
                                                 const TypeContext& scope, std::string_view text,
                                                 const CallCheckOperation& check_call);

// The checks of an expanded query body in its scope at the call site: "unknown-identifier" for
// every column reference the scope does not resolve, then every quilm.functions call below it in
// document order.
std::vector<Diagnostic> check_body_identifiers(const parser::SelectStmt& body,
                                               std::string_view text, const TypeContext& scope,
                                               const CallCheckerCallbacks& callbacks);

// "Expr<Numeric>", "Expr<Ordered>", "Expr<Any>", or "Expr<...>" around a type's SQL text.
std::string expr_param_kind_text(const types::TypeConstraint& constraint);

}  // namespace quilm::functions
