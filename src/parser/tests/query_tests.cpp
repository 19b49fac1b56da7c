/*
 * Grammar cases for queries, given to the shared GrammarCases suite and named by case_name. Each
 * ParseCase holds a name, the input, an optional node kind whose first node in preorder is dumped
 * instead of the whole FILE, the expected trivia-less dump (an empty string leaves the tree
 * unchecked) and the expected errors as "start..end message" byte ranges. Most cases feed a
 * statement broken in one place and pin down where recovery reports it. A broken token often draws
 * two errors on the same range: a generic "Expected X, found Y" and a message naming the clause.
 */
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
        ParseCase{"CteWithoutName",
                  "WITH 1 AS (SELECT 1) SELECT 1",
                  {},
                  "",
                  {"5..6 Expected IDENT, found NUMBER", "5..6 Expected CTE name",
                   "5..6 Expected SELECT_KW, found NUMBER", "10..11 Expected EOF, found LPAREN"}},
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
        ParseCase{"CteWithoutQuery",
                  "WITH x AS (1) SELECT 1",
                  {},
                  "",
                  {"11..12 Expected SELECT, WITH, or VALUES in CTE",
                   "11..12 Expected RPAREN, found NUMBER",
                   "11..12 Expected SELECT_KW, found NUMBER", "12..13 Expected EOF, found RPAREN"}},
        ParseCase{"WithThenValues",
                  "WITH x AS (SELECT 1) VALUES (1)",
                  {},
                  "",
                  {"21..27 Expected SELECT_KW, found VALUES_KW"}},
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
        // Comma-separated items (trees: data/trees/queries/CommaJoins); an item missing after a
        // comma is reported where it should stand, and the statement goes on.
        ParseCase{"CommaItems",
                  "SELECT 1 FROM a, b WHERE x",
                  K::FROM_CLAUSE,
                  "FROM_CLAUSE\n"
                  "  FROM_KW \"FROM\"\n"
                  "  TABLE_REF\n"
                  "    IDENT \"a\"\n"
                  "  COMMA \",\"\n"
                  "  TABLE_REF\n"
                  "    IDENT \"b\"\n",
                  {}},
        ParseCase{"CommaWithoutItem",
                  "SELECT 1 FROM a, WHERE x",
                  {},
                  "",
                  {"17..22 Expected table reference"}},
        ParseCase{"CommaAtTheEnd", "SELECT 1 FROM a,", {}, "", {"16..16 Expected table reference"}},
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
                  {"18..23 Expected EOF, found LIMIT_KW"}},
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
        ParseCase{"SetOperationWithoutSelect",
                  "SELECT 1 UNION 2",
                  {},
                  "",
                  {"15..16 Expected SELECT after set operation"}},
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
                   "68..69 Expected RPAREN, found IDENT", "69..70 Expected EOF, found RPAREN"}},
        ParseCase{
            "FrameExcludeErrors",
            "SELECT f() OVER (ROWS CURRENT ROW EXCLUDE NO), g() OVER (ROWS CURRENT ROW EXCLUDE x)",
            {},
            "",
            {"44..45 Expected OTHERS after NO",
             "82..83 Expected CURRENT ROW, GROUP, TIES, or NO OTHERS after EXCLUDE",
             "82..83 Expected RPAREN, found IDENT", "83..84 Expected EOF, found RPAREN"}},
        // After a comma LEFT and RIGHT end the list only where they start no call.
        ParseCase{"LeftAndRightCallsAfterComma",
                  "SELECT id, LEFT(s, 2) AS p, RIGHT (s, 1) FROM t",
                  K::FROM_CLAUSE,
                  "FROM_CLAUSE\n"
                  "  FROM_KW \"FROM\"\n"
                  "  TABLE_REF\n"
                  "    IDENT \"t\"\n",
                  {}}),
    testing_util::case_name);

}  // namespace
}  // namespace quilm::parser
