/*
 * Checks one quilm.* path call against what it names. A call resolves by its last segment to
 * either a workspace function signature or a built-in one. A built-in call has its argument types
 * inferred and handed to the signature's own check. A workspace call goes through three stages:
 * its arguments are bound to parameters, each parameter builds an expansion scope by its sort, and
 * the function's body is then checked in that scope. Findings from that body come back wrapped in
 * expansion frames, each distinct one reported once. The shared state in callbacks.memo (the body
 * cache, hit count and expanding set) is read and updated across nested calls.
 */
#include "functions/call_checker.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "base/text.hpp"
#include "typing/column_refs.hpp"
#include "typing/expr_typing.hpp"
#include "functions/body_checks.hpp"
#include "functions/cte_context.hpp"
#include "functions/splice_contexts.hpp"
#include "parser/syntax_kind.hpp"

namespace quilm::functions {

using namespace db;
using namespace typing;

namespace {

using parser::SyntaxKind;
using parser::to_raw;

// Every diagnostic built here carries no data, so it has no expansion frames of its own; the
// severity is Error unless a warning is asked for.
Diagnostic error_at(std::string message, DiagnosticRange range, DiagnosticCode code,
                    Severity severity = Severity::Error) {
  return Diagnostic{std::move(message), std::nullopt, range, severity, code};
}

// Wraps text in backquotes for messages; for example sum becomes `sum`.
std::string ticked(std::string_view text) { return "`" + std::string(text) + "`"; }

// What one call is checked with: its text, names and the range every call-wide problem takes.
struct CallSite {
  // The whole text the call was parsed from; the call's ranges are byte spans of it.
  std::string_view text;
  // The path's segments as written, one string each; for quilm.functions.f they are functions and
  // f.
  std::vector<std::string> segments;
  // The last segment, which is the name the signature is looked up by.
  std::string name;
  // "quilm" followed by ".segment" for each segment, so the segments functions and f give
  // quilm.functions.f.
  std::string display_name;
  // The path's own range, or the whole call's range when the call has no path range.
  DiagnosticRange path_range;
};


// Gives nothing for a call with no segments, so check_function_call reports nothing for it.
std::optional<CallSite> read_call_site(const parser::QuilmPathCall& call, std::string_view text) {
  const parser::TextSpan path_span = call.path_range().value_or(call.range());
  CallSite site{text, {}, {}, "quilm", path_span};
  for (std::string_view segment : call.segments()) {
    site.segments.emplace_back(segment);
    site.display_name.append(".").append(segment);
  }
  // The emptiness test comes before back(), which must not be called on an empty vector.
  if (site.segments.empty()) return std::nullopt;
  site.name = site.segments.back();
  return site;
}

// The argument's trimmed source text, used in messages and as a name to look up.
std::string argument_text(const parser::Expression& argument) {
  return std::string(trim_unicode(argument.text()));
}

// ---- Built-in calls ----

// Positional arguments, then the first expression of each named one.
std::vector<parser::Expression> builtin_arguments(const parser::QuilmPathCall& call) {
  // A list of named arguments is appended whatever its names are, so the positions the signature
  // reports count over positional arguments first and named ones after them.
  std::vector<parser::Expression> arguments;
  const std::optional<parser::ArgList> list = call.arg_list();
  if (!list) return arguments;
  arguments = list->positional_args();
  for (const parser::NamedParam& named : parser::children_as<parser::NamedParam>(list->syntax())) {
    if (std::optional<parser::Expression> expr = named.first_expr()) arguments.push_back(*expr);
  }
  return arguments;
}

// Positions are counted from 1, and position 0 is treated like 1. A position past the last
// argument falls back to the path range; for example position 3 with two arguments marks the path.
DiagnosticRange argument_range(const CallSite& site,
                               const std::vector<parser::Expression>& arguments,
                               std::size_t position) {
  const std::size_t index = position == 0 ? 0 : position - 1;
  if (index >= arguments.size()) return site.path_range;
  return arguments[index].range();
}

// For the positions {1, 3} this gives "[1, 3]"; for an empty list it gives "[]".
std::string positions_text(const std::vector<std::size_t>& positions) {
  std::string out = "[";
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(positions[i]);
  }
  return out + "]";
}

// A trailing variadic parameter is left out of the count, so for (a, b, variadic) the result is 2;
// without one, every parameter counts.
std::size_t fixed_param_count(const types::Signature& signature) {
  const auto& params = signature.params();
  if (!params.empty() && std::holds_alternative<types::SigParam::Variadic>(params.back().value))
    return params.size() - 1;
  return params.size();
}

// Each argument is typed in the caller's scope, and one that cannot be typed becomes UNKNOWN. The
// signature checks the whole list and returns at most one error, which is turned into at most one
// diagnostic.
std::vector<Diagnostic> check_builtin_call(const parser::QuilmPathCall& call,
                                           const TypeContext& caller, const CallSite& site,
                                           const types::Signature& signature,
                                           const CallCheckerCallbacks& callbacks) {
  const std::vector<parser::Expression> arguments = builtin_arguments(call);
  std::vector<types::SqlType> types;
  types.reserve(arguments.size());
  for (const parser::Expression& argument : arguments) {
    std::optional<ExprType> type = infer_expr_type(argument, caller);
    types.push_back(type ? std::move(type->ty) : types::SqlType(types::SqlType::Unknown{}));
  }
  // Uses the callbacks' own unifier when one is given; otherwise unify_cloned.
  const types::WidenFn widen = [&](const types::SqlType& a, const types::SqlType& b) {
    return callbacks.unify_types ? callbacks.unify_types(a, b) : unify_cloned(a, b);
  };
  const types::CallResult result = signature.check_call(types, widen);
  // A call that passes the check gives no diagnostics.
  if (result) return {};
  return std::visit(
      [&](const auto& error) -> std::vector<Diagnostic> {
        using E = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<E, types::CallError::ArgTypeMismatch>) {
          return {error_at(
              "Argument at position " + std::to_string(error.position) + " has type " +
                  ticked(error.actual.to_sql_string()) + ", which does not satisfy constraint " +
                  ticked(expr_param_kind_text(error.expected)) + " of " + ticked(site.display_name),
              argument_range(site, arguments, error.position), DiagnosticCode::ArgTypeMismatch)};
        } else if constexpr (std::is_same_v<E, types::CallError::TypeVarConflict>) {
          // The conflicting types are joined with ", " in the order the error lists them.
          std::string bound;
          for (std::size_t i = 0; i < error.types.size(); ++i) {
            if (i > 0) bound += ", ";
            bound += error.types[i].to_sql_string();
          }
          // The diagnostic marks the second position listed, or position 1 when fewer than two are
          // listed.
          const std::size_t position =
              error.positions.size() >= 2 ? error.positions[1] : std::size_t{1};
          return {
              error_at("Type variable " + ticked(error.var) + " in " + ticked(site.display_name) +
                           " inferred inconsistently across positions " +
                           positions_text(error.positions) + ": " + bound,
                       argument_range(site, arguments, position), DiagnosticCode::ArgTypeMismatch)};
        } else if constexpr (std::is_same_v<E, types::CallError::TooFewArgs>) {
          // The count given is fixed_param_count, so a trailing variadic parameter is not part of
          // "at least".
          return {error_at(ticked(site.display_name) + " expects at least " +
                               std::to_string(fixed_param_count(signature)) + " argument(s), got " +
                               std::to_string(arguments.size()),
                           site.path_range, DiagnosticCode::MissingArgument)};
        } else if constexpr (std::is_same_v<E, types::CallError::UnboundTypeVar>) {
          // An unbound type variable is reported as a variadic call given no argument, and marks
          // the whole path.
          return {error_at(
              ticked(site.display_name) + " is variadic and requires at least one argument",
              site.path_range, DiagnosticCode::MissingArgument)};
        } else {
          return {};  // too many arguments are not reported
        }
      },
      result.error().value);
}

