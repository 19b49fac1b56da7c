/*
 * Checks how a whole source file is parsed, mostly through a table of ParseCase values, each with
 * a name, input text, expected tree dump and expected rendered errors, that the shared check_case
 * helper runs one by one. The rendered errors read "start..end message" over byte offsets of the
 * input. The cases cover leftovers after the statement, garbage before it, characters the lexer
 * refuses, and definitions mixed with statements. Standalone tests cover where trivia land in the
 * tree, the nesting limit, TextSpan's bound check and Parse equality.
 */
#include "parse_test_util.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quilm::parser {
namespace {

using testing_util::GrammarCases;
using testing_util::ParseCase;
using K = SyntaxKind;

// Each instantiated ParseCase goes through check_case, which compares the parse with the case's
// expectations; each test is named by case_name, the last argument of the instantiation.
TEST_P(GrammarCases, Parses) { testing_util::check_case(GetParam()); }

// Error spans are byte offsets into the input: in "SELECT 1 SELECT 2" the second SELECT covers
// bytes 9 up to 15, so its message reads "9..15".
INSTANTIATE_TEST_SUITE_P(
    FileLevel, GrammarCases,
    testing::Values(
        ParseCase{"Empty", "", {}, "FILE\n", {}},
        ParseCase{"TriviaOnly", "  -- c\n", {}, "FILE\n", {}},
        // What follows the statement and starts no definition is reported once, at its first
        // lexeme, and stays in the tree as plain tokens.
        ParseCase{"SecondStatementIsReportedAndKeptAsTokens",
                  "SELECT 1 SELECT 2",
                  {},
                  "FILE\n"
                  "  SELECT_STMT\n"
                  "    SELECT_KW \"SELECT\"\n"
                  "    SELECT_LIST\n"
                  "      SELECT_ITEM\n"
                  "        EXPRESSION\n"
                  "          EXPRESSION\n"
                  "            NUMBER \"1\"\n"
                  "  SELECT_KW \"SELECT\"\n"
                  "  NUMBER \"2\"\n",
                  {"9..15 Expected EOF, found SELECT_KW"}},
        // Garbage before the statement is reported once and wrapped lexeme by lexeme up to the
        // next definition or the end, the statement included.
        ParseCase{"GarbageBeforeStatement",
                  "x SELECT 1",
                  {},
                  "FILE\n"
                  "  ERROR\n"
                  "    IDENT \"x\"\n"
                  "  ERROR\n"
                  "    SELECT_KW \"SELECT\"\n"
                  "  ERROR\n"
                  "    NUMBER \"1\"\n",
                  {"0..1 Expected quilm.define or SELECT statement"}},
        ParseCase{
            "ErrorLexemeInErrorNode",
            "; SELECT 1",
            {},
            "",
            {"0..1 Expected quilm.define or SELECT statement", "0..1 Unexpected character: ';'"}},
        ParseCase{"Semicolon", "SELECT 1;", {}, "", {"8..9 Unexpected character: ';'"}},
        // An invalid UTF-8 byte is its own lexeme; the message shows U+FFFD so it stays valid
        // UTF-8.
        ParseCase{"InvalidUtf8Byte",
                  "SELECT 1 \xFF\xC3\xA9",
                  {},
                  "",
                  {"9..10 Unexpected character: '\xEF\xBF\xBD'"}},
        // A run of unreadable characters is one error, named by its first character.
        ParseCase{"UnreadableRun",
                  std::string("SELECT 1 @\0\x01\xFF; x", 16),
                  {},
                  "",
                  {"9..14 Unexpected character: '@'"}},
        ParseCase{"NulByte",
                  std::string("SELECT 1 \0", 10),
                  {},
                  "",
                  {std::string("9..10 Unexpected character: '\0'", 31)}},
        // Definitions may follow the statement, also where an alias could stand: "quilm" followed
        // by ".define" or ".extern" is no alias.
        ParseCase{"DefinitionAfterStatement",
                  "SELECT 1 QUILM . DEFINE f() AS (1)",
                  K::DEFINE_NAME,
                  "DEFINE_NAME\n"
                  "  IDENT \"f\"\n",
                  {}},
        ParseCase{"ExternAfterTableName",
                  "SELECT a FROM t quilm.extern g() -> Expr<INT>",
                  K::DEFINE_NAME,
                  "DEFINE_NAME\n"
                  "  IDENT \"g\"\n",
                  {}},
        // A stray word hides the later definitions; it is reported, the definition is not parsed.
        ParseCase{"StrayWordBeforeLaterDefinition",
                  "SELECT a FROM t x y\nquilm.define f() AS (1)",
                  {},
                  "",
                  {"18..19 Expected EOF, found IDENT"}},
        ParseCase{"LeftoverReportedOnce",
                  "SELECT 1 FROM t ) ) SELECT 2",
                  {},
                  "",
                  {"16..17 Expected EOF, found RPAREN"}},
        // A leftover ERROR lexeme or one a production reported on already gets no second message.
        ParseCase{"SemicolonBeforeSecondStatement",
                  "SELECT 1; SELECT 2",
                  {},
                  "",
                  {"8..9 Unexpected character: ';'"}},
        ParseCase{"LeftoverWhereAProductionStopped",
                  "SELECT 1 FROM a LEFT b",
                  {},
                  "",
                  {"21..22 Expected JOIN_KW, found IDENT", "21..22 Expected JOIN keyword"}},
        ParseCase{"ValuesStatement",
                  "VALUES (1) SELECT 2",
                  {},
                  "FILE\n"
                  "  VALUES_CLAUSE\n"
                  "    VALUES_KW \"VALUES\"\n"
                  "    VALUES_ROW\n"
                  "      LPAREN \"(\"\n"
                  "      EXPRESSION\n"
                  "        EXPRESSION\n"
                  "          NUMBER \"1\"\n"
                  "      RPAREN \")\"\n"
                  "  SELECT_KW \"SELECT\"\n"
                  "  NUMBER \"2\"\n",
                  {"11..17 Expected EOF, found SELECT_KW"}},
        ParseCase{"ExternBeforeStatement", "quilm.extern f() -> Expr<INT> SELECT 1", {}, "", {}},
        ParseCase{"UnterminatedCommentAndString", "SELECT 'abc /* x", {}, "", {}}),
    testing_util::case_name);

// Whitespace and comments join the node that is open when the parser steps over them, not the next
// one. The space and newline after "(1)" stay inside QUILM_DEFINE, the two spaces after "a" sit in
// the innermost EXPRESSION, and the trailing comment and newline end up in TABLE_REF.
TEST(FileLevel, TriviaBelongToTheNodeOpenWhenSkipped) {
  Parse parse = parse_source("quilm.define f() AS (1) \nSELECT a  FROM t -- c\n");
  // The dump shows each token's text escaped, so a newline appears as \n inside the quotes.
  EXPECT_EQ(dump_syntax(parse.root()),
            "FILE\n"
            "  QUILM_DEFINE\n"
            "    IDENT \"quilm\"\n"
            "    DOT \".\"\n"
            "    IDENT \"define\"\n"
            "    WHITESPACE \" \"\n"
            "    DEFINE_NAME\n"
            "      IDENT \"f\"\n"
            "    PARAM_LIST\n"
            "      LPAREN \"(\"\n"
            "      RPAREN \")\"\n"
            "    WHITESPACE \" \"\n"
            "    AS_KW \"AS\"\n"
            "    WHITESPACE \" \"\n"
            "    DEFINE_BODY\n"
            "      LPAREN \"(\"\n"
            "      EXPRESSION\n"
            "        EXPRESSION\n"
            "          NUMBER \"1\"\n"
            "      RPAREN \")\"\n"
            "    WHITESPACE \" \\n\"\n"
            "  SELECT_STMT\n"
            "    SELECT_KW \"SELECT\"\n"
            "    WHITESPACE \" \"\n"
            "    SELECT_LIST\n"
            "      SELECT_ITEM\n"
            "        EXPRESSION\n"
            "          EXPRESSION\n"
            "            IDENT \"a\"\n"
            "            WHITESPACE \"  \"\n"
            "    FROM_CLAUSE\n"
            "      FROM_KW \"FROM\"\n"
            "      TABLE_REF\n"
            "        WHITESPACE \" \"\n"
            "        IDENT \"t\"\n"
            "        WHITESPACE \" \"\n"
            "        COMMENT \"-- c\"\n"
            "        WHITESPACE \"\\n\"\n");
  // Trivia placement alone must never produce errors.
  EXPECT_TRUE(parse.errors.empty());
}

TEST(FileLevel, NestingLimitReportsOnceThenMissingParentheses) {
  // 300 nested parentheses: the statement and the select item take two of the 256 levels.
  std::string text = "SELECT " + std::string(300, '(') + "1" + std::string(300, ')');
  Parse parse = parse_source(text);
  auto errors = testing_util::render_errors(parse);
  // One depth message followed by 255 missing-RPAREN messages, all on the same span, make 256
  // errors in all.
  ASSERT_EQ(errors.size(), 256u);
  EXPECT_EQ(errors[0], "262..263 Expression nesting depth exceeds maximum of 256");
  for (std::size_t i = 1; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i], "262..263 Expected RPAREN, found LPAREN");
  }
  // Even with errors the tree keeps every byte, so the root's text equals the input exactly.
  EXPECT_EQ(parse.root().text(), text);

  // 250 levels are fine.
  std::string ok = "SELECT " + std::string(250, '(') + "1" + std::string(250, ')');
  EXPECT_TRUE(parse_source(ok).errors.empty());
}

TEST(FileLevel, TextSpanRejectsReversedBounds) {
  // Equal bounds are allowed and give an empty span of length 0.
  EXPECT_EQ(TextSpan(3, 3).len(), 0u);
  try {
    // Reversed bounds make the constructor throw std::logic_error; FAIL is reached only if it
    // returns normally.
    TextSpan(4, 3);
    FAIL() << "a span may not end before it starts";
  } catch (const std::logic_error& e) {
    // The message carries the text of the failed assertion, so changing that check's wording
    // changes this expectation.
    EXPECT_STREQ(e.what(), "assertion failed: start.raw <= end.raw");
  }
}

// Parse equality compares structure, trivia included, not just meaning.
TEST(FileLevel, ParsesAreStructurallyComparable) {
  EXPECT_EQ(parse_source("SELECT a FROM t"), parse_source("SELECT a FROM t"));
  // A different identifier makes the parses differ.
  EXPECT_FALSE(parse_source("SELECT a FROM t") == parse_source("SELECT b FROM t"));
  // One extra space changes a WHITESPACE token, which is enough to make the parses unequal.
  EXPECT_FALSE(parse_source("SELECT a FROM t") == parse_source("SELECT a  FROM t"));
}

}  // namespace
}  // namespace quilm::parser
