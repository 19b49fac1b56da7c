/*
 * Works out which columns a fragment parameter of a function may refer to where its body splices
 * it in, and checks call arguments and context annotations against that. body_select_columns and
 * expanded_select_columns give the columns a SELECT exposes; the second also expands star items
 * into columns. infer_splice_contexts gives each non-table parameter a set of columns: those of
 * the FROM tables when WHERE names it, and the body's output columns when HAVING does.
 * check_fragment_arguments uses these sets, or a parameter's declared SelectItems context, to
 * check each bound argument's kind, annotation width and columns. check_context_annotations
 * compares annotations with the first table parameter in FROM.
 */
#include "functions/splice_contexts.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "base/text.hpp"
#include "typing/column_refs.hpp"
#include "typing/expr_typing.hpp"
#include "typing/output_columns.hpp"
#include "typing/row_requirements.hpp"

namespace quilm::functions {

using namespace db;
using namespace typing;

namespace {

using K = parser::SyntaxKind;
using NameLookup = NameSet;

Diagnostic error_at(std::string message, DiagnosticRange range, DiagnosticCode code) {
  return Diagnostic{std::move(message), std::nullopt, range, Severity::Error, code};
}


// Null both for an untyped parameter and for one whose type did not read correctly. Such
// parameters count as neither table nor SelectItems parameters.
const types::SigType* read_type(const types::FunctionParam& param) {
  return param.type && param.type->ok() ? &param.type->value() : nullptr;
}

bool is_table_param(const types::FunctionParam& param) {
  const types::SigType* type = read_type(param);
  return type && std::holds_alternative<types::SigType::TableExpr>(type->value);
}

const types::SigType::SelectItems* select_items_of(const types::FunctionParam& param) {
  const types::SigType* type = read_type(param);
  return type ? std::get_if<types::SigType::SelectItems>(&type->value) : nullptr;
}

// Table references that call a function or a path are skipped by callers, because their columns
// are not looked up by name.
bool holds_call(const parser::TableRef& table) {
  return table.has_function_call() || table.path_call().has_value();
}

// Whether the clause's expression holds an IDENT token spelt exactly `name`.
template <class Clause>
bool clause_names(const std::optional<Clause>& clause, std::string_view name) {
  // The match is exact and case-sensitive, and any IDENT at any depth counts. So the `p` of `t.p`
  // also names `p`.
  if (!clause) return false;
  std::optional<parser::Expression> expr = clause->first_expr();
  if (!expr) return false;
  for (const syntax::WalkEvent& event : expr->syntax().walk()) {
    if (event.kind != syntax::WalkEventKind::Enter) continue;
    std::optional<syntax::Token> token = event.element.as_token();
    if (token && parser::kind_of(*token) == K::IDENT && token->text() == name) return true;
  }
  return false;
}

ColumnItems scope_columns(const std::vector<ScopeColumn>& columns) {
  ColumnItems items;
  for (const ScopeColumn& column : columns) items.emplace_back(column.name, *column.type);
  return items;
}

// The columns of the FROM clause's own table references (joins not counted) that the scope knows.
ColumnItems from_columns(const parser::SelectStmt& body, const TypeContext& scope) {
  ColumnItems columns;
  std::optional<parser::FromClause> from = body.from_clause();
  if (!from) return columns;
  for (const parser::TableRef& table : parser::children_as<parser::TableRef>(from->syntax())) {
    if (holds_call(table)) continue;
    std::optional<std::string_view> name = parser::first_ident_text(table.syntax());
    if (!name) continue;
    if (const ColumnItems* listed = scope.relation_column_list(*name)) {
      columns.insert(columns.end(), listed->begin(), listed->end());
    } else if (scope.is_cte(*name)) {
      ColumnItems cte = scope_columns(scope.relation_columns(*name));
      columns.insert(columns.end(), cte.begin(), cte.end());
    }
  }
  return columns;
}

NameLookup names_of(const ColumnItems& columns) {
  NameLookup names;
  for (const auto& [name, type] : columns) names.insert(name);
  return names;
}

// True for an argument that is a single, unqualified column reference naming one of the body
// scope's parameters, that is, a fragment passed straight on. Such arguments skip the kind and
// column checks.
bool is_bare_fragment_reference(const parser::Expression& argument, const TypeContext& body_scope) {
  if (!parser::expr_children(argument.syntax()).empty()) return false;
  std::optional<parser::ColumnRef> ref = argument.column_ref();
  return ref && !ref->qualifier && body_scope.param_kind(ref->name).has_value();
}

std::string kind_text(types::FunctionKind kind) {
  return std::string(types::function_kind_name(kind));
}

// The columns a parameter's argument may use: its declared SelectItems context, else its splice
// context; none when neither is known.
std::optional<ColumnItems> available_columns(const types::FunctionParam& param,
                                             const SpliceContexts& splice,
                                             const TypeContext& body_scope) {
  // A declared SelectItems context takes precedence. If the scope knows neither a column list nor
  // a CTE by that name, the result is none, with no fallback to the inferred splice context.
  const types::SigType::SelectItems* items = select_items_of(param);
  if (items && items->context) {
    if (const ColumnItems* listed = body_scope.relation_column_list(*items->context))
      return *listed;
    if (body_scope.is_cte(*items->context)) {
      return scope_columns(body_scope.relation_columns(*items->context));
    }
    return std::nullopt;
  }
  auto found = splice.find(param.name);
  if (found == splice.end()) return std::nullopt;
  return found->second;
}

// The columns of the relation a name stands for in the scope; none when they are not known.
std::optional<ColumnItems> named_relation_columns(const TypeContext& scope, std::string_view name) {
  // An alias is first replaced by the relation it stands for. Relations the scope marks opaque
  // have no known columns.
  const std::string_view relation = scope.alias_target(name).value_or(name);
  if (scope.opaque_relations().contains(relation)) return std::nullopt;
  if (const ColumnItems* listed = scope.relation_column_list(relation)) return *listed;
  if (scope.is_cte(relation)) return scope_columns(scope.relation_columns(relation));
  return std::nullopt;
}

// The names a FROM item may be known by in the scope, its alias first, then what it names.
std::vector<std::string_view> from_item_names(const parser::TableRef& table) {
  std::vector<std::string_view> names;
  if (std::optional<std::string_view> alias = table.alias()) names.push_back(*alias);
  std::vector<std::string_view> segments;
  if (std::optional<parser::QuilmPathCall> call = table.path_call()) {
    segments = call->segments();
  } else if (std::optional<parser::QuilmPathRef> ref = table.path_ref()) {
    segments = ref->segments();
  } else if (!table.subquery() && !table.has_function_call()) {
    if (std::optional<std::string_view> first = parser::first_ident_text(table.syntax()))
      names.push_back(*first);
  }
  // For a path call or path reference the last segment is the name, so `FROM a.b.c AS t` is known
  // as `t` and then `c`. Subqueries and plain function calls contribute only their alias.
  if (!segments.empty()) names.push_back(segments.back());
  return names;
}

std::optional<ColumnItems> from_item_columns(const parser::TableRef& table,
                                             const TypeContext& scope) {
  // The first name with known columns wins, so an alias naming a known relation takes precedence
  // over the item's own name.
  for (std::string_view name : from_item_names(table)) {
    if (std::optional<ColumnItems> columns = named_relation_columns(scope, name)) return columns;
  }
  return std::nullopt;
}

// The columns a star item stands for: `q.*` those of the FROM item known as `q` (else of the
// relation `q` names), `*` those of the statement's only FROM item.
std::optional<ColumnItems> star_columns(const parser::SelectItem& item,
                                        const std::vector<parser::TableRef>& from,
                                        const TypeContext& scope) {
  // A qualified star is matched against the first name of each FROM item, which is its alias when
  // there is one. Only when none matches is the qualifier looked up as a relation itself.
  if (std::optional<std::string_view> qualifier = item.star_qualifier()) {
    for (const parser::TableRef& table : from) {
      const std::vector<std::string_view> names = from_item_names(table);
      if (!names.empty() && names.front() == *qualifier) return from_item_columns(table, scope);
    }
    return named_relation_columns(scope, *qualifier);
  }
  // An unqualified star is expanded only when the FROM clause has exactly one table reference.
  // With none or several, the statement's columns are unknown.
  if (from.size() != 1) return std::nullopt;
  return from_item_columns(from.front(), scope);
}

}  // namespace

std::optional<ColumnItems> expanded_select_columns(const parser::SelectStmt& statement,
                                                   const TypeContext& scope) {
  // The WITH flag of the outline is cleared before typing, so the columns are typed as if the
  // statement had no WITH.
  OutputOutline outline = read_output_outline(statement);
  outline.has_with = false;
  const ColumnItems typed = select_output_columns(statement, outline, scope);
  const std::optional<parser::SelectList> list = statement.select_list();
  if (!list) return typed;
  std::vector<parser::TableRef> from;
  if (const std::optional<parser::FromClause> clause = statement.from_clause())
    from = clause->table_refs();
  ColumnItems columns;
  std::size_t position = 0;
  // Each select item takes its typed column by position; a star consumes a position but gets its
  // expansion instead. For example, `SELECT a, *, b` with `*` expanding to x, y gives a, x, y, b,
  // with b read from position 2. A non-star item beyond the typed columns is dropped.
  for (const parser::SelectItem& item : list->items()) {
    const std::size_t at = position++;
    if (!item.is_star()) {
      if (at < typed.size()) columns.push_back(typed[at]);
      continue;
    }
    std::optional<ColumnItems> expanded = star_columns(item, from, scope);
    // One star that cannot be expanded makes the whole column list unknown.
    if (!expanded) return std::nullopt;
    columns.insert(columns.end(), std::make_move_iterator(expanded->begin()),
                   std::make_move_iterator(expanded->end()));
  }
  return columns;
}

SpliceContexts infer_splice_contexts(const types::FunctionSig& signature,
                                     const parser::SelectStmt& body, const TypeContext& scope) {
  SpliceContexts contexts;
  std::vector<std::string_view> names;
  for (const types::FunctionParam& param : signature.params) {
    // Only non-table parameters can be spliced fragments. With none, no body columns are computed
    // at all.
    if (!is_table_param(param)) names.push_back(param.name);
  }
  if (names.empty()) return contexts;
  const ColumnItems from = from_columns(body, scope);
  ColumnItems output;
  BodyColumns body_columns = body_select_columns(body, scope);
  for (std::size_t i = 0; i < body_columns.columns.size(); ++i) {
    const std::optional<ExprType>& type = body_columns.types[i];
    // Output columns whose type could not be inferred are kept with the shared unknown type, so
    // every one of them can still be matched by name.
    output.emplace_back(std::string(body_columns.columns[i].name()),
                        type ? *type : shared_unknown_type());
  }
  for (std::string_view name : names) {
    std::vector<const ColumnItems*> candidates;
    if (!from.empty() && clause_names(body.where_clause(), name)) candidates.push_back(&from);
    if (!output.empty() && clause_names(body.having_clause(), name)) candidates.push_back(&output);
    if (candidates.empty()) continue;
    // A parameter named in both WHERE and HAVING gets the FROM columns whose names also occur in
    // the output. For example, FROM {a, b, c} and output {b, d} give {b}.
    ColumnItems context = *candidates.front();
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      context = filter_names_in_set(context, names_of(*candidates[i]));
    }
    // Parameters named in neither clause, or whose intersection is empty, get no entry, and so no
    // column checks later.
    if (!context.empty()) contexts.insert_or_assign(std::string(name), std::move(context));
  }
  return contexts;
}

