// Typed views over the lossless syntax tree: one small handle per node kind, with accessors that
// pick out the children that matter. Every query, check and editor feature reads trees through
// these.
//
// Rules every accessor keeps:
// - it reads the direct children of its own node (or of one named child), never a whole subtree, so
//   no call recurses in proportion to the depth of the input;
// - it never fails: a missing child, token or text gives nothing, false or an empty list;
// - names are IDENT tokens only (a keyword or a quoted name is no name);
// - trivia never changes a result (except where FunctionCall::name says otherwise).
//
// Texts are views into the parsed text, which the tree owns: they stay valid while any cursor on
// the tree, or the Parse itself, is alive. Copy them out (std::string) to keep them longer.
#pragma once

#include "parser/parse.hpp"
#include "parser/syntax_kind.hpp"
#include "syntax/cursor.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quilm::parser {

// A cursor on one node: kind, offset, length and children in order. Copying one shares the tree.
using CstNode = syntax::Node;
using CstToken = syntax::Token;

class Expression;

// ---- Generic operations on any node ----

TextSpan span_of(const CstNode& node);  // covers every token inside, inner trivia included
TextSpan span_of(const CstToken& token);
// The node's text up to the end of its last token that is not trivia: a node that ends with the
// trivia skipped while looking past it (an expression before AS, a call before its next clause)
// shows without it.
std::string_view text_without_trailing_trivia(const CstNode& node);
// The node's text with each comment inside it read as one space, as a reader of the text alone
// (a type's) must read it; white space is kept as written.
std::string text_with_comments_as_spaces(const CstNode& node);

// The first child node of `kind` (later ones are never seen), and whether a child token is of `kind`.
std::optional<CstNode> child_of_kind(const CstNode& node, SyntaxKind kind);
bool has_token_of_kind(const CstNode& node, SyntaxKind kind);
// Whether any node of the tree has `kind`: a scan of its node kinds, without a walk, so a check
// that only looks at nodes of one kind can tell at once that a file holds none.
bool tree_holds_kind(const syntax::Tree& tree, SyntaxKind kind);

// The first child node that Expression::cast accepts, and all of them in order.
std::optional<Expression> first_expr(const CstNode& node);
std::vector<Expression> expr_children(const CstNode& node);

// Text and range of the first child IDENT token: the name of a CTE, table reference, parameter,
// named argument, struct or row field, or row tail.
std::optional<std::string_view> first_ident_text(const CstNode& node);
std::optional<TextSpan> first_ident_range(const CstNode& node);
// Range of the alias token by the rule of SelectItem::alias.
std::optional<TextSpan> alias_range(const CstNode& node);
bool has_on_keyword(const CstNode& node);

// ---- Typed nodes ----

// Only TypedNode::cast can make one, so a typed node always holds a node of its kind.
class NodeKey {
  template <class, SyntaxKind>
  friend class TypedNode;
  NodeKey() = default;
};

template <class Self, SyntaxKind K>
class TypedNode {
 public:
  static constexpr SyntaxKind kKind = K;

  TypedNode(NodeKey, CstNode node) : node_(std::move(node)) {}

  template <class>
  friend struct TypedChildGen;

  static std::optional<Self> cast(const CstNode& node) {
    if (node.kind() != to_raw(K)) return std::nullopt;
    return Self(NodeKey{}, node);
  }

  const CstNode& syntax() const { return node_; }
  TextSpan range() const { return span_of(node_); }
  std::string_view text() const { return node_.text(); }

  std::optional<Expression> first_expr() const;
  std::vector<Expression> expr_children() const;

  friend bool operator==(const TypedNode& a, const TypedNode& b) { return a.node_ == b.node_; }

 protected:
  CstNode node_;
};

// The first child node of T's kind, as a T.
template <class T>
std::optional<T> child_as(const CstNode& node) {
  if (auto child = child_of_kind(node, T::kKind)) return T::cast(*child);
  return std::nullopt;
}

