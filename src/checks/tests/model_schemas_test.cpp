// Schemas across files: types of a model's columns, the expansion of its stars through other models
// (also through models that read each other), the columns it uses of its inputs with the types
// their positions expect, the model as a function, and the columns in view while editing it.
#include "checks/model_schemas.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "typing/tests/typing_test_util.hpp"
#include "db/tests/test_project.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
namespace {

using db::test_support::TestProject;
using Models = std::vector<std::pair<std::string, std::string>>;  // name, text

std::string type_text(const std::optional<ExprType>& type) {
  if (!type) return "-";
  return type->ty.to_sql_string() + (type->nullable ? "" : "!");
}

// "name TYPE" per column, "!" marking NOT NULL and "-" an absent type.
std::vector<std::string> columns_of(const TypedSchema& schema) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < schema.columns().size(); ++i)
    out.push_back(std::string(schema.columns()[i].name()) + " " + type_text(schema.type(i)));
  return out;
}
std::vector<std::string> columns_of(const ResolvedColumns& columns) {
  std::vector<std::string> out;
  for (const ResolvedColumn& c : columns)
    out.push_back(std::string(c.name()) + " " + type_text(c.type()));
  return out;
}
std::vector<std::string> columns_of(const AvailableColumns& available) {
  std::vector<std::string> out;
  for (const auto& schema : available.schemas) {
    for (const Column& c : schema->columns) out.push_back(std::string(c.name()) + " -");
  }
  return out;
}

std::vector<std::string> star_sources(const std::vector<StarItem>& stars) {
  std::vector<std::string> out;
  for (const StarItem& s : stars) out.push_back(s.source);
  return out;
}

// The project with the models, in order; the first one is the one the case looks at.
SourceFile add_models(TestProject& p, const Models& models) {
  std::optional<SourceFile> first;
  for (const auto& [name, text] : models) {
    const SourceFile file = p.model(name, text);
    if (!first) first = file;
  }
  return *first;
}