// ---- Calls of workspace functions ----

using Bindings = ArgumentBindings;
// Each binding keeps the expression together with its own range.
Bindings::mapped_type binding(const parser::Expression& expr) { return {expr, expr.range()}; }

// A linear search over the parameters; it gives nullptr when no parameter has the name.
const types::FunctionParam* param_named(const types::FunctionSig& signature,
                                        std::string_view name) {
  for (const types::FunctionParam& param : signature.params) {
    if (param.name == name) return &param;
  }
  return nullptr;
}

// Positional arguments by position, then named ones, then PASSING clauses; later bindings of a
// name replace earlier ones.
Bindings bind_arguments(const parser::QuilmPathCall& call, const types::FunctionSig& signature,
                        const CallSite& site, std::vector<Diagnostic>& diagnostics) {
  // Positional arguments past the last parameter are dropped. A named argument is stored under its
  // name even when no parameter has that name; bind_parameters looks up only the declared names,
  // so such a binding is never read.
  Bindings bindings;
  if (const std::optional<parser::ArgList> list = call.arg_list()) {
    const std::vector<parser::Expression> positional = list->positional_args();
    for (std::size_t i = 0; i < positional.size() && i < signature.params.size(); ++i) {
      bindings.insert_or_assign(signature.params[i].name, binding(positional[i]));
    }
    for (const parser::NamedParam& named :
         parser::children_as<parser::NamedParam>(list->syntax())) {
      const std::optional<std::string_view> name = named.name();
      const std::optional<parser::Expression> expr = named.first_expr();
      if (name && expr) bindings.insert_or_assign(std::string(*name), binding(*expr));
    }
  }
  // A PASSING clause with no name is skipped. One that names no parameter is reported and binds
  // nothing. One with no body expression binds nothing either.
  for (const parser::PassingClause& clause : call.passing_clauses()) {
    const std::optional<std::string_view> name = clause.name();
    if (!name) continue;
    if (!param_named(signature, *name)) {
      // The diagnostic marks the clause's name, or the call's path when the clause has no name
      // range.
      const DiagnosticRange range =
          clause.name_range() ? *clause.name_range() : site.path_range;
      diagnostics.push_back(error_at("PASSING clause names " + ticked(*name) +
                                         " which is not a parameter of " +
                                         ticked(site.display_name),
                                     range, DiagnosticCode::UnknownPassingParameter));
      continue;
    }
    if (std::optional<parser::Expression> body = clause.body_expr())
      bindings.insert_or_assign(std::string(*name), binding(*body));
  }
  return bindings;
}

// Gives nullptr when the parameter has no type or its type holds nothing.
const types::SigType* sort_of(const types::FunctionParam& param) {
  if (!param.type || !*param.type) return nullptr;
  return &param.type->value();
}
// Gives the parameter's sort as Sort, or nullptr when its sort is another one or it has none.
template <class Sort>
const Sort* sort_as(const types::FunctionParam& param) {
  const types::SigType* sort = sort_of(param);
  return sort ? std::get_if<Sort>(&sort->value) : nullptr;
}

