#include "checks/construct_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"
#include "typing/expr_typing.hpp"
#include "db/file_queries.hpp"
#include "functions/function_backends.hpp"
#include "types/known_functions.hpp"
#include "types/type_parse.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
using namespace functions;  // the function definitions the checks run
namespace {

using parser::SyntaxKind;

Diagnostic warning_at(std::string message, DiagnosticRange range, DiagnosticCode code) {
  return Diagnostic{std::move(message), std::nullopt, range, Severity::Warning, code};
}
Diagnostic zero_range_warning(std::string message, DiagnosticCode code) {
  return warning_at(std::move(message), DiagnosticRange{}, code);
}

// A window function anywhere in the expression outside its subqueries, also in the argument of a
// call (coalesce(sum(x) OVER (), 0)), which the kind of the expression does not look at.
bool holds_window(const parser::Expression& expr) {
  std::vector<parser::CstNode> pending{expr.syntax()};
  while (!pending.empty()) {
    const parser::CstNode node = std::move(pending.back());
    pending.pop_back();
    const SyntaxKind kind = parser::kind_of(node);
    if (kind == SyntaxKind::WINDOW_SPEC) return true;
    if (kind == SyntaxKind::SUBQUERY) continue;
    for (const parser::CstNode& child : node.children()) pending.push_back(child);
  }
  return false;
}

// One search for misplaced window functions. The search as first conceived reaches a subquery once
// through every enclosing clause expression it lies in, which takes time exponential in the
// nesting; a subquery is examined at the first arrival and a clause expression walked once, which
// finds the same places in the same order, each once.
class WindowSearch {
 public:
  WindowSearch(const TypeContext& scope, std::vector<WindowMisuse>& found)
      : scope_(scope), found_(found) {}

  void in_clauses(const parser::SelectStmt& stmt, TypingDepth depth) {
    if (depth.exhausted()) return;
    if (std::optional<parser::WhereClause> where = stmt.where_clause()) {
      if (std::optional<parser::Expression> condition = where->first_expr())
        in_expr(*condition, "WHERE", depth.deeper());
    }
    if (std::optional<parser::GroupByClause> group_by = stmt.group_by_clause()) {
      for (const parser::Expression& item : group_by->expr_children())
        in_expr(item, "GROUP BY", depth.deeper());
    }
    if (std::optional<parser::HavingClause> having = stmt.having_clause()) {
      if (std::optional<parser::Expression> condition = having->first_expr())
        in_expr(*condition, "HAVING", depth.deeper());
    }
  }

  void in_expr(const parser::Expression& expr, std::string_view clause, TypingDepth depth) {
    if (depth.exhausted()) return;
    if (classify_expr_kind(expr, scope_) == types::FunctionKind::Window || holds_window(expr))
      add(expr, clause);
    // Preorder, skipping what an earlier walk went through: the subqueries there were examined.
    std::vector<parser::CstNode> pending{expr.syntax()};
    while (!pending.empty()) {
      const parser::CstNode node = std::move(pending.back());
      pending.pop_back();
      if (node != expr.syntax() && walked_.contains(node.index())) continue;
      if (parser::kind_of(node) == SyntaxKind::SUBQUERY && examined_.insert(node.index()).second)
        in_subquery(*parser::Subquery::cast(node), depth);
      const std::size_t first_child = pending.size();
      for (const parser::CstNode& child : node.children()) pending.push_back(child);
      std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_child), pending.end());
    }
    walked_.insert(expr.syntax().index());
  }

 private:
  // A subquery's select list is a place for window functions (the top rows per group are picked
  // so); its own WHERE, GROUP BY and HAVING are not.
  void in_subquery(const parser::Subquery& subquery, TypingDepth depth) {
    const std::optional<parser::SelectStmt> stmt = subquery.select_stmt();
    if (!stmt) return;
    in_clauses(*stmt, depth.deeper());
  }

  // A place reached twice (an expression inside a chain of EXPRESSION nodes) keeps its first
  // finding.
  void add(const parser::Expression& expr, std::string_view clause) {
    const parser::TextSpan span = expr.range();
    if (std::any_of(found_.begin(), found_.end(),
                    [&](const WindowMisuse& seen) { return seen.span == span; }))
      return;
    found_.push_back(
        WindowMisuse{std::string(trim_unicode(expr.text())), std::string(clause), span});
  }

  const TypeContext& scope_;
  std::vector<WindowMisuse>& found_;
  std::unordered_set<std::uint32_t> walked_;    // clause expressions walked whole
  std::unordered_set<std::uint32_t> examined_;  // subqueries
};

}  // namespace

std::vector<Diagnostic> unsupported_pivot_diagnostics(const parser::CstNode& root) {
  std::vector<Diagnostic> diagnostics;
  // A tree without either clause (nearly every one) is told by its node kinds, without a walk.
  if (!parser::tree_holds_kind(*root.tree(), SyntaxKind::PIVOT_CLAUSE) &&
      !parser::tree_holds_kind(*root.tree(), SyntaxKind::UNPIVOT_CLAUSE)) {
    return diagnostics;
  }
  for (const parser::CstNode& node : root.preorder()) {
    const SyntaxKind kind = parser::kind_of(node);
    if (kind != SyntaxKind::PIVOT_CLAUSE && kind != SyntaxKind::UNPIVOT_CLAUSE) continue;
    const parser::TextSpan span = parser::span_of(node);
    diagnostics.push_back(Diagnostic{
        std::string(kind == SyntaxKind::PIVOT_CLAUSE ? "PIVOT" : "UNPIVOT") +
            " is not supported \u2014 output columns depend on data values and cannot be "
            "determined at compile time",
        std::nullopt, DiagnosticRange(span.start, span.end), Severity::Error,
        DiagnosticCode::UnsupportedConstruct});
  }
  return diagnostics;
}

