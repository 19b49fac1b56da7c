/*
 * Typed accessors over a concrete syntax tree. Each wrapper class (SelectStmt, Expression,
 * FunctionCall and the others) holds a CstNode and answers questions by scanning that node's
 * direct children in the tree arena, making a cursor only for the element it returns.
 * Expression::cast decides what counts as an expression, and casts_to_expression mirrors that
 * decision from raw kinds so nth_expr and expr_children can skip other children cheaply; the two
 * must be kept in step. Names are read from token sequences by read_dotted_name, DottedRun and
 * call_name, and Expression::output_name derives the name a select item gets.
 */
#include "parser/ast.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <iterator>
#include <span>

namespace quilm::parser {

namespace {

using syntax::ElementId;
using syntax::Tree;
using K = SyntaxKind;

// The scans below read the arena directly: a cursor is made only for the element they return, so an
// accessor costs one pass over the children and no reference-count traffic per child.
std::span<const ElementId> kids(const CstNode& node) { return node.tree()->children(node.index()); }

// Compares raw kinds only and does not check whether e is a node or a token; the two wrappers
// below add that check.
bool is_kind(const Tree& tree, ElementId e, K kind) { return tree.kind(e) == to_raw(kind); }
bool is_node_of(const Tree& tree, ElementId e, K kind) {
  return e.is_node() && is_kind(tree, e, kind);
}
bool is_token_of(const Tree& tree, ElementId e, K kind) {
  return e.is_token() && is_kind(tree, e, kind);
}

// The new cursor shares the parent's tree. e must be a node element of that same tree.
CstNode node_at(const CstNode& parent, ElementId e) { return CstNode(parent.tree(), e.index()); }

std::string_view token_text(const Tree& tree, ElementId e) { return tree.token_text(e.index()); }
TextSpan token_span(const Tree& tree, ElementId e) {
  syntax::TextRange r = tree.token_range(e.index());
  return TextSpan(r.start, r.end);
}

// Kinds that are expressions by themselves.
bool is_expression_kind(std::uint16_t raw) {
  // EXPRESSION is not in this list: Expression::cast and casts_to_expression test it separately,
  // because it is unwrapped rather than taken as it stands.
  switch (static_cast<K>(raw)) {
    case K::BINARY_EXPR:
    case K::FUNCTION_CALL:
    case K::CASE_EXPR:
    case K::CAST_EXPR:
    case K::SUBQUERY:
    case K::BETWEEN_EXPR:
    case K::IN_EXPR:
    case K::EXISTS_EXPR:
    case K::EXTRACT_EXPR:
    case K::QUILM_PATH_REF:
    case K::QUILM_PATH_CALL:
    case K::QUILM_AS_STRUCT_CALL:
      return true;
    default:
      return false;
  }
}

// Child kinds that make any other node a container of an expression. quilm.as_struct(...) is not
// one: a node holding only that call is no expression.
bool makes_container(std::uint16_t raw) {
  // A node with a BINARY_EXPR child is a container. A node whose only expression-like child is
  // QUILM_AS_STRUCT_CALL is not, even though that call is an expression kind itself.
  return raw == to_raw(K::EXPRESSION) ||
         (is_expression_kind(raw) && raw != to_raw(K::QUILM_AS_STRUCT_CALL));
}

// Whether Expression::cast takes the node: asked of the tree alone, so children that are no
// expression are passed over without a cursor (and its share of the tree) made for each.
bool casts_to_expression(const Tree& tree, std::uint32_t index) {
  // Must accept exactly what Expression::cast accepts: kind EXPRESSION, any expression kind, or a
  // node with a child node for which makes_container holds. Changing one without the other makes
  // nth_expr miscount.
  const std::uint16_t raw = tree.node_kind(index);
  if (raw == to_raw(K::EXPRESSION) || is_expression_kind(raw)) return true;
  for (ElementId e : tree.children(index)) {
    if (e.is_node() && makes_container(tree.kind(e))) return true;
  }
  return false;
}

// The first child node of `kind`, else the node itself when it has that kind.
template <class T>
std::optional<T> child_or_self(const CstNode& node) {
  // The child is tried first, so a node that has the kind itself and also holds a child of that
  // kind yields the child.
  if (auto child = child_as<T>(node)) return child;
  return T::cast(node);
}

// Searches direct child tokens only; tokens inside child nodes are never seen.
std::optional<ElementId> first_token(const CstNode& node, K kind) {
  const Tree& tree = *node.tree();
  for (ElementId e : kids(node)) {
    if (is_token_of(tree, e, kind)) return e;
  }
  return std::nullopt;
}

// Texts of the direct IDENT children, in child order.
std::vector<std::string_view> ident_texts(const CstNode& node) {
  const Tree& tree = *node.tree();
  std::vector<std::string_view> out;
  for (ElementId e : kids(node)) {
    if (is_token_of(tree, e, K::IDENT)) out.push_back(token_text(tree, e));
  }
  return out;
}

// A dotted name read token by token: IDENT (DOT IDENT)*, ended by the first token out of that
// pattern. Its last two names are the qualifier and the name: in schema.t.col the column col of t.
struct DottedRun {
  std::size_t tokens = 0;  // tokens fed
  std::size_t names = 0;   // names in the run
  // Stays true only while every token fed so far fits the pattern. Once false it never turns true
  // again, so later tokens are counted but change nothing.
  bool open = true;
  // The previous name, shifted in each time a new name is read.
  std::optional<std::string_view> qualifier;
  std::optional<std::string_view> name;