// The child nodes of T's kind, in order, as T values; lazy, allocates nothing.
template <class T>
struct TypedChildGen {
  syntax::ChildNodeGen inner;
  std::optional<T> next() {
    while (auto child = inner.next()) {
      if (auto typed = T::cast(*child)) return typed;
    }
    return std::nullopt;
  }
  // Moves on by kind alone, keeping the node's hold on its tree (see syntax::GenRange).
  bool advance(T& current)
    requires std::is_base_of_v<TypedNode<T, T::kKind>, T>
  {
    for (const syntax::Tree& tree = *inner.tree; inner.at != inner.stop;) {
      const syntax::ElementId id = *inner.at++;
      if (id.is_node() && tree.node_kind(id.index()) == to_raw(T::kKind)) {
        syntax::detail::retarget(current.node_, id.index());
        return true;
      }
    }
    return false;
  }
};
template <class T>
using TypedChildren = syntax::GenRange<TypedChildGen<T>>;
template <class T>
TypedChildren<T> children_as(const CstNode& node) {
  auto all = node.tree()->children(node.index());
  return TypedChildren<T>(TypedChildGen<T>{{node.tree(), all.data(), all.data() + all.size()}});
}

// Opens the declaration of a typed node class (closed by "};"), with its cast and constructor.
#define QUILM_TYPED_NODE(Name, KIND)                      \
  class Name : public TypedNode<Name, SyntaxKind::KIND> { \
   public:                                                \
    using TypedNode::TypedNode;

#define QUILM_NAMED_NODE                                                           \
  std::optional<std::string_view> name() const { return first_ident_text(node_); } \
  std::optional<TextSpan> name_range() const { return first_ident_range(node_); }

class SelectStmt;
class SelectList;
class SelectItem;
class FromClause;
class JoinClause;
class JoinCondition;
class WhereClause;
class GroupByClause;
class HavingClause;
class QualifyClause;
class OrderByClause;
class OrderByItem;
class WithClause;
class Cte;
class TableRef;
class Subquery;
class File;
class BinaryExpr;
class WhenClause;
class ExtractExpr;
class FunctionCall;
class ArgList;
class NamedParam;
class FilterClause;
class WindowSpec;
class StructLiteral;
class ArrayLiteral;
class RowConstructor;
class CaseExpr;
class TypeSpec;
class CastExpr;
class BetweenExpr;
class InExpr;
class ExistsExpr;
class ArraySubscript;
class ArraySlice;
class DefineName;
class ParamList;
class ReturnArrow;
class DefineBody;
class QuilmDefine;
class QuilmExtern;
class DefaultValue;
class Param;
class TypeRef;
class StructType;
class StructField;
class RowTail;
class RowField;
class RowRequirement;
class QuilmPath;
class QuilmPathRef;
class PassingClause;
class QuilmPathCall;
class ExceptColList;
class QuilmAsStructCall;

// A column reference read from a node's own tokens: `name`, or `qualifier`.`name`.
struct ColumnRef {
  std::string name;
  std::optional<std::string> qualifier;
  friend bool operator==(const ColumnRef&, const ColumnRef&) = default;
};

// The same parts as views of the tree's text, valid while the tree lives: typing reads every
// column reference and keeps none of them.
struct ColumnRefText {
  std::string_view name;
  std::optional<std::string_view> qualifier;
  friend bool operator==(const ColumnRefText&, const ColumnRefText&) = default;
};

// Reads the node's child DOT and IDENT tokens only: IDENT alone gives a name; IDENT DOT IDENT ...
// gives qualifier and name (the rest is ignored); anything else gives nothing.
std::optional<ColumnRef> column_ref_of(const CstNode& node);
std::optional<ColumnRefText> column_ref_text_of(const CstNode& node);

// ---- Files and statements ----

QUILM_TYPED_NODE(File, FILE)
std::optional<SelectStmt> select_stmt() const;
};

QUILM_TYPED_NODE(Subquery, SUBQUERY)
std::optional<SelectStmt> select_stmt() const;
}
;

QUILM_TYPED_NODE(SelectStmt, SELECT_STMT)
std::optional<WithClause> with_clause() const;
std::optional<SelectList> select_list() const;
// Whether an item of the select list is `*` or `t.*`.
bool has_star_item() const;
std::optional<FromClause> from_clause() const;
std::optional<WhereClause> where_clause() const;
std::optional<GroupByClause> group_by_clause() const;
std::optional<HavingClause> having_clause() const;
std::optional<QualifyClause> qualify_clause() const;
std::optional<OrderByClause> order_by_clause() const;
// A UNION, INTERSECT or EXCEPT token among the children.
bool has_set_operator() const;
// The right-hand statement: the first SELECT_STMT child after the first set operator.
std::optional<SelectStmt> set_operand() const;
}
;

