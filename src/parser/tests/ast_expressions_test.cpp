// Accessors of expressions and table references: what Expression::cast accepts and wraps, output
// names, column references, operators, calls, window specifications, literals, CASE, CAST, EXTRACT
// and table aliases.
#include "ast_test_util.hpp"

#include "syntax/builder.hpp"

namespace quilm::parser {
namespace {

using ast_test::AccessorCase;
using ast_test::check_accessors;
using ast_test::show;
using K = SyntaxKind;

// Renders how Expression::cast sees a node. It gives "-" when the cast fails. Otherwise it gives
// the kind and range of the node the expression wraps, then the name of every variant accessor
// that returns a value.
std::string describe_expression(const CstNode& node) {
  std::optional<Expression> e = Expression::cast(node);
  if (!e) return "-";
  std::string variants;
  auto add = [&](bool present, const char* name) {
    if (present) variants += " " + std::string(name);
  };
  // Every accessor is asked rather than stopping at the first hit, because the variants can
  // overlap: the EXISTS case reports both subquery and exists.
  add(e->binary_expr().has_value(), "binary");
  add(e->function_call().has_value(), "call");
  add(e->case_expr().has_value(), "case");
  add(e->cast_expr().has_value(), "cast");
  add(e->subquery().has_value(), "subquery");
  add(e->between_expr().has_value(), "between");
  add(e->in_expr().has_value(), "in");
  add(e->exists_expr().has_value(), "exists");
  add(e->extract_expr().has_value(), "extract");
  add(e->array_subscript().has_value(), "subscript");
  add(e->array_slice().has_value(), "slice");
  add(e->array_literal().has_value(), "array");
  add(e->struct_literal().has_value(), "struct");
  add(e->row_constructor().has_value(), "row");
  add(e->path_call().has_value(), "path_call");
  add(e->as_struct_call().has_value(), "as_struct");
  // The kind is read from e->syntax(), not from the node passed in, which shows whether the cast
  // moved to another node. In "SELECT (a)", for example, it lands on the inner EXPRESSION at 8..9.
  return std::string(kind_name(kind_of(e->syntax()))) + "@" + show(e->range()) + variants;
}

// Each case gives a source, the kind of node to describe and the expected string. TYPE_SPEC and
// TABLE_REF nodes print "-" because they do not cast to an expression at all.
TEST(AstExpressions, CastAndVariants) {
  check_accessors(
      {
          // A chain of single EXPRESSION children casts to the innermost; parentheses are tokens.
          {"SELECT (a)", K::EXPRESSION, "EXPRESSION@8..9"},
          // Two child nodes (a JSON access leaves its operand as a sibling): the node itself.
          {"SELECT a -> 'k'", K::EXPRESSION, "EXPRESSION@7..15 binary"},
          {"SELECT a AS b", K::SELECT_ITEM, "SELECT_ITEM@7..13"},
          {"SELECT f(a => 1)", K::NAMED_PARAM, "NAMED_PARAM@9..15"},
          {"SELECT ARRAY[1, 2]", K::ARRAY_LITERAL, "ARRAY_LITERAL@7..18 array"},
          {"SELECT STRUCT(1 AS a)", K::STRUCT_LITERAL, "STRUCT_LITERAL@7..21 struct"},
          {"SELECT ROW(1, 2)", K::ROW_CONSTRUCTOR, "ROW_CONSTRUCTOR@7..16 row"},
          {"SELECT a[1]", K::ARRAY_SUBSCRIPT, "ARRAY_SUBSCRIPT@8..11 subscript"},
          {"SELECT a[1:]", K::ARRAY_SLICE, "ARRAY_SLICE@8..12 slice"},
          {"SELECT CAST(x AS INT)", K::TYPE_SPEC, "-"},
          {"SELECT 1 FROM t", K::TABLE_REF, "-"},
          {"SELECT f(x) OVER w", K::EXPRESSION, "EXPRESSION@7..18 call"},
          {"SELECT x BETWEEN 1 AND 2 BETWEEN 3 AND 4", K::EXPRESSION, "EXPRESSION@7..40 between"},
          {"SELECT x IN (1)", K::IN_EXPR, "IN_EXPR@7..15 in"},
          {"SELECT EXISTS (SELECT 1)", K::EXISTS_EXPR, "EXISTS_EXPR@7..24 subquery exists"},
          {"SELECT (SELECT 1)", K::EXPRESSION, "EXPRESSION@7..17 subquery"},
          {"SELECT CASE WHEN a THEN 1 END", K::EXPRESSION, "EXPRESSION@7..29 case"},
          {"SELECT EXTRACT(year FROM d)", K::EXPRESSION, "EXPRESSION@7..27 extract"},
          {"SELECT quilm.functions.f(1)", K::EXPRESSION, "EXPRESSION@7..27 path_call"},
          {"SELECT quilm.models.m", K::QUILM_PATH_REF, "QUILM_PATH_REF@7..21"},
          {"SELECT quilm.as_struct(t)", K::QUILM_AS_STRUCT_CALL,
           "QUILM_AS_STRUCT_CALL@7..25 as_struct"},
      },
      describe_expression);
}

// With a nested BETWEEN as its operand, the outer node's between_expr() must return the inner
// BETWEEN_EXPR, the second one in preorder, and not the outer node itself.
TEST(AstExpressions, BetweenAccessorPrefersTheChild) {
  Parse parse = parse_source("SELECT x BETWEEN 1 AND 2 BETWEEN 3 AND 4");
  auto outer = ast_test::nth_node(parse, K::BETWEEN_EXPR, 0);
  auto inner = ast_test::nth_node(parse, K::BETWEEN_EXPR, 1);
  // Compares tree nodes by identity. Index 0 is the outer BETWEEN_EXPR because preorder meets the
  // enclosing node first.
  EXPECT_EQ(Expression::cast(*outer)->between_expr()->syntax(), *inner);
}

// Trees the parser does not build, for the cast rules it never meets.
TEST(AstExpressions, SyntheticShapes) {
  // The text is 12 characters. The single IDENT under the struct call takes q, and the eleven
  // one-character tokens of TABLE_REF take .a . b . c* in order.
  syntax::Builder b("q.a . b . c*");
  b.start_node(to_raw(K::FILE));
  b.start_node(to_raw(K::SELECT_ITEM));  // holds only quilm.as_struct: no expression
  b.start_node(to_raw(K::QUILM_AS_STRUCT_CALL));
  b.token(to_raw(K::IDENT), 1);
  b.finish_node();
  b.finish_node();
  b.start_node(to_raw(K::TABLE_REF));  // a . b . c with blanks, then MULTIPLY
  for (auto [kind, len] : {std::pair{K::DOT, 1},
                           {K::IDENT, 1},
                           {K::WHITESPACE, 1},
                           {K::DOT, 1},
                           {K::WHITESPACE, 1},
                           {K::IDENT, 1},
                           {K::WHITESPACE, 1},
                           {K::DOT, 1},
                           {K::WHITESPACE, 1},
                           {K::IDENT, 1},
                           {K::MULTIPLY, 1}}) {
    b.token(to_raw(kind), len);
  }
  b.finish_node();
  b.finish_node();
  syntax::TreePtr tree = std::move(b).finish();
  CstNode root = CstNode::root(tree);
  auto item = child_of_kind(root, K::SELECT_ITEM);
  EXPECT_FALSE(Expression::cast(*item));
  // A leading dot: the first kept token is no IDENT.
  auto table = child_of_kind(root, K::TABLE_REF);
  EXPECT_EQ(column_ref_of(*table), std::nullopt);
}

// The star rule of output names reads tokens, not text: white space around the star is passed
// over, a comment is not.
TEST(AstExpressions, StarNameOfSyntheticNodes) {
  // Ten characters: a space, a star and a space for the first EXPRESSION, then a five-character
  // comment, a space and a star for the second.
  syntax::Builder b(" * /*c*/ *");
  b.start_node(to_raw(K::FILE));
  b.start_node(to_raw(K::EXPRESSION));
  for (auto [kind, len] : {std::pair{K::WHITESPACE, 1}, {K::STAR, 1}, {K::WHITESPACE, 1}}) {
    b.token(to_raw(kind), len);
  }
  b.finish_node();
  b.start_node(to_raw(K::EXPRESSION));
  for (auto [kind, len] : {std::pair{K::COMMENT, 5}, {K::WHITESPACE, 1}, {K::STAR, 1}}) {
    b.token(to_raw(kind), len);
  }
  b.finish_node();
  b.finish_node();
  syntax::TreePtr tree = std::move(b).finish();
  // The root's expression children come back in source order as two EXPRESSION nodes. The size
  // assertion guards the indexing below.
  std::vector<Expression> exprs = expr_children(CstNode::root(tree));
  ASSERT_EQ(exprs.size(), 2u);
  EXPECT_EQ(exprs[0].output_name(), "*");
  EXPECT_EQ(exprs[1].output_name(), std::nullopt);
}

// Each level of a chain of postfix casts is a node around the one below, and naming the chain asks
// every level whether it is a star. Reading each level's whole text for that made one call
// quadratic (80,000 casts took 14 s); bench_parse's BM_OutputNameOfCastChain follows the cost per
// cast as the chain grows.
TEST(AstExpressions, OutputNameOfLongCastChain) {
  // Each "::INT" is five characters, so the chain adds 500,000 characters after the item. A cost
  // per level proportional to that level's text would make naming the item quadratic in this
  // length.
  constexpr int kCasts = 100'000;
  std::string casts;
  for (int i = 0; i < kCasts; ++i) casts += "::INT";
  struct Case {
    std::string item;
    std::optional<std::string_view> name;
  };
  // Covers a column reference named by its last part, a literal with no name, and a call named by
  // its text. The casts must pass each name through unchanged.
  for (const Case& c : {Case{"t.x", "x"}, Case{"1", std::nullopt}, Case{"f(a)", "f(a)"}}) {
    SCOPED_TRACE(c.item);
    Parse parse = parse_source("SELECT " + c.item + casts + " FROM t");
    // Without a clean parse the chain might not be a nest of casts, and the name check below would
    // test some other shape.
    ASSERT_TRUE(parse.errors.empty());
    // The first item is the only one. Each dereference relies on the parse having produced a file
    // with a statement and a select list.
    SelectItem item = *File::cast(parse.root())->select_stmt()->select_list()->items().begin();
    EXPECT_EQ(item.output_name(), c.name);
  }
}

// A cast keeps its operand's output name but drops the column reference, as t.col::INT shows:
// name=col, ref=-. A dotted name longer than two parts keeps only its last two.
TEST(AstExpressions, OutputNameAndColumnRef) {
  check_accessors(
      {
          {"SELECT count( * )", K::ARG_LIST, "name=* ref=-"},
          {"SELECT CAST(x AS INT)", K::SELECT_ITEM, "name=x ref=-"},
          {"SELECT x::INT", K::SELECT_ITEM, "name=x ref=-"},
          {"SELECT CAST(CAST(t.y AS INT) AS TEXT)", K::SELECT_ITEM, "name=y ref=-"},
          {"SELECT CAST(f(x) AS INT)", K::SELECT_ITEM, "name=f(x) ref=-"},
          {"SELECT CAST(1 AS INT)", K::SELECT_ITEM, "name=- ref=-"},
          {"SELECT count(*)", K::SELECT_ITEM, "name=count(*) ref=-"},
          // The whole text of a call, trivia inside included, up to its last token: not the
          // trivia the call's node holds at its end.
          {"SELECT count(*) FROM t", K::SELECT_ITEM, "name=count(*) ref=-"},
          {"SELECT count(*)\nFROM t", K::SELECT_ITEM, "name=count(*) ref=-"},
          {"SELECT count( * ) -- n\nFROM t", K::SELECT_ITEM, "name=count( * ) ref=-"},
          {"SELECT sum(x) OVER w FROM t", K::SELECT_ITEM, "name=sum(x) OVER w ref=-"},
          {"SELECT t.a", K::SELECT_ITEM, "name=a ref=t.a"},
          {"SELECT t.a", K::EXPRESSION, "name=a ref=t.a"},
          {"SELECT t . a", K::EXPRESSION, "name=a ref=t.a"},
          // A longer name reads as its last two parts.
          {"SELECT a.b.c", K::SELECT_ITEM, "name=c ref=b.c"},
          {"SELECT t.col::INT", K::SELECT_ITEM, "name=col ref=-"},
          {"SELECT a. FROM t", K::EXPRESSION, "name=a ref=-"},
          {"SELECT DATE '2020-01-01'", K::EXPRESSION, "name=DATE ref=DATE"},
          // TRUE and FALSE are literals, never a column; a qualified name is a column.
          {"SELECT TRUE", K::EXPRESSION, "name=TRUE ref=-"},
          {"SELECT false", K::EXPRESSION, "name=false ref=-"},
          {"SELECT t.true", K::EXPRESSION, "name=true ref=t.true"},
          {"SELECT a + b", K::SELECT_ITEM, "name=- ref=-"},
          // A star argument is named "*" however it is spaced, also under casts.
          {"SELECT f( * )", K::ARG_LIST, "name=* ref=-"},
          {"SELECT f( *::INT::TEXT )", K::ARG_LIST, "name=* ref=-"},
          {"SELECT f(* + 1)", K::ARG_LIST, "name=- ref=-"},
          {"SELECT 1", K::SELECT_ITEM, "name=- ref=-"},
          {"SELECT quilm.models.m", K::SELECT_ITEM, "name=- ref=-"},
          {"SELECT * FROM quilm.models.orders", K::QUILM_PATH, "name=- ref=models.orders"},
          // Tokens after the dotted name are ignored.
          {"SELECT * FROM s.t x", K::TABLE_REF, "name=- ref=s.t"},
      },
      [](const CstNode& node) {
        // For most kinds the first expression inside the node is described, for example the
        // expression under a SELECT_ITEM or an ARG_LIST.
        std::optional<Expression> e = first_expr(node);
        // Path and table-reference nodes are not expressions, so only column_ref_of is shown for
        // them, with the name left as "-".
        if (kind_of(node) == K::QUILM_PATH || kind_of(node) == K::TABLE_REF) {
          return "name=- ref=" + show(column_ref_of(node));
        }
        // An EXPRESSION node is cast itself, so the case describes that node rather than an
        // operand nested in it.
        if (kind_of(node) == K::EXPRESSION) e = Expression::cast(node);
        std::optional<std::string_view> name = e ? e->output_name() : std::nullopt;
        return "name=" + show(name) + " ref=" + show(e ? e->column_ref() : std::nullopt);
      });
}

// != is reported as <>, and IS NOT NULL as IS with the negated flag. The case with a trailing 1
// describes the inner "NOT a" node rather than the outer LIKE.
TEST(AstExpressions, BinaryExpr) {
  check_accessors(
      {
          {"SELECT a + b * c", K::BINARY_EXPR, "lhs=a rhs=b * c unary=no op=+ col=a"},
          {"SELECT NOT x", K::BINARY_EXPR, "lhs=x rhs=- unary=yes op=NOT col=x"},
          {"SELECT -x", K::BINARY_EXPR, "lhs=x rhs=- unary=yes op=- col=x"},
          {"SELECT a IS NULL", K::BINARY_EXPR, "lhs=a rhs=- unary=yes op=IS col=a"},
          {"SELECT a IS NOT NULL", K::BINARY_EXPR, "lhs=a rhs=- unary=yes op=IS col=a negated"},
          // An infix NOT negates LIKE and ILIKE; the operator stays the positive one.
          {"SELECT a LIKE 'x%'", K::BINARY_EXPR, "lhs=a rhs='x%' unary=no op=LIKE col=a"},
          {"SELECT t.a NOT LIKE 'x%'", K::BINARY_EXPR,
           "lhs=t.a rhs='x%' unary=no op=LIKE col=t.a negated"},
          {"SELECT a NOT /* c */ ILIKE b", K::BINARY_EXPR,
           "lhs=a rhs=b unary=no op=ILIKE col=a negated"},
          // The prefix NOT is the operator, not a negation of one.
          {"SELECT NOT a NOT LIKE b", K::BINARY_EXPR,
           "lhs=NOT a rhs=b unary=no op=LIKE col=- negated"},
          {"SELECT NOT a NOT LIKE b", K::BINARY_EXPR, "lhs=a rhs=- unary=yes op=NOT col=a", 1},
          {"SELECT a != b", K::BINARY_EXPR, "lhs=a rhs=b unary=no op=<> col=a"},
          {"SELECT a <> b", K::BINARY_EXPR, "lhs=a rhs=b unary=no op=<> col=a"},
          {"SELECT t.col = 1", K::BINARY_EXPR, "lhs=t.col rhs=1 unary=no op== col=t.col"},
          {"SELECT f(x) = 1", K::BINARY_EXPR, "lhs=f(x) rhs=1 unary=no op== col=f"},
          {"SELECT a @> b", K::BINARY_EXPR, "lhs=b rhs=- unary=yes op=- col=b"},
          {"SELECT a ->> 'k'", K::BINARY_EXPR, "lhs='k' rhs=- unary=yes op=->> col=-"},
          {"SELECT a || b", K::BINARY_EXPR, "lhs=a rhs=b unary=no op=|| col=a"},
          {"SELECT a !~* b", K::BINARY_EXPR, "lhs=a rhs=b unary=no op=!~* col=a"},
          {"SELECT a ILIKE b", K::BINARY_EXPR, "lhs=a rhs=b unary=no op=ILIKE col=a"},
          {"SELECT a AND b OR c", K::BINARY_EXPR, "lhs=a AND b rhs=c unary=no op=OR col=-"},
      },
      [](const CstNode& node) {
        // first_expr is the left operand, and rhs is absent for unary forms. lhs_column comes from
        // the left operand only: "a AND b OR c" gives none, while "f(x)" gives f.
        BinaryExpr b = *BinaryExpr::cast(node);
        return "lhs=" + show(b.first_expr()) + " rhs=" + show(b.rhs()) +
               " unary=" + show(b.is_unary()) + " op=" + show(b.operator_text()) +
               " col=" + show(b.lhs_column()) + (b.is_negated() ? " negated" : "");
      });
}

// Both forms list the operand first among their expression children, then the list items or the
// two bounds. Negation is a flag of the form, not a separate node.
TEST(AstExpressions, InAndBetween) {
  check_accessors(
      {
          {"SELECT x IN (1, 2)", K::IN_EXPR, "operand=x exprs=[x,1,2] negated=no"},
          {"SELECT x NOT IN (1, 2)", K::IN_EXPR, "operand=x exprs=[x,1,2] negated=yes"},
          {"SELECT t.x NOT IN (SELECT y FROM u)", K::IN_EXPR,
           "operand=t.x exprs=[t.x,SELECT y FROM u] negated=yes"},
          {"SELECT x BETWEEN 1 AND 2", K::BETWEEN_EXPR, "operand=x exprs=[x,1,2] negated=no"},
          {"SELECT x NOT BETWEEN 1 AND 2", K::BETWEEN_EXPR, "operand=x exprs=[x,1,2] negated=yes"},
          // The NOT of a nested form is its own, not the outer one's.
          {"SELECT x IN (y NOT IN (1))", K::IN_EXPR, "operand=x exprs=[x,y NOT IN (1)] negated=no"},
      },
      [](const CstNode& node) {
        // At most one of the two casts succeeds for a node, so negated is that form's own flag, or
        // false when neither applies.
        bool negated = false;
        if (auto in = InExpr::cast(node)) negated = in->is_negated();
        if (auto between = BetweenExpr::cast(node)) negated = between->is_negated();
        return "operand=" + show(first_expr(node)) + " exprs=" + show(expr_children(node)) +
               " negated=" + show(negated);
      });
}

// The qualifier is only the part just before the name, so db.schema.fn gives schema. Named
// arguments are collected separately and left out of positional_args.
TEST(AstExpressions, FunctionCallAndWindow) {
  check_accessors(
      {
          {"SELECT schema.fn(x)", K::FUNCTION_CALL,
           "name=fn qual=schema args=[x] pos=[x] filter=- over=-"},
          // Blanks around the dot break the qualified form.
          {"SELECT schema . fn(x)", K::FUNCTION_CALL,
           "name=schema qual=- args=[x] pos=[x] filter=- over=-"},
          {"SELECT db.schema.fn(x)", K::FUNCTION_CALL,
           "name=fn qual=schema args=[x] pos=[x] filter=- over=-"},
          {"SELECT f(a => 1, 2, b => 3)", K::FUNCTION_CALL,
           "name=f qual=- args=[a => 1,2,b => 3] named=[a,b] pos=[2] filter=- over=-"},
          {"SELECT left(s, 2)", K::FUNCTION_CALL,
           "name=left qual=- args=[s,2] pos=[s,2] filter=- over=-"},
          {"SELECT quilm.ref('m')", K::FUNCTION_CALL,
           "name=ref qual=quilm args=['m'] pos=['m'] filter=- over=-"},
          {"SELECT count(*) FILTER (WHERE x > 0) OVER (PARTITION BY a, b ORDER BY c ROWS UNBOUNDED "
           "PRECEDING)",
           K::FUNCTION_CALL,
           "name=count qual=- args=[*] pos=[*] filter=x > 0 over=name:- partition:[a,b] order:[c] "
           "frame:ROWS UNBOUNDED PRECEDING"},
          {"SELECT sum(x) OVER w", K::FUNCTION_CALL,
           "name=sum qual=- args=[x] pos=[x] filter=- over=name:w partition:[] order:[] frame:-"},
      },
      [](const CstNode& node) {
        FunctionCall call = *FunctionCall::cast(node);
        std::optional<ArgList> args = call.arg_list();
        std::optional<FilterClause> filter = call.filter_clause();
        // The window is read through the Expression around the call, so every case relies on the
        // call's parent casting to an expression.
        std::optional<WindowSpec> w = FunctionCall::window_spec(*Expression::cast(*node.parent()));
        std::string over = "-";
        if (w) {
          std::vector<Expression> order;
          if (auto o = w->order_by_clause()) {
            // Each ORDER BY item contributes only its first expression, so direction keywords do
            // not appear in the output.
            for (OrderByItem item : o->items()) order.push_back(*item.first_expr());
          }
          over = "name:" + show(w->window_name()) + " partition:" + show(w->partition_exprs()) +
                 " order:" + show(order) + " frame:" + show(w->frame());
        }
        std::vector<std::string_view> named;
        for (const Expression& arg : call.args()) {
          // A named argument whose name cannot be read would print as "?".
          if (auto p = NamedParam::cast(arg.syntax())) named.push_back(p->name().value_or("?"));
        }
        // args->positional_args() dereferences the argument list without a check, which each
        // source here supplies by writing its call with parentheses.
        return "name=" + show(call.name()) + " qual=" + show(call.qualifier()) +
               " args=" + show(call.args()) + (named.empty() ? "" : " named=" + show(named)) +
               " pos=" + show(args->positional_args()) +
               " filter=" + show(filter ? filter->first_expr() : std::nullopt) + " over=" + over;
      });
}

TEST(AstExpressions, LiteralsCaseCastExtract) {
  check_accessors(
      {
          {"SELECT STRUCT(1 AS a, x, y AS b)", K::STRUCT_LITERAL, "fields=[1 a,x -,y b]"},
          {"SELECT ARRAY[1, x]", K::ARRAY_LITERAL, "elements=[1,x]"},
          {"SELECT ROW(1, x)", K::ROW_CONSTRUCTOR, "elements=[1,x]"},
          {"SELECT CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", K::CASE_EXPR,
           "operand=x else='c' whens=[1->'a',2->'b']"},
          {"SELECT CASE WHEN a THEN b END", K::CASE_EXPR, "operand=- else=- whens=[a->b]"},
          {"SELECT CAST(x AS DECIMAL(10, 2))", K::CAST_EXPR, "operand=x type=DECIMAL(10, 2)"},
          {"SELECT x::INT", K::CAST_EXPR, "operand=x type=INT"},
          // A postfix cast takes the whole primary before it as one operand.
          {"SELECT t.col::INT", K::CAST_EXPR, "operand=t.col type=INT"},
          {"SELECT 'x'::TEXT", K::CAST_EXPR, "operand='x' type=TEXT"},
          {"SELECT (a + b)::INT", K::CAST_EXPR, "operand=a + b type=INT"},
          {"SELECT f(x)::INT", K::CAST_EXPR, "operand=f(x) type=INT"},
          {"SELECT sum(x) OVER w::INT", K::CAST_EXPR, "operand=sum(x) OVER w type=INT"},
          {"SELECT a[1]::INT", K::CAST_EXPR, "operand=a[1] type=INT"},
          {"SELECT x::INT::TEXT", K::CAST_EXPR, "operand=x::INT type=TEXT"},
          {"SELECT x::double /* c */ precision", K::CAST_EXPR,
           "operand=x type=double /* c */ precision"},
          {"SELECT EXTRACT(year FROM d)", K::EXTRACT_EXPR, "field=YEAR operand=d"},
          {"SELECT EXTRACT(Day FROM d)", K::EXTRACT_EXPR, "field=DAY operand=d"},
          {"SELECT EXTRACT(first FROM d)", K::EXTRACT_EXPR, "field=FIRST operand=d"},
          {"SELECT EXTRACT(ß FROM d)", K::EXTRACT_EXPR, "field=SS operand=d"},
          {"SELECT EXTRACT year", K::EXTRACT_EXPR, "field=- operand=-"},
      },
      [](const CstNode& node) -> std::string {
        // The casts are tried in order, and the last line dereferences ExtractExpr unchecked, so
        // every case must be one of these six kinds.
        if (auto s = StructLiteral::cast(node)) {
          std::string out = "fields=[";
          for (const StructLiteralField& f : s->fields()) {
            // "fields=[" is 8 characters long, so a comma is added only from the second field on.
            out += (out.size() > 8 ? "," : "") + std::string(trim_unicode(f.expr.text())) + " " +
                   show(f.name);
          }
          return out + "]";
        }
        if (auto a = ArrayLiteral::cast(node)) return "elements=" + show(a->elements());
        if (auto r = RowConstructor::cast(node)) return "elements=" + show(r->elements());
        if (auto c = CaseExpr::cast(node)) {
          std::string whens = "[";
          for (WhenClause w : c->when_clauses()) {
            // "[" has length 1, so likewise a comma precedes every WHEN but the first.
            whens += (whens.size() > 1 ? "," : "") + show(w.first_expr()) + "->" + show(w.rhs());
          }
          return "operand=" + show(c->operand()) + " else=" + show(c->else_expr()) +
                 " whens=" + whens + "]";
        }
        if (auto c = CastExpr::cast(node)) {
          return "operand=" + show(c->first_expr()) + " type=" + show(c->type_spec());
        }
        ExtractExpr x = *ExtractExpr::cast(node);
        // The field comes back upper-cased, with ß becoming SS. EXTRACT without parentheses yields
        // neither a field nor an operand.
        return "field=" + show(x.field()) + " operand=" + show(x.first_expr());
      });
}

// The text a type name of a cast gives the type reader: no trivia, one blank between words.
TEST(AstExpressions, TypeSpecText) {
  // Parentheses and commas are respaced as well: DECIMAL( 10 ,2 ) becomes DECIMAL(10, 2). A number
  // in place of a type name gives an empty string.
  check_accessors(
      {
          {"SELECT x::INT", K::TYPE_SPEC, "INT"},
          {"SELECT CAST(x AS DECIMAL( 10 ,2 ))", K::TYPE_SPEC, "DECIMAL(10, 2)"},
          {"SELECT CAST(x AS double\n  /* c */ precision)", K::TYPE_SPEC, "double precision"},
          {"SELECT x::CHARACTER VARYING (20)", K::TYPE_SPEC, "CHARACTER VARYING(20)"},
          {"SELECT x::TIMESTAMP(3) WITH TIME ZONE", K::TYPE_SPEC, "TIMESTAMP(3) WITH TIME ZONE"},
          {"SELECT x::TIMESTAMP WITHOUT TIME ZONE", K::TYPE_SPEC, "TIMESTAMP WITHOUT TIME ZONE"},
          {"SELECT x::TIME WITH TIMEZONE", K::TYPE_SPEC, "TIME WITH TIMEZONE"},
          // Suffixes are taken only whole; the rest is left to the caller (WITHOUT: an alias).
          {"SELECT x::TIMESTAMP WITHOUT FROM t", K::TYPE_SPEC, "TIMESTAMP"},
          {"SELECT x::TIMESTAMP WITH TIME FROM t", K::TYPE_SPEC, "TIMESTAMP"},
          {"SELECT x::INT precision", K::TYPE_SPEC, "INT"},
          {"SELECT x::DOUBLE", K::TYPE_SPEC, "DOUBLE"},
          {"SELECT x::INT()", K::TYPE_SPEC, "INT()"},
          {"SELECT x::1", K::TYPE_SPEC, ""},
      },
      [](const CstNode& node) { return TypeSpec::cast(node)->type_text(); });
}

TEST(AstExpressions, TableRef) {
  check_accessors(
      {
          {"SELECT 1 FROM orders", K::TABLE_REF, "name=orders alias=- source=-"},
          {"SELECT 1 FROM orders AS o", K::TABLE_REF, "name=orders alias=o source=-"},
          {"SELECT 1 FROM orders o", K::TABLE_REF, "name=orders alias=o source=-"},
          {"SELECT 1 FROM schema.orders", K::TABLE_REF, "name=schema alias=orders source=-"},
          {"SELECT 1 FROM schema.orders o", K::TABLE_REF, "name=schema alias=o source=-"},
          {"SELECT 1 FROM db.schema.orders", K::TABLE_REF, "name=db alias=orders source=-"},
          {"SELECT 1 FROM db.schema.orders o", K::TABLE_REF, "name=db alias=o source=-"},
          {"SELECT 1 FROM orders AS", K::TABLE_REF, "name=orders alias=- source=-"},
          {"SELECT 1 FROM quilm.models.orders", K::TABLE_REF, "name=- alias=- source=path_ref"},
          {"SELECT 1 FROM quilm.models.orders o", K::TABLE_REF, "name=o alias=o source=path_ref"},
          {"SELECT 1 FROM quilm.models.orders AS o", K::TABLE_REF,
           "name=o alias=o source=path_ref"},
          {"SELECT 1 FROM quilm.functions.g(1) g", K::TABLE_REF, "name=g alias=g source=path_call"},
          {"SELECT 1 FROM (SELECT 1) s", K::TABLE_REF, "name=s alias=s source=subquery"},
          {"SELECT 1 FROM f(1) z", K::TABLE_REF, "name=z alias=z source=function"},
          {"SELECT 1 FROM s.f(1)", K::TABLE_REF, "name=- alias=- source=function"},
          {"SELECT 1 FROM values", K::TABLE_REF, "name=- alias=- source=-"},
      },
      [](const CstNode& node) {
        // The source checks run in order, and a later match overwrites an earlier one. A function
        // source needs both has_function_call() and an actual function_call() node.
        TableRef t = *TableRef::cast(node);
        std::string source = "-";
        if (t.has_function_call() && t.function_call()) source = "function";
        if (t.path_ref()) source = "path_ref";
        if (t.path_call()) source = "path_call";
        if (t.subquery()) source = "subquery";
        // When an alias is present it is also reported as the name, as o, g, s and z show.
        // "s.f(1)" has no alias and so no name.
        return "name=" + show(t.name()) + " alias=" + show(t.alias()) + " source=" + source;
      });
}

}  // namespace
}  // namespace quilm::parser
