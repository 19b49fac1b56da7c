#include "parser/lexer.hpp"
#include "parser/parse.hpp"
#include "syntax/dump.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "base/text.hpp"

namespace quilm::parser {
namespace {

// "KIND:text" per lexeme, one space between, texts escaped as in tree dumps. The lexemes cut as
// a tree's token arrays (starts and kinds) must be the same ones.
std::string render_tokens(std::string_view text) {
  std::string out;
  std::size_t offset = 0;
  std::vector<std::uint32_t> starts{7, 7};  // what the arrays held before is replaced
  std::vector<std::uint8_t> kinds{7};
  tokenize_into(text, starts, kinds);
  const std::vector<Lexeme> lexemes = tokenize(text);
  EXPECT_EQ(kinds.size(), lexemes.size());
  EXPECT_EQ(starts.size(), kinds.size() + 1);
  EXPECT_EQ(starts.back(), text.size());
  for (std::size_t i = 0; i < std::min(kinds.size(), lexemes.size()); ++i) {
    EXPECT_EQ(kinds[i], to_raw(lexemes[i].kind)) << "lexeme " << i;
    EXPECT_EQ(starts[i + 1] - starts[i], lexemes[i].len) << "lexeme " << i;
  }
  for (const Lexeme& l : lexemes) {
    if (!out.empty()) out += ' ';
    out += kind_name(l.kind);
    out += ':' + syntax::escaped(text.substr(offset, l.len));
    offset += l.len;
  }
  EXPECT_EQ(offset, text.size()) << "lexemes must cover the text";
  return out;
}

struct Case {
  std::string input;
  std::string expected;
};

class LexerCases : public testing::TestWithParam<Case> {};

TEST_P(LexerCases, Lexes) { EXPECT_EQ(render_tokens(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Rules, LexerCases,
    testing::Values(
        Case{"", ""}, Case{"\n", "WHITESPACE:\\n"},
        Case{"  -- c\n", "WHITESPACE:   COMMENT:-- c WHITESPACE:\\n"},
        Case{"SELECT a.b::INT FROM t;",
             "SELECT_KW:SELECT WHITESPACE:  IDENT:a DOT:. IDENT:b DOUBLE_COLON::: IDENT:INT "
             "WHITESPACE:  FROM_KW:FROM WHITESPACE:  IDENT:t ERROR:;"},
        // Keywords ignore case; words that merely contain one, and the words the grammar reads by
        // their text, are identifiers.
        Case{"select Select selected _select fetch within",
             "SELECT_KW:select WHITESPACE:  SELECT_KW:Select WHITESPACE:  IDENT:selected "
             "WHITESPACE:  IDENT:_select WHITESPACE:  IDENT:fetch WHITESPACE:  IDENT:within"},
        Case{"TableSample a1_b2", "TABLESAMPLE_KW:TableSample WHITESPACE:  IDENT:a1_b2"},
        // Words of every keyword length with the rest of the line right after them (a keyword
        // reads only its own bytes), and words one letter or digit away from a keyword.
        Case{"on(Distinct)Partition_tablesample+PRECEDING;between1 nullS lIkE_ tablesamples" +
                 std::string(16, ' '),
             "ON_KW:on LPAREN:( DISTINCT_KW:Distinct RPAREN:) IDENT:Partition_tablesample PLUS:+ "
             "PRECEDING_KW:PRECEDING ERROR:; IDENT:between1 WHITESPACE:  NULLS_KW:nullS "
             "WHITESPACE:  IDENT:lIkE_ WHITESPACE:  IDENT:tablesamples WHITESPACE:" +
                 std::string(16, ' ')},
        Case{"tablesample(unbounded) ILIKE-rows" + std::string(16, ' '),
             "TABLESAMPLE_KW:tablesample LPAREN:( UNBOUNDED_KW:unbounded RPAREN:) WHITESPACE:  "
             "ILIKE_KW:ILIKE MINUS:- ROWS_KW:rows WHITESPACE:" +
                 std::string(16, ' ')},
        Case{"x->>'a'", "IDENT:x JSON_ARROW_TEXT:->> STRING:'a'"},
        Case{"a-->b", "IDENT:a COMMENT:-->b"},
        Case{"-> => :: : @> <@ ~ ~* !~ !~* #> #>> || <= >= <> != < > = + - * / %",
             "JSON_ARROW:-> WHITESPACE:  ARROW:=> WHITESPACE:  DOUBLE_COLON::: WHITESPACE:  "
             "COLON:: WHITESPACE:  AT_GT:@> WHITESPACE:  LT_AT:<@ WHITESPACE:  TILDE:~ "
             "WHITESPACE:  TILDE_STAR:~* WHITESPACE:  NOT_TILDE:!~ WHITESPACE:  "
             "NOT_TILDE_STAR:!~* WHITESPACE:  HASH_ARROW:#> WHITESPACE:  HASH_ARROW_TEXT:#>> "
             "WHITESPACE:  CONCAT:|| WHITESPACE:  LE:<= WHITESPACE:  GE:>= WHITESPACE:  NE:<> "
             "WHITESPACE:  NE:!= WHITESPACE:  LT:< WHITESPACE:  GT:> WHITESPACE:  EQ:= "
             "WHITESPACE:  PLUS:+ WHITESPACE:  MINUS:- WHITESPACE:  STAR:* WHITESPACE:  "
             "DIVIDE:/ WHITESPACE:  PERCENT:%"},
        Case{"([{}]),.", "LPAREN:( LBRACKET:[ LBRACE:{ RBRACE:} RBRACKET:] RPAREN:) COMMA:, DOT:."},
        Case{"! # @ | ; $ & ? \\ ^ `",
             "ERROR:! WHITESPACE:  ERROR:# WHITESPACE:  ERROR:@ WHITESPACE:  ERROR:| "
             "WHITESPACE:  ERROR:; WHITESPACE:  ERROR:$ WHITESPACE:  ERROR:& WHITESPACE:  "
             "ERROR:? WHITESPACE:  ERROR:\\\\ WHITESPACE:  ERROR:^ WHITESPACE:  ERROR:`"}));

INSTANTIATE_TEST_SUITE_P(
    CommentsStringsNumbers, LexerCases,
    testing::Values(
        Case{"/* x", "COMMENT:/* x"}, Case{"/* /* */", "COMMENT:/* /* */"},
        Case{"/* a /* b */ c */d", "COMMENT:/* a /* b */ c */ IDENT:d"},
        // A line comment ends at any line end the editor shows: LF, CRLF or a lone CR.
        Case{"--c\r\nx", "COMMENT:--c WHITESPACE:\\r\\n IDENT:x"},
        Case{"-- note\rSELECT", "COMMENT:-- note WHITESPACE:\\r SELECT_KW:SELECT"},
        Case{"--\r\r--b\n", "COMMENT:-- WHITESPACE:\\r\\r COMMENT:--b WHITESPACE:\\n"},
        Case{"'abc", "STRING:'abc"},
        Case{"'a''b' 'a\\'b' \"it's\"",
             "STRING:'a''b' WHITESPACE:  STRING:'a\\\\'b' WHITESPACE:  STRING:\\\"it's\\\""},
        Case{"'a\nb'x", "STRING:'a\\nb' IDENT:x"}, Case{"'ab\\", "STRING:'ab\\\\"},
        Case{"12.50 1e5 1. .5 1.2.3",
             "NUMBER:12.50 WHITESPACE:  NUMBER:1 IDENT:e5 WHITESPACE:  NUMBER:1 DOT:. "
             "WHITESPACE:  DOT:. NUMBER:5 WHITESPACE:  NUMBER:1.2 DOT:. NUMBER:3"},
        // NUL ends comments and strings and is an ERROR lexeme of its own.
        Case{std::string("a\0b", 3), "IDENT:a ERROR:\\x00 IDENT:b"},
        Case{std::string("-- c\0x", 6), "COMMENT:-- c ERROR:\\x00 IDENT:x"},
        Case{std::string("/* c\0*/", 7), "COMMENT:/* c ERROR:\\x00 STAR:* DIVIDE:/"},
        Case{std::string("'ab\0cd'", 7), "STRING:'ab ERROR:\\x00 IDENT:cd STRING:'"},
        Case{std::string("'a\\\0'", 5), "STRING:'a\\\\ ERROR:\\x00 STRING:'"}));

INSTANTIATE_TEST_SUITE_P(
    Unicode, LexerCases,
    testing::Values(Case{"é_1", "IDENT:\\xC3\\xA9_1"}, Case{"€", "ERROR:\\xE2\\x82\\xAC"},
                    Case{"a\xC2\xA0"
                         "b\xE3\x80\x80"
                         "c\xC2\x85",
                         "IDENT:a WHITESPACE:\\xC2\\xA0 IDENT:b WHITESPACE:\\xE3\\x80\\x80 IDENT:c "
                         "WHITESPACE:\\xC2\\x85"},
                    // Non-ASCII letters that upper-case to ASCII spell keywords: long s, sharp s,
                    // the fi ligature.
                    Case{"\xC5\xBF"
                         "elect cro\xC3\x9F \xEF\xAC\x81rst",
                         "SELECT_KW:\\xC5\\xBFelect WHITESPACE:  CROSS_KW:cro\\xC3\\x9F "
                         "WHITESPACE:  FIRST_KW:\\xEF\\xAC\\x81rst"},
                    // An Arabic-Indic digit cannot start a word but continues one.
                    Case{"\xD9\xA3 a\xD9\xA3", "ERROR:\\xD9\\xA3 WHITESPACE:  IDENT:a\\xD9\\xA3"},
                    // A byte order mark is white space at the start of the text only.
                    Case{"\xEF\xBB\xBFSELECT", "WHITESPACE:\\xEF\\xBB\\xBF SELECT_KW:SELECT"},
                    Case{"\xEF\xBB\xBF\xEF\xBB\xBF x",
                         "WHITESPACE:\\xEF\\xBB\\xBF ERROR:\\xEF\\xBB\\xBF WHITESPACE:  IDENT:x"},
                    Case{"a \xEF\xBB\xBF", "IDENT:a WHITESPACE:  ERROR:\\xEF\\xBB\\xBF"},
                    // Invalid UTF-8: bad bytes are read one by one, a run of them is one ERROR
                    // lexeme; valid neighbours are never split.
                    Case{"\xFF", "ERROR:\\xFF"}, Case{"a\xC3", "IDENT:a ERROR:\\xC3"},
                    Case{"\xC3\xA9\xA9", "IDENT:\\xC3\\xA9 ERROR:\\xA9"},
                    Case{"\xE0\x80\x80", "ERROR:\\xE0\\x80\\x80"},
                    Case{"\xED\xA0\x80", "ERROR:\\xED\\xA0\\x80"},
                    // Characters that start no lexeme, side by side: one lexeme for the run,
                    // whatever mix of punctuation, control bytes and letters of no word.
                    Case{"@#|!\x01\xD9\xA3\xFF", "ERROR:@#|!\\x01\\xD9\\xA3\\xFF"},
                    Case{"@ @@>@", "ERROR:@ WHITESPACE:  ERROR:@ AT_GT:@> ERROR:@"},
                    Case{"'\xFF\\\xFF' --\xFE",
                         "STRING:'\\xFF\\\\\\xFF' WHITESPACE:  COMMENT:--\\xFE"}));

// The README's list of the words that cannot be names is the lexer's keyword table, whole, and
// each of them is refused as an alias.
TEST(Lexer, TheReadmeListsEveryKeywordThatCannotBeAName) {
  std::ifstream in(std::string(QUILM_TEST_DATA_DIR) + "/../../../../README.md");
  ASSERT_TRUE(in);
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t start = readme.find("Every keyword of the lexer is refused so:");
  const std::size_t end = readme.find("(ordinary names", start);
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::set<std::string> listed;
  for (std::size_t open = readme.find('`', start); open < end;) {
    const std::size_t close = readme.find('`', open + 1);
    listed.insert(readme.substr(open + 1, close - open - 1));
    open = readme.find('`', close + 1);
  }
  std::set<std::string> keywords;
  for (std::uint16_t raw = 0; raw <= to_raw(SyntaxKind::EXTRACT_KW); ++raw) {
    std::string_view name = kind_name(static_cast<SyntaxKind>(raw));
    name.remove_suffix(3);  // "_KW"
    keywords.insert(ascii_lower(name));
  }
  EXPECT_EQ(listed, keywords);
  for (const std::string& word : keywords) {
    EXPECT_FALSE(parse_source("SELECT a AS " + word + " FROM t").errors.empty()) << word;
  }
}

}  // namespace
}  // namespace quilm::parser