QUILM_TYPED_NODE(SelectList, SELECT_LIST)
TypedChildren<SelectItem> items() const;
}
;

QUILM_TYPED_NODE(SelectItem, SELECT_ITEM)
// The IDENT after the expression (or after AS): "e AS n" and "e n" give n; in "t.*" nothing.
std::optional<std::string_view> alias() const;
std::optional<TextSpan> alias_range() const { return parser::alias_range(node_); }
// The alias, else the expression's derived name.
std::optional<std::string_view> output_name() const;
// "*" and "t.*": a star token and no expression child ("count(*)" and "a * b" are no stars).
bool is_star() const;
// "t" of "t.*"; nothing for a plain "*".
std::optional<std::string_view> star_qualifier() const;
}
;

QUILM_TYPED_NODE(FromClause, FROM_CLAUSE)
TypedChildren<JoinClause> joins() const;
// The TABLE_REF children in order (the first item and every item after a comma: FROM a, b), then
// the first TABLE_REF of each join in order.
std::vector<TableRef> table_refs() const;
}
;

QUILM_TYPED_NODE(JoinClause, JOIN_CLAUSE)
std::optional<TableRef> table_ref() const;
std::optional<JoinCondition> condition() const;
}
;

QUILM_TYPED_NODE(JoinCondition, JOIN_CONDITION)
// The ON expression; nothing for USING.
std::optional<Expression> on_expr() const;
}
;

QUILM_TYPED_NODE(WhereClause, WHERE_CLAUSE)
}
;
QUILM_TYPED_NODE(GroupByClause, GROUP_BY_CLAUSE)
}
;
QUILM_TYPED_NODE(HavingClause, HAVING_CLAUSE)
}
;
QUILM_TYPED_NODE(QualifyClause, QUALIFY_CLAUSE)
}
;

QUILM_TYPED_NODE(OrderByClause, ORDER_BY_CLAUSE)
TypedChildren<OrderByItem> items() const;
}
;
QUILM_TYPED_NODE(OrderByItem, ORDER_BY_ITEM)
}
;

QUILM_TYPED_NODE(WithClause, WITH_CLAUSE)
bool is_recursive() const;
TypedChildren<Cte> ctes() const;
}
;

QUILM_TYPED_NODE(Cte, CTE)
QUILM_NAMED_NODE
// The parenthesised names between the CTE name and AS: "c (a, b) AS (...)" gives a, b.
std::vector<std::string_view> column_names() const;
// The SELECT or WITH body; a VALUES body is no subquery.
std::optional<Subquery> subquery() const;
}
;

// ---- Table references ----

QUILM_TYPED_NODE(TableRef, TABLE_REF)
QUILM_NAMED_NODE
std::optional<FunctionCall> function_call() const;
std::optional<QuilmPathRef> path_ref() const;
std::optional<QuilmPathCall> path_call() const;
std::optional<Subquery> subquery() const;
bool has_function_call() const;
// "t o", "t AS o", "s.t" (gives t), "quilm.models.x o", "(SELECT ...) s", "f(1) z".
std::optional<std::string_view> alias() const;
}
;

// ---- Expressions ----

// The typed view of an expression. Many node kinds are expressions (see cast); what kind of
// expression it is, callers ask through the variant accessors.
class Expression {
 public:
  // EXPRESSION: the innermost of a chain of single-child EXPRESSION nodes. The expression kinds
  // (BINARY_EXPR, FUNCTION_CALL, CASE_EXPR, CAST_EXPR, SUBQUERY, BETWEEN_EXPR, IN_EXPR,
  // EXISTS_EXPR, EXTRACT_EXPR, QUILM_PATH_REF, QUILM_PATH_CALL, QUILM_AS_STRUCT_CALL): the node
  // itself. Any other node: itself when it holds an expression child node (a container such as a
  // select item, a named argument or a literal), else nothing.
  static std::optional<Expression> cast(const CstNode& node);