// Keeps names and SQL types only; nullability is dropped.
std::vector<types::ColumnItem> sql_columns(const ColumnItems& columns) {
  std::vector<types::ColumnItem> out;
  out.reserve(columns.size());
  for (const auto& [name, type] : columns) out.emplace_back(name, type.ty);
  return out;
}
// Marks every column nullable, so a round trip through sql_columns loses a NOT NULL.
ColumnItems expr_columns(const std::vector<types::ColumnItem>& columns) {
  ColumnItems out;
  out.reserve(columns.size());
  for (const auto& [name, type] : columns) out.emplace_back(name, ExprType{type, true});
  return out;
}

ExprType nullable(types::SqlType type) { return ExprType{std::move(type), true}; }
ExprType unknown_type() { return nullable(types::SqlType::Unknown{}); }

// The argument's tokens other than white space and comments, when there is exactly one.
std::optional<parser::CstToken> single_token(const parser::Expression& argument) {
  const parser::CstNode& node = argument.syntax();
  const std::uint32_t end = node.text_range().end;
  std::optional<parser::CstToken> found;
  for (std::optional<parser::CstToken> token = node.first_token(); token && token->offset() < end;
       token = token->next_token()) {
    const auto kind = token->kind();
    if (kind == to_raw(SyntaxKind::WHITESPACE) || kind == to_raw(SyntaxKind::COMMENT)) continue;
    if (found) return std::nullopt;
    found = token;
  }
  return found;
}

// String literals, numbers and the NULL keyword; an argument made of one of these alone cannot
// name a table.
bool is_literal_token(const parser::CstToken& token) {
  const auto kind = token.kind();
  return kind == to_raw(SyntaxKind::STRING) || kind == to_raw(SyntaxKind::NUMBER) ||
         kind == to_raw(SyntaxKind::NULL_KW);
}

// The parameter pass of one call: diagnostics, the expansion scope, the summary, and the key under
// which the expanded body's checks may be remembered.
struct ParameterPass {
  // Problems found while binding; any of them stops the body from being expanded.
  std::vector<Diagnostic> diagnostics;
  // The scope the body is checked in: parameters as local columns, relations and field lists.
  TypeContext scope;
  // Pairs of parameter name and text, rendered into the expansion frame.
  std::vector<std::pair<std::string, std::string>> summary;
  // Grows with every fact that shapes the scope, so two calls with equal keys check the body alike
  // and can share the remembered result.
  std::string memo_key;
};

// One column with the name a, SQL text INTEGER and nullable gives "{a:INTEGER?,}". A column that
// is not nullable has no "?".
std::string columns_key(const ColumnItems& columns) {
  std::string key = "{";
  for (const auto& [name, type] : columns) {
    key += name + ":" + type.ty.to_sql_string() + (type.nullable ? "?" : "") + ",";
  }
  return key + "}";
}

// Feeds the memo key as well as the summary, so the summary text also decides whether the cache
// can be reused.
void add_summary(ParameterPass& pass, const std::string& param, std::string text) {
  pass.memo_key += param + "=" + text + ";";
  pass.summary.emplace_back(param, std::move(text));
}

// The relation goes into both the scope and the key, so equal keys imply equal relations.
void register_relation(ParameterPass& pass, const std::string& name, const ColumnItems& columns) {
  pass.scope.add_relation(name, columns);
  pass.memo_key += "rel " + name + columns_key(columns) + ";";
}
// The key records the tail's columns as nullable, matching how expr_columns marks them.
void register_field_list(ParameterPass& pass, const types::TailBinding& tail) {
  pass.memo_key += "tail " + tail.name + columns_key(expr_columns(tail.columns)) + ";";
  pass.scope.add_field_list(tail.name, tail.columns);
}

// Gives none when the callbacks cannot resolve table columns, and the caller then treats the
// argument as having no known columns.
std::optional<ColumnItems> table_columns(const CallCheckerCallbacks& callbacks,
                                         const parser::Expression& argument,
                                         const TypeContext& caller) {
  if (!callbacks.table_arg_columns) return std::nullopt;
  return callbacks.table_arg_columns(argument, caller);
}

// The argument's text is resolved through the caller's aliases before the opaque set is looked up;
// an empty text is never opaque.
bool names_opaque_relation(const TypeContext& caller, const parser::Expression& argument) {
  const std::string_view name = trim_unicode(argument.text());
  if (name.empty()) return false;
  return caller.opaque_relations().contains(caller.alias_target(name).value_or(name));
}

