// The schema a model's own text gives: column names, expression texts, aliases and origins, the
// star items with their exceptions, and the ranges, over one-file models.
#include "db/model_schema.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/file_queries.hpp"
#include "db/tests/db_test_util.hpp"

namespace quilm::db {
namespace {

using test_support::Counted;

// A column in short: name, expression text, alias ("" for none) and origin.
struct ColumnRow {
  std::string name;
  std::string expr_text;
  std::string alias;
  ColumnOrigin origin;
  friend bool operator==(const ColumnRow&, const ColumnRow&) = default;
};
struct StarRow {
  std::string source;  // a scope star's qualifier, "*" for none
  std::vector<std::string> except;
  friend bool operator==(const StarRow&, const StarRow&) = default;
};

void PrintTo(const ColumnRow& row, std::ostream* out) {
  *out << row.name << " | " << row.expr_text << " | " << row.alias << " | origin #"
       << row.origin.value.index();
}

std::vector<ColumnRow> column_rows(const ModelSchema& schema) {
  std::vector<ColumnRow> rows;
  for (const Column& c : schema.columns) {
    rows.push_back({std::string(c.name()), std::string(c.expr_text()),
                    std::string(c.alias().value_or("")), c.origin()});
  }
  return rows;
}

std::vector<StarRow> star_rows(const ModelSchema& schema) {
  std::vector<StarRow> rows;
  for (const StarItem& s : schema.stars) rows.push_back({s.source, s.except});
  return rows;
}
std::vector<StarRow> scope_star_rows(const ModelSchema& schema) {
  std::vector<StarRow> rows;
  for (const ScopeStar& s : schema.scope_stars)
    rows.push_back({s.qualifier.value_or("*"), s.except});
  return rows;
}

const ColumnOrigin kComputed{ColumnOrigin::Computed{}};
const ColumnOrigin kNoOrigin{ColumnOrigin::NoOrigin{}};
ColumnOrigin from_table(std::string table, std::string column) {
  return {ColumnOrigin::FromTable{std::move(table), std::move(column)}};
}
ColumnOrigin qualifier(std::string name) { return {ColumnOrigin::Qualifier{std::move(name)}}; }

TEST(ModelSchema, ColumnsOriginsAndStarsOfOneModel) {
  struct Case {
    const char* text;
    std::vector<ColumnRow> columns;
    std::vector<StarRow> stars;
    std::vector<StarRow> scope_stars = {};
  };
  const std::vector<Case> cases = {
      {"quilm.define f() AS (1)", {}, {}},
      {"VALUES (1)", {}, {}},
      {"", {}, {}},
      {"SELECT a AS b FROM quilm.models.orders", {{"b", "a", "b", from_table("orders", "a")}}, {}},
      {"SELECT o.a FROM quilm.sources.shop.orders o",
       {{"a", "o.a", "", from_table("orders", "a")}},
       {}},
      {"SELECT x FROM raw_table", {{"x", "x", "", qualifier("unknown")}}, {}},
      {"SELECT r.x FROM raw_table r", {{"x", "r.x", "", qualifier("r")}}, {}},
      {"SELECT x", {{"x", "x", "", qualifier("unknown")}}, {}},
      // Comma joins name two path tables; JOINed tables are none. Beside a join, an unqualified
      // column may come from either side; a qualified one comes from the table it names.
      {"SELECT x FROM quilm.models.a, quilm.models.b", {{"x", "x", "", kNoOrigin}}, {}},
      {"SELECT x FROM quilm.models.a JOIN quilm.models.b ON a.id = b.id",
       {{"x", "x", "", kNoOrigin}},
       {},
       {}},
      {"SELECT o.id, c.name FROM quilm.models.orders o JOIN quilm.sources.shop.customers c ON TRUE",
       {{"id", "o.id", "", from_table("orders", "id")},
        {"name", "c.name", "", from_table("customers", "name")}},
       {}},
      {"SELECT f.x, y FROM quilm.models.a JOIN final f ON TRUE",
       {{"x", "f.x", "", kNoOrigin}, {"y", "y", "", kNoOrigin}},
       {}},
      {"SELECT c.x FROM raw r JOIN quilm.models.c ON TRUE",
       {{"x", "c.x", "", from_table("c", "x")}},
       {}},
      // A star over a join: the path tables directly in FROM are its StarItems, the scope expands
      // the rest.
      {"SELECT * FROM quilm.models.a JOIN quilm.models.b ON a.id = b.id",
       {},
       {{"a", {}}},
       {{"*", {}}}},
      // r.* stands for the relation r names: a path table's StarItem, else the scope's.
      {"SELECT b.*, k FROM quilm.models.a a JOIN quilm.models.b b ON TRUE",
       {{"k", "k", "", kNoOrigin}},
       {{"b", {"k"}}}},
      {"SELECT f.* FROM quilm.models.a a JOIN final f ON TRUE", {}, {}, {{"f", {}}}},
      {"WITH r AS (SELECT 1 AS k) SELECT *, 2 AS two FROM r",
       {{"two", "2", "two", kComputed}},
       {},
       {{"*", {"two"}}}},
      {"SELECT * FROM (SELECT 1 AS k) d", {}, {}, {{"*", {}}}},
      {"SELECT *, y FROM quilm.models.a, quilm.models.b",
       {{"y", "y", "", kNoOrigin}},
       {{"a", {"y"}}, {"b", {"y"}}}},
      // Every selected column, before or after a star, is excepted.
      {"SELECT id, t.*, 1 AS one FROM quilm.models.t",
       {{"id", "id", "", from_table("t", "id")}, {"one", "1", "one", kComputed}},
       {{"t", {"id", "one"}}}},
      {"SELECT * FROM raw_table", {}, {}, {{"*", {}}}},
      {"SELECT *", {}, {}},
      {"SELECT 1", {}, {}},
      {"SELECT 1 AS one", {{"one", "1", "one", kComputed}}, {}},
      {"SELECT upper(name) FROM quilm.models.a",
       {{"upper(name)", "upper(name)", "", kComputed}},
       {}},
      // Arithmetic has no output name of its own: the item gives no column.
      {"SELECT amount + 1, amount + 1 AS more FROM quilm.models.a",
       {{"more", "amount + 1", "more", kComputed}},
       {}},
      {"SELECT CAST(x AS INT) FROM quilm.models.a", {{"x", "CAST(x AS INT)", "", kComputed}}, {}},
      {"SELECT a.b.c FROM quilm.models.a", {{"c", "a.b.c", "", kComputed}}, {}},
      // Parentheses around a lone column are no computation.
      {"SELECT (x) AS y FROM quilm.models.a", {{"y", "x", "y", from_table("a", "x")}}, {}},
      // Inner trivia stays in the expression text; the trivia before AS or a comma does not.
      {"SELECT a /* why */ + 1  AS b , x -- note\n FROM t",
       {{"b", "a /* why */ + 1", "b", kComputed}, {"x", "x", "", qualifier("unknown")}},
       {}},
      {"WITH c AS (SELECT 1 AS k) SELECT k FROM c", {{"k", "k", "", qualifier("unknown")}}, {}},
      // A broken statement keeps what the tree still holds.
      {"SELECT a, FROM quilm.models.m", {{"a", "a", "", from_table("m", "a")}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Database db;
    const auto schema = model_schema(db, db.upsert_source_file("/p/models/m.sql", c.text, "/p"));
    EXPECT_EQ(column_rows(*schema), c.columns);
    EXPECT_EQ(star_rows(*schema), c.stars);
    EXPECT_EQ(scope_star_rows(*schema), c.scope_stars);
  }
}

// A column's contents as plain values, to build one from and to read one back into.
struct ColumnFields {
  std::string name;
  std::string text;
  ColumnOrigin origin;
  parser::TextSpan range;
  std::uint32_t item = 0;
  bool aliased = false;
  friend bool operator==(const ColumnFields&, const ColumnFields&) = default;
};
Column column_of(const ColumnFields& f) {
  return Column(f.name, f.text, f.origin, f.range, f.item, f.aliased);
}
ColumnFields fields_of(const Column& c) {
  return {std::string(c.name()), std::string(c.expr_text()), c.origin(), c.range, c.item,
          c.aliased};
}

// Names, texts and origins on either side of every packing's border: inline and heap words, a
// text equal to the name, ending with it, apart from it or absent, a FromTable column equal to
// the name or not, lengths around the one-byte length's escape, and bytes a length could be
// taken for (NUL, 0xff).
TEST(ModelSchema, ColumnsKeepEveryFieldThroughTheirPacking) {
  const std::string odd("\0\xff\x01", 3);
  const std::string long_name = std::string(254, 'n') + "id";  // 256 bytes: the escaped length
  const std::string name_255(255, 'n');
  const std::vector<std::string> names = {"", "id", "seven77", "eight888", odd, name_255,
                                          long_name};
  const std::vector<std::string> texts = {"", "id", "t.id", "a + b", "x" + odd,
                                          "q." + long_name, std::string(300, 'e') + "\xc3\xa9"};
  const std::vector<ColumnOrigin> origins = {
      kComputed,
      kNoOrigin,
      qualifier("unknown"),
      qualifier(name_255),
      from_table("orders", "id"),
      from_table("orders", "other"),
      from_table("", odd),
      from_table(name_255, long_name),
      from_table(long_name, "id"),
  };
  std::vector<ColumnFields> all;
  for (const std::string& name : names) {
    for (const std::string& text : texts) {
      for (const ColumnOrigin& origin : origins) {
        const auto at = static_cast<std::uint32_t>(all.size());
        all.push_back({name, text, origin, parser::TextSpan(at, at + 2), at % 3, at % 2 == 1});
      }
    }
  }
  // A name or text equal to the other one, and fields that differ alone.
  all.push_back({"id", "id", from_table("orders", "id"), parser::TextSpan(1, 3), 0, false});
  all.push_back({"id", "id", from_table("orders", "id"), parser::TextSpan(1, 4), 0, false});
  all.push_back({"id", "id", from_table("orders", "id"), parser::TextSpan(1, 3), 1, false});
  all.push_back({"id", "id", from_table("orders", "id"), parser::TextSpan(1, 3), 0, true});
  all.push_back({"id", "", from_table("orders", "id"), parser::TextSpan(1, 3), 0, false});
  all.push_back({"", "id", from_table("orders", "id"), parser::TextSpan(1, 3), 0, false});

  std::vector<Column> columns;
  for (const ColumnFields& f : all) {
    const Column made = column_of(f);
    ASSERT_EQ(fields_of(made), f) << f.name.size() << " " << f.text.size();
    EXPECT_EQ(made.alias(), f.aliased ? std::optional<std::string_view>(f.name) : std::nullopt);
    columns.push_back(made);  // a copy
  }
  // Equal exactly when every field is.
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = 0; j < all.size(); ++j) {
      ASSERT_EQ(columns[i] == columns[j], all[i] == all[j]) << i << " " << j;
    }
  }
  // Each field set alone leaves the others as they were, whatever packing they move to.
  for (const ColumnFields& f : all) {
    for (const std::string& name : {std::string("id"), long_name}) {
      Column renamed = column_of(f);
      renamed.set_name(name);
      ColumnFields expected = f;
      expected.name = name;
      ASSERT_EQ(fields_of(renamed), expected);
      ASSERT_EQ(renamed, column_of(expected));
    }
    Column retexted = column_of(f);
    retexted.set_expr_text("t.id");
    ColumnFields expected = f;
    expected.text = "t.id";
    ASSERT_EQ(fields_of(retexted), expected);
    Column moved = column_of(f);
    moved.set_origin(from_table("orders", f.name));
    expected = f;
    expected.origin = from_table("orders", f.name);
    ASSERT_EQ(fields_of(moved), expected);
  }
}

TEST(ModelSchema, RangesCoverEachItemWithoutTheTriviaAfterIt) {
  Database db;
  const std::string text = "SELECT\n  a AS b ,\n  *\n  , c -- last\nFROM quilm.models.m";
  const auto schema = model_schema(db, db.upsert_source_file("/p/models/x.sql", text, "/p"));
  auto text_of = [&](parser::TextSpan span) { return text.substr(span.start, span.len()); };
  ASSERT_EQ(schema->columns.size(), 2u);
  EXPECT_EQ(text_of(schema->columns[0].range), "a AS b");
  EXPECT_EQ(text_of(schema->columns[1].range), "c");
  ASSERT_EQ(schema->stars.size(), 1u);
  EXPECT_EQ(text_of(schema->stars[0].range), "*");
}

TEST(ModelSchema, ReadsItsOwnFileAlone) {
  Database db;
  const SourceFile a =
      db.upsert_source_file("/p/models/a.sql", "SELECT x FROM quilm.models.b", "/p");
  const SourceFile b = db.upsert_source_file("/p/models/b.sql", "SELECT x FROM t", "/p");
  db.set_workspace({a, b}, {});
  Counted<ModelSchemaQuery>::runs = 0;
  const auto before = inc::fetch<Counted<ModelSchemaQuery>>(db, a);
  db.upsert_source_file("/p/models/b.sql", "SELECT y FROM t", "/p");
  EXPECT_EQ(inc::fetch<Counted<ModelSchemaQuery>>(db, a), before);
  EXPECT_EQ(Counted<ModelSchemaQuery>::runs, 1);
  // A comment edit reparses but gives an equal schema.
  db.upsert_source_file("/p/models/a.sql", "SELECT x FROM quilm.models.b -- c", "/p");
  EXPECT_EQ(*inc::fetch<Counted<ModelSchemaQuery>>(db, a), *before);
  EXPECT_EQ(Counted<ModelSchemaQuery>::runs, 2);
}

}  // namespace
}  // namespace quilm::db
