#include "parse_test_util.hpp"

#include <gtest/gtest.h>

namespace quilm::parser {
namespace {

using testing_util::GrammarCases;
using testing_util::ParseCase;
using K = SyntaxKind;

INSTANTIATE_TEST_SUITE_P(
    Queries, GrammarCases,
    testing::Values(
        ParseCase{"SelectItemsAndAliases",
                  "SELECT a, b AS c, d e, f AS FROM t",
                  K::SELECT_LIST,
                  "SELECT_LIST\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"a\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"b\"\n"
                  "    AS_KW \"AS\"\n"
                  "    IDENT \"c\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"d\"\n"
                  "    IDENT \"e\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"f\"\n"
                  "    AS_KW \"AS\"\n",
                  {}},
        ParseCase{"StarItems",
                  "SELECT t.*, *, FROM t",
                  K::SELECT_LIST,
                  "SELECT_LIST\n"
                  "  SELECT_ITEM\n"
                  "    IDENT \"t\"\n"
                  "    DOT \".\"\n"
                  "    STAR \"*\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    STAR \"*\"\n"
                  "  COMMA \",\"\n",
                  {}},
        ParseCase{"StarEndsTheList",
                  "SELECT * EXCEPT (a)",
                  {},
                  "",
                  {"16..17 Expected SELECT after set operation"}},
        ParseCase{"WithRecursive",
                  "WITH RECURSIVE x (n) AS (SELECT 1) SELECT n FROM x",
                  K::WITH_CLAUSE,
                  "WITH_CLAUSE\n"
                  "  WITH_KW \"WITH\"\n"
                  "  RECURSIVE_KW \"RECURSIVE\"\n"
                  "  CTE\n"
                  "    IDENT \"x\"\n"
                  "    LPAREN \"(\"\n"
                  "    IDENT \"n\"\n"
                  "    RPAREN \")\"\n"
                  "    AS_KW \"AS\"\n"
                  "    LPAREN \"(\"\n"
                  "    SUBQUERY\n"
                  "      SELECT_STMT\n"
                  "        SELECT_KW \"SELECT\"\n"
                  "        SELECT_LIST\n"
                  "          SELECT_ITEM\n"
                  "            EXPRESSION\n"
                  "              EXPRESSION\n"
                  "                NUMBER \"1\"\n"
                  "    RPAREN \")\"\n",
                  {}},
        ParseCase{"CteBodies",
                  "WITH p AS (quilm.models.orders), v AS (VALUES (1)), s (SELECT 1) SELECT 1",
                  K::WITH_CLAUSE,
                  "WITH_CLAUSE\n"
                  "  WITH_KW \"WITH\"\n"
                  "  CTE\n"
                  "    IDENT \"p\"\n"
                  "    AS_KW \"AS\"\n"
                  "    LPAREN \"(\"\n"
                  "    SUBQUERY\n"
                  "      QUILM_PATH_REF\n"
                  "        QUILM_PATH\n"
                  "          IDENT \"quilm\"\n"
                  "          DOT \".\"\n"
                  "          IDENT \"models\"\n"
                  "          DOT \".\"\n"
                  "          IDENT \"orders\"\n"
                  "    RPAREN \")\"\n"
                  "  COMMA \",\"\n"
                  "  CTE\n"
                  "    IDENT \"v\"\n"
                  "    AS_KW \"AS\"\n"
                  "    LPAREN \"(\"\n"
                  "    VALUES_CLAUSE\n"
                  "      VALUES_KW \"VALUES\"\n"
                  "      VALUES_ROW\n"
                  "        LPAREN \"(\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "        RPAREN \")\"\n"
                  "    RPAREN \")\"\n"
                  "  COMMA \",\"\n"
                  "  CTE\n"
                  "    IDENT \"s\"\n"
                  "    LPAREN \"(\"\n"
                  "    SUBQUERY\n"
                  "      SELECT_STMT\n"
                  "        SELECT_KW \"SELECT\"\n"
                  "        SELECT_LIST\n"
                  "          SELECT_ITEM\n"
                  "            EXPRESSION\n"
                  "              EXPRESSION\n"
                  "                NUMBER \"1\"\n"
                  "    RPAREN \")\"\n",
                  {}},
        ParseCase{"CteWithoutName",
                  "WITH 1 AS (SELECT 1) SELECT 1",
                  {},
                  "",
                  {"5..6 Expected IDENT, found NUMBER", "5..6 Expected CTE name",
                   "5..6 Expected SELECT_KW, found NUMBER"}},
        ParseCase{"CteWithoutAs",
                  "WITH x SELECT 1",
                  {},
                  "",
                  {"7..13 Expected AS_KW, found SELECT_KW", "7..13 Expected AS in CTE"}},
        ParseCase{"CteWithoutParenthesis",
                  "WITH x AS SELECT 1",
                  {},
                  "",
                  {"10..16 Expected LPAREN, found SELECT_KW", "10..16 Expected ( after AS in CTE"}},
        ParseCase{
            "CteWithoutQuery",
            "WITH x AS (1) SELECT 1",
            {},
            "",
            {"11..12 Expected SELECT, WITH, or VALUES in CTE",
             "11..12 Expected RPAREN, found NUMBER", "11..12 Expected SELECT_KW, found NUMBER"}},
        ParseCase{"WithThenValues",
                  "WITH x AS (SELECT 1) VALUES (1)",
                  {},
                  "",
                  {"21..27 Expected SELECT_KW, found VALUES_KW"}},
        ParseCase{"Joins",
                  "SELECT 1 FROM a LEFT OUTER JOIN b ON a.id = b.id CROSS JOIN c INNER JOIN d "
                  "USING (x, y)",
                  K::FROM_CLAUSE,
                  "FROM_CLAUSE\n"
                  "  FROM_KW \"FROM\"\n"
                  "  TABLE_REF\n"
                  "    IDENT \"a\"\n"
                  "  JOIN_CLAUSE\n"
                  "    LEFT_KW \"LEFT\"\n"
                  "    OUTER_KW \"OUTER\"\n"
                  "    JOIN_KW \"JOIN\"\n"
                  "    TABLE_REF\n"
                  "      IDENT \"b\"\n"
                  "    JOIN_CONDITION\n"
                  "      ON_KW \"ON\"\n"
                  "      EXPRESSION\n"
                  "        BINARY_EXPR\n"
                  "          EXPRESSION\n"
                  "            IDENT \"a\"\n"
                  "            DOT \".\"\n"
                  "            IDENT \"id\"\n"
                  "          EQ \"=\"\n"
                  "          EXPRESSION\n"
                  "            IDENT \"b\"\n"
                  "            DOT \".\"\n"
                  "            IDENT \"id\"\n"
                  "  JOIN_CLAUSE\n"
                  "    CROSS_KW \"CROSS\"\n"
                  "    JOIN_KW \"JOIN\"\n"
                  "    TABLE_REF\n"
                  "      IDENT \"c\"\n"
                  "  JOIN_CLAUSE\n"
                  "    INNER_KW \"INNER\"\n"
                  "    JOIN_KW \"JOIN\"\n"
                  "    TABLE_REF\n"
                  "      IDENT \"d\"\n"
                  "    JOIN_CONDITION\n"
                  "      USING_KW \"USING\"\n"
                  "      LPAREN \"(\"\n"
                  "      IDENT \"x\"\n"
                  "      COMMA \",\"\n"
                  "      IDENT \"y\"\n"
                  "      RPAREN \")\"\n",
                  {}},
        ParseCase{"JoinWithoutJoinKeyword",
                  "SELECT 1 FROM a LEFT b",
                  {},
                  "",
                  {"21..22 Expected JOIN_KW, found IDENT", "21..22 Expected JOIN keyword"}},
        ParseCase{"JoinWithoutTable",
                  "SELECT 1 FROM a JOIN 1",
                  {},
                  "",
                  {"21..22 Expected table reference after JOIN"}},
        ParseCase{"JoinOnWithoutExpression",
                  "SELECT 1 FROM a JOIN b ON )",
                  {},
                  "",
                  {"26..27 Expected expression after ON"}},
        ParseCase{"UsingWithoutParenthesis",
                  "SELECT 1 FROM a JOIN b USING x",
                  {},
                  "",
                  {"29..30 Expected LPAREN, found IDENT", "29..30 Expected '(' after USING"}},
        ParseCase{"UsingWithoutColumn",
                  "SELECT 1 FROM a JOIN b USING (x, 1)",
                  {},
                  "",
                  {"33..34 Expected column name in USING clause",
                   "33..34 Expected RPAREN, found NUMBER"}},
        ParseCase{"CommaEndsTheFromClause", "SELECT 1 FROM a, b WHERE x", {}, "", {}},
        ParseCase{"TableSources",
                  "SELECT 1 FROM LATERAL s.fn(1) AS f JOIN (SELECT 1) q ON x JOIN (VALUES (1)) v "
                  "ON y JOIN quilm.models.m AS m",
                  K::FROM_CLAUSE,
                  "FROM_CLAUSE\n"
                  "  FROM_KW \"FROM\"\n"
                  "  TABLE_REF\n"
                  "    LATERAL_KW \"LATERAL\"\n"
                  "    FUNCTION_CALL\n"
                  "      IDENT \"s\"\n"
                  "      DOT \".\"\n"
                  "      IDENT \"fn\"\n"
                  "      ARG_LIST\n"
                  "        LPAREN \"(\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "        RPAREN \")\"\n"
                  "    AS_KW \"AS\"\n"
                  "    IDENT \"f\"\n"
                  "  JOIN_CLAUSE\n"
                  "    JOIN_KW \"JOIN\"\n"
                  "    TABLE_REF\n"
                  "      SUBQUERY\n"
                  "        LPAREN \"(\"\n"
                  "        SELECT_STMT\n"
                  "          SELECT_KW \"SELECT\"\n"
                  "          SELECT_LIST\n"
                  "            SELECT_ITEM\n"
                  "              EXPRESSION\n"
                  "                EXPRESSION\n"
                  "                  NUMBER \"1\"\n"
                  "        RPAREN \")\"\n"
                  "      IDENT \"q\"\n"
                  "    JOIN_CONDITION\n"
                  "      ON_KW \"ON\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          IDENT \"x\"\n"
                  "  JOIN_CLAUSE\n"
                  "    JOIN_KW \"JOIN\"\n"
                  "    TABLE_REF\n"
                  "      SUBQUERY\n"
                  "        LPAREN \"(\"\n"
                  "        VALUES_CLAUSE\n"
                  "          VALUES_KW \"VALUES\"\n"
                  "          VALUES_ROW\n"
                  "            LPAREN \"(\"\n"
                  "            EXPRESSION\n"
                  "              EXPRESSION\n"
                  "                NUMBER \"1\"\n"
                  "            RPAREN \")\"\n"
                  "        RPAREN \")\"\n"
                  "      IDENT \"v\"\n"
                  "    JOIN_CONDITION\n"
                  "      ON_KW \"ON\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          IDENT \"y\"\n"
                  "  JOIN_CLAUSE\n"
                  "    JOIN_KW \"JOIN\"\n"
                  "    TABLE_REF\n"
                  "      QUILM_PATH_REF\n"
                  "        QUILM_PATH\n"
                  "          IDENT \"quilm\"\n"
                  "          DOT \".\"\n"
                  "          IDENT \"models\"\n"
                  "          DOT \".\"\n"
                  "          IDENT \"m\"\n"
                  "      AS_KW \"AS\"\n"
                  "      IDENT \"m\"\n",
                  {}},
        ParseCase{"SubqueryWithoutSelect",
                  "SELECT 1 FROM (1)",
                  {},
                  "",
                  {"15..16 Expected SELECT in subquery", "15..16 Expected RPAREN, found NUMBER"}},
        ParseCase{"MissingTableReference",
                  "SELECT 1 FROM 1",
                  {},
                  "",
                  {"14..15 Expected table reference"}},
        ParseCase{"RemovedFnTable",
                  "SELECT 1 FROM quilm.fn.x",
                  {},
                  "",
                  {"14..19 quilm.fn.* is removed; use quilm.functions.<name> instead"}},
        ParseCase{"RemovedSourceTable",
                  "SELECT 1 FROM quilm.source('a') s",
                  K::TABLE_REF,
                  "TABLE_REF\n"
                  "  FUNCTION_CALL\n"
                  "    IDENT \"quilm\"\n"
                  "    DOT \".\"\n"
                  "    IDENT \"source\"\n"
                  "    ARG_LIST\n"
                  "      LPAREN \"(\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          STRING \"'a'\"\n"
                  "      RPAREN \")\"\n"
                  "  IDENT \"s\"\n",
                  {"14..19 quilm.ref() and quilm.source() are removed; use quilm.models.<name> or "
                   "quilm.sources.<schema>.<table> instead"}},
        ParseCase{"FetchIsNoTableAlias",
                  "SELECT 1 FROM t fetch first 1 row only",
                  K::SELECT_STMT,
                  "SELECT_STMT\n"
                  "  SELECT_KW \"SELECT\"\n"
                  "  SELECT_LIST\n"
                  "    SELECT_ITEM\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          NUMBER \"1\"\n"
                  "  FROM_CLAUSE\n"
                  "    FROM_KW \"FROM\"\n"
                  "    TABLE_REF\n"
                  "      IDENT \"t\"\n"
                  "  FETCH_CLAUSE\n"
                  "    IDENT \"fetch\"\n"
                  "    FIRST_KW \"first\"\n"
                  "    NUMBER \"1\"\n"
                  "    ROW_KW \"row\"\n"
                  "    IDENT \"only\"\n",
                  {}},
        ParseCase{"TableSample",
                  "SELECT 1 FROM t TABLESAMPLE BERNOULLI (10) REPEATABLE (1) AS s",
                  K::TABLE_REF,
                  "TABLE_REF\n"
                  "  IDENT \"t\"\n"
                  "  TABLESAMPLE_CLAUSE\n"
                  "    TABLESAMPLE_KW \"TABLESAMPLE\"\n"
                  "    BERNOULLI_KW \"BERNOULLI\"\n"
                  "    LPAREN \"(\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        NUMBER \"10\"\n"
                  "    RPAREN \")\"\n"
                  "    REPEATABLE_KW \"REPEATABLE\"\n"
                  "    LPAREN \"(\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        NUMBER \"1\"\n"
                  "    RPAREN \")\"\n"
                  "  AS_KW \"AS\"\n"
                  "  IDENT \"s\"\n",
                  {}},
        ParseCase{"Pivot",
                  "SELECT * FROM t PIVOT (SUM(v) FOR k IN ('a', 'b')) p",
                  K::TABLE_REF,
                  "TABLE_REF\n"
                  "  IDENT \"t\"\n"
                  "  PIVOT_CLAUSE\n"
                  "    PIVOT_KW \"PIVOT\"\n"
                  "    LPAREN \"(\"\n"
                  "    EXPRESSION\n"
                  "      FUNCTION_CALL\n"
                  "        IDENT \"SUM\"\n"
                  "        ARG_LIST\n"
                  "          LPAREN \"(\"\n"
                  "          EXPRESSION\n"
                  "            EXPRESSION\n"
                  "              IDENT \"v\"\n"
                  "          RPAREN \")\"\n"
                  "    IDENT \"FOR\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"k\"\n"
                  "    PIVOT_IN_LIST\n"
                  "      IN_KW \"IN\"\n"
                  "      LPAREN \"(\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          STRING \"'a'\"\n"
                  "      COMMA \",\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          STRING \"'b'\"\n"
                  "      RPAREN \")\"\n"
                  "    RPAREN \")\"\n"
                  "  IDENT \"p\"\n",
                  {}},
        ParseCase{"Unpivot",
                  "SELECT * FROM t UNPIVOT (v FOR k IN (a, b,))",
                  K::UNPIVOT_CLAUSE,
                  "UNPIVOT_CLAUSE\n"
                  "  UNPIVOT_KW \"UNPIVOT\"\n"
                  "  LPAREN \"(\"\n"
                  "  EXPRESSION\n"
                  "    EXPRESSION\n"
                  "      IDENT \"v\"\n"
                  "  IDENT \"FOR\"\n"
                  "  EXPRESSION\n"
                  "    EXPRESSION\n"
                  "      IDENT \"k\"\n"
                  "  PIVOT_IN_LIST\n"
                  "    IN_KW \"IN\"\n"
                  "    LPAREN \"(\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"a\"\n"
                  "    COMMA \",\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"b\"\n"
                  "    COMMA \",\"\n"
                  "    RPAREN \")\"\n"
                  "  RPAREN \")\"\n",
                  {}},
        ParseCase{"ClausesInOrder",
                  "SELECT a FROM t WHERE x GROUP BY a, HAVING b QUALIFY c ORDER BY a DESC NULLS "
                  "LAST, b LIMIT 10 OFFSET 5 FETCH NEXT 5 ROWS ONLY",
                  K::SELECT_STMT,
                  "SELECT_STMT\n"
                  "  SELECT_KW \"SELECT\"\n"
                  "  SELECT_LIST\n"
                  "    SELECT_ITEM\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          IDENT \"a\"\n"
                  "  FROM_CLAUSE\n"
                  "    FROM_KW \"FROM\"\n"
                  "    TABLE_REF\n"
                  "      IDENT \"t\"\n"
                  "  WHERE_CLAUSE\n"
                  "    WHERE_KW \"WHERE\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"x\"\n"
                  "  GROUP_BY_CLAUSE\n"
                  "    GROUP_KW \"GROUP\"\n"
                  "    BY_KW \"BY\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"a\"\n"
                  "    COMMA \",\"\n"
                  "  HAVING_CLAUSE\n"
                  "    HAVING_KW \"HAVING\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"b\"\n"
                  "  QUALIFY_CLAUSE\n"
                  "    QUALIFY_KW \"QUALIFY\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"c\"\n"
                  "  ORDER_BY_CLAUSE\n"
                  "    ORDER_KW \"ORDER\"\n"
                  "    BY_KW \"BY\"\n"
                  "    ORDER_BY_ITEM\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          IDENT \"a\"\n"
                  "      DESC_KW \"DESC\"\n"
                  "      NULLS_KW \"NULLS\"\n"
                  "      LAST_KW \"LAST\"\n"
                  "    COMMA \",\"\n"
                  "    ORDER_BY_ITEM\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          IDENT \"b\"\n"
                  "  LIMIT_CLAUSE\n"
                  "    LIMIT_KW \"LIMIT\"\n"
                  "    NUMBER \"10\"\n"
                  "    OFFSET_KW \"OFFSET\"\n"
                  "    NUMBER \"5\"\n"
                  "  FETCH_CLAUSE\n"
                  "    IDENT \"FETCH\"\n"
                  "    IDENT \"NEXT\"\n"
                  "    NUMBER \"5\"\n"
                  "    ROWS_KW \"ROWS\"\n"
                  "    IDENT \"ONLY\"\n",
                  {}},
        ParseCase{"WhereAfterGroupByEndsTheStatement",
                  "SELECT 1 FROM t GROUP BY a WHERE x",
                  {},
                  "FILE\n"
                  "  SELECT_STMT\n"
                  "    SELECT_KW \"SELECT\"\n"
                  "    SELECT_LIST\n"
                  "      SELECT_ITEM\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "    FROM_CLAUSE\n"
                  "      FROM_KW \"FROM\"\n"
                  "      TABLE_REF\n"
                  "        IDENT \"t\"\n"
                  "    GROUP_BY_CLAUSE\n"
                  "      GROUP_KW \"GROUP\"\n"
                  "      BY_KW \"BY\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          IDENT \"a\"\n"
                  "  WHERE_KW \"WHERE\"\n"
                  "  IDENT \"x\"\n",
                  {}},
        ParseCase{"OffsetBeforeLimit",
                  "SELECT 1 OFFSET 5 LIMIT 10",
                  {},
                  "FILE\n"
                  "  SELECT_STMT\n"
                  "    SELECT_KW \"SELECT\"\n"
                  "    SELECT_LIST\n"
                  "      SELECT_ITEM\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "    LIMIT_CLAUSE\n"
                  "      OFFSET_KW \"OFFSET\"\n"
                  "      NUMBER \"5\"\n"
                  "  LIMIT_KW \"LIMIT\"\n"
                  "  NUMBER \"10\"\n",
                  {}},
        ParseCase{"LimitWithoutNumber",
                  "SELECT 1 LIMIT x",
                  {},
                  "",
                  {"15..16 Expected number or ALL after LIMIT"}},
        ParseCase{"OffsetWithoutNumber",
                  "SELECT 1 LIMIT 1 OFFSET x",
                  {},
                  "",
                  {"24..25 Expected number after OFFSET"}},
        ParseCase{"NullsWithoutFirstOrLast",
                  "SELECT 1 ORDER BY x NULLS",
                  {},
                  "",
                  {"25..25 Expected FIRST or LAST after NULLS"}},
        ParseCase{"SetOperationsNestToTheRight",
                  "SELECT 1 UNION ALL SELECT 2 EXCEPT SELECT 3",
                  {},
                  "FILE\n"
                  "  SELECT_STMT\n"
                  "    SELECT_KW \"SELECT\"\n"
                  "    SELECT_LIST\n"
                  "      SELECT_ITEM\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "    UNION_KW \"UNION\"\n"
                  "    ALL_KW \"ALL\"\n"
                  "    SELECT_STMT\n"
                  "      SELECT_KW \"SELECT\"\n"
                  "      SELECT_LIST\n"
                  "        SELECT_ITEM\n"
                  "          EXPRESSION\n"
                  "            EXPRESSION\n"
                  "              NUMBER \"2\"\n"
                  "      EXCEPT_KW \"EXCEPT\"\n"
                  "      SELECT_STMT\n"
                  "        SELECT_KW \"SELECT\"\n"
                  "        SELECT_LIST\n"
                  "          SELECT_ITEM\n"
                  "            EXPRESSION\n"
                  "              EXPRESSION\n"
                  "                NUMBER \"3\"\n",
                  {}},
        ParseCase{"SetOperationWithoutSelect",
                  "SELECT 1 UNION 2",
                  {},
                  "",
                  {"15..16 Expected SELECT after set operation"}},
        ParseCase{"WindowSpecification",
                  "SELECT SUM(x) OVER (PARTITION BY a ORDER BY b ROWS BETWEEN UNBOUNDED PRECEDING "
                  "AND CURRENT ROW EXCLUDE NO OTHERS)",
                  K::WINDOW_SPEC,
                  "WINDOW_SPEC\n"
                  "  OVER_KW \"OVER\"\n"
                  "  LPAREN \"(\"\n"
                  "  PARTITION_BY_CLAUSE\n"
                  "    PARTITION_KW \"PARTITION\"\n"
                  "    BY_KW \"BY\"\n"
                  "    EXPRESSION\n"
                  "      EXPRESSION\n"
                  "        IDENT \"a\"\n"
                  "  ORDER_BY_CLAUSE\n"
                  "    ORDER_KW \"ORDER\"\n"
                  "    BY_KW \"BY\"\n"
                  "    ORDER_BY_ITEM\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          IDENT \"b\"\n"
                  "  WINDOW_FRAME\n"
                  "    ROWS_KW \"ROWS\"\n"
                  "    BETWEEN_KW \"BETWEEN\"\n"
                  "    FRAME_BOUND\n"
                  "      UNBOUNDED_KW \"UNBOUNDED\"\n"
                  "      PRECEDING_KW \"PRECEDING\"\n"
                  "    AND_KW \"AND\"\n"
                  "    FRAME_BOUND\n"
                  "      CURRENT_KW \"CURRENT\"\n"
                  "      ROW_KW \"ROW\"\n"
                  "    FRAME_EXCLUDE\n"
                  "      IDENT \"EXCLUDE\"\n"
                  "      IDENT \"NO\"\n"
                  "      IDENT \"OTHERS\"\n"
                  "  RPAREN \")\"\n",
                  {}},
        ParseCase{"WindowNameAndFrames",
                  "SELECT f() OVER w, g() OVER (RANGE 5 PRECEDING EXCLUDE TIES), h() OVER (GROUPS "
                  "BETWEEN 1 FOLLOWING AND UNBOUNDED FOLLOWING EXCLUDE CURRENT ROW)",
                  K::SELECT_LIST,
                  "SELECT_LIST\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      FUNCTION_CALL\n"
                  "        IDENT \"f\"\n"
                  "        ARG_LIST\n"
                  "          LPAREN \"(\"\n"
                  "          RPAREN \")\"\n"
                  "      WINDOW_SPEC\n"
                  "        OVER_KW \"OVER\"\n"
                  "        IDENT \"w\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      FUNCTION_CALL\n"
                  "        IDENT \"g\"\n"
                  "        ARG_LIST\n"
                  "          LPAREN \"(\"\n"
                  "          RPAREN \")\"\n"
                  "      WINDOW_SPEC\n"
                  "        OVER_KW \"OVER\"\n"
                  "        LPAREN \"(\"\n"
                  "        WINDOW_FRAME\n"
                  "          RANGE_KW \"RANGE\"\n"
                  "          FRAME_BOUND\n"
                  "            NUMBER \"5\"\n"
                  "            PRECEDING_KW \"PRECEDING\"\n"
                  "          FRAME_EXCLUDE\n"
                  "            IDENT \"EXCLUDE\"\n"
                  "            IDENT \"TIES\"\n"
                  "        RPAREN \")\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      FUNCTION_CALL\n"
                  "        IDENT \"h\"\n"
                  "        ARG_LIST\n"
                  "          LPAREN \"(\"\n"
                  "          RPAREN \")\"\n"
                  "      WINDOW_SPEC\n"
                  "        OVER_KW \"OVER\"\n"
                  "        LPAREN \"(\"\n"
                  "        WINDOW_FRAME\n"
                  "          GROUPS_KW \"GROUPS\"\n"
                  "          BETWEEN_KW \"BETWEEN\"\n"
                  "          FRAME_BOUND\n"
                  "            NUMBER \"1\"\n"
                  "            FOLLOWING_KW \"FOLLOWING\"\n"
                  "          AND_KW \"AND\"\n"
                  "          FRAME_BOUND\n"
                  "            UNBOUNDED_KW \"UNBOUNDED\"\n"
                  "            FOLLOWING_KW \"FOLLOWING\"\n"
                  "          FRAME_EXCLUDE\n"
                  "            IDENT \"EXCLUDE\"\n"
                  "            CURRENT_KW \"CURRENT\"\n"
                  "            ROW_KW \"ROW\"\n"
                  "        RPAREN \")\"\n",
                  {}},
        ParseCase{"WindowWithoutSpecification",
                  "SELECT f() OVER 1",
                  {},
                  "",
                  {"16..17 Expected window name or ( after OVER"}},
        ParseCase{"FrameBoundErrors",
                  "SELECT f() OVER (ROWS 5), g() OVER (ROWS UNBOUNDED), h() OVER (ROWS x)",
                  {},
                  "",
                  {"23..24 Expected PRECEDING or FOLLOWING after number",
                   "50..51 Expected PRECEDING or FOLLOWING after UNBOUNDED",
                   "68..69 Expected frame bound (UNBOUNDED, CURRENT ROW, or number)",
                   "68..69 Expected RPAREN, found IDENT"}},
        ParseCase{
            "FrameExcludeErrors",
            "SELECT f() OVER (ROWS CURRENT ROW EXCLUDE NO), g() OVER (ROWS CURRENT ROW EXCLUDE x)",
            {},
            "",
            {"44..45 Expected OTHERS after NO",
             "82..83 Expected CURRENT ROW, GROUP, TIES, or NO OTHERS after EXCLUDE",
             "82..83 Expected RPAREN, found IDENT"}},
        ParseCase{"ValuesInFrom",
                  "SELECT * FROM (VALUES (1), (2)) v",
                  K::TABLE_REF,
                  "TABLE_REF\n"
                  "  SUBQUERY\n"
                  "    LPAREN \"(\"\n"
                  "    VALUES_CLAUSE\n"
                  "      VALUES_KW \"VALUES\"\n"
                  "      VALUES_ROW\n"
                  "        LPAREN \"(\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "        RPAREN \")\"\n"
                  "      COMMA \",\"\n"
                  "      VALUES_ROW\n"
                  "        LPAREN \"(\"\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"2\"\n"
                  "        RPAREN \")\"\n"
                  "    RPAREN \")\"\n"
                  "  IDENT \"v\"\n",
                  {}}),
    testing_util::case_name);

}  // namespace
}  // namespace quilm::parser