// Unknown or empty columns fall into three cases: an opaque relation is passed on as opaque, a
// lone literal is reported, and anything else counts as a table with zero columns. Whatever
// columns result are then tested against the requirement, if there is one.
void bind_table_param(ParameterPass& pass, const types::FunctionParam& param,
                      const types::SigType::TableExpr& table, const parser::Expression& argument,
                      const TypeContext& caller, const CallSite& site,
                      const types::FunctionSig& signature, const CallCheckerCallbacks& callbacks) {
  std::optional<ColumnItems> columns = table_columns(callbacks, argument, caller);
  if (!columns || columns->empty()) {
    // A table whose columns the caller does not know (a table parameter of the calling body in
    // its own file) hands on that not knowing: the body's reads of it are not judged, nor is the
    // row requirement.
    if (names_opaque_relation(caller, argument)) {
      pass.scope.add_opaque_relation(param.name);
      pass.scope.add_alias(param.name, param.name);
      // Opaqueness goes into the key, so this body check is never shared with one where the
      // parameter has known columns.
      pass.memo_key += "opaque " + param.name + ";";
      add_summary(pass, param.name, "TableExpr");
      return;
    }
    if (const std::optional<parser::CstToken> token = single_token(argument);
        token && is_literal_token(*token)) {
      pass.diagnostics.push_back(
          error_at("Argument for TableExpr parameter " + ticked(param.name) + " of " +
                       ticked(site.display_name) +
                       " must be a table reference, CTE, or subquery \u2014 got " +
                       ticked(argument_text(argument)),
                   argument.range(), DiagnosticCode::ArgTypeMismatch));
      add_summary(pass, param.name, "<not-a-table>");
      return;
    }
    // From here an unknown table has no columns, so a requirement with any fields fails with a
    // missing column.
    columns = ColumnItems{};
  }
  if (!table.requirement) {
    register_relation(pass, param.name, *columns);
    add_summary(pass, param.name, "TableExpr");
    return;
  }
  // On success the value may hold a tail binding, which is the columns left over for a row tail.
  const auto match = table.requirement->match_columns(sql_columns(*columns));
  if (match) {
    register_relation(pass, param.name, *columns);
    // Only a requirement with a tail adds a field list, under the tail's name.
    if (match.value()) register_field_list(pass, *match.value());
    add_summary(pass, param.name, "TableExpr");
    return;
  }
  const DiagnosticRange range = argument.range();
  // Messages here name the function as quilm.functions plus its signature name, not the path as
  // the call wrote it.
  const std::string function = "quilm.functions." + signature.name;
  if (const auto* missing = std::get_if<types::RowMatchError::MissingField>(&match.error().value)) {
    pass.diagnostics.push_back(
        error_at("Argument for parameter " + ticked(param.name) + " of " + ticked(function) +
                     " is missing required column " +
                     ticked(missing->name + ": " + missing->expected.to_display_string()),
                 range, DiagnosticCode::RowRequirementUnsatisfied));
  } else if (const auto* wrong =
                 std::get_if<types::RowMatchError::FieldTypeMismatch>(&match.error().value)) {
    pass.diagnostics.push_back(error_at(
        "Column " + ticked(wrong->name) + " in argument for parameter " + ticked(param.name) +
            " of " + ticked(function) + " has type " + ticked(wrong->actual) + ", expected " +
            ticked(wrong->expected.to_display_string()),
        range, DiagnosticCode::RowRequirementUnsatisfied));
  }
  // A match error other than these two adds no diagnostic, though the summary still records the
  // failure.
  add_summary(pass, param.name, "<row-req-failed>");
}

// Columns come from the table callback first. Otherwise the argument's text is looked up as a name
// in the caller's scope. An argument with no columns either way is left unchecked.
void bind_struct_param(ParameterPass& pass, const types::FunctionParam& param,
                       const types::SigType::ExprStruct& shape, const parser::Expression& argument,
                       const TypeContext& caller, const types::FunctionSig& signature,
                       const CallCheckerCallbacks& callbacks) {
  std::optional<ColumnItems> columns = table_columns(callbacks, argument, caller);
  if (!columns) {
    columns = ColumnItems{};
    const std::string text = argument_text(argument);
    if (!text.empty()) {
      for (const ScopeColumn& column : caller.columns_of(text))
        columns->emplace_back(std::string(column.name), *column.type);
    }
  }
  if (columns->empty()) {
    // The parameter itself is always an UNKNOWN local column; only a matched tail adds the fields
    // to the scope.
    pass.scope.add_local_column(param.name, unknown_type());
    add_summary(pass, param.name, "Struct<unknown>");
    return;
  }
  const std::vector<types::ColumnItem> given = sql_columns(*columns);
  const RowMatch match = row_requirement_mismatch(shape.fields, given, shape.tail);
  if (match) {
    pass.scope.add_local_column(param.name, unknown_type());
    if (match.value()) register_field_list(pass, *match.value());
    // For example, an argument with three columns is summarised as Struct<3 fields>.
    add_summary(pass, param.name, "Struct<" + std::to_string(columns->size()) + " fields>");
    return;
  }
  const DiagnosticRange range = argument.range();
  const std::string function = "quilm.functions." + signature.name;
  if (const auto* missing = std::get_if<types::RowMatchError::MissingField>(&match.error().value)) {
    pass.diagnostics.push_back(
        error_at("Struct argument for " + ticked(param.name) + " of " + ticked(function) +
                     " is missing field " +
                     ticked(missing->name + ": " + missing->expected.to_display_string()),
                 range, DiagnosticCode::RowRequirementUnsatisfied));
  } else if (const auto* wrong =
                 std::get_if<types::RowMatchError::FieldTypeMismatch>(&match.error().value)) {
    pass.diagnostics.push_back(
        error_at("Field " + ticked(wrong->name) + " in struct argument for " + ticked(param.name) +
                     " of " + ticked(function) + " has type " + ticked(wrong->actual) +
                     ", expected " + ticked(wrong->expected.to_display_string()),
                 range, DiagnosticCode::RowRequirementUnsatisfied));
  }
  add_summary(pass, param.name, "<struct-req-failed>");
}