// Indices kept in one byte widen to two and then four as larger ones arrive, keeping those set
// before; equal contents compare equal whatever their width.
// Spans read back in the order and with the values they were added, however far apart: forwards,
// backwards, at one start, empty, at the ends of the offsets, and across many chunks.
TEST(SpanList, ReadsBackWhatWasAdded) {
  using parser::TextSpan;
  std::vector<TextSpan> many;
  for (std::uint32_t i = 0; i < 100'000; ++i) many.emplace_back(i * 4 + 7, i * 4 + 9);
  const std::vector<std::vector<TextSpan>> cases = {
      {},
      {TextSpan(0, 0)},
      {TextSpan(10, 12), TextSpan(3, 5), TextSpan(3, 3), TextSpan(3, 4000), TextSpan(0, 1)},
      {TextSpan(UINT32_MAX - 1, UINT32_MAX), TextSpan(0, UINT32_MAX), TextSpan(UINT32_MAX, UINT32_MAX)},
      many,
  };
  for (const std::vector<TextSpan>& spans : cases) {
    SCOPED_TRACE(spans.size());
    SpanList list;
    for (const TextSpan& span : spans) list.push_back(span);
    ASSERT_EQ(list.size(), spans.size());
    std::vector<TextSpan> read(list.begin(), list.end());
    EXPECT_EQ(read, spans);
    SpanList same;
    for (const TextSpan& span : spans) same.push_back(span);
    EXPECT_EQ(same, list);
    same.push_back(TextSpan(1, 2));
    EXPECT_FALSE(same == list);
  }
}

TEST(TypeIndices, WidenAsLargerIndicesArriveAndCompareByValue) {
  TypeIndices narrow;
  narrow.reset(4);
  narrow.set(0, 7);
  TypeIndices wide = narrow;
  for (std::uint32_t value : {200u, 300u, 70'000u}) {
    wide.set(1, value);
    EXPECT_EQ(wide[0], 7u);
    EXPECT_EQ(wide[1], value);
  }
  EXPECT_EQ(wide.size(), 4u);
  EXPECT_NE(wide, narrow);
  wide.set(1, 0);
  EXPECT_EQ(wide, narrow);
}

TEST(ResolvedModelSchema, StarsExpandThroughModelsAlongTheChain) {
  const std::string orders = "SELECT CAST(a AS DECIMAL(10,2)) AS amount, 'x' AS doubled";
  struct Case {
    const char* name;
    Models models;
    std::vector<std::string> typed;  // the typed schema's own columns
    std::vector<std::string> resolved;
    std::vector<std::string> unresolved;
  };
  const std::vector<Case> cases = {
      {"own columns typed after the upstream's, whose column of the same name is left out",
       {{"m", "SELECT *, amount * 2 AS doubled FROM quilm.models.orders"}, {"orders", orders}},
       {"doubled DECIMAL(10,2)"},
       {"amount DECIMAL(10,2)", "doubled DECIMAL(10,2)"},
       {}},
      {"no stars: the typed columns",
       {{"m", "SELECT o.amount AS a, x FROM quilm.models.orders o"}, {"orders", orders}},
       {"a DECIMAL(10,2)", "x UNKNOWN"},
       {"a DECIMAL(10,2)", "x UNKNOWN"},
       {}},
      {"a star over a source stays unexpanded",
       {{"m", "SELECT * FROM quilm.sources.shop.orders"}},
       {},
       {},
       {"orders"}},
      {"even where a model bears the table's name",
       {{"m", "SELECT * FROM quilm.sources.shop.orders"}, {"orders", orders}},
       {},
       {},
       {"orders"}},
      {"unexpanded stars come along the chain",
       {{"a", "SELECT *, 1 AS one FROM quilm.models.b"},
        {"b", "SELECT *, 2 AS two FROM quilm.seeds.s"}},
       {"one SMALLINT!"},
       {"two SMALLINT!", "one SMALLINT!"},
       {"s"}},
      {"each star of a comma join, in FROM order",
       {{"m", "SELECT * FROM quilm.models.x, quilm.models.y"},
        {"x", "SELECT 1 AS i"},
        {"y", "SELECT 'a' AS t, 2 AS i"}},
       {},
       {"i SMALLINT!", "t TEXT!", "i SMALLINT!"},
       {}},
      {"paths that begin alike name their own models",
       {{"m", "SELECT a.v AS av, ab.v AS abv FROM quilm.models.ab ab, quilm.models.a a"},
        {"a", "SELECT 1 AS v"},
        {"ab", "SELECT 'x' AS v"}},
       {"av SMALLINT!", "abv TEXT!"},
       {"av SMALLINT!", "abv TEXT!"},
       {}},
      {"two models selecting * of each other",
       {{"a", "SELECT *, 1 AS x FROM quilm.models.b"},
        {"b", "SELECT *, 'b' AS y FROM quilm.models.a"}},
       {"x SMALLINT!"},
       {"y TEXT!", "x SMALLINT!"},
       {}},
      // Stars over the model's own relations stand for their columns, typed in its scope.
      {"a star over a CTE",
       {{"m",
         "WITH r AS (SELECT o.amount AS total, 1 AS n FROM quilm.models.orders o) "
         "SELECT * FROM r"},
        {"orders", orders}},
       {},
       {"total DECIMAL(10,2)", "n SMALLINT!"},
       {}},
      {"a qualified star over a CTE's alias, whose column of the same name is left out",
       {{"m",
         "WITH base AS (SELECT amount, doubled FROM quilm.models.orders) "
         "SELECT b.*, 1 AS doubled FROM base b"},
        {"orders", orders}},
       {"doubled SMALLINT!"},
       {"amount DECIMAL(10,2)", "doubled SMALLINT!"},
       {}},
      {"a star over a derived table",
       {{"m", "SELECT * FROM (SELECT amount FROM quilm.models.orders) d"}, {"orders", orders}},
       {},
       {"amount DECIMAL(10,2)"},
       {}},
      {"a star over a model joined with a CTE: the model's columns, then the CTE's",
       {{"m", "WITH a AS (SELECT 1 AS i) SELECT * FROM quilm.models.orders JOIN a ON TRUE"},
        {"orders", orders}},
       {},
       {"amount DECIMAL(10,2)", "doubled TEXT!", "i SMALLINT!"},
       {}},
      {"a chain of models, each ending with select * from a CTE",
       {{"m", "WITH f AS (SELECT * FROM quilm.models.mid) SELECT * FROM f"},
        {"mid",
         "WITH s AS (SELECT * FROM quilm.models.orders), final AS (SELECT s.amount FROM s) "
         "SELECT * FROM final"},
        {"orders", orders}},
       {},
       {"amount DECIMAL(10,2)"},
       {}},
      {"a star over a CTE whose columns cannot be known",
       {{"m", "WITH r AS (SELECT * FROM raw_table) SELECT *, 1 AS one FROM r"}},
       {"one SMALLINT!"},
       {"one SMALLINT!"},
       {"r"}},
      // The cycle starts from models without columns, which no star can stand for: it settles
      // there, the stars left unexpanded.
      {"two models selecting * of each other through CTEs",
       {{"a", "WITH f AS (SELECT *, 1 AS x FROM quilm.models.b) SELECT * FROM f"},
        {"b", "WITH f AS (SELECT *, 'b' AS y FROM quilm.models.a) SELECT * FROM f"}},
       {},
       {},
       {"f"}},
      // Broken or self-reading statements expand what they can and never loop.
      {"a recursive CTE selecting * of itself",
       {{"m", "WITH RECURSIVE r (n) AS (SELECT * FROM r) SELECT * FROM r"}},
       {},
       {"n UNKNOWN"},
       {}},
      {"a star over an empty FROM clause", {{"m", "SELECT *, x.* FROM"}}, {}, {}, {"x"}},
      {"a star over calls of other functions",
       {{"m", "SELECT * FROM generate_series(1, 3) g, unnest(x)"}},
       {},
       {},
       {"g", "unnest(x)"}},
      // Its columns are known only in part once the cycle has run: the joined side's star is
      // left unexpanded (named by its alias on the first round, by the model's name after).
      {"a model joined to itself",
       {{"a", "SELECT *, 1 AS k FROM quilm.models.a x JOIN quilm.models.a y ON TRUE"}},
       {"k SMALLINT!"},
       {"k SMALLINT!"},
       {"y", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestProject p;
    const SourceFile file = add_models(p, c.models);
    const auto typed = typed_model_schema(p.db(), file, p.workspace());
    EXPECT_EQ(columns_of(*typed), c.typed);
    const auto resolved = resolved_model_schema(p.db(), file, p.workspace());
    EXPECT_EQ(columns_of(resolved->columns), c.resolved);
    EXPECT_EQ(star_sources(resolved->unresolved), c.unresolved);
    EXPECT_EQ(resolved->complete, c.unresolved.empty());
  }
}

TEST(TypedModelSchema, EachTypeGoesToTheColumnOfItsItemAlsoBesideBrokenOrNamelessItems) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"SELECT 1 + 2, 'a' AS b, *, 3 AS c FROM quilm.models.orders", {"b TEXT!", "c SMALLINT!"}},
      {"SELECT , 'a' AS b, 2 AS c", {"b TEXT!", "c SMALLINT!"}},
      {"SELECT 'a' AS b,, 1 AS c", {"b TEXT!", "c SMALLINT!"}},
      {"SELECT 'a' AS b, (1 +) AS c, CAST(1 AS BIGINT) AS d",
       {"b TEXT!", "c SMALLINT", "d BIGINT!"}},
      {"SELECT 'a' AS b 1 AS c, 2 AS d", {"b TEXT!"}},
      {"SELECT 'a' AS b, 1 AS", {"b TEXT!"}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    TestProject p;
    const SourceFile file = add_models(p, {{"m", text}, {"orders", "SELECT 1 AS x"}});
    EXPECT_EQ(columns_of(*typed_model_schema(p.db(), file, p.workspace())), expected);
  }
}

// Typing reads what it needs of a model's tree from an outline memoised per parse: after each edit
// of one model, its typed schema is the one a project loaded with the new text gives.
TEST(TypedModelSchema, FollowsEachEditOfTheModel) {
  const Models upstream = {{"orders", "SELECT CAST(a AS INTEGER) AS id, 'x' AS note"},
                           {"lines", "SELECT 1.5 AS price, 2 AS qty"}};
  const std::vector<std::string> texts = {
      "SELECT o.id, o.note FROM quilm.models.orders o",
      "SELECT o.note, o.id FROM quilm.models.orders o",
      "SELECT *, o.note AS n FROM quilm.models.orders o",
      "SELECT l.price * l.qty AS total, l.qty FROM quilm.models.lines l",
      "WITH c AS (SELECT price, qty FROM quilm.models.lines) SELECT c.qty, c.price FROM c",
      "WITH c (p, q) AS (SELECT price, qty FROM quilm.models.lines) SELECT c.q FROM c",
      "SELECT s.qty FROM (SELECT qty FROM quilm.models.lines) s",
  };
  TestProject edited;
  add_models(edited, upstream);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const SourceFile file = edited.model("m", text);
    TestProject fresh;
    add_models(fresh, upstream);
    const SourceFile expected_file = fresh.model("m", text);
    const std::vector<std::string> expected =
        columns_of(*typed_model_schema(fresh.db(), expected_file, fresh.workspace()));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(columns_of(*typed_model_schema(edited.db(), file, edited.workspace())), expected);
  }
}

TEST(ResolvedModelSchema, ExpandedColumnsKeepTheirOriginAndRange) {
  TestProject p;
  const SourceFile m = p.model("m", "SELECT * FROM quilm.models.orders");
  const SourceFile orders = p.model("orders", "SELECT id FROM quilm.sources.shop.orders");
  const auto resolved = resolved_model_schema(p.db(), m, p.workspace());
  ASSERT_EQ(resolved->columns.size(), 1u);
  const auto typed = typed_model_schema(p.db(), orders, p.workspace());
  EXPECT_EQ(*resolved->columns[0].column, typed->columns()[0]);
  EXPECT_EQ(resolved->columns[0].type(), typed->type(0));
  EXPECT_EQ(resolved->columns[0].column->origin(),
            (ColumnOrigin{ColumnOrigin::FromTable{"orders", "id"}}));
}

// A generated model may have millions of columns: the schemas built on a model's own columns hold
// them by reference, not as copies.
TEST(ModelSchemas, ShareTheModelsColumnsRatherThanCopyThem) {
  TestProject p;
  const SourceFile m = p.model("m", "SELECT *, 1 AS x FROM quilm.models.orders");
  const SourceFile orders = p.model("orders", "SELECT 2 AS id");
  const auto own = model_schema(p.db(), m);
  const auto upstream = model_schema(p.db(), orders);
  const auto typed = typed_model_schema(p.db(), m, p.workspace());
  EXPECT_EQ(typed->untyped, own);
  const auto resolved = resolved_model_schema(p.db(), m, p.workspace());
  ASSERT_EQ(resolved->columns.size(), 2u);
  EXPECT_EQ(resolved->columns[0].column, &upstream->columns[0]);
  EXPECT_EQ(resolved->columns[1].column, &own->columns[0]);
  EXPECT_EQ(resolved->columns[1].ty, &typed->type(0));
  EXPECT_EQ(available_columns(p.db(), m, p.workspace())->schemas,
            (std::vector<std::shared_ptr<const ModelSchema>>{own, upstream}));
}

// Schemas compare by content: an edit of the upstream model that leaves its columns and types as
// they were leaves the expanded schema of its reader as it was, without computing it again.
TEST(ModelSchemas, AnEditThatKeepsTheColumnsKeepsTheReadersSchema) {
  struct Case {
    const char* edited;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"SELECT 2 AS id   -- trailing trivia", true},
      {"SELECT  2 AS id", false},  // the item moves: its range differs
      {"SELECT 'a' AS id", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edited);
    TestProject p;
    const SourceFile m = p.model("m", "SELECT * FROM quilm.models.orders");
    p.model("orders", "SELECT 2 AS id");
    const auto before = resolved_model_schema(p.db(), m, p.workspace());
    p.model("orders", c.edited);
    const auto after = resolved_model_schema(p.db(), m, p.workspace());
    EXPECT_EQ(before == after, c.kept);
    EXPECT_EQ(*before == *after, c.kept);
  }
}

