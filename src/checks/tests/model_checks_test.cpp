// The model checks of check_file_diagnostics: path references and SQL constructs, on small
// projects laid out on disk as the server loads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/tests/temp_tree.hpp"
#include "checks/checks.hpp"
#include "checks/construct_checks.hpp"
#include "typing/tests/diagnostic_print.hpp"
#include "checks/tests/text_ranges.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace quilm::checks {

using namespace db;
using namespace typing;
namespace {

using quilm::test_support::TempTree;

using db::test_support::range_of;

Diagnostic error(std::string message, DiagnosticCode code, DiagnosticRange range = {},
                 std::optional<DiagnosticData> data = std::nullopt) {
  return Diagnostic{std::move(message), std::move(data), range, Severity::Error, code};
}
Diagnostic warning(std::string message, DiagnosticCode code, DiagnosticRange range = {}) {
  return Diagnostic{std::move(message), std::nullopt, range, Severity::Warning, code};
}

constexpr const char* kConfig = "name: p\ntargets: {}\npaths: [src]\n";
constexpr const char* kShopSources =
    "sources:\n  shop:\n    tables:\n      orders:\n        columns:\n          - name: id\n";
// The list form: the map reading fails on it, and its one bad column type is a type error.
constexpr const char* kListSources =
    "sources:\n  - name: shop\n    tables:\n      - name: orders\n        columns:\n"
    "          - name: amount\n            type: DECIMAL(10,\n";
constexpr const char* kListSourcesError =
    "sources: invalid type: sequence, expected a map at line 2 column 3";

// One project `p` with `paths: [src]`: a model, a test model, a seed, a file of functions and one
// of functions and a model below src, and the model under test at src/models/m.sql.
class ModelChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.file("p/quilm.yml", kConfig);
    tree_.file("p/src/seeds/countries.csv", "code\nfr\n");
  }

  std::vector<Diagnostic> check(const std::string& text,
                                const std::string& sources = kShopSources) {
    const ProjectInput project = upsert_project_from_disk(db_, tree_ / "p", sources);
    std::vector<SourceFile> files = {
        add("p/src/models/orders.sql", "SELECT 1 AS id"),
        add("p/src/tests/check_orders.sql", "---\nmaterialization: test\n---\nSELECT 1 AS x"),
        add("p/src/functions/money.sql", "quilm.define cents(x) AS (x * 100)\n"),
        add("p/src/functions/mixed.sql", "quilm.define one() AS (1)\nSELECT 1 AS id"),
    };
    const SourceFile file = add("p/src/models/m.sql", text);
    files.push_back(file);
    db_.set_workspace(files, {project});
    return check_file_diagnostics(db_, file, *db_.workspace());
  }

  SourceFile add(const std::string& path, const std::string& text) {
    return db_.upsert_source_file(tree_ / path, text, tree_ / "p");
  }

  TempTree tree_;
  Database db_;
};