// NULL and UNKNOWN satisfy any constraint. A concrete type is tested against the argument as well,
// and Numeric needs a numeric type.
bool expr_param_accepts(const types::TypeConstraint& constraint, const types::SqlType& actual,
                        const parser::Expression& argument) {
  if (actual.is<types::SqlType::Null>() || actual.is<types::SqlType::Unknown>()) return true;
  if (const auto* concrete = std::get_if<types::TypeConstraint::Concrete>(&constraint.value))
    return value_satisfies(concrete->type, actual, argument);
  if (std::holds_alternative<types::TypeConstraint::Numeric>(constraint.value))
    return is_numeric_type(actual);
  return true;  // Ordered and Any take every type here
}

void bind_value_param(ParameterPass& pass, const types::FunctionParam& param,
                      const parser::Expression& argument, const TypeContext& caller,
                      const types::FunctionSig& signature) {
  // The argument is typed in the caller's scope; when it cannot be typed it is UNKNOWN, which
  // always passes.
  std::optional<ExprType> inferred = infer_expr_type(argument, caller);
  const types::SqlType actual = inferred ? inferred->ty : types::SqlType(types::SqlType::Unknown{});
  const std::string actual_text = actual.to_sql_string();
  const auto* expr = sort_as<types::SigType::Expr>(param);
  // A parameter whose sort is not Expr, including one with no type at all, takes any argument.
  if (expr && !expr_param_accepts(expr->constraint, actual, argument)) {
    // Only a concrete type or Numeric can reach here, because expr_param_accepts accepts every
    // other constraint.
    const std::string param_type =
        std::holds_alternative<types::TypeConstraint::Concrete>(expr->constraint.value)
            ? std::get<types::TypeConstraint::Concrete>(expr->constraint.value).type.to_sql_string()
            : std::string("Numeric");
    pass.diagnostics.push_back(
        error_at("Argument " + ticked(argument_text(argument)) + " has type " +
                     ticked(actual_text) + ", which does not satisfy parameter " +
                     ticked(param.name + ": " + param_type) + " of " + ticked(signature.name),
                 argument.range(), DiagnosticCode::ArgTypeMismatch));
    // A rejected argument leaves the parameter UNKNOWN in the scope, while the summary still shows
    // the argument's type.
    pass.scope.add_local_column(param.name, unknown_type());
    add_summary(pass, param.name, actual_text);
    return;
  }
  // An accepted argument gives the parameter its inferred type, always as nullable.
  pass.scope.add_local_column(param.name, nullable(actual));
  add_summary(pass, param.name, actual_text);
}

ParameterPass bind_parameters(const Bindings& bindings, const TypeContext& caller,
                              const CallSite& site, const types::FunctionSig& signature,
                              const CallCheckerCallbacks& callbacks) {
  // Parameters are visited in declared order, and unnamed ones are skipped. Each is bound,
  // defaulted or reported missing.
  ParameterPass pass;
  for (const types::FunctionParam& param : signature.params) {
    if (param.name.empty()) continue;
    const auto bound = bindings.find(param.name);
    const auto* table = sort_as<types::SigType::TableExpr>(param);
    const auto* shape = sort_as<types::SigType::ExprStruct>(param);
    if (bound != bindings.end()) {
      const parser::Expression& argument = bound->second.expr;
      if (table) {
        bind_table_param(pass, param, *table, argument, caller, site, signature, callbacks);
      } else if (shape) {
        bind_struct_param(pass, param, *shape, argument, caller, signature, callbacks);
      } else {
        bind_value_param(pass, param, argument, caller, signature);
      }
      continue;
    }
    // A defaulted table or struct parameter adds nothing to the scope; its reads are then judged
    // against a scope without it.
    if (param.has_default && (table || shape)) {
      add_summary(pass, param.name, "<default>");
      continue;
    }
    // A defaulted value parameter takes the type the callback gives, or UNKNOWN; for example, it
    // is summarised as "INTEGER (default)".
    if (param.has_default) {
      std::optional<ExprType> type;
      if (callbacks.param_default_type) type = callbacks.param_default_type(signature, param.name);
      const types::SqlType ty = type ? type->ty : types::SqlType(types::SqlType::Unknown{});
      pass.scope.add_local_column(param.name, nullable(ty));
      add_summary(pass, param.name, ty.to_sql_string() + " (default)");
      continue;
    }
    // A missing required argument marks the path. A value parameter still enters the scope as
    // UNKNOWN, so the body does not also report it as an unknown identifier.
    pass.diagnostics.push_back(error_at(
        "Missing required argument " + ticked(param.name) + " for " + ticked(site.display_name),
        site.path_range, DiagnosticCode::MissingArgument));
    if (!table && !shape) pass.scope.add_local_column(param.name, unknown_type());
    add_summary(pass, param.name, "<missing>");
  }
  // Kinds are set in a second pass once every parameter is in the scope, including missing ones.
  for (const types::FunctionParam& param : signature.params) {
    if (param.name.empty()) continue;
    if (const auto* items = sort_as<types::SigType::SelectItems>(param)) {
      pass.scope.set_param_kind(param.name, items->kind);
      pass.memo_key += "kind " + param.name + ";";
    }
  }
  return pass;
}