TEST(ResolvedModelSchema, StarsThatDoubleAcrossACycleStopAtTheColumnLimit) {
  TestProject p;
  const SourceFile a = p.model(
      "a", "SELECT *, 1 AS x FROM quilm.models.a, quilm.models.a, quilm.models.c, quilm.seeds.s");
  p.model("c", "SELECT 1 AS z");
  const auto resolved = resolved_model_schema(p.db(), a, p.workspace());
  EXPECT_FALSE(resolved->complete);
  EXPECT_LE(resolved->columns.size(), kMaxResolvedColumns + 1);
  EXPECT_LE(resolved->unresolved.size(), kMaxResolvedColumns);
  EXPECT_EQ(resolved->columns.back().name(), "x");
}

// A star over a seed or a declared source table stands for its columns, as one over a CTE does;
// one over a table whose columns cannot be known leaves the schema incomplete; a qualifier names
// its FROM item only, never a declared table no FROM item names.
TEST(ResolvedModelSchema, StarsOverSeedsAndSourceTablesStandForTheirColumns) {
  TestProject p(
      "sources:\n  shop:\n    tables:\n      customers:\n        columns:\n"
      "          - {name: region, type: VARCHAR}\n          - {name: id, type: INTEGER}\n"
      "      orders:\n",
      {{"src/seeds/countries.csv", "code,population\nfr,68\n"},
       {"src/seeds/countries.yml",
        "columns:\n  - {name: code, type: VARCHAR}\n  - {name: population, type: BIGINT}\n"},
       {"src/seeds/plain.csv", "id,label\n1,a\n"}});
  struct Case {
    std::string query;
    std::vector<std::string> resolved;
    std::vector<std::string> unresolved;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM quilm.seeds.countries", {"code VARCHAR", "population BIGINT"}, {}},
      {"SELECT c.*, 1 AS population FROM quilm.seeds.countries c",
       {"code VARCHAR", "population SMALLINT!"},
       {}},
      {"SELECT * FROM quilm.seeds.plain", {"id INTEGER", "label TEXT"}, {}},  // typed from the CSV
      {"SELECT * FROM quilm.sources.shop.customers", {"region VARCHAR", "id INTEGER"}, {}},
      {"SELECT k.* FROM quilm.sources.shop.customers k", {"region VARCHAR", "id INTEGER"}, {}},
      // Declaring no columns, or not declared at all: unknown.
      {"SELECT * FROM quilm.sources.shop.orders", {}, {"orders"}},
      {"SELECT *, 1 AS one FROM quilm.sources.shop.nosuch", {"one SMALLINT!"}, {"nosuch"}},
      // A qualifier naming no FROM item stands for nothing, not the table of its name.
      {"SELECT customers.* FROM quilm.seeds.countries", {}, {"customers"}},
      // Through a model that ends so.
      {"SELECT * FROM quilm.models.seeded", {"code VARCHAR", "population BIGINT"}, {}},
  };
  p.model("seeded", "SELECT * FROM quilm.seeds.countries");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const SourceFile file = p.model("m", c.query);
    const auto resolved = resolved_model_schema(p.db(), file, p.workspace());
    EXPECT_EQ(columns_of(resolved->columns), c.resolved);
    EXPECT_EQ(star_sources(resolved->unresolved), c.unresolved);
    EXPECT_EQ(resolved->complete, c.unresolved.empty());
  }
}

