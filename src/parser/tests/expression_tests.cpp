/*
 * Parser cases for SQL expressions (operators and precedence, IN, BETWEEN, LIKE and their negated
 * forms, casts, CASE, EXISTS, EXTRACT, struct literals, and the quilm paths and calls), each
 * checked as a node dump and as diagnostics. Each ParseCase value gives a name, the source, a
 * syntax kind, the expected dump of that kind's node and the expected "start..end message"
 * diagnostics, using half-open byte offsets. Two plain tests follow. One requires each negated
 * source to dump like its positive source once the infix NOT_KW line is deleted. The other dumps
 * an IN_EXPR with its trivia.
 */
#include "parse_test_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quilm::parser {
namespace {

using testing_util::GrammarCases;
using testing_util::ParseCase;
using K = SyntaxKind;

// Offsets are bytes into the source: in BetweenWithoutAnd, "SELECT x BETWEEN 1 " is 19 bytes, so
// all three messages sit on OR at 19..21. The trees show precedence by nesting: "a + b * c - d"
// puts b * c under the + and that under the -, which reads as ((a + (b * c)) - d). A unary minus
// is a BINARY_EXPR with no left operand, and chained JSON arrows are sibling BINARY_EXPR nodes
// under one EXPRESSION. Missing pieces keep their nodes: PassingWithoutName holds an empty
// PASSING_NAME and reports AS at 35..37.
INSTANTIATE_TEST_SUITE_P(
    Expressions, GrammarCases,
    testing::Values(
        // TRUE and FALSE after IS are the boolean test, not an alias.
        ParseCase{"IsTrueAndIsNotFalse",
                  "SELECT x IS TRUE, y IS NOT false FROM t",
                  K::SELECT_LIST,
                  "SELECT_LIST\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      BINARY_EXPR\n"
                  "        EXPRESSION\n"
                  "          IDENT \"x\"\n"
                  "        IS_KW \"IS\"\n"
                  "        IDENT \"TRUE\"\n"
                  "  COMMA \",\"\n"
                  "  SELECT_ITEM\n"
                  "    EXPRESSION\n"
                  "      BINARY_EXPR\n"
                  "        EXPRESSION\n"
                  "          IDENT \"y\"\n"
                  "        IS_KW \"IS\"\n"
                  "        NOT_KW \"NOT\"\n"
                  "        IDENT \"false\"\n",
                  {}},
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
        // Infix NOT joins the node of IN, LIKE, ILIKE or BETWEEN (trees: data/trees/expressions/
        // NegatedForms); a NOT that starts none of them ends the expression as before.
        ParseCase{"NegatedIn",
                  "SELECT x NOT IN (1)",
                  K::IN_EXPR,
                  "IN_EXPR\n"
                  "  EXPRESSION\n"
                  "    IDENT \"x\"\n"
                  "  NOT_KW \"NOT\"\n"
                  "  IN_KW \"IN\"\n"
                  "  LPAREN \"(\"\n"
                  "  EXPRESSION\n"
                  "    EXPRESSION\n"
                  "      NUMBER \"1\"\n"
                  "  RPAREN \")\"\n",
                  {}},
        ParseCase{"NotThatStartsNoInfixForm",
                  "SELECT a NOT b FROM t",
                  {},
                  "",
                  {"9..12 Expected EOF, found NOT_KW"}},
        ParseCase{"NegatedInWithoutParenthesis",
                  "SELECT x NOT IN 1",
                  {},
                  "",
                  {"16..17 Expected LPAREN, found NUMBER", "16..17 Expected '(' after IN"}},
        ParseCase{
            "NegatedBetweenWithoutAnd",
            "SELECT x NOT BETWEEN 1 OR 2",
            {},
            "",
            {"23..25 Expected AND_KW, found OR_KW", "23..25 Expected AND in BETWEEN expression",
             "23..25 Expected expression, found OR_KW"}},
        ParseCase{"NegatedLikeWithoutPattern",
                  "SELECT x NOT LIKE FROM t",
                  {},
                  "",
                  {"18..22 Expected expression, found FROM_KW"}},
        // The pivot column ends before IN, negated or not.
        ParseCase{"NotInPivotColumn",
                  "SELECT * FROM t PIVOT (sum(v) FOR k NOT IN ('a'))",
                  {},
                  "",
                  {"36..39 Expected RPAREN, found NOT_KW"}},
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
        // Any primary takes a cast, and the statement goes on after it (operands: AstExpressions).
        ParseCase{"ColonCastAfterOtherPrimaries",
                  "SELECT 'x'::TEXT, (a)::INT, f(x)::INT, a[1]::INT FROM t",
                  K::FROM_CLAUSE,
                  "FROM_CLAUSE\n"
                  "  FROM_KW \"FROM\"\n"
                  "  TABLE_REF\n"
                  "    IDENT \"t\"\n",
                  {}},
        // A dot without a name after it is reported where the name should stand.
        ParseCase{"DottedNameWithoutLastName",
                  "SELECT a.b. FROM t",
                  K::SELECT_STMT,
                  "",
                  {"12..16 Expected IDENT, found FROM_KW"}},
        // A star after a dotted name where only a name may stand is reported once and kept in the
        // name, not read again as a multiplication.
        ParseCase{"SchemaQualifiedStar",
                  "SELECT s.t.* FROM x",
                  K::SELECT_ITEM,
                  "SELECT_ITEM\n"
                  "  EXPRESSION\n"
                  "    EXPRESSION\n"
                  "      IDENT \"s\"\n"
                  "      DOT \".\"\n"
                  "      IDENT \"t\"\n"
                  "      DOT \".\"\n"
                  "      STAR \"*\"\n",
                  {"11..12 Expected IDENT, found STAR"}},
        ParseCase{"QualifiedStarAsArgument",
                  "SELECT count(t.*) FROM t",
                  {},
                  "",
                  {"15..16 Expected IDENT, found STAR"}},
        ParseCase{"QualifiedStarInFrom",
                  "SELECT 1 FROM s.* WHERE x",
                  {},
                  "",
                  {"16..17 Expected IDENT, found STAR"}},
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
        // Type names of two words, and the time-zone suffixes, are one TYPE_SPEC (trees:
        // data/trees/expressions/TwoWordTypeNames; partial suffixes: AstExpressions.TypeSpecText).
        ParseCase{"DoublePrecision",
                  "SELECT x::double  precision",
                  K::TYPE_SPEC,
                  "TYPE_SPEC\n"
                  "  IDENT \"double\"\n"
                  "  IDENT \"precision\"\n",
                  {}},
        ParseCase{"CastToNoTypeName", "SELECT x::1", {}, "", {"10..11 Expected type name"}},
        ParseCase{"TypeParameterAfterParameter",
                  "SELECT x::INT(a b)",
                  {},
                  "",
                  {"16..17 Expected RPAREN, found IDENT", "17..18 Expected EOF, found RPAREN"}},
        ParseCase{"TypeParameterMissing",
                  "SELECT y::INT(,)",
                  {},
                  "",
                  {"14..15 Expected type parameter", "14..15 Expected RPAREN, found COMMA",
                   "15..16 Expected expression, found RPAREN"}},
        ParseCase{"TrailingCommaInArguments",
                  "SELECT f(1,)",
                  {},
                  "",
                  {"11..12 Expected expression, found RPAREN"}},
        ParseCase{"MissingExpression",
                  "SELECT FROM t",
                  {},
                  "",
                  {"7..11 Expected expression, found FROM_KW"}},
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
             "17..21 Expected RPAREN, found FROM_KW", "23..24 Expected EOF, found RPAREN"}},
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

// Each negated form is its positive form's tree with one NOT_KW token more, wherever it stands.
TEST(Expressions, NegatedFormsAreThePositiveTreesWithNot) {
  // Each pair differs only by one NOT inserted before IN, LIKE, ILIKE or BETWEEN. The NOT is
  // placed at the top of a select item, between AND and OR, after a prefix NOT, in a CASE
  // condition, in a JOIN condition and in a define body, so negation is checked in each of these
  // positions. The right operands "'a' || b" and "2 + 3" check that the negated form takes exactly
  // as much of the following text as the positive form does.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"SELECT x IN (1, 2)", "SELECT x NOT IN (1, 2)"},
      {"SELECT x IN (SELECT y FROM t)", "SELECT x NOT IN (SELECT y FROM t)"},
      {"SELECT x LIKE 'a' || b", "SELECT x NOT LIKE 'a' || b"},
      {"SELECT x ILIKE 'a'", "SELECT x NOT ILIKE 'a'"},
      {"SELECT x BETWEEN 1 AND 2 + 3", "SELECT x NOT BETWEEN 1 AND 2 + 3"},
      {"SELECT a = 1 AND b IN (2) OR c", "SELECT a = 1 AND b NOT IN (2) OR c"},
      {"SELECT NOT x LIKE y", "SELECT NOT x NOT LIKE y"},
      {"SELECT CASE WHEN x IN (1) THEN 1 END", "SELECT CASE WHEN x NOT IN (1) THEN 1 END"},
      {"SELECT 1 FROM a JOIN b ON a.k BETWEEN 1 AND 2",
       "SELECT 1 FROM a JOIN b ON a.k NOT BETWEEN 1 AND 2"},
      {"quilm.define f(x: Expr<TEXT>) AS (x LIKE 'a')",
       "quilm.define f(x: Expr<TEXT>) AS (x NOT LIKE 'a')"},
  };
  // Structured bindings name the two sources of each pair. A failed EXPECT reports its failure and
  // the loop goes on to the next pair; only the ASSERT below can end the loop early.
  for (const auto& [positive, negated] : pairs) {
    // Every failure raised inside this iteration is tagged with the negated source, which is what
    // tells the pairs apart in the test output.
    SCOPED_TRACE(negated);
    // The positive source is the reference. Its dump, left unchanged, is what the negated dump
    // must equal once the negated dump's infix NOT_KW line is gone.
    Parse p = parse_source(positive);
    // The negated source is parsed on its own. Its tree must hold every node of the positive tree
    // plus exactly one NOT_KW token, which the lines below cut out.
    Parse n = parse_source(negated);
    // Both parses must be free of errors. Equal dumps alone would also pass if both texts
    // recovered into the same broken tree.
    EXPECT_TRUE(p.errors.empty());
    // A clean parse here also rules out the NOT being read as a stray token. That is what happens
    // in NotThatStartsNoInfixForm, which reports "Expected EOF, found NOT_KW" at 9..12.
    EXPECT_TRUE(n.errors.empty());
    // The comparison relies on this dump leaving trivia out. The negated text also has one more
    // space after NOT, and only the NOT_KW line is erased, so a WHITESPACE line would make the two
    // dumps differ.
    std::string tree = dump_syntax(n.root(), false);
    // The infix NOT is the last NOT_KW line of the dump (a prefix NOT comes before it).
    std::size_t line = tree.rfind("NOT_KW");
    // ASSERT is used here rather than EXPECT: without a NOT_KW line, npos would feed the rfind and
    // the erase below. A failed ASSERT returns from the whole test function, so the remaining
    // pairs are not checked after it.
    ASSERT_NE(line, std::string::npos);
    // rfind searches back from the match to the newline that ends the previous line, and adding 1
    // moves to the start of the NOT_KW line, so its leading indentation is erased too. If the
    // match were on the first line, rfind would return npos, and npos + 1 wraps to 0, which is
    // still that line's start.
    line = tree.rfind('\n', line) + 1;
    // The count runs from the line's start through its own newline, so exactly one whole line
    // goes. For example, with the line starting at 40 and its newline at 58, 58 + 1 - 40 = 19
    // characters are erased. This relies on the NOT_KW line ending in a newline, as every line of
    // the expected dumps in this file does.
    tree.erase(line, tree.find('\n', line) + 1 - line);
    // Equality means the negated node keeps the positive node's kind and nesting: IN_EXPR stays
    // IN_EXPR rather than becoming another kind, and "b NOT IN (2)" sits between AND and OR
    // exactly where "b IN (2)" did. NOT only adds one token inside the node that already exists.
    EXPECT_EQ(tree, dump_syntax(p.root(), false));
  }
}

