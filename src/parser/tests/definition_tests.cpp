/*
 * Table-driven parser cases for the quilm.define and quilm.extern statements, covering signatures,
 * parameter lists and defaults, and the type sorts Expr, AggExpr, WindowExpr, TableExpr and
 * SelectItems with their struct, row and context arguments. Each ParseCase gives a name, the
 * source, a syntax kind, the expected dump of that kind's node and the expected diagnostics.
 * INSTANTIATE_TEST_SUITE_P feeds them to the GrammarCases tests, and testing_util::case_name names
 * each instance. Diagnostics read as "start..end message" with half-open byte offsets: in
 * UnknownTypeSort, "quilm.define f(x: " is 18 bytes, so INTEGER spans 18..25.
 */
#include "parse_test_util.hpp"

#include <gtest/gtest.h>

namespace quilm::parser {
namespace {

using testing_util::GrammarCases;
using testing_util::ParseCase;
using K = SyntaxKind;

INSTANTIATE_TEST_SUITE_P(
    Definitions, GrammarCases,
    testing::Values(
        ParseCase{"QueryBodyAndCaseInsensitiveKeyword",
                  "QUILM.DEFINE f() AS (SELECT 1)",
                  K::DEFINE_BODY,
                  "DEFINE_BODY\n"
                  "  LPAREN \"(\"\n"
                  "  SELECT_STMT\n"
                  "    SELECT_KW \"SELECT\"\n"
                  "    SELECT_LIST\n"
                  "      SELECT_ITEM\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "  RPAREN \")\"\n",
                  {}},
        ParseCase{"ParametersWithoutTypes",
                  "quilm.define f(a, b = 1,) AS (1)",
                  K::PARAM_LIST,
                  "PARAM_LIST\n"
                  "  LPAREN \"(\"\n"
                  "  PARAM\n"
                  "    IDENT \"a\"\n"
                  "  COMMA \",\"\n"
                  "  PARAM\n"
                  "    IDENT \"b\"\n"
                  "    DEFAULT_VALUE\n"
                  "      EQ \"=\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          NUMBER \"1\"\n"
                  "  COMMA \",\"\n"
                  "  RPAREN \")\"\n",
                  {}},
        ParseCase{"UnknownTypeSort",
                  "quilm.define f(x: INTEGER) AS (x)",
                  {},
                  "",
                  {"18..25 Unknown type sort `INTEGER` — expected one of Expr, AggExpr, "
                   "WindowExpr, TableExpr, SelectItems"}},
        ParseCase{
            "TwoNamedRowVariables",
            "quilm.define f(a: Expr<Struct<{x: INT, ..r}>>, b: Expr<Struct<{y: INT, ..s}>>) AS (1)",
            {},
            "",
            {"78..79 v1 constraint: at most one named row variable per signature (found: r, s)"}},
        ParseCase{"OneRowVariableUsedTwice",
                  "quilm.define f(a: Expr<Struct<{..r}>>, b: AggExpr<Struct<{..r}>>) -> "
                  "WindowExpr<Struct<{..s}>> AS (1)",
                  {},
                  "",
                  {}},
        ParseCase{"StructFieldWithoutColon",
                  "quilm.define f(a: Expr<Struct<{x INT}>>) AS (1)",
                  {},
                  "",
                  {"33..36 Expected `:` after struct field name",
                   "33..36 Expected `}` to close struct type",
                   "33..36 Expected `>` to close Struct<{...}>", "38..39 Expected RPAREN, found GT",
                   "38..39 Expected 'AS' in quilm.define"}},
        ParseCase{"StructFieldNotAName",
                  "quilm.define f(a: Expr<Struct<{1}>>) AS (1)",
                  {},
                  "",
                  {"31..32 Expected struct field name or `..tail`"}},
        ParseCase{"StructTailNotLast",
                  "quilm.define f(a: Expr<Struct<{..r, x: INT}>>) AS (1)",
                  {},
                  "",
                  {"34..35 `..tail` must be the last element of a struct type"}},
        ParseCase{"StructTypeUnclosedBrace",
                  "quilm.define f(a: Expr<Struct<{x: INT>) AS (1)",
                  {},
                  "",
                  {"37..38 Expected `}` to close struct type"}},
        ParseCase{"StructTypeUnclosedAngle",
                  "quilm.define f(a: Expr<Struct<{x: INT}) AS (1)",
                  {},
                  "",
                  {"38..39 Expected `>` to close Struct<{...}>"}},
        ParseCase{"ExprContext",
                  "quilm.define f(a: Expr<INTEGER, c>) AS (1)",
                  K::TYPE_REF,
                  "TYPE_REF\n"
                  "  IDENT \"Expr\"\n"
                  "  EXPR_KIND_SCALAR\n"
                  "  LT \"<\"\n"
                  "  IDENT \"INTEGER\"\n"
                  "  COMMA \",\"\n"
                  "  EXPR_CTX\n"
                  "    IDENT \"c\"\n"
                  "  GT \">\"\n",
                  {}},
        ParseCase{"ExprContextNotIdentifier",
                  "quilm.define f(a: Expr<INTEGER, 1>) AS (1)",
                  {},
                  "",
                  {"32..33 Expected context identifier after `,` in Expr<...>"}},
        ParseCase{"RowRequirementErrors",
                  "quilm.define f(t: TableExpr<{..rest, id INT, 1}>) AS (1)",
                  {},
                  "",
                  {"35..36 `..tail` must be the last element of a row requirement",
                   "40..43 Expected `:` after row field name",
                   "40..43 Expected `}` to close row requirement", "45..46 Expected parameter name",
                   "46..47 Expected parameter name", "47..48 Expected parameter name"}},
        ParseCase{"RowRequirementUnclosed",
                  "quilm.define f(t: TableExpr<{id: INT>) AS (1)",
                  {},
                  "",
                  {"36..37 Expected `}` to close row requirement"}},
        // Kinds are exact words: in another letter case the keyword is neither kind nor name.
        ParseCase{"SelectItemsWindowKind",
                  "quilm.define f(a: SelectItems<Window, w>, b: SelectItems<window>) AS (1)",
                  {},
                  "",
                  {"57..63 Expected kind or context identifier inside SelectItems<...>"}},
        // A comma inside the parentheses of a type is part of the type; the one after it is not.
        ParseCase{"TypeArgumentsWithParameters",
                  "quilm.define f(b: Expr<map(int, text), c>) AS (b)",
                  K::TYPE_REF,
                  "TYPE_REF\n"
                  "  IDENT \"Expr\"\n"
                  "  EXPR_KIND_SCALAR\n"
                  "  LT \"<\"\n"
                  "  IDENT \"map\"\n"
                  "  LPAREN \"(\"\n"
                  "  IDENT \"int\"\n"
                  "  COMMA \",\"\n"
                  "  IDENT \"text\"\n"
                  "  RPAREN \")\"\n"
                  "  COMMA \",\"\n"
                  "  EXPR_CTX\n"
                  "    IDENT \"c\"\n"
                  "  GT \">\"\n",
                  {}},
        // An unclosed parenthesis hides the comma; the '>' still closes the arguments.
        ParseCase{"TypeArgumentsUnclosedParenthesis",
                  "quilm.define f(a: Expr<DECIMAL(18, x>) AS (a)",
                  {},
                  "",
                  {}},
        ParseCase{"SelectItemsErrors",
                  "quilm.define f(a: SelectItems<Foo, ctx>, b: SelectItems<1>, c: SelectItems<Agg, "
                  "1>) AS (1)",
                  {},
                  "",
                  {"30..33 Expected a SelectItems kind (Scalar, Agg, or Window) as the first of "
                   "two arguments, got `Foo`",
                   "56..57 Expected kind or context identifier inside SelectItems<...>",
                   "80..81 Expected context identifier after `,` in SelectItems<...>"}},
        // A stray '>' is an error of its own; the definition and the statement after it are read.
        ParseCase{"StrayGreaterThanEndsNothing",
                  "quilm.define f(a: x>) AS (1) SELECT 1",
                  {},
                  "",
                  {"18..19 Unknown type sort `x` — expected one of Expr, AggExpr, WindowExpr, "
                   "TableExpr, SelectItems",
                   "19..20 Unexpected `>` in a type"}},
        ParseCase{"ExternWithoutReturnType",
                  "quilm.extern f(x: Expr<TEXT>)",
                  {},
                  "",
                  {"29..29 Expected '->' return type in quilm.extern"}},
        ParseCase{"ExternWithoutName",
                  "quilm.extern (x: Expr<INT>) -> Expr<INT>",
                  {},
                  "",
                  {"13..14 Expected function name after quilm.extern"}},
        ParseCase{"DefineWithoutParameters",
                  "quilm.define f AS (1)",
                  {},
                  "",
                  {"15..17 Expected '(' after function name"}},
        ParseCase{"DefineWithoutAs",
                  "quilm.define f() (1)",
                  K::QUILM_DEFINE,
                  "QUILM_DEFINE\n"
                  "  IDENT \"quilm\"\n"
                  "  DOT \".\"\n"
                  "  IDENT \"define\"\n"
                  "  DEFINE_NAME\n"
                  "    IDENT \"f\"\n"
                  "  PARAM_LIST\n"
                  "    LPAREN \"(\"\n"
                  "    RPAREN \")\"\n"
                  "  DEFINE_BODY\n"
                  "    LPAREN \"(\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        NUMBER \"1\"\n"
                  "    RPAREN \")\"\n",
                  {"17..18 Expected 'AS' in quilm.define"}},
        ParseCase{"BodyWithoutParenthesis",
                  "quilm.define f() AS 1",
                  {},
                  "",
                  {"20..21 Expected '(' to start quilm.define body",
                   "20..21 Expected quilm.define or SELECT statement"}},
        ParseCase{"ParameterListErrors",
                  "quilm.define f(x y) AS (1)",
                  {},
                  "",
                  {"17..18 Expected RPAREN, found IDENT", "17..18 Expected 'AS' in quilm.define"}},
        ParseCase{"ParameterNamesMissing",
                  "quilm.define f(1, x) AS (1)",
                  {},
                  "",
                  {"15..16 Expected parameter name", "16..17 Expected parameter name"}},
        ParseCase{"ParameterListUnclosed",
                  "quilm.define f(a AS (1)",
                  {},
                  "",
                  {"17..19 Expected RPAREN, found AS_KW"}},
        ParseCase{
            "ParameterListEndsAtAs",
            "quilm.define f(a, AS (1)",
            {},
            "",
            {"18..20 Expected ')' to close parameter list", "18..20 Expected RPAREN, found AS_KW"}},
        ParseCase{"ParameterListEndsAtDefinition",
                  "quilm.define f(a, quilm.define g() AS (1)",
                  {},
                  "",
                  {"18..23 Expected ')' to close parameter list",
                   "18..23 Expected RPAREN, found IDENT", "18..23 Expected 'AS' in quilm.define"}}),
    testing_util::case_name);

}  // namespace
}  // namespace quilm::parser
