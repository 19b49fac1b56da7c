// Where a name occurs in one file's tree: each case renders the found spans as the texts they
// cover with their offsets, so a row shows what was found and in which order.
#include "features/occurrences.hpp"

#include "parser/parse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quilm::features {
namespace {

using parser::TextSpan;

std::string shown_spans(const std::string& sql, const std::vector<TextSpan>& spans) {
  std::string out;
  for (const TextSpan& span : spans) {
    out += (out.empty() ? "" : " ") + sql.substr(span.start, span.len()) + "@" +
           std::to_string(span.start);
  }
  return out;
}

struct NameCase {
  std::string sql;
  std::string name;
  std::string expected;
};

TEST(FindNameOccurrences, DefinitionsThenTablesThenQualifiers) {
  const std::string ctes = "WITH a AS (SELECT 1 AS x), b AS (SELECT * FROM a) SELECT * FROM b";
  const std::string joined = "SELECT o.id FROM orders o JOIN orders AS p ON TRUE";
  const std::vector<NameCase> cases = {
      // A reference inside a CTE body lies outside the main statement's FROM clause.
      {ctes, "a", "a@5"},
      {ctes, "b", "b@27 b@64"},
      {joined, "orders", "orders@17 orders@31"},
      // The qualifier of o.id, not the alias itself.
      {joined, "o", "o@7"},
      {joined, "Orders", ""},
      // Table functions and subqueries contribute nothing, whatever their first identifier.
      {"SELECT * FROM f(1) JOIN (SELECT 1 AS f) s ON TRUE", "f", ""},
      {"SELECT t.a, t.b + 1 FROM t WHERE t.a > 0", "t", "t@25 t@7 t@12 t@33"},
      // Inside parentheses, and a column spelled like its qualifier: the qualifier once.
      {"SELECT (t.a), t.t FROM t", "t", "t@23 t@8 t@14"},
      // A file of definitions alone has no main statement.
      {"quilm.define f(x: Expr<INTEGER>) -> Expr<INTEGER> AS (t.x + 1)", "t", ""},
  };
  for (const NameCase& c : cases) {
    const parser::Parse parse = parser::parse_source(c.sql);
    const parser::File root = *parser::File::cast(parse.root());
    EXPECT_EQ(shown_spans(c.sql, find_name_occurrences(root, c.name)), c.expected)
        << c.sql << " / " << c.name;
  }
}

struct ColumnCase {
  std::string sql;
  std::string column;
  std::optional<std::string> qualifier;
  std::string expected;
};

TEST(FindColumnRefs, NameTokenOfEachMatchingReference) {
  const std::string sql = "SELECT t.c, t . c, c, u.d FROM t";
  const std::vector<ColumnCase> cases = {
      {sql, "c", std::nullopt, "c@9 c@16 c@19"},
      {sql, "c", "t", "c@9 c@16"},
      {sql, "c", "u", ""},
      {sql, "d", "u", "d@24"},
      {sql, "C", std::nullopt, ""},
      {"SELECT (c + 1) * c FROM t WHERE c > 0", "c", std::nullopt, "c@8 c@17 c@32"},
  };
  for (const ColumnCase& c : cases) {
    const parser::Parse parse = parser::parse_source(c.sql);
    const parser::File root = *parser::File::cast(parse.root());
    const std::optional<std::string_view> qualifier =
        c.qualifier ? std::optional<std::string_view>(*c.qualifier) : std::nullopt;
    EXPECT_EQ(shown_spans(c.sql, find_column_refs(root, c.column, qualifier)), c.expected)
        << c.sql << " / " << c.column;
  }
}

TEST(FindOutputColumnDef, AliasElseColumnNameOfTheFirstDefiningItem) {
  const std::vector<NameCase> cases = {
      {"SELECT a AS total, b FROM x", "total", "total@12"},
      {"SELECT a AS total, b FROM x", "b", "b@19"},
      {"SELECT x.b FROM x", "b", "b@9"},
      // The first item's derived name is its whole text.
      {"SELECT f(x), y AS f FROM t", "f", "f@18"},
      {"SELECT a FROM x", "z", ""},
      {"quilm.define f(x: Expr<INTEGER>) -> Expr<INTEGER> AS (SELECT x FROM t)", "x", ""},
  };
  for (const NameCase& c : cases) {
    const parser::Parse parse = parser::parse_source(c.sql);
    const parser::File root = *parser::File::cast(parse.root());
    const std::optional<TextSpan> span = find_output_column_def(root, c.name);
    EXPECT_EQ(shown_spans(c.sql, span ? std::vector<TextSpan>{*span} : std::vector<TextSpan>{}),
              c.expected)
        << c.sql << " / " << c.name;
  }
}

TEST(CollectMatchingTokens, IdentifiersAndDotsDirectlyUnderTheNode) {
  const std::string sql = "SELECT o . /* c */ id FROM o";
  const parser::Parse parse = parser::parse_source(sql);
  std::vector<std::string> texts;
  for (const parser::CstNode& node : parse.root().preorder()) {
    const std::optional<parser::Expression> expr = parser::Expression::cast(node);
    if (!expr || !expr->column_ref()) continue;
    // Wrappers of the reference hold no token of their own.
    for (const parser::CstToken& token : collect_matching_tokens(node))
      texts.emplace_back(token.text());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"o", ".", "id"}));
}

}  // namespace
}  // namespace quilm::features
