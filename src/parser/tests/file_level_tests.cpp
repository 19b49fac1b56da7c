#include "parse_test_util.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quilm::parser {
namespace {

using testing_util::GrammarCases;
using testing_util::ParseCase;

TEST_P(GrammarCases, Parses) { testing_util::check_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    FileLevel, GrammarCases,
    testing::Values(
        ParseCase{"Empty", "", {}, "FILE\n", {}},
        ParseCase{"TriviaOnly", "  -- c\n", {}, "FILE\n", {}},
        ParseCase{"SecondStatementBecomesPlainTokens",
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
                  {}},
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
        ParseCase{"NulByte",
                  std::string("SELECT 1 \0", 10),
                  {},
                  "",
                  {std::string("9..10 Unexpected character: '\0'", 31)}},
        // Definitions may follow the statement; anything else ends the statement part and the rest,
        // later definitions included, stays as plain tokens without a message.
        ParseCase{"DefinitionAfterStatement", "SELECT 1 QUILM . DEFINE f() AS (1)", {}, "", {}},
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
                  {}},
        ParseCase{"ExternBeforeStatement", "quilm.extern f() -> Expr<INT> SELECT 1", {}, "", {}},
        ParseCase{"UnterminatedCommentAndString", "SELECT 'abc /* x", {}, "", {}}),
    testing_util::case_name);

TEST(FileLevel, TriviaBelongToTheNodeOpenWhenSkipped) {
  Parse parse = parse_source("quilm.define f() AS (1) \nSELECT a  FROM t -- c\n");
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
  EXPECT_TRUE(parse.errors.empty());
}

TEST(FileLevel, NestingLimitReportsOnceThenMissingParentheses) {
  // 300 nested parentheses: the statement and the select item take two of the 256 levels.
  std::string text = "SELECT " + std::string(300, '(') + "1" + std::string(300, ')');
  Parse parse = parse_source(text);
  auto errors = testing_util::render_errors(parse);
  ASSERT_EQ(errors.size(), 256u);
  EXPECT_EQ(errors[0], "262..263 Expression nesting depth exceeds maximum of 256");
  for (std::size_t i = 1; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i], "262..263 Expected RPAREN, found LPAREN");
  }
  EXPECT_EQ(parse.root().text(), text);

  // 250 levels are fine.
  std::string ok = "SELECT " + std::string(250, '(') + "1" + std::string(250, ')');
  EXPECT_TRUE(parse_source(ok).errors.empty());
}

TEST(FileLevel, TextSpanRejectsReversedBounds) {
  EXPECT_EQ(TextSpan(3, 3).len(), 0u);
  try {
    TextSpan(4, 3);
    FAIL() << "a span may not end before it starts";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "assertion failed: start.raw <= end.raw");
  }
}

TEST(FileLevel, ParsesAreStructurallyComparable) {
  EXPECT_EQ(parse_source("SELECT a FROM t"), parse_source("SELECT a FROM t"));
  EXPECT_FALSE(parse_source("SELECT a FROM t") == parse_source("SELECT b FROM t"));
  EXPECT_FALSE(parse_source("SELECT a FROM t") == parse_source("SELECT a  FROM t"));
}

}  // namespace
}  // namespace quilm::parser
