#include "typing/type_scopes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typing/model_scope.hpp"
#include "typing/output_columns.hpp"
#include "typing/tests/typing_test_util.hpp"

namespace quilm::typing {
namespace {

using typing_test::FakeLookups;
using typing_test::not_null;
using typing_test::nullable;
using typing_test::parse_select;
using Lines = std::vector<std::string>;

// What a scope holds, one line per entry, map by map in registration order.
Lines scope_lines(const TypeContext& scope) {
  Lines out;
  auto columns = [&](std::string_view what, const auto& map) {
    for (const auto& [key, type] : map.entries()) {
      out.push_back(std::string(what) + " " + key + " " + testing::PrintToString(type));
    }
  };
  columns("source", scope.source_columns());
  columns("model", scope.model_columns());
  columns("derived", scope.derived_columns());
  for (const auto& [alias, target] : scope.aliases().entries()) {
    out.push_back("alias " + alias + " -> " + target);
  }
  for (const auto& [name, present] : scope.opaque_relations().entries()) {
    out.push_back((scope.is_cte(name) ? "opaque " : "open ") + name);
  }
  for (const auto& [name, present] : scope.source_relations().entries()) {
    out.push_back("reads source " + name);
  }
  return out;
}

FakeLookups lookups() {
  FakeLookups l;
  l.models["partial"] = {{"k", nullable("DATE")}};
  l.open_models.insert("partial");
  l.models["orders"] = {{"id", not_null("BIGINT")}, {"amount", nullable("DECIMAL(10,2)")}};
  l.models["customers"] = {{"id", not_null("INTEGER")}};
  l.seeds["seeds_countries"] = {{"code", nullable("VARCHAR")}};
  l.seeds["seeds_orders"] = {{"id", nullable("INTEGER")}};
  l.calls["f"] = {{"x", nullable("INTEGER")}};
  return l;
}

struct RegistrationCase {
  std::string sql;
  Lines registered;
  Lines asked;
};

TEST(RegisterScopeItems, FromAndJoinItems) {
  const std::vector<RegistrationCase> cases = {
      {"SELECT 1 FROM quilm.seeds.countries c",
       {"model quilm/seeds/countries.code VARCHAR NULL", "alias c -> quilm/seeds/countries"},
       {"seed seeds_countries"}},
      // A seed is asked first, with the whole path; a model then by the path. Either is held under
      // its path's key, and the last segment leads to it.
      {"SELECT 1 FROM quilm.models.orders",
       {"model quilm/models/orders.id BIGINT NOT NULL",
        "model quilm/models/orders.amount DECIMAL(10,2) NULL",
        "alias orders -> quilm/models/orders"},
       {"seed models_orders", "model orders"}},
      {"SELECT 1 FROM quilm.seeds.orders",
       {"model quilm/seeds/orders.id INTEGER NULL", "alias orders -> quilm/seeds/orders"},
       {"seed seeds_orders"}},
      // A source leads its alias to the table name, which the query then reads; a model of that
      // name is never asked for. Declaring no columns (none are here), its columns are unknown.
      {"SELECT 1 FROM quilm.sources.raw.events e",
       {"alias e -> events", "open events", "reads source events"},
       {"seed sources_raw_events"}},
      {"SELECT 1 FROM quilm.sources.raw.orders o",
       {"alias o -> orders", "open orders", "reads source orders"},
       {"seed sources_raw_orders"}},
      // A path naming nothing known, a table nothing declares: their columns cannot be known.
      {"SELECT 1 FROM quilm.models.nothing n",
       {"alias n -> n", "open n"},
       {"seed models_nothing", "model nothing"}},
      // Plain names: the last dotted name is the table, a model of that name.
      {"SELECT 1 FROM db.schema.orders AS t",
       {"model orders.id BIGINT NOT NULL", "model orders.amount DECIMAL(10,2) NULL",
        "alias t -> orders"},
       {"model orders"}},
      {"SELECT 1 FROM unknown_table u",
       {"alias u -> unknown_table", "open unknown_table"},
       {"model unknown_table"}},
      // A model whose star stands for columns that cannot be known: its known columns, open.
      {"SELECT 1 FROM quilm.models.partial p",
       {"model quilm/models/partial.k DATE NULL", "alias p -> quilm/models/partial",
        "open quilm/models/partial"},
       {"seed models_partial", "model partial"}},
      // FROM items in order, comma items among them, then the joins.
      {"SELECT 1 FROM customers c JOIN quilm.models.orders o ON o.id = c.id, "
       "quilm.functions.f(1) z",
       {"model customers.id INTEGER NOT NULL", "model z.x INTEGER NULL",
        "model quilm/models/orders.id BIGINT NOT NULL",
        "model quilm/models/orders.amount DECIMAL(10,2) NULL", "alias c -> customers",
        "alias z -> z", "alias o -> quilm/models/orders"},
       {"model customers", "call f", "seed models_orders", "model orders"}},
      // A table call whose columns cannot be known is a name whose columns are unknown.
      {"SELECT 1 FROM quilm.functions.g(1)", {"alias g -> g", "open g"}, {"call g"}},
      // An aliased subquery: its items become derived columns, typed with its own FROM items,
      // which stay inside it.
      {"SELECT 1 FROM (SELECT id, amount + 1, id AS d, o.* FROM quilm.models.orders o) s",
       {"derived s.id BIGINT NOT NULL", "derived s.col2 DECIMAL(10,2) NULL",
        "derived s.d BIGINT NOT NULL", "derived s.amount DECIMAL(10,2) NULL", "alias s -> s"},
       {"seed models_orders", "model orders"}},
      // A star is one column per column of the relations it covers, in FROM order.
      {"SELECT 1 FROM (SELECT *, 1 AS one FROM quilm.models.orders, quilm.seeds.countries) s",
       {"derived s.id BIGINT NOT NULL", "derived s.amount DECIMAL(10,2) NULL",
        "derived s.code VARCHAR NULL", "derived s.one SMALLINT NOT NULL", "alias s -> s"},
       {"seed models_orders", "model orders", "seed seeds_countries"}},
      // One whose columns cannot be known makes the subquery's columns unknown.
      {"SELECT 1 FROM (SELECT * FROM unknown_table) s",
       {"alias s -> s", "opaque s"},
       {"model unknown_table"}},
      {"SELECT 1 FROM (SELECT o.*, u.* FROM quilm.models.orders o, unknown_table u) s",
       {"derived s.id BIGINT NOT NULL", "derived s.amount DECIMAL(10,2) NULL", "alias s -> s",
        "opaque s"},
       {"seed models_orders", "model orders", "model unknown_table"}},
      // Without an alias, its columns are found by their names alone.
      {"SELECT 1 FROM (SELECT 1 AS x), (SELECT * FROM quilm.seeds.countries)",
       {"derived (subquery at 15).x SMALLINT NOT NULL",
        "derived (subquery at 32).code VARCHAR NULL"},
       {"seed seeds_countries"}},
      {"SELECT 1 FROM (SELECT 1)", {"derived (subquery at 15).col1 SMALLINT NOT NULL"}, {}},
      // A table function of the database, a VALUES list: their columns cannot be known.
      {"SELECT 1 FROM generate_series(1, 3) g", {"alias g -> g", "open g"}, {}},
      {"SELECT 1 FROM generate_series(1, 3)",
       {"alias generate_series -> generate_series", "open generate_series"},
       {}},
  };
  for (const RegistrationCase& c : cases) {
    SCOPED_TRACE(c.sql);
    FakeLookups l = lookups();
    TypeContext scope;
    register_scope_items(parse_select(c.sql), l, scope);
    EXPECT_EQ(scope_lines(scope), c.registered);
    EXPECT_EQ(l.asked, c.asked);
  }
}

TEST(SelectScope, CtesInOrder) {
  const std::vector<RegistrationCase> cases = {
      // b is typed in a scope that already holds a.
      {"WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a) SELECT 1",
       {"derived a.x SMALLINT NOT NULL", "derived b.x SMALLINT NOT NULL", "alias a -> a",
        "alias b -> b"},
       {}},
      // A recursive CTE's declared columns are UNKNOWN until its body's columns replace them.
      {"WITH RECURSIVE r (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT 1",
       {"derived r.n SMALLINT NOT NULL", "alias r -> r"},
       {}},
      {"WITH RECURSIVE r (a, b) AS (SELECT 1) SELECT 1",
       {"derived r.a SMALLINT NOT NULL", "derived r.b UNKNOWN NULL", "alias r -> r"},
       {}},
      {"WITH r (a, b) AS (SELECT 1) SELECT 1",
       {"derived r.a SMALLINT NOT NULL", "alias r -> r"},
       {}},
      {"WITH c (a, b) AS (SELECT 1, 2, 3) SELECT 1",
       {"derived c.a SMALLINT NOT NULL", "derived c.b SMALLINT NOT NULL",
        "derived c.col3 SMALLINT NOT NULL", "alias c -> c"},
       {}},
      // FROM items are not registered here.
      {"WITH w AS (SELECT 1 AS x) SELECT 1 FROM quilm.models.orders",
       {"derived w.x SMALLINT NOT NULL", "alias w -> w"},
       {}},
  };
  for (const RegistrationCase& c : cases) {
    SCOPED_TRACE(c.sql);
    TypeContext enclosing;
    enclosing.set_expected_result(types::SqlType::Integer{});
    TypeContext scope = select_scope(parse_select(c.sql), enclosing);
    EXPECT_EQ(scope_lines(scope), c.registered);
    EXPECT_EQ(scope.expected_result(), std::nullopt);
    EXPECT_TRUE(scope_lines(enclosing).empty());
  }
}

TEST(BuildTypeScopes, SourcesThenCtesThenTheQuerysItems) {
  core::SourceDef raw{"raw", {}, {}, {}, {}};
  core::SourceTableDef events{"events", {}, {}, {}};
  events.columns.push_back({"id", {}, {}, types::SqlType::Integer{}});
  events.columns.push_back({"payload", {}, {}, std::nullopt});
  raw.tables.push_back(events);
  const std::vector<core::SourceDef> sources = {raw};

  const std::vector<RegistrationCase> cases = {
      {"SELECT 1",
       {"source raw.events.id INTEGER NULL", "source events.id INTEGER NULL",
        "source raw.events.payload UNKNOWN NULL", "source events.payload UNKNOWN NULL"},
       {}},
      // A CTE's FROM items enter the model's scope; the CTE is typed there.
      {"WITH w AS (SELECT o.id FROM quilm.models.orders o) SELECT 1 FROM w x",
       {"model quilm/models/orders.id BIGINT NOT NULL",
        "model quilm/models/orders.amount DECIMAL(10,2) NULL", "derived w.id BIGINT NOT NULL",
        "alias o -> quilm/models/orders", "alias w -> w", "alias x -> w"},
       {"seed models_orders", "model orders"}},
      // SELECT * from a table call whose columns cannot be known makes the CTE opaque; a star
      // over relations whose columns are known stands for them.
      {"WITH t AS (SELECT * FROM quilm.functions.g()) SELECT 1 FROM t",
       {"alias g -> g", "alias t -> t", "open g", "opaque t"},
       {"call g"}},
      {"WITH t AS (SELECT * FROM quilm.functions.f()) SELECT 1",
       {"model f.x INTEGER NULL", "derived t.x INTEGER NULL", "alias f -> f", "alias t -> t"},
       {"call f"}},
      {"WITH t AS (SELECT * FROM raw_table) SELECT 1",
       {"alias raw_table -> raw_table", "alias t -> t", "open raw_table", "opaque t"},
       {"model raw_table"}},
      // A source table read by its path, and by its plain name: the query reads it; a star over
      // it stands for its declared columns.
      // A source's name is no table of it.
      {"SELECT 1 FROM raw",
       {"source raw.events.id INTEGER NULL", "source events.id INTEGER NULL",
        "source raw.events.payload UNKNOWN NULL", "source events.payload UNKNOWN NULL",
        "alias raw -> raw", "open raw"},
       {"model raw"}},
      {"WITH s AS (SELECT * FROM quilm.sources.raw.events) SELECT 1 FROM events e",
       {"source raw.events.id INTEGER NULL", "source events.id INTEGER NULL",
        "source raw.events.payload UNKNOWN NULL", "source events.payload UNKNOWN NULL",
        "derived s.id INTEGER NULL", "derived s.payload UNKNOWN NULL", "alias events -> events",
        "alias s -> s", "alias e -> events", "reads source events"},
       {"seed sources_raw_events", "model events"}},
      {"WITH w AS (SELECT o.*, 1 AS k FROM quilm.models.orders o) SELECT 1",
       {"model quilm/models/orders.id BIGINT NOT NULL",
        "model quilm/models/orders.amount DECIMAL(10,2) NULL", "derived w.id BIGINT NOT NULL",
        "derived w.amount DECIMAL(10,2) NULL", "derived w.k SMALLINT NOT NULL",
        "alias o -> quilm/models/orders", "alias w -> w"},
       {"seed models_orders", "model orders"}},
      // A chain of CTEs, the declared names renaming the columns the star stands for.
      {"WITH a AS (SELECT 1 AS x, 'b' AS y), b (z) AS (SELECT * FROM a) SELECT 1",
       {"derived a.x SMALLINT NOT NULL", "derived a.y TEXT NOT NULL",
        "derived b.z SMALLINT NOT NULL", "derived b.y TEXT NOT NULL", "alias a -> a",
        "alias b -> b"},
       {}},
      // A star over a join stands for both sides.
      {"WITH a AS (SELECT 1 AS x), b AS (SELECT * FROM a JOIN quilm.models.customers c ON TRUE) "
       "SELECT 1",
       {"model quilm/models/customers.id INTEGER NOT NULL", "derived a.x SMALLINT NOT NULL",
        "derived b.x SMALLINT NOT NULL", "derived b.id INTEGER NOT NULL", "alias a -> a",
        "alias c -> quilm/models/customers", "alias b -> b"},
       {"seed models_customers", "model customers"}},
      {"WITH RECURSIVE r (n) AS (SELECT n FROM r) SELECT 1",
       {"derived r.n UNKNOWN NULL", "alias r -> r"},
       {}},
  };
  for (const RegistrationCase& c : cases) {
    SCOPED_TRACE(c.sql);
    FakeLookups l = lookups();
    parser::Parse parse = parser::parse_source(c.sql);
    const bool with_sources = c.sql == "SELECT 1" || c.sql.find("events") != std::string::npos ||
                              c.sql == "SELECT 1 FROM raw";
    TypeContext scope =
        build_type_scopes(parse.root(), with_sources ? sources : std::vector<core::SourceDef>{}, l);
    EXPECT_EQ(scope_lines(scope), c.registered);
    EXPECT_EQ(l.asked, c.asked);
  }
}

// The path references the models a file reads are found from: those among the FROM and JOIN
// items the scope outline reads (each named CTE's, then the query's), in its order.
TEST(ReadModelPaths, ThePathItemsOfTheOutline) {
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"WITH a AS (SELECT 1 FROM quilm.models.x JOIN quilm.seeds.s ON true),\n"
       "b AS (SELECT 1 FROM a JOIN quilm.models.sub.y AS y ON true)\n"
       "SELECT 1 FROM quilm.sources.shop.orders o JOIN b ON true JOIN quilm.models.x ON true",
       {"models.x", "seeds.s", "models.sub.y", "sources.shop.orders", "models.x"}},
      // Table calls, plain names, subqueries (and the paths inside them) are no path items.
      {"SELECT 1 FROM quilm.functions.f(1) AS f JOIN orders ON true\n"
       "JOIN (SELECT 1 FROM quilm.models.inner_model) AS s ON true",
       {}},
      {"WITH RECURSIVE r (n) AS (SELECT n FROM r JOIN quilm.models.z ON true) SELECT 1 FROM r",
       {"models.z"}},
      {"quilm.define f(x) AS (x + 1)", {}},
  };
  auto joined = [](const std::vector<std::string_view>& segments) {
    std::string text;
    for (std::string_view segment : segments) text.append(text.empty() ? "" : ".").append(segment);
    return text;
  };
  for (const auto& [sql, expected] : cases) {
    SCOPED_TRACE(sql);
    parser::Parse parse = parser::parse_source(sql);
    Lines paths;
    for (const std::vector<std::string_view>& segments : read_model_paths(parse.root()))
      paths.push_back(joined(segments));
    EXPECT_EQ(paths, expected);
    Lines outlined;
    const ModelScopeOutline outline = read_model_scope_outline(parse.root());
    auto add = [&](const std::vector<FromItem>& items) {
      for (const FromItem& item : items) {
        if (item.kind == FromItem::Kind::PathRef && !item.segments.empty())
          outlined.push_back(joined(item.segments));
      }
    };
    for (const CteOutline& cte : outline.ctes) add(cte.from);
    add(outline.from);
    EXPECT_EQ(paths, outlined);
  }
}