// Warnings for parameters named like a column of a relation the expansion scope holds. A range of
// the defining file is never shown in another one: there the warning marks the call's path.
std::vector<Diagnostic> shadowing_warnings(const TypeContext& scope, const CallSite& site,
                                           const types::FunctionSig& signature,
                                           bool defined_in_calling_file) {
  // Collects the column names of every relation in the scope, which includes those registered from
  // the body's FROM items.
  std::set<std::string, std::less<>> columns;
  for (const auto& [relation, list] : scope.relation_column_lists().entries()) {
    for (const auto& [name, type] : list) columns.insert(name);
  }
  std::vector<Diagnostic> warnings;
  if (columns.empty()) return warnings;
  for (const types::FunctionParam& param : signature.params) {
    // Table parameters and parameters without a name range never warn.
    if (param.name.empty() || sort_as<types::SigType::TableExpr>(param)) continue;
    if (!columns.contains(param.name) || !param.name_range) continue;
    warnings.push_back(error_at(
        "Parameter " + ticked(param.name) +
            " shadows a column of the same name in the caller-supplied table schema. Inside the "
            "body, the bare identifier resolves to the parameter; use a qualified reference (e.g. "
            "`<table>." +
            param.name + "`) to access the column.",
        defined_in_calling_file ? *param.name_range : site.path_range,
        DiagnosticCode::ParameterShadowsColumn, Severity::Warning));
  }
  return warnings;
}

// Only an incomplete signature, or one with a table, select-items or struct parameter, has its
// body checked per call.
bool expansion_wanted(const types::FunctionSig& signature) {
  if (signature.completeness == types::SignatureCompleteness::MissingParamType) return true;
  for (const types::FunctionParam& param : signature.params) {
    if (sort_as<types::SigType::TableExpr>(param) || sort_as<types::SigType::SelectItems>(param) ||
        sort_as<types::SigType::ExprStruct>(param))
      return true;
  }
  return false;
}

// For example, [(t, TableExpr), (n, INTEGER)] gives "t: TableExpr, n: INTEGER".
std::string render_summary(const std::vector<std::pair<std::string, std::string>>& summary) {
  std::string out;
  for (const auto& [param, text] : summary) {
    if (!out.empty()) out += ", ";
    out += param + ": " + text;
  }
  return out;
}

// The checks of the body in the expansion scope, in the defining file's coordinates. They depend
// on the function and the scope alone (the caller's functions are the same for a whole run), so
// they are remembered under the pass's key.
ExpandedBody check_expanded_body(const TransparentBody& body, const ParameterPass& pass,
                                 const TypeContext& caller, const types::FunctionSig& signature,
                                 const CallCheckerCallbacks& callbacks) {
  // For example, an expression body of f checked under a caller with 3 functions, with one INTEGER
  // parameter n, has the key "f|e|3|n=INTEGER;".
  const std::string key = signature.name + (body.is_query ? "|q|" : "|e|") +
                          std::to_string(caller.functions().size()) + "|" + pass.memo_key;
  if (callbacks.memo) {
    if (const auto found = callbacks.memo->bodies.find(key);
        found != callbacks.memo->bodies.end()) {
      // A hit returns the stored checks as they were, with ranges in the defining file.
      ++callbacks.memo->hits;
      return found->second;
    }
  }
  ExpandedBody checked;
  if (body.is_query) {
    // A query body is checked in a copy of the scope that also has the caller's functions. The
    // resulting context is kept for the fragment check. If the node is not a SELECT, nothing is
    // found.
    if (const std::optional<parser::SelectStmt> select = parser::SelectStmt::cast(body.node)) {
      TypeContext scope = pass.scope;
      scope.add_functions_of(caller);
      QueryBodyContext context =
          query_body_context(*select, scope);
      checked.diagnostics = check_body_identifiers(*select, *body.text, context.context, callbacks);
      checked.query_scope = std::move(context.context);
    }
  } else if (const std::optional<parser::Expression> expr = parser::Expression::cast(body.node)) {
    // An expression body is checked in the pass's scope alone; nested calls go through a closure
    // over the same callbacks, so they share the memo.
    checked.diagnostics = check_expanded_body_expr(*expr, pass.scope, *body.text,
                                                   check_function_call_closure(callbacks));
  }
  if (callbacks.memo) callbacks.memo->bodies.emplace(key, checked);
  return checked;
}

// What makes a finding of an expanded body distinct: its severity, code and message, and the
// function whose body it was found in (the innermost frame of its chain).
std::string finding_key(const Diagnostic& finding, const ExpansionFrame& innermost) {
  // For example, an error with its code, message m, found in function g of file a.sql at byte 40,
  // gives the key severity|code|m|g|a.sql|40. The same message at another start is a distinct
  // finding.
  std::string key = std::to_string(static_cast<int>(finding.severity)) + "|" +
                    std::to_string(static_cast<int>(finding.code)) + "|" + finding.message + "|" +
                    innermost.function + "|";
  if (innermost.file) key += innermost.file->native();
  if (innermost.range) {
    const DiagnosticRange& range = *innermost.range;
    key += "|" + std::to_string(range.start);
  }
  return key;
}

// A finding that comes back through a long chain of calls keeps the frames at both ends: the
// innermost ones, down to the body that holds it, and the outermost, up to this call. Those between
// are left out, as compilers cut long instantiation backtraces: a function file whose every
// definition calls the next would otherwise carry each whole chain once per definition, output
// that grows with the square of the chain's depth. One frame stands in their place, saying how many
// they are, so the chain never reads as if one function called another it did not.
constexpr std::size_t kInnermostFramesKept = 6;
constexpr std::size_t kOutermostFramesKept = 6;