  const CstNode& syntax() const { return node_; }
  TextSpan range() const { return span_of(node_); }
  std::string_view text() const { return node_.text(); }

  // Each gives the first child node of its kind, else the node itself when it has that kind.
  std::optional<BinaryExpr> binary_expr() const;
  std::optional<FunctionCall> function_call() const;
  std::optional<CaseExpr> case_expr() const;
  std::optional<CastExpr> cast_expr() const;
  std::optional<Subquery> subquery() const;
  std::optional<BetweenExpr> between_expr() const;
  std::optional<InExpr> in_expr() const;
  std::optional<ExistsExpr> exists_expr() const;
  std::optional<ExtractExpr> extract_expr() const;
  std::optional<ArraySubscript> array_subscript() const;
  std::optional<ArraySlice> array_slice() const;
  std::optional<ArrayLiteral> array_literal() const;
  std::optional<StructLiteral> struct_literal() const;
  std::optional<RowConstructor> row_constructor() const;
  std::optional<QuilmPathCall> path_call() const;
  // The node itself first, then its first child of the kind.
  std::optional<QuilmAsStructCall> as_struct_call() const;

  std::optional<ColumnRef> column_ref() const { return column_ref_of(node_); }
  std::optional<ColumnRefText> column_ref_text() const { return column_ref_text_of(node_); }
  // The derived name of an output column: "*" for a star; the operand's name for a cast; the whole
  // text for a function call; the column name; the first IDENT; else nothing.
  std::optional<std::string_view> output_name() const;

  friend bool operator==(const Expression& a, const Expression& b) { return a.node_ == b.node_; }

 private:
  explicit Expression(CstNode node) : node_(std::move(node)) {}
  CstNode node_;
};

template <class Self, SyntaxKind K>
std::optional<Expression> TypedNode<Self, K>::first_expr() const {
  return parser::first_expr(node_);
}
template <class Self, SyntaxKind K>
std::vector<Expression> TypedNode<Self, K>::expr_children() const {
  return parser::expr_children(node_);
}

QUILM_TYPED_NODE(BinaryExpr, BINARY_EXPR)
// The second expression child: the right operand.
std::optional<Expression> rhs() const;
// NOT x, -x and x IS [NOT] NULL have no right operand.
bool is_unary() const { return !rhs(); }
// The first operator token as fixed text ("!=" and "<>" both give "<>"); nothing for @> and <@.
// A NOT after the left operand is no operator: x NOT LIKE y gives "LIKE" (see is_negated), while
// the prefix NOT of NOT x gives "NOT".
std::optional<std::string_view> operator_text() const;
// A NOT after the left operand: x NOT LIKE y, x NOT ILIKE y, x IS NOT NULL. The prefix NOT x is
// the operator itself, not a negation of one.
bool is_negated() const;
// The left operand as a column reference.
std::optional<ColumnRef> lhs_column() const;
}
;

QUILM_TYPED_NODE(WhenClause, WHEN_CLAUSE)
// first_expr is the condition, rhs the THEN result.
std::optional<Expression> rhs() const;
}
;

QUILM_TYPED_NODE(ExtractExpr, EXTRACT_EXPR)
// The field after "(", upper-cased: EXTRACT(year FROM d) gives "YEAR"; keywords count too.
std::optional<std::string> field() const;
}
;

QUILM_TYPED_NODE(FunctionCall, FUNCTION_CALL)
// "s.f(x)" gives name f and qualifier s; "f(x)" name f. The qualified form needs IDENT DOT IDENT as
// the first three child tokens, trivia counted, so "s . f(x)" is read as name s.
std::optional<std::string_view> name() const;
std::optional<std::string_view> qualifier() const;
std::optional<ArgList> arg_list() const;
// The expressions of every argument list, named arguments included (over their NAMED_PARAM).
std::vector<Expression> args() const;
std::optional<FilterClause> filter_clause() const;
// The OVER clause of the call that `expr` holds: it is a sibling of the call, not a child.
static std::optional<WindowSpec> window_spec(const Expression& expr);
}
;

QUILM_TYPED_NODE(ArgList, ARG_LIST)
// The argument expressions without the named ones.
std::vector<Expression> positional_args() const;
}
;