std::vector<Diagnostic> cast_and_function_name_diagnostics(const parser::Expression& expr) {
  // The procedure descends into the operand of a CAST before it looks at the expression's own
  // call, so the CAST warnings come outermost first and the call warnings innermost first.
  std::vector<Diagnostic> casts;
  std::vector<Diagnostic> calls;
  std::optional<parser::Expression> current = expr;
  while (current) {
    std::optional<parser::Expression> operand;
    if (std::optional<parser::CastExpr> cast = current->cast_expr()) {
      if (std::optional<parser::TypeSpec> target = cast->type_spec()) {
        const std::string_view written = target->text();
        // A type the parser could not read (`name::array`) has its parse error already.
        // A comment between the type's tokens reads as a space.
        if (!trim_unicode(written).empty() &&
            !types::parse_type_text(parser::text_with_comments_as_spaces(target->syntax()))) {
          // The type node keeps the blanks before the closing parenthesis: neither quoted nor
          // marked.
          const std::string_view type = trim_unicode(written);
          const auto start =
              target->range().start + static_cast<std::uint32_t>(type.data() - written.data());
          casts.push_back(
              warning_at("Unknown type '" + std::string(type) +
                             "' in CAST expression. Type inference unavailable.",
                         DiagnosticRange(start, start + static_cast<std::uint32_t>(type.size())),
                         DiagnosticCode::UnknownCastType));
        }
      }
      operand = cast->first_expr();
    }
    if (std::optional<parser::FunctionCall> call = current->function_call()) {
      const std::optional<std::string_view> name = call->name();
      const std::optional<parser::TextSpan> name_span = parser::first_ident_range(call->syntax());
      if (name && name_span && !call->qualifier() &&
          types::classify_function_name(*name) == types::KnownFunction::Unknown) {
        calls.push_back(warning_at(
            "Function '" + std::string(*name) +
                "' is not a recognized SQL function. Type inference unavailable.",
            DiagnosticRange(name_span->start, name_span->end), DiagnosticCode::UnrecognizedFunction));
      }
    }
    current = std::move(operand);
  }
  casts.insert(casts.end(), std::make_move_iterator(calls.rbegin()),
               std::make_move_iterator(calls.rend()));
  return casts;
}

void check_cast_and_function_names(const parser::Expression& expr) {
  for (Diagnostic& diagnostic : cast_and_function_name_diagnostics(expr))
    push_diagnostic(std::move(diagnostic));
}

std::vector<WindowMisuse> windows_in_clauses(const parser::SelectStmt& stmt,
                                             const TypeContext& scope) {
  std::vector<WindowMisuse> found;
  WindowSearch(scope, found).in_clauses(stmt, TypingDepth());
  return found;
}

std::vector<Diagnostic> window_misuse_diagnostics(const std::vector<WindowMisuse>& misuses) {
  std::vector<Diagnostic> diagnostics;
  for (const WindowMisuse& misuse : misuses) {
    diagnostics.push_back(
        Diagnostic{"Window function `" + misuse.function + "` is not allowed in " + misuse.clause +
                       " (only scalar / aggregate expressions are permitted here)",
                   std::nullopt, DiagnosticRange(misuse.span.start, misuse.span.end), Severity::Error,
                   DiagnosticCode::WindowInScalarContext});
  }
  return diagnostics;
}

std::vector<Diagnostic> ambiguous_column_diagnostics(const parser::SelectStmt& stmt) {
  std::vector<Diagnostic> diagnostics;
  const std::optional<parser::FromClause> from = stmt.from_clause();
  const std::optional<parser::SelectList> list = stmt.select_list();
  if (!from || !list) return diagnostics;
  std::size_t sources = 0;
  for (const parser::CstNode& child : from->syntax().children()) {
    const SyntaxKind kind = parser::kind_of(child);
    if (kind == SyntaxKind::TABLE_REF || kind == SyntaxKind::JOIN_CLAUSE) ++sources;
  }
  if (sources < 2) return diagnostics;
  for (const parser::SelectItem& item : list->items()) {
    const std::optional<parser::Expression> expr = item.first_expr();
    if (!expr) continue;
    const std::optional<parser::ColumnRef> column = expr->column_ref();
    if (!column || column->qualifier || column->name == "*") continue;
    diagnostics.push_back(zero_range_warning(
        "Column '" + column->name +
            "' is ambiguous - multiple sources in FROM clause. Consider using a qualified name "
            "(e.g., table." +
            column->name + ").",
        DiagnosticCode::AmbiguousColumn));
  }
  return diagnostics;
}

std::optional<types::BackendSet> inferred_backends_of(const Database& db, SourceFile file,
                                                      Workspace workspace, std::string_view name) {
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const parser::CstNode root = parse->root();
  if (parser::kind_of(root) != SyntaxKind::FILE) return std::nullopt;
  for (const parser::QuilmDefine& define : parser::children_as<parser::QuilmDefine>(root)) {
    if (define.name() != name) continue;
    const std::optional<parser::DefineBody> body = define.body();
    if (!body) return std::nullopt;
    const std::optional<parser::Expression> expr = body->first_expr();
    if (!expr) return std::nullopt;
    return function_backends_in_text(*expr, db, workspace);
  }
  return std::nullopt;
}

}  // namespace quilm::checks