TEST(TableRefName, TheLastDottedNameBeforeAnAlias) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"db.schema.tbl AS t", "tbl"}, {"schema.orders o", "orders"},
      {"orders", "orders"},          {"quilm.models.orders m", "orders"},
      {"f(1) z", std::nullopt},      {"(SELECT 1) s", std::nullopt},
  };
  for (const auto& [from, expected] : cases) {
    SCOPED_TRACE(from);
    auto statement = parse_select("SELECT 1 FROM " + from);
    EXPECT_EQ(table_ref_name(statement.from_clause()->table_refs().at(0)), expected);
  }
}

TEST(SelectOutput, NamesAndTypesOfItems) {
  TypeContext scope;
  scope.add_relation("t", {{"a", not_null("INTEGER")},
                           {"b", nullable("TEXT")},
                           {"d", nullable("DATE")},
                           {"p", nullable("BOOLEAN")},
                           {"x", not_null("BIGINT")}});
  auto statement = parse_select(
      "SELECT a, t.b, 1, COUNT(*), EXTRACT(year FROM d), CASE WHEN p THEN 1 END, x AS y, *, "
      "s.lower(b) FROM t");
  ColumnItems expected = {{"a", not_null("INTEGER")},      {"b", nullable("TEXT")},
                          {"col3", not_null("SMALLINT")},  {"COUNT", not_null("BIGINT")},
                          {"extract", nullable("BIGINT")}, {"case_expr", nullable("SMALLINT")},
                          {"y", not_null("BIGINT")},       {"col8", nullable("UNKNOWN")},
                          {"lower", nullable("TEXT")}};
  EXPECT_EQ(select_output_columns(statement, scope), expected);
  std::vector<ExprType> types;
  for (const auto& column : expected) types.push_back(column.second);
  EXPECT_EQ(select_output_types(statement, scope), types);
  using K = parser::SyntaxKind;
  typing_test::TreeWriter no_list;
  no_list.open(K::FILE).open(K::SELECT_STMT).token(K::SELECT_KW, "SELECT").close().close();
  auto bare = *parser::File::cast(no_list.finish())->select_stmt();
  EXPECT_TRUE(select_output_columns(bare, scope).empty());
  EXPECT_TRUE(select_output_types(bare, scope).empty());
}