QUILM_TYPED_NODE(NamedParam, NAMED_PARAM)
QUILM_NAMED_NODE
}
;

QUILM_TYPED_NODE(FilterClause, FILTER_CLAUSE)
}
;

QUILM_TYPED_NODE(WindowSpec, WINDOW_SPEC)
// OVER w: the window's name.
std::optional<std::string_view> window_name() const { return first_ident_text(node_); }
// The expressions of PARTITION BY.
std::vector<Expression> partition_exprs() const;
std::optional<OrderByClause> order_by_clause() const;
std::optional<CstNode> frame() const { return child_of_kind(node_, SyntaxKind::WINDOW_FRAME); }
}
;

struct StructLiteralField {
  Expression expr;
  std::optional<std::string_view> name;
};

QUILM_TYPED_NODE(StructLiteral, STRUCT_LITERAL)
// STRUCT(1 AS a, x) gives (1, a) and (x, nothing).
std::vector<StructLiteralField> fields() const;
}
;

QUILM_TYPED_NODE(ArrayLiteral, ARRAY_LITERAL)
std::vector<Expression> elements() const { return expr_children(); }
}
;

QUILM_TYPED_NODE(RowConstructor, ROW_CONSTRUCTOR)
std::vector<Expression> elements() const { return expr_children(); }
}
;

QUILM_TYPED_NODE(CaseExpr, CASE_EXPR)
// x of CASE x WHEN ...; nothing for a searched CASE.
std::optional<Expression> operand() const;
std::optional<Expression> else_expr() const;
TypedChildren<WhenClause> when_clauses() const { return children_as<WhenClause>(node_); }
}
;

QUILM_TYPED_NODE(TypeSpec, TYPE_SPEC)
// The type as the type reader takes it: the type node's tokens without trivia, words separated by
// one space, parameters in parentheses after ", ": "DOUBLE PRECISION", "DECIMAL(10, 2)",
// "TIMESTAMP(3) WITH TIME ZONE". Empty when the type node has no tokens (a missing type name).
std::string type_text() const;
}
;

QUILM_TYPED_NODE(CastExpr, CAST_EXPR)
std::optional<TypeSpec> type_spec() const;
}
;

// x [NOT] BETWEEN low AND high: first_expr is x; the bounds follow as expression children.
QUILM_TYPED_NODE(BetweenExpr, BETWEEN_EXPR)
// x NOT BETWEEN a AND b.
bool is_negated() const { return has_token_of_kind(node_, SyntaxKind::NOT_KW); }
}
;
// x [NOT] IN (list) or x [NOT] IN (SELECT ...): first_expr is x.
QUILM_TYPED_NODE(InExpr, IN_EXPR)
// x NOT IN (...).
bool is_negated() const { return has_token_of_kind(node_, SyntaxKind::NOT_KW); }
}
;
QUILM_TYPED_NODE(ExistsExpr, EXISTS_EXPR)
}
;
QUILM_TYPED_NODE(ArraySubscript, ARRAY_SUBSCRIPT)
}
;
QUILM_TYPED_NODE(ArraySlice, ARRAY_SLICE)
}
;

// ---- Function definitions ----

QUILM_TYPED_NODE(DefineName, DEFINE_NAME)
}
;

QUILM_TYPED_NODE(ParamList, PARAM_LIST)
TypedChildren<Param> params() const;
}
;

QUILM_TYPED_NODE(ReturnArrow, RETURN_ARROW)
}
;

QUILM_TYPED_NODE(DefineBody, DEFINE_BODY)
// The body is the statement, or else first_expr.
std::optional<SelectStmt> select_stmt() const;
}
;

QUILM_TYPED_NODE(QuilmDefine, QUILM_DEFINE)
std::optional<std::string_view> name() const;
std::optional<TextSpan> name_range() const;
std::optional<ParamList> param_list() const;
std::optional<TypeRef> return_type() const;
std::optional<DefineBody> body() const;
}
;