  void feed(const Tree& tree, ElementId e) {
    bool ident = is_kind(tree, e, K::IDENT);
    // Even positions must be IDENT and odd positions DOT. For example, feeding a . b ( sets name
    // a, then qualifier a and name b; the "(" sits where a DOT was due, so it closes the run.
    bool fits = tokens % 2 == 0 ? ident : is_kind(tree, e, K::DOT);
    if (open && fits && ident) {
      qualifier = name;
      name = token_text(tree, e);
      ++names;
    }
    open = open && fits;
    ++tokens;
  }
  // Two or more names were read while the run was still open.
  bool qualified() const { return names >= 2; }
};

struct DottedName {
  std::optional<std::string_view> qualifier;
  std::optional<std::string_view> name;
};

// TRUE and FALSE are words, not keywords, so the grammar reads them as a lone name; they are
// literals wherever they stand, never a column to look up.
bool boolean_word(std::string_view word) {
  // Sets bit 0x20 on each byte before comparing, so TRUE, True and true all match. The `lower`
  // argument must itself be lower case.
  const auto is = [word](std::string_view lower) {
    if (word.size() != lower.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if ((word[i] | 0x20) != lower[i]) return false;
    }
    return true;
  };
  return is("true") || is("false");
}

// The child DOT and IDENT tokens (others left out) read as a lone `name`, or as a dotted name
// `[...] qualifier . name` followed by anything; a lone TRUE or FALSE gives nothing. Every column
// reference typed is read so: the scan keeps token indices and stops where the dotted run ends,
// after which nothing read changes the answer (a second token has been read by then).
DottedName read_dotted_name(const CstNode& node) {
  const Tree& tree = *node.tree();
  const syntax::RawKind ident = to_raw(K::IDENT);
  const syntax::RawKind dot = to_raw(K::DOT);
  std::size_t tokens = 0;
  std::size_t names = 0;
  // Token indices are kept during the scan, and text is read only for the final answer.
  std::uint32_t qualifier = 0;
  std::uint32_t name = 0;
  for (ElementId e : kids(node)) {
    if (!e.is_token()) continue;
    const syntax::RawKind kind = tree.token_kind(e.index());
    if (kind != ident && kind != dot) continue;
    ++tokens;
    // Odd counts must be IDENT and even counts must be DOT, and the first token out of place ends
    // the scan. For example, "t . c" gives qualifier t and name c. "t . ." stops at the second dot
    // with three tokens and one name, which is neither a lone name nor a qualified one, so it
    // gives nothing.
    if ((kind == ident) != (tokens % 2 == 1)) break;
    if (kind == ident) {
      qualifier = name;
      name = e.index();
      ++names;
    }
  }
  // A lone name needs exactly one counted token. "a b" breaks at the second token, with tokens 2
  // and names 1, and so yields nothing.
  if (tokens == 1 && names == 1) {
    const std::string_view text = tree.token_text(name);
    if (boolean_word(text)) return {};
    return {std::nullopt, text};
  }
  // With three or more names, only the last two are kept: schema.t.col gives t and col.
  if (names >= 2) return {tree.token_text(qualifier), tree.token_text(name)};
  return {};
}

std::optional<ColumnRef> to_column_ref(const DottedName& d) {
  if (!d.name) return std::nullopt;
  // Copies the views into owned strings, so the result does not depend on the tree's lifetime.
  ColumnRef ref{std::string(*d.name), std::nullopt};
  if (d.qualifier) ref.qualifier = std::string(*d.qualifier);
  return ref;
}

// The n-th (0-based) expression child. Expression::cast takes exactly the nodes that
// casts_to_expression accepts, so the children before it are counted without a cursor each.
std::optional<Expression> nth_expr(const CstNode& node, std::size_t n) {
  const Tree& tree = *node.tree();
  for (ElementId e : kids(node)) {
    if (!e.is_node() || !casts_to_expression(tree, e.index())) continue;
    // Expression::cast may still unwrap nested EXPRESSION wrappers, so the node returned can be a
    // descendant of the child that was counted.
    if (n == 0) return Expression::cast(node_at(node, e));
    --n;
  }
  return std::nullopt;
}

std::optional<std::string_view> first_ident_of_child(const CstNode& node, K child_kind) {
  if (auto child = child_of_kind(node, child_kind)) return first_ident_text(*child);
  return std::nullopt;
}

std::optional<TypeRef> return_type_of(const CstNode& node) {
  // The type is looked for under the RETURN_ARROW child, not directly under node.
  if (auto arrow = child_of_kind(node, K::RETURN_ARROW)) return child_as<TypeRef>(*arrow);
  return std::nullopt;
}

std::vector<std::string_view> path_segments(const std::optional<QuilmPath>& path) {
  if (!path) return {};
  return path->segments();
}

std::optional<TextSpan> path_range_of(const std::optional<QuilmPath>& path) {
  if (!path) return std::nullopt;
  return path->range();
}

}  // namespace

// ---- Generic operations ----

TextSpan span_of(const CstNode& node) {
  syntax::TextRange r = node.text_range();
  return TextSpan(r.start, r.end);
}

TextSpan span_of(const CstToken& token) {
  syntax::TextRange r = token.text_range();
  return TextSpan(r.start, r.end);
}

// Returns the first matching child node only; tokens of that kind are passed over.
std::optional<CstNode> child_of_kind(const CstNode& node, SyntaxKind kind) {
  const Tree& tree = *node.tree();
  for (ElementId e : kids(node)) {
    if (is_node_of(tree, e, kind)) return node_at(node, e);
  }
  return std::nullopt;
}

bool has_token_of_kind(const CstNode& node, SyntaxKind kind) {
  return first_token(node, kind).has_value();
}

bool tree_holds_kind(const syntax::Tree& tree, SyntaxKind kind) {
  const std::uint16_t wanted = to_raw(kind);
  // Walks every node of the whole tree by index, not just the subtree of one node.
  for (std::uint32_t node = 0; node < tree.node_count(); ++node) {
    if (tree.node_kind(node) == wanted) return true;
  }
  return false;
}

std::optional<Expression> first_expr(const CstNode& node) { return nth_expr(node, 0); }

std::vector<Expression> expr_children(const CstNode& node) {
  std::vector<Expression> out;
  const Tree& tree = *node.tree();
  for (ElementId e : kids(node)) {
    if (!e.is_node() || !casts_to_expression(tree, e.index())) continue;
    auto expr = Expression::cast(node_at(node, e));
    if (!expr) continue;
    // One allocation for the usual few (call arguments, operands), not one per growth.
    if (out.empty()) out.reserve(4);
    out.push_back(std::move(*expr));
  }
  return out;
}

std::optional<std::string_view> first_ident_text(const CstNode& node) {
  if (auto e = first_token(node, K::IDENT)) return token_text(*node.tree(), *e);
  return std::nullopt;
}

std::optional<TextSpan> first_ident_range(const CstNode& node) {
  if (auto e = first_token(node, K::IDENT)) return token_span(*node.tree(), *e);
  return std::nullopt;
}

// An IDENT counts as the alias only after some child node or an AS keyword has been seen; an IDENT
// before both is skipped. For example, the children [node] AS y give the span of y.
std::optional<TextSpan> alias_range(const CstNode& node) {
  const Tree& tree = *node.tree();
  bool after_node = false;
  bool after_as = false;
  for (ElementId e : kids(node)) {
    if (e.is_node()) {
      after_node = true;
    } else if (is_kind(tree, e, K::AS_KW)) {
      after_as = true;
    } else if (is_kind(tree, e, K::IDENT) && (after_node || after_as)) {
      return token_span(tree, e);
    }
  }
  return std::nullopt;
}

bool has_on_keyword(const CstNode& node) { return has_token_of_kind(node, K::ON_KW); }

std::optional<ColumnRef> column_ref_of(const CstNode& node) {
  return to_column_ref(read_dotted_name(node));
}

// Reads the same way as column_ref_of, but the views point into the tree text instead of being
// copied.
std::optional<ColumnRefText> column_ref_text_of(const CstNode& node) {
  const DottedName d = read_dotted_name(node);
  if (!d.name) return std::nullopt;
  return ColumnRefText{*d.name, d.qualifier};
}

// ---- Statements ----

std::optional<SelectStmt> File::select_stmt() const { return child_as<SelectStmt>(node_); }
std::optional<SelectStmt> Subquery::select_stmt() const { return child_as<SelectStmt>(node_); }
std::optional<SelectStmt> DefineBody::select_stmt() const { return child_as<SelectStmt>(node_); }

std::optional<WithClause> SelectStmt::with_clause() const { return child_as<WithClause>(node_); }
std::optional<SelectList> SelectStmt::select_list() const { return child_as<SelectList>(node_); }
// True when any item of the select list is a bare or qualified star.
bool SelectStmt::has_star_item() const {
  auto list = select_list();
  if (!list) return false;
  for (SelectItem item : list->items()) {
    if (item.is_star()) return true;
  }
  return false;
}
std::optional<FromClause> SelectStmt::from_clause() const { return child_as<FromClause>(node_); }
std::optional<WhereClause> SelectStmt::where_clause() const { return child_as<WhereClause>(node_); }
std::optional<GroupByClause> SelectStmt::group_by_clause() const {
  return child_as<GroupByClause>(node_);
}
std::optional<HavingClause> SelectStmt::having_clause() const {
  return child_as<HavingClause>(node_);
}
std::optional<QualifyClause> SelectStmt::qualify_clause() const {
  return child_as<QualifyClause>(node_);
}
std::optional<OrderByClause> SelectStmt::order_by_clause() const {
  return child_as<OrderByClause>(node_);
}

namespace {
bool is_set_operator(const Tree& tree, ElementId e) {
  return e.is_token() && (is_kind(tree, e, K::UNION_KW) || is_kind(tree, e, K::INTERSECT_KW) ||
                          is_kind(tree, e, K::EXCEPT_KW));
}
}  // namespace

bool SelectStmt::has_set_operator() const {
  const Tree& tree = *node_.tree();
  // Looks at direct child tokens only, so a set operator inside a nested statement does not count.
  for (ElementId e : kids(node_)) {
    if (is_set_operator(tree, e)) return true;
  }
  return false;
}

// The first SELECT_STMT child after a UNION, INTERSECT or EXCEPT token is the operand; child
// statements before the operator are skipped.
std::optional<SelectStmt> SelectStmt::set_operand() const {
  const Tree& tree = *node_.tree();
  bool after_set_operator = false;
  for (ElementId e : kids(node_)) {
    if (is_set_operator(tree, e)) {
      after_set_operator = true;
    } else if (after_set_operator && is_node_of(tree, e, K::SELECT_STMT)) {
      return SelectStmt::cast(node_at(node_, e));
    }
  }
  return std::nullopt;
}

TypedChildren<SelectItem> SelectList::items() const { return children_as<SelectItem>(node_); }

std::optional<std::string_view> SelectItem::alias() const {
  if (auto r = parser::alias_range(node_)) {
    // Converts the span back into text by slicing the whole tree text, so the view is valid only
    // as long as that text is.
    return node_.tree()->text().substr(r->start, r->len());
  }
  return std::nullopt;
}

std::optional<std::string_view> SelectItem::output_name() const {
  // An explicit alias takes precedence over the name derived from the expression.
  if (auto a = alias()) return a;
  if (auto expr = first_expr()) return expr->output_name();
  return std::nullopt;
}

bool SelectItem::is_star() const {
  const Tree& tree = *node_.tree();
  for (ElementId e : kids(node_)) {
    // A star token makes the item a star only when it has no expression child; otherwise the star
    // belongs to that expression.
    if (is_token_of(tree, e, K::STAR) || is_token_of(tree, e, K::MULTIPLY)) return !first_expr();
  }
  return false;
}

std::optional<std::string_view> SelectItem::star_qualifier() const {
  if (!is_star()) return std::nullopt;
  const Tree& tree = *node_.tree();
  std::optional<std::string_view> remembered;
  bool after_dot = false;
  for (ElementId e : kids(node_)) {
    if (!e.is_token()) continue;
    // Each IDENT is remembered and clears after_dot, so only an IDENT directly followed by "." and
    // then the star qualifies it. "t.*" gives t, "s.t.*" gives t, and a lone "*" gives nothing.
    if (is_kind(tree, e, K::IDENT)) {
      remembered = token_text(tree, e);
      after_dot = false;
    } else if (is_kind(tree, e, K::DOT)) {
      after_dot = true;
    } else if (is_kind(tree, e, K::STAR) || is_kind(tree, e, K::MULTIPLY)) {
      return after_dot ? remembered : std::nullopt;
    }
  }
  return std::nullopt;
}

TypedChildren<JoinClause> FromClause::joins() const { return children_as<JoinClause>(node_); }

std::vector<TableRef> FromClause::table_refs() const {
  std::vector<TableRef> out;
  // Direct TableRef children come first, then each join's table in join order; a join without a
  // table ref adds nothing.
  for (TableRef t : children_as<TableRef>(node_)) out.push_back(t);
  for (JoinClause j : joins()) {
    if (auto t = j.table_ref()) out.push_back(*t);
  }
  return out;
}

std::optional<TableRef> JoinClause::table_ref() const { return child_as<TableRef>(node_); }
std::optional<JoinCondition> JoinClause::condition() const {
  return child_as<JoinCondition>(node_);
}

std::optional<Expression> JoinCondition::on_expr() const {
  // Without an ON token the answer is none, whatever expressions the condition holds.
  if (!has_on_keyword(node_)) return std::nullopt;
  return first_expr();
}

TypedChildren<OrderByItem> OrderByClause::items() const { return children_as<OrderByItem>(node_); }

bool WithClause::is_recursive() const { return has_token_of_kind(node_, K::RECURSIVE_KW); }
TypedChildren<Cte> WithClause::ctes() const { return children_as<Cte>(node_); }

std::vector<std::string_view> Cte::column_names() const {
  const Tree& tree = *node_.tree();
  std::vector<std::string_view> out;
  bool after_as = false;
  bool in_list = false;
  // IDENTs count as column names only inside parentheses that come before AS. AS closes any open
  // list, and parentheses after it are ignored. For example, "c (a, b) AS (...)" gives a and b; c
  // itself lies outside the list.
  for (ElementId e : kids(node_)) {
    if (!e.is_token()) continue;
    if (is_kind(tree, e, K::AS_KW)) {
      after_as = true;
      in_list = false;
    } else if (is_kind(tree, e, K::LPAREN)) {
      if (!after_as) in_list = true;
    } else if (is_kind(tree, e, K::RPAREN)) {
      if (!after_as) in_list = false;
    } else if (is_kind(tree, e, K::IDENT) && in_list) {
      out.push_back(token_text(tree, e));
    }
  }
  return out;
}

std::optional<Subquery> Cte::subquery() const { return child_as<Subquery>(node_); }

// ---- Table references ----

std::optional<FunctionCall> TableRef::function_call() const {
  return child_as<FunctionCall>(node_);
}
std::optional<QuilmPathRef> TableRef::path_ref() const { return child_as<QuilmPathRef>(node_); }
std::optional<QuilmPathCall> TableRef::path_call() const { return child_as<QuilmPathCall>(node_); }
std::optional<Subquery> TableRef::subquery() const { return child_as<Subquery>(node_); }
bool TableRef::has_function_call() const {
  return child_of_kind(node_, K::FUNCTION_CALL).has_value();
}

std::optional<std::string_view> TableRef::alias() const {
  const Tree& tree = *node_.tree();
  bool after_as = false;
  std::optional<ElementId> last_ident;
  std::size_t bare_names = 0;
  for (ElementId e : kids(node_)) {
    if (!e.is_token()) continue;
    if (is_kind(tree, e, K::AS_KW)) {
      after_as = true;
    } else if (is_kind(tree, e, K::IDENT)) {
      // After AS, the first IDENT is the alias.
      if (after_as) return token_text(tree, e);
      last_ident = e;
      ++bare_names;
    }
  }
  bool has_call = has_function_call();
  // Without AS, two or more bare names and no call are read as a name followed by an alias, the
  // last name being the alias: "t x" gives x.
  if (!after_as && bare_names >= 2 && !has_call) return token_text(tree, *last_ident);
  // A source node followed by a name: "f(1) z", "quilm.models.x m", "(SELECT ...) s".
  if (!last_ident) return std::nullopt;
  // Otherwise, the last IDENT is an alias only when it starts at or after the end of a source
  // child. The kinds are tried in order, and the first one that qualifies gives the answer.
  std::uint32_t ident_start = tree.token_range(last_ident->index()).start;
  const K sources[] = {K::FUNCTION_CALL, K::QUILM_PATH_REF, K::QUILM_PATH_CALL, K::SUBQUERY};
  for (K kind : sources) {
    // Skips the function-call lookup when has_function_call already found none.
    if (kind == K::FUNCTION_CALL && !has_call) continue;
    auto source = child_of_kind(node_, kind);
    if (source && ident_start >= source->text_range().end) return token_text(tree, *last_ident);
  }
  return std::nullopt;
}

// ---- Expressions ----

std::optional<Expression> Expression::cast(const CstNode& node) {
  const Tree& tree = *node.tree();
  std::uint16_t raw = node.kind();
  if (raw == to_raw(K::EXPRESSION)) {
    std::uint32_t index = node.index();
    // Strips nested EXPRESSION wrappers. While the current node has exactly one child node and
    // that child is an EXPRESSION, the loop steps into it, so EXPRESSION(EXPRESSION(x)) is
    // returned as the inner one. Tokens beside the child, such as parentheses, do not stop the
    // descent.
    for (;;) {
      std::optional<ElementId> only;
      std::size_t child_nodes = 0;
      for (ElementId e : tree.children(index)) {
        // Keeps only the first child node; a second child node makes the count 2 and ends the
        // descent.
        if (e.is_node() && ++child_nodes == 1) only = e;
      }
      if (child_nodes != 1 || !is_kind(tree, *only, K::EXPRESSION)) break;
      index = only->index();
    }
    return Expression(CstNode(node.tree(), index));
  }
  if (is_expression_kind(raw)) return Expression(node);
  for (ElementId e : kids(node)) {
    // Any other node becomes an expression when it holds a child node for which makes_container
    // holds.
    if (e.is_node() && makes_container(tree.kind(e))) return Expression(node);
  }
  return std::nullopt;
}

std::optional<BinaryExpr> Expression::binary_expr() const {
  return child_or_self<BinaryExpr>(node_);
}
std::optional<FunctionCall> Expression::function_call() const {
  return child_or_self<FunctionCall>(node_);
}
std::optional<CaseExpr> Expression::case_expr() const { return child_or_self<CaseExpr>(node_); }
std::optional<CastExpr> Expression::cast_expr() const { return child_or_self<CastExpr>(node_); }
std::optional<Subquery> Expression::subquery() const { return child_or_self<Subquery>(node_); }
std::optional<BetweenExpr> Expression::between_expr() const {
  return child_or_self<BetweenExpr>(node_);
}
std::optional<InExpr> Expression::in_expr() const { return child_or_self<InExpr>(node_); }
std::optional<ExistsExpr> Expression::exists_expr() const {
  return child_or_self<ExistsExpr>(node_);
}
std::optional<ExtractExpr> Expression::extract_expr() const {
  return child_or_self<ExtractExpr>(node_);
}
std::optional<ArraySubscript> Expression::array_subscript() const {
  return child_or_self<ArraySubscript>(node_);
}
std::optional<ArraySlice> Expression::array_slice() const {
  return child_or_self<ArraySlice>(node_);
}
std::optional<ArrayLiteral> Expression::array_literal() const {
  return child_or_self<ArrayLiteral>(node_);
}
std::optional<StructLiteral> Expression::struct_literal() const {
  return child_or_self<StructLiteral>(node_);
}
std::optional<RowConstructor> Expression::row_constructor() const {
  return child_or_self<RowConstructor>(node_);
}
std::optional<QuilmPathCall> Expression::path_call() const {
  return child_or_self<QuilmPathCall>(node_);
}
std::optional<QuilmAsStructCall> Expression::as_struct_call() const {
  // Unlike the other accessors, the node itself is tried before its children.
  if (auto self = QuilmAsStructCall::cast(node_)) return self;
  return child_as<QuilmAsStructCall>(node_);
}

std::string_view text_without_trailing_trivia(const CstNode& node) {
  const Tree& tree = *node.tree();
  syntax::TextRange range = node.text_range();
  std::uint32_t end = range.start;
  if (!range.empty()) {
    // Walks backward from the token holding the node's last byte to the first token that is not
    // trivia, and ends the text there. For example, "f(x)  " gives "f(x)". If only trivia is
    // found, the text is empty.
    for (std::uint32_t t = tree.token_index_at(range.end - 1);; --t) {
      syntax::TextRange token = tree.token_range(t);
      // A token that starts before the node means the walk has left it.
      if (token.start < range.start) break;
      if (!is_trivia(from_raw(tree.token_kind(t)))) {
        end = token.end;
        break;
      }
      // t is unsigned, so zero is checked before the decrement.
      if (t == 0) break;
    }
  }
  return tree.text().substr(range.start, end - range.start);
}

// Each comment becomes a single space, so token boundaries are kept but later offsets shift.
// Tokens that cross the node's edges are clipped to the node's range.
std::string text_with_comments_as_spaces(const CstNode& node) {
  const Tree& tree = *node.tree();
  const syntax::TextRange range = node.text_range();
  std::string out;
  if (range.empty()) return out;
  out.reserve(range.end - range.start);
  // Starts at the token holding the first byte and stops at the first token that starts at or
  // after range.end.
  for (std::uint32_t t = tree.token_index_at(range.start); t < tree.token_count(); ++t) {
    const syntax::TextRange token = tree.token_range(t);
    if (token.start >= range.end) break;
    if (from_raw(tree.token_kind(t)) == K::COMMENT) {
      out += ' ';
    } else {
      const std::uint32_t start = std::max(token.start, range.start);
      const std::uint32_t end = std::min(token.end, range.end);
      out.append(tree.text().substr(start, end - start));
    }
  }
  return out;
}

namespace {

// The name rules that look at one expression only (all but the cast rule).
std::optional<std::string_view> own_output_name(const Expression& expr) {
  // A call is named by its whole text without trailing trivia, such as "count(*)". Otherwise a
  // dotted name supplies its last part, and failing that the first IDENT child does.
  if (expr.function_call()) return text_without_trailing_trivia(expr.syntax());
  if (auto d = read_dotted_name(expr.syntax()); d.name) return d.name;
  return first_ident_text(expr.syntax());
}

// Whether the expression's text, trimmed of white space, is "*". Read from the tokens at the two
// ends of the node rather than from its text: a node's text can be as long as the file, and a
// chain of casts asks this of every level. Every token other than WHITESPACE holds a character
// that is not white space, and runs of white space are single tokens, so at most four tokens are
// read.
bool is_star_text(const Expression& expr) {
  const Tree& tree = *expr.syntax().tree();
  syntax::TextRange range = expr.syntax().text_range();
  if (range.empty()) return false;
  auto significant = [&](std::uint32_t t) { return tree.token_kind(t) != to_raw(K::WHITESPACE); };
  std::uint32_t first = tree.token_index_at(range.start);
  while (tree.token_range(first).end < range.end && !significant(first)) ++first;
  std::uint32_t last = tree.token_index_at(range.end - 1);
  while (last > first && !significant(last)) --last;
  // Exactly one significant token must remain: "*" passes, while "a * b" has three tokens and
  // fails.
  if (first != last) return false;
  K kind = from_raw(tree.token_kind(first));
  return kind == K::STAR || kind == K::MULTIPLY;
}

}  // namespace

std::optional<std::string_view> Expression::output_name() const {
  // A cast takes its operand's name when the operand has one. Casts nest, so the chain of operands
  // is followed in a loop and named from the inside out.
  std::vector<Expression> chain{*this};
  std::optional<std::string_view> name;
  for (;;) {
    const Expression& e = chain.back();
    // A star ends the chain with the name "*" before any cast is looked for.
    if (is_star_text(e)) {
      name = "*";
      break;
    }
    std::optional<CastExpr> cast = e.cast_expr();
    std::optional<Expression> operand = cast ? cast->first_expr() : std::nullopt;
    if (!operand) break;
    chain.push_back(*operand);
  }
  // The innermost element is either a star (named) or has no operand to defer to.
  if (!name) name = own_output_name(chain.back());
  // Walks back outward from the level just inside the innermost, and the first level with a name
  // of its own supplies it. So when the innermost operand has no name, the cast around it names
  // itself.
  for (std::size_t i = chain.size() - 1; i-- > 0 && !name;) name = own_output_name(chain[i]);
  return name;
}

// The second expression child is the right-hand side; the first is the left-hand side.
std::optional<Expression> BinaryExpr::rhs() const { return nth_expr(node_, 1); }
std::optional<Expression> WhenClause::rhs() const { return nth_expr(node_, 1); }

// Only a NOT that follows a child node counts, as in "a NOT LIKE b". A NOT before any operand is
// not a negation here.
bool BinaryExpr::is_negated() const {
  const Tree& tree = *node_.tree();
  bool after_node = false;
  for (ElementId e : kids(node_)) {
    if (e.is_node()) {
      after_node = true;
    } else if (after_node && is_kind(tree, e, K::NOT_KW)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string_view> BinaryExpr::operator_text() const {
  const Tree& tree = *node_.tree();
  bool after_node = false;
  for (ElementId e : kids(node_)) {
    if (e.is_node()) {
      after_node = true;
      continue;
    }
    // Answers on the first operator token found. Tokens before any node count too, so a leading
    // NOT gives "NOT".
    switch (static_cast<K>(tree.kind(e))) {
      case K::AND_KW:
        return "AND";
      case K::OR_KW:
        return "OR";
      case K::NOT_KW:
        if (after_node) break;  // the negation of LIKE or ILIKE; the operator follows
        return "NOT";
      case K::IS_KW:
        return "IS";
      case K::LIKE_KW:
        return "LIKE";
      case K::ILIKE_KW:
        return "ILIKE";
      case K::STAR:
      // STAR and MULTIPLY both read as "*".
      case K::MULTIPLY:
        return "*";
      case K::EQ:
        return "=";
      case K::NE:
        return "<>";
      case K::LT:
        return "<";
      case K::GT:
        return ">";
      case K::LE:
        return "<=";
      case K::GE:
        return ">=";
      case K::PLUS:
        return "+";
      case K::MINUS:
        return "-";
      case K::DIVIDE:
        return "/";
      case K::PERCENT:
        return "%";
      case K::CONCAT:
        return "||";
      case K::JSON_ARROW:
        return "->";
      case K::JSON_ARROW_TEXT:
        return "->>";
      case K::HASH_ARROW:
        return "#>";
      case K::HASH_ARROW_TEXT:
        return "#>>";
      case K::TILDE:
        return "~";
      case K::TILDE_STAR:
        return "~*";
      case K::NOT_TILDE:
        return "!~";
      case K::NOT_TILDE_STAR:
        return "!~*";
      default:
        break;
    }
  }
  return std::nullopt;
}

std::optional<ColumnRef> BinaryExpr::lhs_column() const {
  // When there is no expression child, falls back to reading a dotted name from the node's own
  // tokens.
  if (auto lhs = first_expr()) return lhs->column_ref();
  return column_ref_of(node_);
}

std::optional<std::string> ExtractExpr::field() const {
  const Tree& tree = *node_.tree();
  bool after_paren = false;
  for (ElementId e : kids(node_)) {
    if (!e.is_token()) continue;
    std::uint16_t raw = tree.kind(e);
    if (raw == to_raw(K::LPAREN)) {
      after_paren = true;
    } else if (after_paren && raw == to_raw(K::IDENT)) {
      return unicode_upper(token_text(tree, e));
    } else if (after_paren && raw <= to_raw(K::EXTRACT_KW) && raw != to_raw(K::FROM_KW)) {
      return unicode_upper(token_text(tree, e));
    }
  }
  return std::nullopt;
}

namespace {

// Name and qualifier of a call: the child tokens, trivia counted, read as a dotted name from the
// first one; without one, the first IDENT is the name. `LEFT(s, 3)` and `RIGHT(s, 3)` are named by
// their keyword, which is the call's first token.
DottedName call_name(const CstNode& node) {
  const Tree& tree = *node.tree();
  DottedRun run;
  std::optional<std::string_view> first_ident;
  std::optional<std::string_view> keyword;
  bool first = true;
  for (ElementId e : kids(node)) {
    if (!e.is_token()) continue;
    // Only the call's very first token can name it by the LEFT or RIGHT keyword.
    if (first && (is_kind(tree, e, K::LEFT_KW) || is_kind(tree, e, K::RIGHT_KW)))
      keyword = token_text(tree, e);
    first = false;
    // Every token is fed, trivia included, so whitespace inside "a . b" closes the run.
    run.feed(tree, e);
    if (!first_ident && is_kind(tree, e, K::IDENT)) first_ident = token_text(tree, e);
  }
  // A qualified run takes precedence: "s.f(x)" gives qualifier s and name f. Otherwise the keyword
  // is used, then the first IDENT.
  if (run.qualified()) return {run.qualifier, run.name};
  return {std::nullopt, keyword ? keyword : first_ident};
}

}  // namespace

// name and qualifier each rescan the children; call call_name once when both are needed.
std::optional<std::string_view> FunctionCall::name() const { return call_name(node_).name; }
std::optional<std::string_view> FunctionCall::qualifier() const {
  return call_name(node_).qualifier;
}
std::optional<ArgList> FunctionCall::arg_list() const { return child_as<ArgList>(node_); }

std::vector<Expression> FunctionCall::args() const {
  // The argument lists found from the tree's kinds, without a node made for each other child.
  std::vector<Expression> out;
  const Tree& tree = *node_.tree();
  for (ElementId e : kids(node_)) {
    if (!e.is_node() || !is_kind(tree, e, K::ARG_LIST)) continue;
    std::vector<Expression> list = parser::expr_children(node_at(node_, e));
    // The first list is moved in whole, and each later list is appended after it.
    if (out.empty()) {
      out = std::move(list);
    } else {
      out.insert(out.end(), std::make_move_iterator(list.begin()),
                 std::make_move_iterator(list.end()));
    }
  }
  return out;
}

std::optional<FilterClause> FunctionCall::filter_clause() const {
  return child_as<FilterClause>(node_);
}

// Static: the window spec is looked for on the given expression's node, not on a call's node.
std::optional<WindowSpec> FunctionCall::window_spec(const Expression& expr) {
  return child_as<WindowSpec>(expr.syntax());
}

std::vector<Expression> ArgList::positional_args() const {
  std::vector<Expression> out;
  const Tree& tree = *node_.tree();
  for (ElementId e : kids(node_)) {
    // NAMED_PARAM children are skipped; every other child node counts if Expression::cast accepts
    // it.
    if (!e.is_node() || is_kind(tree, e, K::NAMED_PARAM)) continue;
    if (auto expr = Expression::cast(node_at(node_, e))) out.push_back(*expr);
  }
  return out;
}

std::vector<Expression> WindowSpec::partition_exprs() const {
  if (auto partition = child_of_kind(node_, K::PARTITION_BY_CLAUSE))
    return parser::expr_children(*partition);
  return {};
}

std::optional<OrderByClause> WindowSpec::order_by_clause() const {
  return child_as<OrderByClause>(node_);
}

std::vector<StructLiteralField> StructLiteral::fields() const {
  const Tree& tree = *node_.tree();
  std::vector<StructLiteralField> out;
  std::optional<Expression> pending;
  // Records the pending expression with the given name and then clears it; with nothing pending it
  // does nothing.
  auto flush = [&](std::optional<std::string_view> name) {
    if (pending) out.push_back({*pending, name});
    pending.reset();
  };
  for (ElementId e : kids(node_)) {
    if (e.is_node()) {
      if (auto expr = Expression::cast(node_at(node_, e))) {
        // A new expression flushes the previous one without a name before taking its place.
        flush(std::nullopt);
        pending = expr;
      }
    } else if (is_kind(tree, e, K::IDENT)) {
      // An IDENT after an expression names that expression, so "x AS a", with x a child node,
      // gives x named a.
      flush(token_text(tree, e));
    } else if (is_kind(tree, e, K::COMMA)) {
      flush(std::nullopt);
    }
  }
  // Keeps a trailing expression that has no name or comma after it.
  flush(std::nullopt);
  return out;
}

std::optional<Expression> CaseExpr::operand() const {
  const Tree& tree = *node_.tree();
  for (ElementId e : kids(node_)) {
    if (!e.is_node()) continue;
    // Only an expression before the first WHEN clause is the operand; "CASE WHEN ..." has none.
    if (is_kind(tree, e, K::WHEN_CLAUSE)) return std::nullopt;
    if (auto expr = Expression::cast(node_at(node_, e))) return expr;
  }
  return std::nullopt;
}

std::optional<Expression> CaseExpr::else_expr() const {
  const Tree& tree = *node_.tree();
  bool after_else = false;
  for (ElementId e : kids(node_)) {
    if (is_token_of(tree, e, K::ELSE_KW)) {
      after_else = true;
    } else if (after_else && e.is_node()) {
      if (auto expr = Expression::cast(node_at(node_, e))) return expr;
    }
  }
  return std::nullopt;
}

std::optional<TypeSpec> CastExpr::type_spec() const { return child_as<TypeSpec>(node_); }

std::string TypeSpec::type_text() const {
  const Tree& tree = *node_.tree();
  std::string out;
  K previous = K::EOF_;
  for (ElementId e : kids(node_)) {
    if (!e.is_token()) continue;
    K kind = from_raw(tree.kind(e));
    if (is_trivia(kind)) continue;
    // Tokens are joined with single spaces, except that no space goes before "(", ")" or "," or
    // after "(". So "numeric ( 10 , 2 )" becomes "numeric(10, 2)", and "double precision" keeps
    // its space.
    bool joined = out.empty() || kind == K::LPAREN || kind == K::RPAREN || kind == K::COMMA ||
                  previous == K::LPAREN;
    if (!joined) out += ' ';
    out += token_text(tree, e);
    previous = kind;
  }
  return out;
}

// ---- Function definitions ----

TypedChildren<Param> ParamList::params() const { return children_as<Param>(node_); }

std::optional<std::string_view> QuilmDefine::name() const {
  // The first IDENT of the DEFINE_NAME child.
  return first_ident_of_child(node_, K::DEFINE_NAME);
}
std::optional<TextSpan> QuilmDefine::name_range() const {
  if (auto name = child_of_kind(node_, K::DEFINE_NAME)) return first_ident_range(*name);
  return std::nullopt;
}
std::optional<ParamList> QuilmDefine::param_list() const { return child_as<ParamList>(node_); }
std::optional<TypeRef> QuilmDefine::return_type() const { return return_type_of(node_); }
std::optional<DefineBody> QuilmDefine::body() const { return child_as<DefineBody>(node_); }

namespace {
std::optional<ElementId> last_ident(const CstNode& node) {
  const Tree& tree = *node.tree();
  std::optional<ElementId> last;
  for (ElementId e : kids(node)) {
    if (is_token_of(tree, e, K::IDENT)) last = e;
  }
  return last;
}
}  // namespace

std::optional<std::string_view> QuilmExtern::name() const {
  auto name = child_of_kind(node_, K::DEFINE_NAME);
  if (!name) return std::nullopt;
  // Unlike QuilmDefine, the last IDENT of the name is taken, so "a.b" gives b, and qualifier reads
  // a from the dotted name.
  if (auto e = last_ident(*name)) return token_text(*node_.tree(), *e);
  return std::nullopt;
}
std::optional<TextSpan> QuilmExtern::name_range() const {
  auto name = child_of_kind(node_, K::DEFINE_NAME);
  if (!name) return std::nullopt;
  if (auto e = last_ident(*name)) return token_span(*node_.tree(), *e);
  return std::nullopt;
}
std::optional<std::string_view> QuilmExtern::qualifier() const {
  auto name = child_of_kind(node_, K::DEFINE_NAME);
  if (!name) return std::nullopt;
  return read_dotted_name(*name).qualifier;
}
std::optional<ParamList> QuilmExtern::param_list() const { return child_as<ParamList>(node_); }
std::optional<TypeRef> QuilmExtern::return_type() const { return return_type_of(node_); }

std::optional<TypeRef> Param::type_ref() const { return child_as<TypeRef>(node_); }
std::optional<DefaultValue> Param::default_value() const { return child_as<DefaultValue>(node_); }
std::optional<Expression> Param::default_expr() const {
  if (auto value = default_value()) return value->first_expr();
  return std::nullopt;
}

std::optional<RowRequirement> TypeRef::row_requirement() const {
  return child_as<RowRequirement>(node_);
}

std::optional<TypeHead> TypeRef::head() const {
  auto text = first_ident_text(node_);
  if (!text) return std::nullopt;
  using HK = TypeHead::Kind;
  // The first IDENT must match one of these words exactly, case included, to give a sort kind. Any
  // other word gives Named with the same text.
  static constexpr std::pair<std::string_view, HK> sorts[] = {{"Expr", HK::Expr},
                                                              {"AggExpr", HK::AggExpr},
                                                              {"WindowExpr", HK::WindowExpr},
                                                              {"TableExpr", HK::TableExpr},
                                                              {"SelectItems", HK::SelectItems}};
  for (const auto& [sort, kind] : sorts) {
    if (*text == sort) return TypeHead{kind, *text};
  }
  return TypeHead{HK::Named, *text};
}

std::optional<std::string_view> TypeRef::expr_context() const {
  return first_ident_of_child(node_, K::EXPR_CTX);
}

std::optional<RowTail> StructType::row_tail() const { return child_as<RowTail>(node_); }
TypedChildren<StructField> StructType::fields() const { return children_as<StructField>(node_); }
std::optional<TypeRef> StructField::type_ref() const { return child_as<TypeRef>(node_); }
std::optional<TypeRef> RowField::type_ref() const { return child_as<TypeRef>(node_); }

std::vector<RowField> RowRequirement::fields() const {
  std::vector<RowField> out;
  for (RowField f : children_as<RowField>(node_)) out.push_back(f);
  return out;
}

RowTailName RowRequirement::tail_name() const {
  using TK = RowTailName::Kind;
  // An anonymous tail is checked before a named one, and having neither gives None.
  if (child_of_kind(node_, K::ROW_TAIL_ANON)) return {TK::Anonymous, {}};
  if (auto name = first_ident_of_child(node_, K::ROW_TAIL_NAMED)) return {TK::Named, *name};
  return {TK::None, {}};
}

// ---- Paths, PASSING and quilm.as_struct ----

std::vector<std::string_view> QuilmPath::segments() const {
  std::vector<std::string_view> all = ident_texts(node_);
  // The first IDENT is dropped, and the rest are the segments.
  if (!all.empty()) all.erase(all.begin());
  return all;
}

std::vector<std::string_view> QuilmPathRef::segments() const { return path_segments(path()); }
std::optional<TextSpan> QuilmPathRef::path_range() const { return path_range_of(path()); }
std::vector<std::string_view> QuilmPathCall::segments() const { return path_segments(path()); }
std::optional<TextSpan> QuilmPathCall::path_range() const { return path_range_of(path()); }

std::optional<std::string_view> PassingClause::name() const {
  return first_ident_of_child(node_, K::PASSING_NAME);
}
std::optional<TextSpan> PassingClause::name_range() const {
  // The span covers the whole PASSING_NAME node, while name() reads only its first IDENT.
  if (auto name = child_of_kind(node_, K::PASSING_NAME)) return span_of(*name);
  return std::nullopt;
}
std::optional<Expression> PassingClause::body_expr() const {
  if (auto body = child_of_kind(node_, K::PASSING_BODY)) return parser::first_expr(*body);
  return std::nullopt;
}

std::optional<std::string_view> QuilmAsStructCall::alias() const {
  const Tree& tree = *node_.tree();
  bool after_paren = false;
  for (ElementId e : kids(node_)) {
    // Returns the first IDENT child after any LPAREN token; IDENTs inside child nodes are not
    // seen.
    if (is_token_of(tree, e, K::LPAREN)) {
      after_paren = true;
    } else if (after_paren && is_token_of(tree, e, K::IDENT)) {
      return token_text(tree, e);
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> QuilmAsStructCall::except_columns() const {
  // The IDENT tokens of the EXCEPT_COL_LIST child, or nothing when that child is absent.
  if (auto list = child_of_kind(node_, K::EXCEPT_COL_LIST)) return ident_texts(*list);
  return {};
}

}  // namespace quilm::parser