BodyColumns body_select_columns(const parser::SelectStmt& statement, const TypeContext& scope) {
  BodyColumns schema;
  std::optional<parser::SelectList> list = statement.select_list();
  if (!list) return schema;
  for (const parser::SelectItem& item : list->items()) {
    // The range runs from the item's start through its text without trailing trivia, so it ends at
    // the item's last token.
    const parser::TextSpan range(
        item.range().start,
        item.range().start +
            static_cast<std::uint32_t>(parser::text_without_trailing_trivia(item.syntax()).size()));
    // A qualified star takes the column list the scope holds under the qualifier, and shows each
    // column as `q.name`. An unqualified star takes the scope's column list only when it has
    // exactly one, and shows each column as `*`. Otherwise the star adds no columns.
    if (item.is_star()) {
      const ColumnItems* columns = nullptr;
      std::string prefix;
      if (std::optional<std::string_view> qualifier = item.star_qualifier()) {
        columns = scope.relation_column_list(*qualifier);
        prefix = std::string(*qualifier) + ".";
      } else if (scope.relation_column_lists().size() == 1) {
        columns = &scope.relation_column_lists().at(0).second;
      }
      if (!columns) continue;
      for (const auto& [name, type] : *columns) {
        schema.columns.push_back(
            Column{name, prefix.empty() ? "*" : prefix + name, ColumnOrigin{}, range});
        schema.types.emplace_back(type);
      }
      continue;
    }
    std::optional<parser::Expression> expr = item.first_expr();
    if (!expr) continue;
    std::optional<std::string_view> name = item.output_name();
    std::optional<std::string_view> alias = item.alias();
    std::optional<ExprType> type = infer_expr_type(*expr, scope);
    // Items without an output name are named `?col?`. `columns` and `types` grow together, so each
    // index pairs a column with its inferred type.
    Column column{name.value_or("?col?"), parser::text_without_trailing_trivia(expr->syntax()),
                  ColumnOrigin{}, range};
    column.aliased = alias.has_value();
    schema.columns.push_back(std::move(column));
    schema.types.push_back(std::move(type));
  }
  return schema;
}

