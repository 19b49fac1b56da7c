// The symbol under a cursor, on a table of snippets where "$" marks the cursor.
#include "parser/symbols.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::parser {
namespace {

std::string render_symbol(const SymbolAtOffset& symbol) {
  struct Visitor {
    std::string operator()(const symbol::ModelPath& p) const {
      std::string out = "path:";
      for (std::size_t i = 0; i < p.segments.size(); ++i) out += (i ? "," : "") + p.segments[i];
      return out;
    }
    std::string operator()(const symbol::TableName& t) const { return "table:" + t.name; }
    std::string operator()(const symbol::CteName& c) const { return "cte:" + c.name; }
    std::string operator()(const symbol::Column& c) const {
      return "column:" + (c.ref.qualifier ? *c.ref.qualifier + "." : "") + c.ref.name;
    }
    std::string operator()(const symbol::Nothing&) const { return "nothing"; }
  };
  return std::visit(Visitor{}, symbol);
}

std::string symbol_at(std::string sql, std::size_t offset) {
  Parse parse = parse_source(sql);
  return render_symbol(find_symbol_at(*File::cast(parse.root()), offset));
}

struct SymbolCase {
  std::string marked;  // the snippet with "$" at the cursor
  std::string expected;
};

TEST(SymbolLookup, CursorPositions) {
  const std::string cte = "WITH c AS (SELECT 1 AS x) ";
  const std::vector<SymbolCase> cases = {
      {"WITH $c AS (SELECT 1 AS x) SELECT x FROM c", "cte:c"},
      {"WITH c$ AS (SELECT 1 AS x) SELECT x FROM c", "cte:c"},  // just after the name
      {cte + "SELECT x FROM $c", "table:c"},
      {cte + "SELECT x FROM t JOIN c$ ON 1 = 1", "table:c"},
      {cte + "SELECT x FROM t, $c", "table:c"},
      {cte + "SELECT x FROM t, s JOIN u ON 1 = 1, c$", "table:c"},
      {cte + "SELECT $x FROM c", "column:x"},
      {cte + "SELECT x FROM $C", "table:C"},    // an unquoted name, in any case
      {cte + "SELECT x FROM s.$c", "nothing"},  // the first name, s, is no CTE
      {cte + "SELECT x FROM $t JOIN c ON 1 = 1", "nothing"},
      {"SELECT * FROM $orders", "nothing"},
      {"SELECT * FROM quilm.models.$orders", "path:models,orders"},
      {"SELECT * FROM $quilm.models.orders", "path:models,orders"},
      {"WITH c AS (quilm.sources.raw.$e) SELECT * FROM c", "path:sources,raw,e"},
      // A path call is no path reference, and its own tokens hold no name.
      {"SELECT quilm.functions.$f(1)", "nothing"},
      {"SELECT * FROM quilm.models.orders $m", "column:m"},
      {"SELECT $t.a FROM t", "column:t.a"},
      {"SELECT t.a$ FROM t", "column:t.a"},
      {"SELECT a.b.$c FROM t", "column:b.c"},
      {"SELECT $t.col::INT FROM t", "column:t.col"},
      {"SELECT a AS $b FROM t", "column:b"},
      {"SELECT $f(x)", "column:f"},
      {"SELECT f$(x)", "nothing"},  // the argument list is the smallest expression there
      {"SELECT f($x)", "column:x"},
      {"SELECT 1 + $2", "nothing"},
      {"quilm.define f(a: Expr<INT>) AS ($a + 1)", "column:a"},
      // WITH clauses below the top-level statement are not searched for CTE names.
      {"SELECT * FROM (WITH c AS (SELECT 1) SELECT * FROM $c) s", "nothing"},
      {"SELECT 1$", "nothing"},
  };
  for (const SymbolCase& c : cases) {
    SCOPED_TRACE(c.marked);
    std::string sql = c.marked;
    std::size_t offset = sql.find('$');
    ASSERT_NE(offset, std::string::npos);
    sql.erase(offset, 1);
    EXPECT_EQ(symbol_at(sql, offset), c.expected);
  }
  EXPECT_EQ(symbol_at("SELECT a", 1000), "nothing");
}

// Deep inputs must not exhaust the stack. The parser bounds nesting (prefix operators included),
// so past the bound the rest of the text is left outside the statement.
TEST(SymbolLookup, DeepInputs) {
  auto nots = [](std::size_t n) {
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < n; ++i) sql += "NOT ";
    return sql + "x";
  };
  const std::size_t huge = 100000;
  const std::string parens = "SELECT " + std::string(huge, '(') + "y" + std::string(huge, ')');
  const std::string deepest = nots(250);
  EXPECT_EQ(symbol_at(deepest, deepest.size()), "column:x");
  EXPECT_EQ(symbol_at(nots(huge), nots(huge).size()), "nothing");
  EXPECT_EQ(symbol_at(parens, 7 + huge), "nothing");

  Parse parse = parse_source(deepest);
  SelectItem item = *File::cast(parse.root())->select_stmt()->select_list()->items().begin();
  EXPECT_EQ(item.output_name(), std::nullopt);
  EXPECT_EQ(item.first_expr()->binary_expr()->lhs_column(), std::nullopt);
}

}  // namespace
}  // namespace quilm::parser
