#include "parse_test_util.hpp"

#include <gtest/gtest.h>

namespace quilm::parser {
namespace {

using testing_util::GrammarCases;
using testing_util::ParseCase;
using K = SyntaxKind;

INSTANTIATE_TEST_SUITE_P(
    Expressions, GrammarCases,
    testing::Values(
        ParseCase{"Precedence",
                  "SELECT a + b * c - d",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  BINARY_EXPR\n"
                  "    BINARY_EXPR\n"
                  "      EXPRESSION\n"
                  "        IDENT \"a\"\n"
                  "      PLUS \"+\"\n"
                  "      BINARY_EXPR\n"
                  "        EXPRESSION\n"
                  "          IDENT \"b\"\n"
                  "        STAR \"*\"\n"
                  "        EXPRESSION\n"
                  "          IDENT \"c\"\n"
                  "    MINUS \"-\"\n"
                  "    EXPRESSION\n"
                  "      IDENT \"d\"\n",
                  {}},
        ParseCase{"NotBindsTighterThanComparison",
                  "SELECT NOT a = b OR c AND d",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  BINARY_EXPR\n"
                  "    BINARY_EXPR\n"
                  "      BINARY_EXPR\n"
                  "        NOT_KW \"NOT\"\n"
                  "        EXPRESSION\n"
                  "          IDENT \"a\"\n"
                  "      EQ \"=\"\n"
                  "      EXPRESSION\n"
                  "        IDENT \"b\"\n"
                  "    OR_KW \"OR\"\n"
                  "    BINARY_EXPR\n"
                  "      EXPRESSION\n"
                  "        IDENT \"c\"\n"
                  "      AND_KW \"AND\"\n"
                  "      EXPRESSION\n"
                  "        IDENT \"d\"\n",
                  {}},
        ParseCase{"UnaryMinusChain",
                  "SELECT - -x",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  BINARY_EXPR\n"
                  "    MINUS \"-\"\n"
                  "    BINARY_EXPR\n"
                  "      MINUS \"-\"\n"
                  "      EXPRESSION\n"
                  "        IDENT \"x\"\n",
                  {}},
        ParseCase{"ConcatBelowComparison",
                  "SELECT a || b = c",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  BINARY_EXPR\n"
                  "    BINARY_EXPR\n"
                  "      EXPRESSION\n"
                  "        IDENT \"a\"\n"
                  "      CONCAT \"||\"\n"
                  "      EXPRESSION\n"
                  "        IDENT \"b\"\n"
                  "    EQ \"=\"\n"
                  "    EXPRESSION\n"
                  "      IDENT \"c\"\n",
                  {}},
        ParseCase{"IsNotNull",
                  "SELECT x IS NOT NULL",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  BINARY_EXPR\n"
                  "    EXPRESSION\n"
                  "      IDENT \"x\"\n"
                  "    IS_KW \"IS\"\n"
                  "    NOT_KW \"NOT\"\n"
                  "    NULL_KW \"NULL\"\n",
                  {}},
        ParseCase{"IsLeavesOtherWords",
                  "SELECT 1 WHERE x IS TRUE",
                  {},
                  "FILE\n"
                  "  SELECT_STMT\n"
                  "    SELECT_KW \"SELECT\"\n"
                  "    SELECT_LIST\n"
                  "      SELECT_ITEM\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "    WHERE_CLAUSE\n"
                  "      WHERE_KW \"WHERE\"\n"
                  "      EXPRESSION\n"
                  "        BINARY_EXPR\n"
                  "          EXPRESSION\n"
                  "            IDENT \"x\"\n"
                  "          IS_KW \"IS\"\n"
                  "  IDENT \"TRUE\"\n",
                  {}},
        ParseCase{"Between",
                  "SELECT x BETWEEN 1 AND 2",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  BETWEEN_EXPR\n"
                  "    EXPRESSION\n"
                  "      IDENT \"x\"\n"
                  "    BETWEEN_KW \"BETWEEN\"\n"
                  "    EXPRESSION\n"
                  "      NUMBER \"1\"\n"
                  "    AND_KW \"AND\"\n"
                  "    EXPRESSION\n"
                  "      NUMBER \"2\"\n",
                  {}},
        ParseCase{
            "BetweenWithoutAnd",
            "SELECT x BETWEEN 1 OR 2",
            {},
            "",
            {"19..21 Expected AND_KW, found OR_KW", "19..21 Expected AND in BETWEEN expression",
             "19..21 Expected expression, found OR_KW"}},
        ParseCase{"InListsAcceptEmptyAndTrailingComma", "SELECT x IN (), y IN (1, 2,)", {}, "", {}},
        ParseCase{"InWithoutParenthesis",
                  "SELECT x IN 1",
                  {},
                  "",
                  {"12..13 Expected LPAREN, found NUMBER", "12..13 Expected '(' after IN"}},
        ParseCase{"InSubquery",
                  "SELECT x IN (SELECT y)",
                  K::IN_EXPR,
                  "IN_EXPR\n"
                  "  EXPRESSION\n"
                  "    IDENT \"x\"\n"
                  "  IN_KW \"IN\"\n"
                  "  LPAREN \"(\"\n"
                  "  SUBQUERY\n"
                  "    SELECT_STMT\n"
                  "      SELECT_KW \"SELECT\"\n"
                  "      SELECT_LIST\n"
                  "        SELECT_ITEM\n"
                  "          EXPRESSION\n"
                  "            EXPRESSION\n"
                  "              IDENT \"y\"\n"
                  "  RPAREN \")\"\n",
                  {}},
        ParseCase{"AnySubquery",
                  "SELECT x = ANY (SELECT y)",
                  K::BINARY_EXPR,
                  "BINARY_EXPR\n"
                  "  EXPRESSION\n"
                  "    IDENT \"x\"\n"
                  "  EQ \"=\"\n"
                  "  ANY_EXPR\n"
                  "    ANY_KW \"ANY\"\n"
                  "    LPAREN \"(\"\n"
                  "    SUBQUERY\n"
                  "      SELECT_STMT\n"
                  "        SELECT_KW \"SELECT\"\n"
                  "        SELECT_LIST\n"
                  "          SELECT_ITEM\n"
                  "            EXPRESSION\n"
                  "              EXPRESSION\n"
                  "                IDENT \"y\"\n"
                  "    RPAREN \")\"\n",
                  {}},
        ParseCase{"AllExpression",
                  "SELECT x <> ALL (a)",
                  K::BINARY_EXPR,
                  "BINARY_EXPR\n"
                  "  EXPRESSION\n"
                  "    IDENT \"x\"\n"
                  "  NE \"<>\"\n"
                  "  ANY_EXPR\n"
                  "    ALL_KW \"ALL\"\n"
                  "    LPAREN \"(\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"a\"\n"
                  "    RPAREN \")\"\n",
                  {}},
        ParseCase{"NoInfixNot",
                  "SELECT 1 WHERE x NOT IN (1)",
                  {},
                  "FILE\n"
                  "  SELECT_STMT\n"
                  "    SELECT_KW \"SELECT\"\n"
                  "    SELECT_LIST\n"
                  "      SELECT_ITEM\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "    WHERE_CLAUSE\n"
                  "      WHERE_KW \"WHERE\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          IDENT \"x\"\n"
                  "  NOT_KW \"NOT\"\n"
                  "  IN_KW \"IN\"\n"
                  "  LPAREN \"(\"\n"
                  "  NUMBER \"1\"\n"
                  "  RPAREN \")\"\n",
                  {}},
        ParseCase{"JsonAccessSiblings",
                  "SELECT payload -> 'a' ->> 'b'",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  EXPRESSION\n"
                  "    IDENT \"payload\"\n"
                  "  BINARY_EXPR\n"
                  "    JSON_ARROW \"->\"\n"
                  "    EXPRESSION\n"
                  "      STRING \"'a'\"\n"
                  "  BINARY_EXPR\n"
                  "    JSON_ARROW_TEXT \"->>\"\n"
                  "    EXPRESSION\n"
                  "      STRING \"'b'\"\n",
                  {}},
        ParseCase{"Subscripts",
                  "SELECT arr[1], arr[1:], arr[:2], arr[:]",
                  K::SELECT_LIST,
                  "SELECT_LIST\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"arr\"\n"
                  "      ARRAY_SUBSCRIPT\n"
                  "        LBRACKET \"[\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "        RBRACKET \"]\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"arr\"\n"
                  "      ARRAY_SLICE\n"
                  "        LBRACKET \"[\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "        COLON \":\"\n"
                  "        RBRACKET \"]\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"arr\"\n"
                  "      ARRAY_SLICE\n"
                  "        LBRACKET \"[\"\n"
                  "        COLON \":\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"2\"\n"
                  "        RBRACKET \"]\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"arr\"\n"
                  "      ARRAY_SLICE\n"
                  "        LBRACKET \"[\"\n"
                  "        COLON \":\"\n"
                  "        RBRACKET \"]\"\n",
                  {}},
        ParseCase{"ColonCast",
                  "SELECT col::DECIMAL(10, 2)",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  CAST_EXPR\n"
                  "    EXPRESSION\n"
                  "      IDENT \"col\"\n"
                  "    DOUBLE_COLON \"::\"\n"
                  "    TYPE_SPEC\n"
                  "      IDENT \"DECIMAL\"\n"
                  "      LPAREN \"(\"\n"
                  "      NUMBER \"10\"\n"
                  "      COMMA \",\"\n"
                  "      NUMBER \"2\"\n"
                  "      RPAREN \")\"\n",
                  {}},
        // A qualified name casts like a bare one, and the statement goes on after the cast.
        ParseCase{"QualifiedColonCast",
                  "SELECT t.col::INT FROM t",
                  {},
                  "FILE\n"
                  "  SELECT_STMT\n"
                  "    SELECT_KW \"SELECT\"\n"
                  "    SELECT_LIST\n"
                  "      SELECT_ITEM\n"
                  "        EXPRESSION\n"
                  "          CAST_EXPR\n"
                  "            EXPRESSION\n"
                  "              IDENT \"t\"\n"
                  "              DOT \".\"\n"
                  "              IDENT \"col\"\n"
                  "            DOUBLE_COLON \"::\"\n"
                  "            TYPE_SPEC\n"
                  "              IDENT \"INT\"\n"
                  "    FROM_CLAUSE\n"
                  "      FROM_KW \"FROM\"\n"
                  "      TABLE_REF\n"
                  "        IDENT \"t\"\n",
                  {}},
        // Any primary takes a cast, and the statement goes on after it (operands: AstExpressions).
        ParseCase{"ColonCastAfterOtherPrimaries",
                  "SELECT 'x'::TEXT, (a)::INT, f(x)::INT, a[1]::INT FROM t",
                  K::FROM_CLAUSE,
                  "FROM_CLAUSE\n"
                  "  FROM_KW \"FROM\"\n"
                  "  TABLE_REF\n"
                  "    IDENT \"t\"\n",
                  {}},
        // Names of any length stay one node, in expressions and in FROM (calls: AstExpressions).
        ParseCase{"LongDottedNames",
                  "SELECT a.b.c FROM db.s.t o",
                  {},
                  "FILE\n"
                  "  SELECT_STMT\n"
                  "    SELECT_KW \"SELECT\"\n"
                  "    SELECT_LIST\n"
                  "      SELECT_ITEM\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            IDENT \"a\"\n"
                  "            DOT \".\"\n"
                  "            IDENT \"b\"\n"
                  "            DOT \".\"\n"
                  "            IDENT \"c\"\n"
                  "    FROM_CLAUSE\n"
                  "      FROM_KW \"FROM\"\n"
                  "      TABLE_REF\n"
                  "        IDENT \"db\"\n"
                  "        DOT \".\"\n"
                  "        IDENT \"s\"\n"
                  "        DOT \".\"\n"
                  "        IDENT \"t\"\n"
                  "        IDENT \"o\"\n",
                  {}},
        // A dot without a name after it is reported where the name should stand.
        ParseCase{"DottedNameWithoutLastName",
                  "SELECT a.b. FROM t",
                  K::SELECT_STMT,
                  "",
                  {"12..16 Expected IDENT, found FROM_KW"}},
        ParseCase{"CastExpression",
                  "SELECT CAST(x AS INT())",
                  K::CAST_EXPR,
                  "CAST_EXPR\n"
                  "  CAST_KW \"CAST\"\n"
                  "  LPAREN \"(\"\n"
                  "  EXPRESSION\n"
                  "    EXPRESSION\n"
                  "      IDENT \"x\"\n"
                  "  AS_KW \"AS\"\n"
                  "  TYPE_SPEC\n"
                  "    IDENT \"INT\"\n"
                  "    LPAREN \"(\"\n"
                  "    RPAREN \")\"\n"
                  "  RPAREN \")\"\n",
                  {}},
        ParseCase{"CastWithoutParenthesis",
                  "SELECT CAST x",
                  {},
                  "",
                  {"12..13 Expected LPAREN, found IDENT", "12..13 Expected '(' after CAST"}},
        ParseCase{"CastWithoutAs",
                  "SELECT CAST(x INT)",
                  {},
                  "",
                  {"14..17 Expected AS_KW, found IDENT", "14..17 Expected AS in CAST expression"}},
        ParseCase{"CastToNoTypeName", "SELECT x::1", {}, "", {"10..11 Expected type name"}},
        ParseCase{"TypeParameterAfterParameter",
                  "SELECT x::INT(a b)",
                  {},
                  "",
                  {"16..17 Expected RPAREN, found IDENT"}},
        ParseCase{"TypeParameterMissing",
                  "SELECT y::INT(,)",
                  {},
                  "",
                  {"14..15 Expected type parameter", "14..15 Expected RPAREN, found COMMA",
                   "15..16 Expected expression, found RPAREN"}},
        ParseCase{"CallWithFilterAndWindow",
                  "SELECT count(*) FILTER (WHERE x > 0) OVER (PARTITION BY y)",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  FUNCTION_CALL\n"
                  "    IDENT \"count\"\n"
                  "    ARG_LIST\n"
                  "      LPAREN \"(\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          STAR \"*\"\n"
                  "      RPAREN \")\"\n"
                  "    FILTER_CLAUSE\n"
                  "      FILTER_KW \"FILTER\"\n"
                  "      LPAREN \"(\"\n"
                  "      WHERE_KW \"WHERE\"\n"
                  "      EXPRESSION\n"
                  "        BINARY_EXPR\n"
                  "          EXPRESSION\n"
                  "            IDENT \"x\"\n"
                  "          GT \">\"\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"0\"\n"
                  "      RPAREN \")\"\n"
                  "  WINDOW_SPEC\n"
                  "    OVER_KW \"OVER\"\n"
                  "    LPAREN \"(\"\n"
                  "    PARTITION_BY_CLAUSE\n"
                  "      PARTITION_KW \"PARTITION\"\n"
                  "      BY_KW \"BY\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          IDENT \"y\"\n"
                  "    RPAREN \")\"\n",
                  {}},
        ParseCase{"QualifiedCallWithinGroup",
                  "SELECT s.pct(DISTINCT x) WITHIN GROUP (ORDER BY x)",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  FUNCTION_CALL\n"
                  "    IDENT \"s\"\n"
                  "    DOT \".\"\n"
                  "    IDENT \"pct\"\n"
                  "    ARG_LIST\n"
                  "      LPAREN \"(\"\n"
                  "      DISTINCT_KW \"DISTINCT\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          IDENT \"x\"\n"
                  "      RPAREN \")\"\n"
                  "    WITHIN_GROUP_CLAUSE\n"
                  "      IDENT \"WITHIN\"\n"
                  "      GROUP_KW \"GROUP\"\n"
                  "      LPAREN \"(\"\n"
                  "      ORDER_BY_CLAUSE\n"
                  "        ORDER_KW \"ORDER\"\n"
                  "        BY_KW \"BY\"\n"
                  "        ORDER_BY_ITEM\n"
                  "          EXPRESSION\n"
                  "            EXPRESSION\n"
                  "              IDENT \"x\"\n"
                  "      RPAREN \")\"\n",
                  {}},
        ParseCase{"NamedArgumentsAndLambdas",
                  "SELECT f(a => 1, x -> x + 1, (a, b) -> a, select => 2)",
                  K::ARG_LIST,
                  "ARG_LIST\n"
                  "  LPAREN \"(\"\n"
                  "  NAMED_PARAM\n"
                  "    IDENT \"a\"\n"
                  "    ARROW \"=>\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        NUMBER \"1\"\n"
                  "  COMMA \",\"\n"
                  "  LAMBDA_EXPR\n"
                  "    LAMBDA_PARAM_LIST\n"
                  "      IDENT \"x\"\n"
                  "    JSON_ARROW \"->\"\n"
                  "    EXPRESSION\n"
                  "      BINARY_EXPR\n"
                  "        EXPRESSION\n"
                  "          IDENT \"x\"\n"
                  "        PLUS \"+\"\n"
                  "        EXPRESSION\n"
                  "          NUMBER \"1\"\n"
                  "  COMMA \",\"\n"
                  "  LAMBDA_EXPR\n"
                  "    LAMBDA_PARAM_LIST\n"
                  "      LPAREN \"(\"\n"
                  "      IDENT \"a\"\n"
                  "      COMMA \",\"\n"
                  "      IDENT \"b\"\n"
                  "      RPAREN \")\"\n"
                  "    JSON_ARROW \"->\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"a\"\n"
                  "  COMMA \",\"\n"
                  "  NAMED_PARAM\n"
                  "    SELECT_KW \"select\"\n"
                  "    ARROW \"=>\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        NUMBER \"2\"\n"
                  "  RPAREN \")\"\n",
                  {}},
        ParseCase{"TrailingCommaInArguments",
                  "SELECT f(1,)",
                  {},
                  "",
                  {"11..12 Expected expression, found RPAREN"}},
        ParseCase{"KeywordCalls",
                  "SELECT LEFT(s, 2), ARRAY(1)",
                  K::SELECT_LIST,
                  "SELECT_LIST\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      FUNCTION_CALL\n"
                  "        LEFT_KW \"LEFT\"\n"
                  "        ARG_LIST\n"
                  "          LPAREN \"(\"\n"
                  "          EXPRESSION\n"
                  "            EXPRESSION\n"
                  "              IDENT \"s\"\n"
                  "          COMMA \",\"\n"
                  "          EXPRESSION\n"
                  "            EXPRESSION\n"
                  "              NUMBER \"2\"\n"
                  "          RPAREN \")\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      FUNCTION_CALL\n"
                  "        ARRAY_KW \"ARRAY\"\n"
                  "        ARG_LIST\n"
                  "          LPAREN \"(\"\n"
                  "          EXPRESSION\n"
                  "            EXPRESSION\n"
                  "              NUMBER \"1\"\n"
                  "          RPAREN \")\"\n",
                  {}},
        ParseCase{"Literals",
                  "SELECT ROW(1, 2), ARRAY[1,], STRUCT(1 AS a, x), DATE '2020-01-01', (), NULL",
                  K::SELECT_LIST,
                  "SELECT_LIST\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      ROW_CONSTRUCTOR\n"
                  "        ROW_KW \"ROW\"\n"
                  "        LPAREN \"(\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "        COMMA \",\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"2\"\n"
                  "        RPAREN \")\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      ARRAY_LITERAL\n"
                  "        ARRAY_KW \"ARRAY\"\n"
                  "        LBRACKET \"[\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "        COMMA \",\"\n"
                  "        RBRACKET \"]\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      STRUCT_LITERAL\n"
                  "        STRUCT_KW \"STRUCT\"\n"
                  "        LPAREN \"(\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "        AS_KW \"AS\"\n"
                  "        IDENT \"a\"\n"
                  "        COMMA \",\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            IDENT \"x\"\n"
                  "        RPAREN \")\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"DATE\"\n"
                  "        STRING \"'2020-01-01'\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        LPAREN \"(\"\n"
                  "        RPAREN \")\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        NULL_KW \"NULL\"\n",
                  {}},
        ParseCase{"ParenthesesAndSubquery",
                  "SELECT (1), (SELECT 2)",
                  K::SELECT_LIST,
                  "SELECT_LIST\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      LPAREN \"(\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          NUMBER \"1\"\n"
                  "      RPAREN \")\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      SUBQUERY\n"
                  "        LPAREN \"(\"\n"
                  "        SELECT_STMT\n"
                  "          SELECT_KW \"SELECT\"\n"
                  "          SELECT_LIST\n"
                  "            SELECT_ITEM\n"
                  "              EXPRESSION\n"
                  "                EXPRESSION\n"
                  "                  NUMBER \"2\"\n"
                  "        RPAREN \")\"\n",
                  {}},
        ParseCase{"MissingExpression",
                  "SELECT FROM t",
                  {},
                  "",
                  {"7..11 Expected expression, found FROM_KW"}},
        ParseCase{"CaseForms",
                  "SELECT CASE WHEN a THEN 1 ELSE 2 END, CASE x WHEN 1 THEN 2 END",
                  K::SELECT_LIST,
                  "SELECT_LIST\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      CASE_EXPR\n"
                  "        CASE_KW \"CASE\"\n"
                  "        WHEN_CLAUSE\n"
                  "          WHEN_KW \"WHEN\"\n"
                  "          EXPRESSION\n"
                  "            IDENT \"a\"\n"
                  "          THEN_KW \"THEN\"\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "        ELSE_KW \"ELSE\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"2\"\n"
                  "        END_KW \"END\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      CASE_EXPR\n"
                  "        CASE_KW \"CASE\"\n"
                  "        EXPRESSION\n"
                  "          IDENT \"x\"\n"
                  "        WHEN_CLAUSE\n"
                  "          WHEN_KW \"WHEN\"\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "          THEN_KW \"THEN\"\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"2\"\n"
                  "        END_KW \"END\"\n",
                  {}},
        ParseCase{"CaseWithoutThen",
                  "SELECT CASE WHEN a 1 END",
                  {},
                  "",
                  {"19..20 Expected THEN_KW, found NUMBER", "19..20 Expected THEN in WHEN clause"}},
        ParseCase{
            "CaseWithoutEnd",
            "SELECT CASE WHEN a THEN 1",
            {},
            "",
            {"25..25 Expected END_KW, found EOF", "25..25 Expected END to close CASE expression"}},
        ParseCase{"Exists",
                  "SELECT EXISTS (SELECT 1)",
                  K::EXISTS_EXPR,
                  "EXISTS_EXPR\n"
                  "  EXISTS_KW \"EXISTS\"\n"
                  "  LPAREN \"(\"\n"
                  "  SUBQUERY\n"
                  "    SELECT_STMT\n"
                  "      SELECT_KW \"SELECT\"\n"
                  "      SELECT_LIST\n"
                  "        SELECT_ITEM\n"
                  "          EXPRESSION\n"
                  "            EXPRESSION\n"
                  "              NUMBER \"1\"\n"
                  "  RPAREN \")\"\n",
                  {}},
        ParseCase{"ExistsErrors",
                  "SELECT EXISTS 1",
                  {},
                  "",
                  {"14..15 Expected LPAREN, found NUMBER", "14..15 Expected '(' after EXISTS"}},
        ParseCase{
            "ExistsWithoutSelect",
            "SELECT EXISTS (1)",
            {},
            "",
            {"15..16 Expected SELECT after EXISTS (", "15..16 Expected RPAREN, found NUMBER"}},
        ParseCase{"Extract",
                  "SELECT EXTRACT(year FROM d)",
                  K::EXTRACT_EXPR,
                  "EXTRACT_EXPR\n"
                  "  EXTRACT_KW \"EXTRACT\"\n"
                  "  LPAREN \"(\"\n"
                  "  IDENT \"year\"\n"
                  "  FROM_KW \"FROM\"\n"
                  "  EXPRESSION\n"
                  "    EXPRESSION\n"
                  "      IDENT \"d\"\n"
                  "  RPAREN \")\"\n",
                  {}},
        ParseCase{"ExtractWithoutParenthesis",
                  "SELECT EXTRACT 1",
                  {},
                  "",
                  {"15..16 Expected LPAREN, found NUMBER", "15..16 Expected '(' after EXTRACT"}},
        ParseCase{
            "ExtractWithoutField",
            "SELECT EXTRACT(1 FROM d)",
            {},
            "",
            {"15..16 Expected date/time field (EPOCH, YEAR, MONTH, etc.) in EXTRACT",
             "15..16 Expected FROM_KW, found NUMBER", "15..16 Expected FROM in EXTRACT expression",
             "17..21 Expected RPAREN, found FROM_KW"}},
        ParseCase{
            "ExtractWithoutFrom",
            "SELECT EXTRACT(year d)",
            {},
            "",
            {"20..21 Expected FROM_KW, found IDENT", "20..21 Expected FROM in EXTRACT expression"}},
        ParseCase{"BraceStruct",
                  "SELECT {a AS x, ..rest}",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  BRACE_STRUCT_LITERAL\n"
                  "    LBRACE \"{\"\n"
                  "    STRUCT_FIELD_ITEM\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          IDENT \"a\"\n"
                  "      AS_KW \"AS\"\n"
                  "      IDENT \"x\"\n"
                  "    COMMA \",\"\n"
                  "    SPREAD_ITEM\n"
                  "      DOT \".\"\n"
                  "      DOT \".\"\n"
                  "      IDENT \"rest\"\n"
                  "    RBRACE \"}\"\n",
                  {}},
        ParseCase{"BraceStructErrors",
                  "SELECT {a}, {..}, {a AS}, {a AS x",
                  {},
                  "",
                  {"9..10 Expected AS alias in struct field item",
                   "15..16 Expected identifier after `..` in struct spread",
                   "23..24 Expected alias after AS in struct field",
                   "33..33 Expected `}` to close brace struct literal"}},
        ParseCase{"AsStruct",
                  "SELECT quilm.as_struct(t EXCEPT a, b)",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  QUILM_AS_STRUCT_CALL\n"
                  "    IDENT \"quilm\"\n"
                  "    DOT \".\"\n"
                  "    IDENT \"as_struct\"\n"
                  "    LPAREN \"(\"\n"
                  "    IDENT \"t\"\n"
                  "    EXCEPT_COL_LIST\n"
                  "      EXCEPT_KW \"EXCEPT\"\n"
                  "      IDENT \"a\"\n"
                  "      COMMA \",\"\n"
                  "      IDENT \"b\"\n"
                  "    RPAREN \")\"\n",
                  {}},
        ParseCase{"AsStructErrors",
                  "SELECT quilm.as_struct, quilm.as_struct()",
                  {},
                  "",
                  {"22..23 Expected '(' after 'quilm.as_struct'",
                   "40..41 Expected alias identifier in 'quilm.as_struct(...)'"}},
        ParseCase{"AsStructUnclosed",
                  "SELECT quilm.as_struct(t EXCEPT a,",
                  {},
                  "",
                  {"34..34 Expected ')' to close 'quilm.as_struct(...)'"}},
        ParseCase{"PathRef",
                  "SELECT quilm . models.orders[1]",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  QUILM_PATH_REF\n"
                  "    QUILM_PATH\n"
                  "      IDENT \"quilm\"\n"
                  "      DOT \".\"\n"
                  "      IDENT \"models\"\n"
                  "      DOT \".\"\n"
                  "      IDENT \"orders\"\n"
                  "  ARRAY_SUBSCRIPT\n"
                  "    LBRACKET \"[\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        NUMBER \"1\"\n"
                  "    RBRACKET \"]\"\n",
                  {}},
        ParseCase{"PathCallWithPassing",
                  "SELECT quilm.functions.f(1) PASSING body AS (x + 1)",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  QUILM_PATH_CALL\n"
                  "    QUILM_PATH\n"
                  "      IDENT \"quilm\"\n"
                  "      DOT \".\"\n"
                  "      IDENT \"functions\"\n"
                  "      DOT \".\"\n"
                  "      IDENT \"f\"\n"
                  "    ARG_LIST\n"
                  "      LPAREN \"(\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          NUMBER \"1\"\n"
                  "      RPAREN \")\"\n"
                  "    PASSING_CLAUSE\n"
                  "      IDENT \"PASSING\"\n"
                  "      PASSING_NAME\n"
                  "        IDENT \"body\"\n"
                  "      AS_KW \"AS\"\n"
                  "      LPAREN \"(\"\n"
                  "      PASSING_BODY\n"
                  "        EXPRESSION\n"
                  "          BINARY_EXPR\n"
                  "            EXPRESSION\n"
                  "              IDENT \"x\"\n"
                  "            PLUS \"+\"\n"
                  "            EXPRESSION\n"
                  "              NUMBER \"1\"\n"
                  "      RPAREN \")\"\n",
                  {}},
        ParseCase{"PassingWithoutName",
                  "SELECT quilm.functions.f() PASSING AS (1)",
                  K::PASSING_CLAUSE,
                  "PASSING_CLAUSE\n"
                  "  IDENT \"PASSING\"\n"
                  "  PASSING_NAME\n"
                  "  AS_KW \"AS\"\n"
                  "  LPAREN \"(\"\n"
                  "  PASSING_BODY\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        NUMBER \"1\"\n"
                  "  RPAREN \")\"\n",
                  {"35..37 Expected identifier after PASSING"}},
        ParseCase{"PassingWithoutAs",
                  "SELECT quilm.functions.f() passing b (x)",
                  {},
                  "",
                  {"37..38 Expected AS after PASSING <name>"}},
        ParseCase{"PassingWithoutParenthesis",
                  "SELECT quilm.functions.f() PASSING b AS x",
                  {},
                  "",
                  {"40..41 Expected '(' after PASSING <name> AS"}},
        ParseCase{"PassingBodyNotExpression",
                  "SELECT quilm.functions.f() PASSING b AS (*)",
                  {},
                  "",
                  {"41..42 Expected expression in PASSING body",
                   "41..42 Expected ')' to close PASSING body",
                   "42..43 Expected expression, found RPAREN"}},
        ParseCase{"OrdinaryQualifiedNames",
                  "SELECT quilm.metric",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  EXPRESSION\n"
                  "    IDENT \"quilm\"\n"
                  "    DOT \".\"\n"
                  "    IDENT \"metric\"\n",
                  {}},
        ParseCase{"RemovedRef",
                  "SELECT quilm.ref('m')",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  FUNCTION_CALL\n"
                  "    IDENT \"quilm\"\n"
                  "    DOT \".\"\n"
                  "    IDENT \"ref\"\n"
                  "    ARG_LIST\n"
                  "      LPAREN \"(\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          STRING \"'m'\"\n"
                  "      RPAREN \")\"\n",
                  {"7..12 quilm.ref() and quilm.source() are removed; use quilm.models.<name> or "
                   "quilm.sources.<schema>.<table> instead"}},
        ParseCase{"RemovedFn",
                  "SELECT quilm.fn.x.y(1)",
                  K::EXPRESSION,
                  "EXPRESSION\n"
                  "  FUNCTION_CALL\n"
                  "    IDENT \"quilm\"\n"
                  "    DOT \".\"\n"
                  "    IDENT \"fn\"\n"
                  "    DOT \".\"\n"
                  "    IDENT \"x\"\n"
                  "    DOT \".\"\n"
                  "    IDENT \"y\"\n"
                  "    ARG_LIST\n"
                  "      LPAREN \"(\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          NUMBER \"1\"\n"
                  "      RPAREN \")\"\n",
                  {"7..12 quilm.fn.* is removed; use quilm.functions.<name> instead"}}),
    testing_util::case_name);

}  // namespace
}  // namespace quilm::parser