std::vector<Diagnostic> check_fragment_arguments(
    const types::FunctionSig& signature, const parser::SelectStmt& body,
    const TypeContext& body_scope, const TypeContext& caller_scope,
    const ArgumentBindings& arguments) {
  const SpliceContexts splice = infer_splice_contexts(signature, body, body_scope);
  std::vector<Diagnostic> out;
  for (const types::FunctionParam& param : signature.params) {
    if (is_table_param(param)) continue;
    auto bound = arguments.find(param.name);
    const BoundArgument* argument = bound == arguments.end() ? nullptr : &bound->second;
    const bool bare_fragment = argument && is_bare_fragment_reference(argument->expr, body_scope);

    if (const types::SigType::SelectItems* items = select_items_of(param);
        items && argument && !bare_fragment) {
      const types::FunctionKind found = classify_expr_kind(argument->expr, caller_scope);
      if (found < items->kind) {
        out.push_back(error_at(
            "Argument for `" + param.name + "` in `" + signature.name + "` must be " +
                kind_text(items->kind) + "-kind or higher, but found " + kind_text(found) +
                "-kind expression",
            argument->span, DiagnosticCode::FragmentKindMismatch));
      }
    }

    const std::optional<ColumnItems> available = available_columns(param, splice, body_scope);
    // A parameter with no known available columns gets no width or column checks, whether or not
    // it is bound.
    if (!available) continue;
    const NameLookup available_names = names_of(*available);

    // The annotation is too wide when its relation lists columns that are absent from the
    // available set. The error is reported at the argument, so it is raised only when the
    // parameter is bound.
    if (param.context) {
      if (const ColumnItems* annotated = body_scope.relation_column_list(*param.context)) {
        std::string missing;
        for (const auto& [name, type] : *annotated) {
          if (available_names.contains(name)) continue;
          missing += (missing.empty() ? "" : ", ") + name;
        }
        if (!missing.empty() && argument) {
          out.push_back(error_at(
              "Annotation `" + *param.context + "` for `" + param.name + "` in `" + signature.name +
                  "` is wider than the inferred splice context: columns `" + missing +
                  "` are declared but not available at the splice "
                  "point",
              argument->span, DiagnosticCode::AnnotationTooWide));
        }
      }
    }

    if (!argument || bare_fragment) continue;
    visit_expr_column_refs(
        argument->expr, body_scope, std::nullopt,
        [&](const parser::ColumnRef& ref, const std::optional<ExprType>&, parser::TextSpan span) {
          const std::string lowered = ascii_lower(ref.name);
          // The names true, false and null, in any case, are never reported. Every other name is
          // compared case-sensitively with the available columns.
          if (lowered == "true" || lowered == "false" || lowered == "null") return;
          if (available_names.contains(ref.name)) return;
          out.push_back(error_at(
              "Column `" + ref.name + "` is not available in the splice context for `" +
                  param.name + "` in `" + signature.name + "`",
              span, DiagnosticCode::FragmentColumnMissing));
        });
  }
  return out;
}