// Trivia and comments between NOT and its operator stay inside the operator's node.
TEST(Expressions, TriviaBetweenNotAndItsOperator) {
  // The line comment ends at the line break. As a result, "-- c" and the newline with the space
  // after it become separate trivia tokens lying between NOT and IN.
  Parse parse = parse_source("SELECT x NOT -- c\n IN (1)");
  // No errors are allowed here, so neither the comment nor the line break may stop NOT from being
  // joined with the IN that follows it.
  EXPECT_TRUE(parse.errors.empty());
  // This dump is called without the false argument and keeps trivia. The space after x stays
  // inside the left EXPRESSION, while the space, the comment and the newline after NOT are direct
  // children of IN_EXPR. The dump writes the newline as a backslash followed by n, which is why
  // the literal doubles the backslash.
  EXPECT_EQ(dump_syntax(testing_util::find_node(parse, SyntaxKind::IN_EXPR)),
            "IN_EXPR\n"
            "  EXPRESSION\n"
            "    IDENT \"x\"\n"
            "    WHITESPACE \" \"\n"
            "  NOT_KW \"NOT\"\n"
            "  WHITESPACE \" \"\n"
            "  COMMENT \"-- c\"\n"
            "  WHITESPACE \"\\n \"\n"
            "  IN_KW \"IN\"\n"
            "  WHITESPACE \" \"\n"
            "  LPAREN \"(\"\n"
            "  EXPRESSION\n"
            "    EXPRESSION\n"
            "      NUMBER \"1\"\n"
            "  RPAREN \")\"\n");
}

}  // namespace
}  // namespace quilm::parser