TEST_F(ModelChecks, PathReferencesThatNameNothingOrATestModelInFrom) {
  struct Case {
    std::string text;
    std::vector<Diagnostic> expected;
  };
  const std::string nope = "SELECT * FROM quilm.models.nope";
  const std::string missing = "SELECT * FROM quilm.sources.shop.missing";
  const std::string two = "SELECT * FROM quilm.sources.shop";
  const std::string deep = "SELECT * FROM quilm.sources.a.b.c";
  const std::string test_in_from = "SELECT x FROM quilm.tests.check_orders";
  const std::string functions_file = "SELECT * FROM quilm.functions.money";
  const std::string in_call =
      "SELECT quilm.functions.f(quilm.models.nope) AS v FROM quilm.models.orders";
  const std::string nested =
      "SELECT * FROM (SELECT * FROM quilm.models.inner_gone) s\nWHERE s.id IN (SELECT id FROM "
      "quilm.models.orders) AND quilm.models.where_gone > 0";
  // Characters count Unicode scalar values: the two before the reference are one each.
  const std::string wide = "SELECT '\xC3\xA9\xF0\x9F\x98\x80' AS e\nFROM quilm.models.nope";
  const std::vector<Case> cases = {
      {"SELECT * FROM quilm.models.orders JOIN quilm.seeds.countries c ON c.code = 'fr'", {}},
      {"SELECT * FROM quilm.sources.shop.orders", {}},
      {nope,
       {error("Undefined ref: quilm.models.nope", DiagnosticCode::UndefinedModelRef,
              range_of(nope, "quilm.models.nope"), UndefinedModelRef{"nope"})}},
      {missing,
       {error("Undefined source: 'shop.missing'", DiagnosticCode::UndefinedSource,
              range_of(missing, "quilm.sources.shop.missing"),
              UndefinedSource{"shop", "missing"})}},
      // Two segments never name a declared source.
      {two,
       {error("Undefined ref: quilm.sources.shop", DiagnosticCode::UndefinedModelRef,
              range_of(two, "quilm.sources.shop"), UndefinedModelRef{"shop"})}},
      {deep,
       {error("Undefined source: 'b.c'", DiagnosticCode::UndefinedSource,
              range_of(deep, "quilm.sources.a.b.c"), UndefinedSource{"b", "c"})}},
      {test_in_from,
       {error("Cannot reference test 'check_orders' in a FROM position \u2014 quilm.tests.* paths "
              "are not valid as TableExpr values",
              DiagnosticCode::KindMismatch, range_of(test_in_from, "quilm.tests.check_orders"))}},
      // A file that only defines functions names no model; one that also holds a query does.
      {functions_file,
       {error("Undefined ref: quilm.functions.money", DiagnosticCode::UndefinedModelRef,
              range_of(functions_file, "quilm.functions.money"), UndefinedModelRef{"money"})}},
      {"SELECT id FROM quilm.functions.mixed", {}},
      {"SELECT quilm.functions.cents(id) AS c FROM quilm.models.orders", {}},
      // Outside FROM a test model is no table, so nothing is wrong.
      {"SELECT quilm.tests.check_orders FROM quilm.models.orders", {}},
      // The arguments of a quilm.functions call are the call's business: only the call is wrong.
      {in_call,
       {error("Unknown function `quilm.functions.f`", DiagnosticCode::UnknownQuilmFn,
              range_of(in_call, "quilm.functions.f"))}},
      // In document order, inside subqueries and outside FROM too.
      {nested,
       {error("Undefined ref: quilm.models.inner_gone", DiagnosticCode::UndefinedModelRef,
              range_of(nested, "quilm.models.inner_gone"), UndefinedModelRef{"inner_gone"}),
        error("Undefined ref: quilm.models.where_gone", DiagnosticCode::UndefinedModelRef,
              range_of(nested, "quilm.models.where_gone"), UndefinedModelRef{"where_gone"})}},
      {wide,
       {error("Undefined ref: quilm.models.nope", DiagnosticCode::UndefinedModelRef,
              range_of(wide, "quilm.models.nope"), UndefinedModelRef{"nope"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check(c.text), c.expected);
  }
}

// A sources file that cannot be read takes the blame for the source paths that name nothing, and
// a declared column type that is no SQL type is shown wherever its table is referred to.
TEST_F(ModelChecks, AnUnreadableSourcesFileAndWrongColumnTypesShowAtTheReferences) {
  const std::string orders = "SELECT * FROM quilm.sources.shop.orders";
  const std::string other = "SELECT * FROM quilm.sources.shop.other";
  const std::string model = "SELECT * FROM quilm.models.nope";
  const Diagnostic type_error =
      warning("Column 'amount' of source 'shop.orders' has an invalid type 'DECIMAL(10,'",
              DiagnosticCode::SourceTypeError, range_of(orders, "quilm.sources.shop.orders"));
  struct Case {
    const char* name;
    std::string sources;
    std::string text;
    std::vector<Diagnostic> expected;
  };
  const std::vector<Case> cases = {
      {"list form: the map reading fails, and the table has a bad type",
       kListSources,
       orders,
       {error(kListSourcesError, DiagnosticCode::YamlParseError,
              range_of(orders, "quilm.sources.shop.orders")),
        type_error}},
      {"list form, another table",
       kListSources,
       other,
       {error(kListSourcesError, DiagnosticCode::YamlParseError,
              range_of(other, "quilm.sources.shop.other"))}},
      {"broken YAML",
       "sources: {\n",
       other,
       {error("did not find expected node content at line 2 column 1, while parsing a flow node",
              DiagnosticCode::YamlParseError, range_of(other, "quilm.sources.shop.other"))}},
      {"a model path stays a model path",
       kListSources,
       model,
       {error("Undefined ref: quilm.models.nope", DiagnosticCode::UndefinedModelRef,
              range_of(model, "quilm.models.nope"), UndefinedModelRef{"nope"})}},
      {"no sources file at all",
       "",
       other,
       {error("Undefined source: 'shop.other'", DiagnosticCode::UndefinedSource,
              range_of(other, "quilm.sources.shop.other"), UndefinedSource{"shop", "other"})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.text, c.sources), c.expected);
  }
}

// A source YAML file below the scan path resolves the path; the type errors of the sources file
// still show.
TEST_F(ModelChecks, ATypeErrorShowsAtAPathThatASourceYamlFileResolves) {
  tree_.file("p/src/sources/shop/orders.yml", "columns:\n  - name: amount\n");
  const std::string orders = "SELECT * FROM quilm.sources.shop.orders";
  EXPECT_EQ(check(orders, kListSources),
            std::vector<Diagnostic>{warning(
                "Column 'amount' of source 'shop.orders' has an invalid type 'DECIMAL(10,'",
                DiagnosticCode::SourceTypeError, range_of(orders, "quilm.sources.shop.orders"))});
}

// Sources are read in the project that resolved the path, and a path that names nothing is judged
// by the sources file of the referring file's own project.
TEST(PathReferences, SourcesAreReadInTheProjectThatResolvedThePath) {
  TempTree tree;
  tree.file("p1/quilm.yml", kConfig);
  tree.file("p1/src/sources/shop/orders.yml", "columns:\n  - name: amount\n");
  tree.file("p2/quilm.yml", kConfig);
  Database db;
  const ProjectInput p1 = upsert_project_from_disk(db, tree / "p1", kListSources);
  const ProjectInput p2 = upsert_project_from_disk(db, tree / "p2", "");
  const std::string text = "SELECT * FROM quilm.sources.shop.orders, quilm.sources.shop.gone";
  const SourceFile file = db.upsert_source_file(tree / "p2/src/models/m.sql", text, tree / "p2");
  db.set_workspace({file}, {p1, p2});
  const std::vector<Diagnostic> expected = {
      warning("Column 'amount' of source 'shop.orders' has an invalid type 'DECIMAL(10,'",
              DiagnosticCode::SourceTypeError, range_of(text, "quilm.sources.shop.orders")),
      error("Undefined source: 'shop.gone'", DiagnosticCode::UndefinedSource,
            range_of(text, "quilm.sources.shop.gone"), UndefinedSource{"shop", "gone"}),
  };
  EXPECT_EQ(check_file_diagnostics(db, file, *db.workspace()), expected);
}

TEST_F(ModelChecks, SqlConstructsTypeInferenceCannotFollow) {
  const std::string pivots =
      "WITH c AS (SELECT * FROM t PIVOT (sum(x) FOR y IN (1)))\nSELECT * FROM c UNPIVOT (v FOR k "
      "IN (a, b))";
  const std::string lower_pivot = "SELECT * FROM t pivot (sum(x) FOR y IN (1))";
  const std::string mixed_unpivot = "SELECT * FROM c UnPivot (v FOR k IN (a, b))";
  const std::string where = "SELECT a FROM t WHERE row_number() OVER () > 1";
  const std::string group_by = "SELECT a FROM t GROUP BY a, rank() OVER (ORDER BY b)";
  const std::string aggregate_window = "SELECT a FROM t WHERE sum(x) OVER () > 1";
  const std::string in_and = "SELECT a FROM t WHERE a > 0 AND sum(x) OVER () > 1";
  const std::string in_call = "SELECT a FROM t GROUP BY a, coalesce(sum(x) OVER (), 0)";
  const std::string having =
      "SELECT a FROM t GROUP BY a HAVING a IN (SELECT y FROM z GROUP BY y HAVING max(y) OVER () > "
      "1)";
  const std::string nested =
      "SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE b IN (SELECT c FROM v WHERE "
      "row_number() OVER () = 1))";
  // The top rows per group: windows in the select lists of subqueries below WHERE are in place.
  const std::string top_n =
      "SELECT id FROM t WHERE id IN (SELECT r.id FROM (SELECT id, rank() OVER (PARTITION BY g "
      "ORDER BY v) AS rk FROM t) r WHERE r.rk <= 2) AND a IN (SELECT max(y) OVER () FROM z)";
  // On the type a CAST names and on the name of the call, each first written as `spanned`.
  auto unknown_type = [](const std::string& text, const std::string& type,
                         const std::string& spanned) {
    return warning("Unknown type '" + type + "' in CAST expression. Type inference unavailable.",
                   DiagnosticCode::UnknownCastType, range_of(text, spanned));
  };
  auto unknown_function = [](const std::string& text, const std::string& name) {
    return warning(
        "Function '" + name + "' is not a recognized SQL function. Type inference unavailable.",
        DiagnosticCode::UnrecognizedFunction, range_of(text, name));
  };
  const std::string misspelt = "SELECT CAST(x AS INTEGR) FROM t";
  const std::string inner_cast = "SELECT CAST(CAST(x AS FOO) AS INT) FROM t";
  const std::string nested_casts = "SELECT CAST(CAST(my_udf(x) AS FOO) AS BAR) FROM t";
  const std::string udf = "SELECT my_udf(x) FROM t";
  const std::string blanks = "SELECT a,\n  CAST(x AS  INTEGR\n  ) AS b,\n  Udf(x) FROM t";
  // The range is the expression node's, with the white space the tree puts inside it.
  auto window = [](const std::string& text, const std::string& function, const std::string& clause,
                   const std::string& spanned) {
    return error("Window function `" + function + "` is not allowed in " + clause +
                     " (only scalar / aggregate expressions are permitted here)",
                 DiagnosticCode::WindowInScalarContext, range_of(text, spanned));
  };
  auto ambiguous = [](const std::string& column) {
    return warning("Column '" + column +
                       "' is ambiguous - multiple sources in FROM clause. Consider using a "
                       "qualified name (e.g., table." +
                       column + ").",
                   DiagnosticCode::AmbiguousColumn);
  };
  struct Case {
    std::string text;
    std::vector<Diagnostic> expected;
  };
  const std::vector<Case> cases = {
      {pivots,
       {error("PIVOT is not supported \u2014 output columns depend on data values and cannot be "
              "determined at compile time",
              DiagnosticCode::UnsupportedConstruct,
              range_of(pivots, "PIVOT (sum(x) FOR y IN (1))")),
        error("UNPIVOT is not supported \u2014 output columns depend on data values and cannot be "
              "determined at compile time",
              DiagnosticCode::UnsupportedConstruct,
              range_of(pivots, "UNPIVOT (v FOR k IN (a, b))"))}},
      // The keywords in any case.
      {lower_pivot,
       {error("PIVOT is not supported \u2014 output columns depend on data values and cannot be "
              "determined at compile time",
              DiagnosticCode::UnsupportedConstruct,
              range_of(lower_pivot, lower_pivot.substr(16)))}},
      {mixed_unpivot,
       {error("UNPIVOT is not supported \u2014 output columns depend on data values and cannot be "
              "determined at compile time",
              DiagnosticCode::UnsupportedConstruct,
              range_of(mixed_unpivot, mixed_unpivot.substr(16)))}},
      {misspelt, {unknown_type(misspelt, "INTEGR", "INTEGR")}},
      // A type that could not be read is the parse error's alone.
      {"SELECT name::array FROM t",
       {error("Expected type name", DiagnosticCode::ParseError,
              range_of("SELECT name::array FROM t", "array"))}},
      {inner_cast, {unknown_type(inner_cast, "FOO", "FOO")}},
      // CAST warnings outermost first, then calls innermost first.
      {nested_casts,
       {unknown_type(nested_casts, "BAR", "BAR"), unknown_type(nested_casts, "FOO", "FOO"),
        unknown_function(nested_casts, "my_udf")}},
      {"SELECT upper(CAST(x AS FOO)), CAST(x AS INT) + CAST(y AS BAD) FROM t", {}},
      {udf, {unknown_function(udf, "my_udf")}},
      // The type as written, without the blanks around it.
      {blanks,
       {unknown_type(blanks, "INTEGR", "INTEGR"),
        warning("Function 'Udf' is not a recognized SQL function. Type inference unavailable.",
                DiagnosticCode::UnrecognizedFunction, range_of(blanks, "Udf"))}},
      {"SELECT s.my_udf(x), coalesce(x, 0), NVL(x, 0), upper(my_udf(x)) FROM t", {}},
      // A comment inside a known type reads as a space.
      {"SELECT CAST(x AS DECIMAL(10, /* scale */ 2)), CAST(y AS DECIMAL(10, -- s\n 2)) FROM t", {}},
      {where, {window(where, "row_number() OVER () > 1", "WHERE", " row_number() OVER () > 1")}},
      {group_by,
       {window(group_by, "rank() OVER (ORDER BY b)", "GROUP BY", " rank() OVER (ORDER BY b)")}},
      {aggregate_window,
       {window(aggregate_window, "sum(x) OVER () > 1", "WHERE", " sum(x) OVER () > 1")}},
      {in_and,
       {window(in_and, "a > 0 AND sum(x) OVER () > 1", "WHERE", " a > 0 AND sum(x) OVER () > 1")}},
      {in_call,
       {window(in_call, "coalesce(sum(x) OVER (), 0)", "GROUP BY",
               " coalesce(sum(x) OVER (), 0)")}},
      {having, {window(having, "max(y) OVER () > 1", "HAVING", " max(y) OVER () > 1")}},
      // Found once, although both WHERE clauses around it lead to it.
      {nested, {window(nested, "row_number() OVER () = 1", "WHERE", " row_number() OVER () = 1")}},
      {top_n, {}},
      {"SELECT row_number() OVER () AS rn FROM t QUALIFY rank() OVER () = 1", {}},
      {"SELECT a FROM t1, t2", {ambiguous("a")}},
      {"SELECT a, b AS c FROM t1 JOIN t2 ON t1.x = t2.x", {ambiguous("a"), ambiguous("b")}},
      {"SELECT t1.a, *, a + 1 FROM t1, t2", {}},
      {"SELECT a FROM t1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check(c.text), c.expected);
  }
}

// Each subquery in a WHERE clause is reached through every WHERE clause around it: examined more
// than once, the search would take time exponential in the nesting.
TEST(WindowsInClauses, DeeplyNestedSubqueriesAreExaminedOnce) {
  std::string text = "SELECT a FROM t WHERE a IN (";
  const int depth = 60;
  for (int i = 0; i < depth; ++i) text += "SELECT a FROM t WHERE a IN (";
  text += "SELECT a FROM t WHERE row_number() OVER () = 1";
  text += std::string(depth + 1, ')');
  Database db;
  const SourceFile file = db.upsert_source_file("/p/src/models/deep.sql", text, "/p");
  db.set_workspace({file}, {});
  const std::vector<Diagnostic> found = check_file_diagnostics(db, file, *db.workspace());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, DiagnosticCode::WindowInScalarContext);
  EXPECT_EQ(found[0].range, range_of(text, " row_number() OVER () = 1"));
}

// Whatever their places in the text: parse errors, then path references, PIVOT, CAST types and
// function names, window functions, ambiguous columns.
TEST_F(ModelChecks, PushOrder) {
  const std::string text =
      "SELECT a, CAST(b AS FOO), my_udf(c)\nFROM t PIVOT (sum(x) FOR y IN (1)), quilm.models.nope\n"
      "WHERE rank() OVER () = 1 AND (c >";
  const std::vector<Diagnostic> found = check(text);
  std::vector<DiagnosticCode> codes;
  for (const Diagnostic& diagnostic : found) codes.push_back(diagnostic.code);
  EXPECT_EQ(codes, (std::vector<DiagnosticCode>{
                       DiagnosticCode::ParseError, DiagnosticCode::ParseError,
                       DiagnosticCode::UndefinedModelRef, DiagnosticCode::UnsupportedConstruct,
                       DiagnosticCode::UnknownCastType, DiagnosticCode::UnrecognizedFunction,
                       DiagnosticCode::WindowInScalarContext, DiagnosticCode::AmbiguousColumn}));
}

// A file that is no model gets no model checks, and a seed gets only its advice.
TEST_F(ModelChecks, OnlyModelsAreChecked) {
  EXPECT_EQ(check("quilm.define f() AS (my_udf(quilm.models.nope))"),
            std::vector<Diagnostic>{
                warning("File does not contain a valid SQL query", DiagnosticCode::InvalidModel)});
}

TEST(InferredBackendsOf, TheFirstDefinitionOfTheNameWithAnExpressionBody) {
  Database db;
  const SourceFile file =
      db.upsert_source_file("/p/src/functions/f.sql",
                            "quilm.define plus(x: Expr<INTEGER>) -> Expr<INTEGER> AS (x + 1)\n"
                            "quilm.define rows(t: TableExpr) -> TableExpr AS (SELECT * FROM t)\n"
                            "quilm.define twice(x: Expr<INTEGER>) -> TableExpr AS (SELECT 1)\n"
                            "quilm.define twice(x: Expr<INTEGER>) -> Expr<INTEGER> AS (x)\n",
                            "/p");
  db.set_workspace({file}, {});
  const Workspace workspace = *db.workspace();
  using Backends = std::optional<types::BackendSet>;
  EXPECT_EQ(inferred_backends_of(db, file, workspace, "plus"), Backends(types::BackendSet::all()));
  EXPECT_EQ(inferred_backends_of(db, file, workspace, "rows"), Backends());
  EXPECT_EQ(inferred_backends_of(db, file, workspace, "twice"), Backends());
  EXPECT_EQ(inferred_backends_of(db, file, workspace, "missing"), Backends());
}

}  // namespace
}  // namespace quilm::checks