// Below 13 frames (6 + 1 + 6) the chain is only wrapped. At 13, the frame after the innermost six
// merges with the next one into a counting frame and this call's frame is appended, so the count
// stays 13. The first merge counts 2; a later one adds 1 to a gap that already counts. The gap
// takes its file and ranges from the absorbed frame.
ExpansionFrames wrapped_and_bounded(ExpansionFrames frames, ExpansionFrame outer) {
  if (frames.size() < kInnermostFramesKept + 1 + kOutermostFramesKept)
    return std::move(frames).wrapped_in(std::move(outer));
  // A copy of the frames, innermost first.
  std::vector<ExpansionFrame> kept = frames.frames();  // innermost first
  // The frame after the innermost ones joins those left out (the frame that stands for them, once
  // there is one), and the gap takes the place of the outermost frame it holds.
  const auto gap = kept.begin() + static_cast<std::ptrdiff_t>(kInnermostFramesKept);
  ExpansionFrame& joined = *(gap + 1);
  ExpansionFrame left_out;
  left_out.omitted =
      std::max<std::size_t>(gap->omitted, 1) + std::max<std::size_t>(joined.omitted, 1);
  left_out.file = std::move(joined.file);
  left_out.range = joined.range;
  left_out.call_range = joined.call_range;
  *gap = std::move(left_out);
  kept.erase(gap + 1);
  kept.push_back(std::move(outer));
  return ExpansionFrames(std::move(kept));
}

// The order is fixed: arguments are bound, then parameters build the scope, then a query body's
// FROM items join that scope. Only after that are the shadowing warnings computed and the body
// possibly expanded.
std::vector<Diagnostic> check_workspace_call(const parser::QuilmPathCall& call,
                                             const TypeContext& caller, const CallSite& site,
                                             const types::FunctionSig& signature,
                                             const CallCheckerCallbacks& callbacks) {
  std::vector<Diagnostic> diagnostics;
  // Diagnostics from PASSING clauses come first, then those from the parameters.
  const Bindings bindings = bind_arguments(call, signature, site, diagnostics);
  ParameterPass pass = bind_parameters(bindings, caller, site, signature, callbacks);
  diagnostics.insert(diagnostics.end(), std::make_move_iterator(pass.diagnostics.begin()),
                     std::make_move_iterator(pass.diagnostics.end()));

  std::optional<TransparentBody> body;
  if (callbacks.transparent_body_of) body = callbacks.transparent_body_of(signature);
  if (body && body->is_query) {
    if (const std::optional<parser::SelectStmt> select = parser::SelectStmt::cast(body->node)) {
      // Only the relation lists added after this point extend the key, since earlier ones are
      // already in it.
      const std::size_t before = pass.scope.relation_column_lists().size();
      register_body_from_items(pass.scope, *select, signature, callbacks.path_call_columns);
      const auto& lists = pass.scope.relation_column_lists().entries();
      for (std::size_t i = before; i < lists.size(); ++i)
        pass.memo_key += "from " + lists[i].first + columns_key(lists[i].second) + ";";
    }
  }
  std::optional<std::filesystem::path> defining_file;
  if (callbacks.defining_file_of) defining_file = callbacks.defining_file_of(signature);
  // Only when both paths are known and equal do the warnings mark the parameter's own name.
  const bool same_file =
      defining_file && callbacks.calling_file && *defining_file == *callbacks.calling_file;
  std::vector<Diagnostic> warnings = shadowing_warnings(pass.scope, site, signature, same_file);

  // A function whose expansion is under way is not expanded again inside it: the cycle set comes
  // from the first definitions in workspace order while bodies are taken by path, so a function
  // defined twice can call itself without being on a cycle of that set.
  const bool reentered = callbacks.memo && callbacks.memo->expanding.contains(signature.name);
  // Any argument problem, a signature that needs no expansion, a missing body or a re-entry gives
  // the call's own diagnostics and warnings only.
  if (!diagnostics.empty() || !expansion_wanted(signature) || !body || reentered) {
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(warnings.begin()),
                       std::make_move_iterator(warnings.end()));
    return diagnostics;
  }
  // The name is removed again on both normal return and exception, so the set holds exactly the
  // expansions in progress.
  if (callbacks.memo) callbacks.memo->expanding.insert(signature.name);
  ExpandedBody expanded;
  try {
    expanded = check_expanded_body(*body, pass, caller, signature, callbacks);
  } catch (...) {
    if (callbacks.memo) callbacks.memo->expanding.erase(signature.name);
    throw;
  }
  if (callbacks.memo) callbacks.memo->expanding.erase(signature.name);
  // The checks are copied, because the fragment findings that follow belong to this call only.
  std::vector<Diagnostic> checked = expanded.diagnostics;
  // The call's fragment arguments against the body: ranges of the calling file, so never shared.
  if (expanded.query_scope) {
    if (const std::optional<parser::SelectStmt> select = parser::SelectStmt::cast(body->node)) {
      std::vector<Diagnostic> fragments = check_fragment_arguments(
          signature, *select, *expanded.query_scope, caller, bindings);
      checked.insert(checked.end(), std::make_move_iterator(fragments.begin()),
                     std::make_move_iterator(fragments.end()));
    }
  }
  // The frame for this call, holding the rendered summary, the defining file, the definition's
  // name range and the range of this call's path.
  const ExpansionFrame frame{signature.name, render_summary(pass.summary), std::string(),
                             defining_file,  signature.name_range,         site.path_range};
  // Each distinct finding once per call: in a call graph shaped like a diamond one problem comes
  // back along every path to it, as many times as there are paths. The first chain stands for all.
  std::set<std::string, std::less<>> reported;
  std::vector<Diagnostic> wrapped;
  wrapped.reserve(checked.size() + warnings.size());
  // A finding with no frames came straight from this body, so this call's frame is the innermost
  // one used in its key.
  for (const Diagnostic& inner : checked) {
    ExpansionFrames frames;
    if (inner.data) {
      if (const auto* inner_frames = std::get_if<ExpansionFrames>(&*inner.data))
        frames = *inner_frames;
    }
    if (!reported.insert(finding_key(inner, frames.empty() ? frame : *frames.innermost())).second)
      continue;
    // Every wrapped finding is placed at this call's path; the frames carry the rest of the chain.
    wrapped.push_back(Diagnostic{inner.message, wrapped_and_bounded(std::move(frames), frame),
                                 site.path_range, inner.severity, inner.code});
  }
  wrapped.insert(wrapped.end(), std::make_move_iterator(warnings.begin()),
                 std::make_move_iterator(warnings.end()));
  return wrapped;
}

}  // namespace