std::vector<Diagnostic> check_context_annotations(const types::FunctionSig& signature,
                                                  const parser::SelectStmt& body) {
  NameLookup table_params;
  for (const types::FunctionParam& param : signature.params) {
    if (is_table_param(param)) table_params.insert(param.name);
  }
  std::optional<std::string> inferred;
  if (std::optional<parser::FromClause> from = body.from_clause()) {
    // The inferred context is the first non-call FROM table whose first identifier is a table
    // parameter. Without one, annotations are not checked.
    for (const parser::TableRef& table : parser::children_as<parser::TableRef>(from->syntax())) {
      if (holds_call(table)) continue;
      std::optional<std::string_view> name = parser::first_ident_text(table.syntax());
      if (name && table_params.contains(*name)) {
        inferred = std::string(*name);
        break;
      }
    }
  }
  if (!inferred) return {};
  std::vector<Diagnostic> out;
  for (const types::FunctionParam& param : signature.params) {
    // Only annotated parameters that WHERE names are compared. A mismatch is reported only when
    // the annotation has a type range to report it at.
    if (!param.context || !clause_names(body.where_clause(), param.name)) continue;
    if (*param.context == *inferred || !param.type_range) continue;
    out.push_back(error_at("Context annotation `" + *param.context + "` for parameter `" +
                               param.name + "` does not match the inferred splice context `" +
                               *inferred + "` in `" + signature.name + "`",
                           *param.type_range, DiagnosticCode::ContextMismatch));
  }
  return out;
}

}  // namespace quilm::functions