TEST(SelectOutput, SetOperationsUnifyTypesNotColumns) {
  const TypeContext scope;
  struct Case {
    std::string sql;
    std::vector<ExprType> types;
    ColumnItems columns;
  };
  const std::vector<Case> cases = {
      {"SELECT 1 UNION SELECT 2.5", {not_null("DECIMAL(6,1)")}, {{"col1", not_null("SMALLINT")}}},
      {"SELECT 1 UNION SELECT NULL", {nullable("SMALLINT")}, {{"col1", not_null("SMALLINT")}}},
      {"SELECT 1 UNION SELECT 2 EXCEPT SELECT 100000",
       {not_null("INTEGER")},
       {{"col1", not_null("SMALLINT")}}},
      // Positions beyond the operand's items keep their type; the operand's extra items drop.
      {"SELECT 1 AS a, 'x' AS b UNION SELECT 2.5",
       {not_null("DECIMAL(6,1)"), not_null("TEXT")},
       {{"a", not_null("SMALLINT")}, {"b", not_null("TEXT")}}},
      {"SELECT 1 INTERSECT SELECT 2, 3", {not_null("SMALLINT")}, {{"col1", not_null("SMALLINT")}}},
      // Output columns see the statement's CTEs; output types only the scope handed over.
      {"WITH w AS (SELECT 1 AS x) SELECT w.x FROM w",
       {nullable("UNKNOWN")},
       {{"x", not_null("SMALLINT")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto statement = parse_select(c.sql);
    EXPECT_EQ(select_output_types(statement, scope), c.types);
    EXPECT_EQ(select_output_columns(statement, scope), c.columns);
  }
}

// Statements nested deeper than the parser allows: registration and typing stop at their depth
// limit instead of exhausting the stack.
TEST(TypeScopes, NestingBeyondAnyParserLimit) {
  using K = parser::SyntaxKind;
  using typing_test::TreeWriter;
  auto item = [](TreeWriter& w, K kind, std::string_view text) {
    w.open(K::SELECT_LIST).open(K::SELECT_ITEM).open(K::EXPRESSION).token(kind, text).close();
    w.close().close();
  };
  auto from_name = [](TreeWriter& w, std::string_view table) {
    w.token(K::WHITESPACE, " ").open(K::FROM_CLAUSE).token(K::FROM_KW, "FROM");
    w.token(K::WHITESPACE, " ").open(K::TABLE_REF).token(K::IDENT, table).close().close();
  };
  // SELECT id FROM (SELECT id FROM (... SELECT id FROM orders ...) s) s
  auto from_subqueries = [&](int levels) {
    TreeWriter w;
    w.open(K::FILE);
    for (int i = 0; i <= levels; ++i) {
      w.open(K::SELECT_STMT).token(K::SELECT_KW, "SELECT").token(K::WHITESPACE, " ");
      item(w, K::IDENT, "id");
      if (i == levels) break;
      w.token(K::WHITESPACE, " ").open(K::FROM_CLAUSE).token(K::FROM_KW, "FROM");
      w.token(K::WHITESPACE, " ").open(K::TABLE_REF).open(K::SUBQUERY).token(K::LPAREN, "(");
    }
    from_name(w, "orders");
    w.close();
    for (int i = 0; i < levels; ++i) {
      w.token(K::RPAREN, ")").close().token(K::WHITESPACE, " ").token(K::IDENT, "s");
      w.close().close().close();
    }
    return w.close().finish();
  };
  // WITH c AS (WITH c AS (... SELECT 1 AS x ...) SELECT x FROM c) SELECT x FROM c
  auto nested_ctes = [&](int levels) {
    TreeWriter w;
    w.open(K::FILE);
    for (int i = 0; i < levels; ++i) {
      w.open(K::SELECT_STMT).open(K::WITH_CLAUSE).token(K::WITH_KW, "WITH");
      w.token(K::WHITESPACE, " ").open(K::CTE).token(K::IDENT, "c").token(K::WHITESPACE, " ");
      w.token(K::AS_KW, "AS").token(K::WHITESPACE, " ").open(K::SUBQUERY).token(K::LPAREN, "(");
    }
    w.open(K::SELECT_STMT).token(K::SELECT_KW, "SELECT").token(K::WHITESPACE, " ");
    w.open(K::SELECT_LIST).open(K::SELECT_ITEM).open(K::EXPRESSION).token(K::NUMBER, "1").close();
    w.token(K::WHITESPACE, " ").token(K::AS_KW, "AS").token(K::WHITESPACE, " ");
    w.token(K::IDENT, "x").close().close().close();
    for (int i = 0; i < levels; ++i) {
      w.token(K::RPAREN, ")").close().close().close().token(K::WHITESPACE, " ");
      w.token(K::SELECT_KW, "SELECT").token(K::WHITESPACE, " ");
      item(w, K::IDENT, "x");
      from_name(w, "c");
      w.close();
    }
    return w.close().finish();
  };
  auto statement = [](const parser::CstNode& root) {
    return *parser::File::cast(root)->select_stmt();
  };

  FakeLookups l = lookups();
  for (int levels : {100, 100000}) {
    SCOPED_TRACE(levels);
    TypeContext scope;
    register_scope_items(statement(from_subqueries(levels)), l, scope);
    const ExprType* id = scope.lookup_column("s", "id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(*id, levels == 100 ? not_null("BIGINT") : nullable("UNKNOWN"));

    parser::CstNode ctes = nested_ctes(levels);
    EXPECT_EQ(select_output_columns(statement(ctes), TypeContext{}),
              (ColumnItems{{"x", levels == 100 ? not_null("SMALLINT") : nullable("UNKNOWN")}}));
    TypeContext model = build_type_scopes(ctes, {}, l);
    EXPECT_TRUE(model.is_cte("c"));
  }
}

}  // namespace
}  // namespace quilm::typing