// A workspace signature is tried first, and only then a built-in one. A workspace name whose path
// fails the match, or that has no matcher, is unknown and does not fall back to a built-in.
std::vector<Diagnostic> check_function_call(const parser::QuilmPathCall& call,
                                            const TypeContext& caller, std::string_view text,
                                            const CallCheckerCallbacks& callbacks) {
  const std::optional<CallSite> site = read_call_site(call, text);
  if (!site) return {};
  const auto unknown = [&] {
    return std::vector<Diagnostic>{error_at("Unknown function " + ticked(site->display_name),
                                            site->path_range, DiagnosticCode::UnknownQuilmFn)};
  };
  std::optional<types::FunctionSig> signature;
  if (callbacks.resolve_function_sig) signature = callbacks.resolve_function_sig(site->name);
  if (signature) {
    // Every segment except the last; it is never out of range, because read_call_site refuses
    // calls without segments.
    const std::span<const std::string> namespace_segments(site->segments.data(),
                                                          site->segments.size() - 1);
    if (!callbacks.function_path_matches ||
        !callbacks.function_path_matches(namespace_segments, site->name))
      return unknown();
    return check_workspace_call(call, caller, *site, *signature, callbacks);
  }
  std::shared_ptr<const types::Signature> builtin;
  if (callbacks.builtin_signature) builtin = callbacks.builtin_signature(site->name);
  // A name found in neither place, or with no built-in lookup given, is reported as an unknown
  // function.
  if (!builtin) return unknown();
  return check_builtin_call(call, caller, *site, *builtin, callbacks);
}

// The callbacks are moved into the closure, so it outlives the object it was built from.
CallCheckOperation check_function_call_closure(CallCheckerCallbacks callbacks) {
  return [callbacks = std::move(callbacks)](const parser::QuilmPathCall& call,
                                            const TypeContext& scope, std::string_view text) {
    return check_function_call(call, scope, text, callbacks);
  };
}

// Adapts the call operation to the CallCheck form that check_body_expr takes. Only the appended
// diagnostics are kept, and the body's type is dropped.
std::vector<Diagnostic> check_expanded_body_expr(const parser::Expression& body,
                                                 const TypeContext& scope, std::string_view text,
                                                 const CallCheckOperation& check_call) {
  std::vector<Diagnostic> diagnostics;
  const CallCheck forward = [&](const parser::QuilmPathCall& call, const TypeContext& inner,
                                std::string_view inner_text) {
    return check_call(call, inner, inner_text);
  };
  (void)check_body_expr(body, scope, text, diagnostics, &forward);
  return diagnostics;
}

// Unknown identifiers come first, placed at their own spans, and then every path call below the
// statement, in preorder. This includes calls nested in another call's arguments, which are
// checked in the same scope.
std::vector<Diagnostic> check_body_identifiers(const parser::SelectStmt& body,
                                               std::string_view text, const TypeContext& scope,
                                               const CallCheckerCallbacks& callbacks) {
  std::vector<Diagnostic> diagnostics;
  for (const UndeclaredColumnRef& ref : undeclared_columns(body, scope)) {
    diagnostics.push_back(error_at("Unknown identifier " + ticked(ref.column) +
                                       " \u2014 not a parameter or in any enclosing scope",
                                   parser::TextSpan(static_cast<std::uint32_t>(ref.span.start),
                                                    static_cast<std::uint32_t>(ref.span.end)),
                                   DiagnosticCode::UnknownIdentifier));
  }
  bool first = true;
  for (const parser::CstNode& node : body.syntax().preorder()) {
    // The root is the statement itself, so it is skipped.
    if (first) {
      first = false;
      continue;
    }
    const std::optional<parser::QuilmPathCall> call = parser::QuilmPathCall::cast(node);
    if (!call) continue;
    std::vector<Diagnostic> found = check_function_call(*call, scope, text, callbacks);
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
  }
  return diagnostics;
}

// Wraps the constraint's display text in Expr<...>; this text appears in messages about built-in
// argument types.
std::string expr_param_kind_text(const types::TypeConstraint& constraint) {
  return "Expr<" + constraint.to_display_string() + ">";
}

}  // namespace quilm::functions
