#include "parse_test_util.hpp"

#include "parser/ast.hpp"
#include "parser/fenced_blocks.hpp"
#include "parser/lexer.hpp"
#include "syntax/tests/range_reference.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quilm::parser {
namespace {

std::string repeat(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// The tree's text equals the input, the tokens cover it without gaps, in order, every node
// spans the tokens below it, and every token finds its parent and place under it.
void expect_lossless(const Parse& parse, std::string_view input) {
  ASSERT_EQ(parse.root().text(), input);
  const syntax::Tree& tree = *parse.tree;
  std::uint32_t expected_start = 0;
  for (std::uint32_t t = 0; t < tree.token_count(); ++t) {
    syntax::TextRange r = tree.token_range(t);
    ASSERT_EQ(r.start, expected_start);
    ASSERT_GT(r.end, r.start);
    expected_start = r.end;
  }
  ASSERT_EQ(expected_start, input.size());
  ASSERT_EQ(syntax::testing_util::ranges_unlike_walk(parse.tree), std::vector<std::string>{});
  ASSERT_EQ(syntax::testing_util::token_places_unlike_spans(parse.tree),
            std::vector<std::string>{});
  for (const ParseError& e : parse.errors) {
    ASSERT_LE(e.range.start, e.range.end);
    ASSERT_LE(e.range.end, input.size());
  }
}

// Prefix NOT, unary minus and CASE count against the nesting limit like parentheses do, so deep
// chains of any of them report once and never exhaust the stack.
TEST(Robustness, DeepNestingOfEveryKindParsesWithoutCrashing) {
  constexpr std::size_t kDepth = 100'000;
  struct Case {
    const char* name;
    std::string text;
    std::string first_error;
  };
  const Case cases[] = {
      {"parentheses", "SELECT " + repeat("(", kDepth) + "1" + repeat(")", kDepth),
       "262..263 Expression nesting depth exceeds maximum of 256"},
      // SELECT_STMT and the item's expression take two levels, so the 255th NOT reports.
      {"not", "SELECT " + repeat("NOT ", kDepth) + "x",
       "1023..1026 Expression nesting depth exceeds maximum of 256"},
      {"minus", "SELECT " + repeat("- ", kDepth) + "x",
       "515..516 Expression nesting depth exceeds maximum of 256"},
      {"case", "SELECT " + repeat("CASE WHEN ", kDepth) + "x",
       "2547..2551 Expression nesting depth exceeds maximum of 256"},
      {"case operand", "SELECT " + repeat("CASE ", kDepth) + "x",
       "1277..1281 Expression nesting depth exceeds maximum of 256"},
      // Each subquery takes two levels: its statement and its select item.
      {"subqueries", "SELECT " + repeat("(SELECT ", kDepth) + "1",
       "1024..1030 Expression nesting depth exceeds maximum of 256"},
      {"mixed", "SELECT " + repeat("NOT -(CASE WHEN ", kDepth) + "x", ""},
      {"parameter default", "quilm.define f(a = " + repeat("-(", kDepth), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parse parse = parse_source(c.text);
    expect_lossless(parse, c.text);
    ASSERT_FALSE(parse.errors.empty());
    if (!c.first_error.empty()) {
      EXPECT_EQ(testing_util::render_errors(parse)[0], c.first_error);
    }
    std::size_t depth_errors = 0;
    for (const ParseError& e : parse.errors)
      depth_errors += parse.message(e) == "Expression nesting depth exceeds maximum of 256";
    EXPECT_GE(depth_errors, 1u);
  }
}

// A chain of set operations is long, not deep: generated unions of many branches read cleanly, each
// operand nested in the one before it.
TEST(Robustness, LongChainsOfSetOperationsParseCleanly) {
  for (std::size_t branches : {std::size_t{300}, std::size_t{100'000}}) {
    SCOPED_TRACE(branches);
    const std::string text = repeat("SELECT 1 AS x UNION ALL ", branches - 1) + "SELECT 2 AS x";
    Parse parse = parse_source(text);
    expect_lossless(parse, text);
    EXPECT_TRUE(parse.errors.empty()) << testing_util::render_errors(parse)[0];
    auto statement = File::cast(parse.root())->select_stmt();
    std::size_t operands = 1;
    for (auto at = statement; at && at->has_set_operator(); at = at->set_operand()) ++operands;
    EXPECT_EQ(operands, branches);
  }
  // Inside a subquery too, and an operand's own subqueries still count against the limit.
  EXPECT_TRUE(parse_source("SELECT * FROM (" + repeat("SELECT 1 UNION ", 300) + "SELECT 2) t")
                  .errors.empty());
}

TEST(Robustness, PrefixOperatorsWithinTheLimitParseCleanly) {
  EXPECT_TRUE(parse_source("SELECT " + repeat("NOT ", 250) + "x").errors.empty());
  EXPECT_TRUE(parse_source("SELECT " + repeat("- ", 250) + "x").errors.empty());
  EXPECT_TRUE(parse_source("SELECT " + repeat("CASE WHEN ", 120) + "x" + repeat(" THEN 1 END", 120))
                  .errors.empty());
}

// Node ranges and token parents on the shapes whose ends lie deepest: chains nested on the right
// with no closing token (within the nesting limit and past it), nodes left empty or cut short by
// errors; a long sum nested on the left, a long select list, and files of a token or a few.
TEST(Robustness, NodeRangesSpanTheirTokens) {
  const std::string cases[] = {
      "",
      "x",
      "SELECT 1",
      "SELECT a,b,c,d,e,f,g",    // 15 tokens
      "SELECT a,b,c,d,e,f,g ",   // 16
      "SELECT a,b,c,d,e,f,g,h",  // 17
      "SELECT 1" + repeat("+1", 100'000) + " AS total FROM quilm.models.a",
      "SELECT id" + repeat(", id", 100'000) + " FROM quilm.models.a",
      "-- only a comment\n",
      "SELECT a, b + 1 AS c FROM quilm.models.x WHERE a > 1 ORDER BY c",
      "SELECT " + repeat("NOT ", 250) + "x",
      "SELECT " + repeat("- ", 250) + "x FROM t",
      "SELECT " + repeat("NOT ", 1000) + "x",
      "SELECT " + repeat("CASE WHEN ", 120) + "x" + repeat(" THEN 1 END", 120),
      "SELECT " + repeat("a.", 40) + "b",
      "SELECT x FROM t WHERE a = " + repeat("NOT -", 30),
      "SELECT , , FROM",
      "SELECT (1 + (2 * ",
      "SELECT CASE WHEN x THEN",
      "WITH a AS (SELECT 1), b AS ( SELECT * FROM",
      "SELECT * FROM a JOIN b ON",
      "quilm.define f(a = -(-(-(",
      "quilm.define f(x: Expr<int>) -> Expr<int>: x +",
      "SELECT 1; SELECT 2;; SELECT",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    expect_lossless(parse_source(text), text);
  }
}

TEST(Robustness, RandomBytesStayLossless) {
  std::mt19937 rng(12345);
  // Bytes biased towards the ones that matter to the lexer and grammar.
  std::string alphabet = "()[]{},.;:*+-/<>=!~#@|'\"\\\n\r\t -_aZ09é\x80\xC3\xE2\xF0\xFF";
  alphabet += '\0';
  const char* words[] = {"SELECT ", "FROM ",    "quilm.define ", "CASE ", "WHEN ",
                         "quilm.",  "Expr<",    "Struct<{",      "..",    "--",
                         "/*",      "PASSING ", "AS ",           "JOIN ", "OVER ("};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    int len = static_cast<int>(rng() % 200);
    for (int i = 0; i < len; ++i) {
      if (rng() % 4 == 0) {
        text += words[rng() % std::size(words)];
      } else if (rng() % 3 == 0) {
        text += static_cast<char>(rng() % 256);
      } else {
        text += alphabet[rng() % alphabet.size()];
      }
    }
    SCOPED_TRACE(text);
    expect_lossless(parse_source(text), text);
    std::string masked = mask_fenced_blocks(text);
    ASSERT_EQ(masked.size(), text.size());
    expect_lossless(parse_source(masked), masked);
  }
}

TEST(Robustness, DeterministicAcrossThreads) {
  std::string text =
      "WITH a AS (SELECT x, CASE WHEN y > 1 THEN 'a' ELSE 'b' END AS c FROM quilm.models.m)\n"
      "SELECT a.x, sum(c) OVER (PARTITION BY x) FROM a JOIN b ON a.x = b.x WHERE x IN (1, 2)\n"
      "quilm.define f(v: Expr<INT>) -> Expr<INT> AS (v + 1);\n"
      // Non-ASCII words take the ICU path of the lexer.
      "SELECT \xC5\xBF"
      "elect, cro\xC3\x9F, \xC3\xA9t\xC3\xA9 FROM \xE2\x82\xAC";
  Parse reference = parse_source(text);
  std::vector<Parse> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) results[i] = parse_source(text);
      // Read the shared reference tree from this thread too.
      EXPECT_FALSE(dump_syntax(reference.root()).empty());
    });
  }
  for (auto& t : threads) t.join();
  for (const Parse& p : results) EXPECT_EQ(p, reference);
}

// A long parse calls its poll every 64K lexemes, and an exception from the poll abandons it.
TEST(ParseSource, PollsWhileParsingALongTextAndStopsWhenThePollThrows) {
  std::string text;
  for (int i = 0; i < 100'000; ++i) text += "SELECT 1;\n";
  std::size_t polls = 0;
  const std::function<void()> count = [&] { ++polls; };
  const Parse counted = parse_source(text, count);
  EXPECT_EQ(polls, tokenize(text).size() / 65536);
  EXPECT_EQ(counted, parse_source(text));

  struct Stop {};
  const std::function<void()> stop = [] { throw Stop{}; };
  EXPECT_THROW(parse_source(text, stop), Stop);

  // Parses on one thread share working memory: neither the abandoned parse nor one run from
  // inside the poll leaves a trace in another's result or makes its tree larger.
  const std::string small = "SELECT a, CASE WHEN b NOT IN (1) THEN 2 END FROM quilm.models.m";
  Parse fresh;
  std::thread([&] { fresh = parse_source(small); }).join();
  std::vector<Parse> inner;
  const std::function<void()> nested = [&] { inner.push_back(parse_source(small)); };
  EXPECT_EQ(parse_source(text, nested), counted);
  inner.push_back(parse_source(small));
  ASSERT_EQ(inner.size(), polls + 1);
  for (const Parse& p : inner) {
    EXPECT_EQ(p, fresh);
    EXPECT_EQ(p.tree->memory_bytes(), fresh.tree->memory_bytes());
  }
}

// A tree parsed from a shared text points into that text instead of holding a copy, and is the
// tree the copied text gives, at every size of tree (one block, and one keeping its builder's arrays).
TEST(ParseSource, SharesTheTextItIsGiven) {
  for (std::size_t items : {std::size_t{2}, std::size_t{100'000}, std::size_t{2'000'000}}) {
    const auto text =
        std::make_shared<const std::string>("SELECT " + repeat("id, ", items) + "1 FROM x");
    const Parse shared = parse_source(text);
    EXPECT_EQ(shared.tree->text().data(), text->data()) << items;
    EXPECT_EQ(shared, parse_source(std::string_view(*text))) << items;
  }
}

}  // namespace
}  // namespace quilm::parser