QUILM_TYPED_NODE(QuilmExtern, QUILM_EXTERN)
// The last IDENT of the name: fn of "analytics.fn".
std::optional<std::string_view> name() const;
std::optional<TextSpan> name_range() const;
// analytics of "analytics.fn"; nothing for a plain name.
std::optional<std::string_view> qualifier() const;
std::optional<ParamList> param_list() const;
std::optional<TypeRef> return_type() const;
}
;

QUILM_TYPED_NODE(DefaultValue, DEFAULT_VALUE)
}
;

QUILM_TYPED_NODE(Param, PARAM)
QUILM_NAMED_NODE
std::optional<TypeRef> type_ref() const;
std::optional<DefaultValue> default_value() const;
// The expression of the default; nothing without a default or without an expression in it.
std::optional<Expression> default_expr() const;
}
;

// The head of a signature type: a sort name, or any other name.
struct TypeHead {
  enum class Kind { Named, Expr, AggExpr, WindowExpr, TableExpr, SelectItems };
  Kind kind = Kind::Named;
  std::string_view name;  // the head's text (the sort's name for the sorts)
  friend bool operator==(const TypeHead&, const TypeHead&) = default;
};

QUILM_TYPED_NODE(TypeRef, TYPE_REF)
std::optional<RowRequirement> row_requirement() const;
// The first IDENT, compared exactly: "Expr" is a sort, "expr" a plain name.
std::optional<TypeHead> head() const;
// c of Expr<INTEGER, c>.
std::optional<std::string_view> expr_context() const;
}
;

QUILM_TYPED_NODE(StructType, STRUCT_TYPE)
std::optional<RowTail> row_tail() const;
TypedChildren<StructField> fields() const;
}
;

QUILM_TYPED_NODE(StructField, STRUCT_FIELD)
QUILM_NAMED_NODE
std::optional<TypeRef> type_ref() const;
}
;

QUILM_TYPED_NODE(RowTail, ROW_TAIL)
QUILM_NAMED_NODE
}
;

QUILM_TYPED_NODE(RowField, ROW_FIELD)
QUILM_NAMED_NODE
std::optional<TypeRef> type_ref() const;
}
;

struct RowTailName {
  enum class Kind { None, Anonymous, Named };
  Kind kind = Kind::None;
  std::string_view name;  // set for Named
  friend bool operator==(const RowTailName&, const RowTailName&) = default;
};

QUILM_TYPED_NODE(RowRequirement, ROW_REQUIREMENT)
std::vector<RowField> fields() const;
// "..": anonymous; "..rest": named rest; none otherwise.
RowTailName tail_name() const;
}
;

// ---- Paths, PASSING and quilm.as_struct ----

QUILM_TYPED_NODE(QuilmPath, QUILM_PATH)
// The IDENT texts after the first: quilm.models.orders gives models, orders.
std::vector<std::string_view> segments() const;
}
;

QUILM_TYPED_NODE(QuilmPathRef, QUILM_PATH_REF)
std::optional<QuilmPath> path() const { return child_as<QuilmPath>(node_); }
std::vector<std::string_view> segments() const;
std::optional<TextSpan> path_range() const;
}
;

QUILM_TYPED_NODE(PassingClause, PASSING_CLAUSE)
std::optional<std::string_view> name() const;
std::optional<TextSpan> name_range() const;
std::optional<Expression> body_expr() const;
}
;

QUILM_TYPED_NODE(QuilmPathCall, QUILM_PATH_CALL)
std::optional<QuilmPath> path() const { return child_as<QuilmPath>(node_); }
std::vector<std::string_view> segments() const;
std::optional<TextSpan> path_range() const;
std::optional<ArgList> arg_list() const { return child_as<ArgList>(node_); }
TypedChildren<PassingClause> passing_clauses() const { return children_as<PassingClause>(node_); }
}
;

QUILM_TYPED_NODE(ExceptColList, EXCEPT_COL_LIST)
}
;

QUILM_TYPED_NODE(QuilmAsStructCall, QUILM_AS_STRUCT_CALL)
// t of quilm.as_struct(t EXCEPT a, b): the first IDENT after "(".
std::optional<std::string_view> alias() const;
// a, b of the same; empty without EXCEPT.
std::vector<std::string_view> except_columns() const;
}
;

#undef QUILM_TYPED_NODE
#undef QUILM_NAMED_NODE

}  // namespace quilm::parser