TEST(ModelInputConstraints, ColumnsUsedOfEachInputWithTheTypesTheirPositionsExpect) {
  struct Case {
    std::string query;
    // "input.column TYPE@spans", inputs and columns in order of first use
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"SELECT SUM(o.amount) FROM quilm.models.orders o", {"orders.amount DOUBLE@1"}},
      {"SELECT 1 AS k FROM quilm.models.orders o WHERE o.status = 'open'",
       {"orders.status TEXT!@1"}},
      {"SELECT 1 AS k FROM quilm.models.orders o WHERE 'open' = o.status",
       {"orders.status TEXT!@1"}},
      // Both sides columns: no expectation; the scope's type is taken.
      {"SELECT 1 AS k FROM quilm.models.orders o WHERE o.a = o.b",
       {"orders.a INTEGER!@1", "orders.b -@1"}},
      // Two inputs: unqualified references count for none; one input, also aliased: for it.
      {"SELECT amount FROM quilm.models.orders o JOIN quilm.models.users u ON o.id = u.id",
       {"orders.id -@1", "users.id UNKNOWN@1"}},  // no model users: its columns are unknown
      {"SELECT o.id, id FROM quilm.models.orders o JOIN quilm.models.users u ON 1 = 1",
       {"orders.id -@1"}},
      {"SELECT amount FROM quilm.models.orders AS o", {"orders.amount -@1"}},
      // The first use decides the type; later ones add spans.
      {"SELECT SUM(amount) AS s FROM quilm.models.orders WHERE amount > 1",
       {"orders.amount DOUBLE@2"}},
      {"SELECT x FROM quilm.models.orders WHERE x > 1", {"orders.x SMALLINT!@2"}},
      // Never visited: subqueries, EXISTS, windows, USING; never recorded: *.
      {"SELECT (SELECT x FROM t), ROW_NUMBER() OVER (PARTITION BY p ORDER BY q) AS r, * "
       "FROM quilm.models.orders JOIN quilm.models.users USING (id) "
       "WHERE EXISTS (SELECT y FROM t)",
       {}},
      {"SELECT x FROM raw_table", {}},
      // The model's own aliases read later in its select list are no columns of its input,
      // unless the input has a column of the name; neither are TRUE and FALSE.
      {"SELECT min(x) AS lo, max(x) AS hi, CASE WHEN lo = HI THEN 1 END AS same, x AS a, a\n"
       "FROM quilm.models.orders WHERE x = true",
       {"orders.x SMALLINT!@4", "orders.a INTEGER!@1"}},
      // Sources are inputs too; a model of the table's name is another relation.
      {"SELECT a FROM quilm.sources.shop.orders", {"orders.a UNKNOWN@1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    TestProject p;
    const SourceFile file = p.model("m", c.query);
    p.model("orders", "SELECT 1 AS x, CAST(1 AS INTEGER) AS a");
    std::vector<std::string> found;
    for (const InputConstraint& input : *model_input_constraints(p.db(), file, p.workspace())) {
      for (const auto& [column, required] : input.columns.entries()) {
        found.push_back(input.name + "." + column + " " + type_text(required.ty) + "@" +
                        std::to_string(required.spans.size()));
      }
    }
    EXPECT_EQ(found, c.expected);
  }
}

TEST(ModelFunctionType, InputsAndTheirColumnsSortedOutputsInOrder) {
  TestProject p;
  const SourceFile file =
      p.model("daily",
              "SELECT u.name, SUM(o.amount) AS total, * FROM quilm.models.users u "
              "JOIN quilm.models.orders o ON o.user_id = u.id");
  const auto type = model_function_type(p.db(), file, p.workspace());
  EXPECT_EQ(type->name, "daily");
  ASSERT_EQ(type->inputs.size(), 2u);
  EXPECT_EQ(type->inputs[0].name, "orders");
  EXPECT_EQ(type->inputs[1].name, "users");
  std::vector<std::string> order_columns;
  for (const auto& [name, ty] : type->inputs[0].columns) order_columns.push_back(name);
  EXPECT_EQ(order_columns, (std::vector<std::string>{"amount", "user_id"}));
  std::vector<std::string> outputs;
  for (const auto& [name, ty] : type->outputs) outputs.push_back(name + " " + type_text(ty));
  EXPECT_EQ(outputs, (std::vector<std::string>{"name UNKNOWN", "total BIGINT"}));
  EXPECT_TRUE(type->open);
}

TEST(AvailableColumns, OwnColumnsThenThoseOfModelsInFrom) {
  TestProject p;
  p.model("orders", "SELECT 1 AS id, * FROM quilm.models.x");
  p.model("users", "SELECT 1 AS uid");
  struct Case {
    std::string query;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"SELECT a, b AS c FROM quilm.models.orders, quilm.models.nothing", {"a -", "c -", "id -"}},
      // Joined models and sources are not looked at.
      {"SELECT a FROM quilm.sources.s.orders JOIN quilm.models.users ON 1 = 1", {"a -"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const SourceFile file = p.model("m", c.query);
    EXPECT_EQ(columns_of(*available_columns(p.db(), file, p.workspace())), c.expected);
  }
}

}  // namespace
}  // namespace quilm::checks
