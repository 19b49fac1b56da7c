/*
 * Tests the typing rules for row requirements. They cover which actual SQL types satisfy a
 * declared one and how required struct fields match a row's columns under each tail kind. They
 * also cover how column lists are filtered by a name set, and how a defined function's SELECT body
 * registers its FROM and join items in a TypeContext. Most tests are table-driven, using the sql
 * and nullable helpers, with SCOPED_TRACE naming each case so that a failure points at its row.
 */
#include "typing/row_requirements.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "typing/tests/typing_test_util.hpp"
#include "types/file_signatures.hpp"

namespace quilm::typing {
namespace {

using types::ColumnItem;
using types::RowMatchError;
using types::StructField;
using types::TailBinding;
using types::TailKind;
using typing_test::nullable;
using typing_test::sql;

// Widening is accepted (integers into larger integers, any number into DOUBLE, exact numbers into
// a DECIMAL with room for their integer and fraction digits, a bounded VARCHAR into a longer or
// unbounded one); narrowing never is.
TEST(TypeSatisfies, EquivalenceAndWidening) {
  // Each case reads as "declared <- actual": expected tells whether a value of the actual type may
  // stand where the declared type is required.
  struct Case {
    std::string declared;
    std::string actual;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"INTEGER", "INTEGER", true},
      {"BIGINT", "INTEGER", true},
      {"BIGINT", "SMALLINT", true},
      {"INTEGER", "SMALLINT", true},
      {"INTEGER", "BIGINT", false},
      {"SMALLINT", "INTEGER", false},
      {"DOUBLE", "SMALLINT", true},
      {"DOUBLE", "INTEGER", true},
      {"DOUBLE", "BIGINT", true},
      {"DOUBLE", "FLOAT", true},
      {"DOUBLE", "DECIMAL(38,10)", true},
      {"FLOAT", "INTEGER", true},
      {"FLOAT", "DECIMAL(5,2)", true},
      {"FLOAT", "DOUBLE", false},
      {"INTEGER", "DOUBLE", false},
      {"BIGINT", "DECIMAL(5,0)", false},
      {"DECIMAL(38,10)", "DOUBLE", false},
      {"DECIMAL(18,2)", "DECIMAL(10,2)", true},
      {"DECIMAL(12,4)", "DECIMAL(10,2)", true},
      {"DECIMAL(10,2)", "DECIMAL(38,10)", false},
      {"DECIMAL(10,4)", "DECIMAL(10,2)", false},  // two integer digits fewer
      {"DECIMAL(10,2)", "DECIMAL(10,3)", false},  // a fraction digit lost
      // An integer needs as many integer digits as its largest value has: 5, 10, 19.
      {"DECIMAL(5,0)", "SMALLINT", true},
      {"DECIMAL(4,0)", "SMALLINT", false},
      {"DECIMAL(12,2)", "INTEGER", true},
      {"DECIMAL(11,2)", "INTEGER", false},
      {"DECIMAL(19,0)", "BIGINT", true},
      {"DECIMAL(20,2)", "BIGINT", false},
      {"VARCHAR", "TEXT", true},
      {"TEXT", "VARCHAR", true},
      {"VARCHAR[]", "TEXT[]", true},
      {"VARCHAR(10)", "VARCHAR", false},
      {"VARCHAR", "VARCHAR(2)", true},
      {"TEXT", "VARCHAR(2)", true},
      {"VARCHAR(10)", "VARCHAR(2)", true},
      {"VARCHAR(2)", "VARCHAR(10)", false},
      {"VARCHAR(2)", "TEXT", false},
      {"VARCHAR", "CHAR(3)", true},
      {"VARCHAR(2)", "CHAR(3)", false},
      {"CHAR(3)", "VARCHAR(3)", false},
      {"INTEGER", "BOOLEAN", false},
      {"TIMESTAMP", "TIMESTAMPTZ", false},
      {"BIGINT[]", "INTEGER[]", false},  // no widening inside arrays
      {"INTEGER", "NULL", false},
      {"INTEGER", "UNKNOWN", false},
  };
  for (const Case& c : cases) {
    // The trace text, e.g. "BIGINT <- INTEGER", identifies the failing row.
    SCOPED_TRACE(c.declared + " <- " + c.actual);
    EXPECT_EQ(type_satisfies(sql(c.declared), sql(c.actual)), c.expected);
  }
}

TEST(RowRequirementMismatch, FieldsAgainstColumns) {
  // The columns below come in another order and carry an extra c, so fields are matched by name,
  // not position, and c is what a tail can take.
  const std::vector<StructField> required = {{"a", sql("INTEGER")}, {"b", sql("VARCHAR")}};
  const std::vector<ColumnItem> columns = {
      {"b", sql("TEXT")}, {"a", sql("SMALLINT")}, {"c", sql("DATE")}};
  // The expected type that errors about field a report.
  const types::ExpectedType integer{types::ExpectedType::Type{sql("INTEGER")}};
  struct Case {
    std::string name;
    std::vector<ColumnItem> given;
    TailKind tail;
    // On success this holds an optional TailBinding, set in these cases only for a named tail,
    // which then carries the columns no field took. On failure it holds the RowMatchError.
    RowMatch expected;
  };
  // With no columns, a is reported missing rather than b, which shows that fields are checked in
  // required order. A repeated name matches only its first column, so the later DATE a is ignored
  // and b is the one missing.
  const std::vector<Case> cases = {
      {"named tail binds the rest", columns, TailKind::named("rest"),
       std::optional<TailBinding>(TailBinding{"rest", {{"c", sql("DATE")}}})},
      {"closed", columns, TailKind::closed(), std::optional<TailBinding>()},
      {"anonymous tail", columns, TailKind::anonymous(), std::optional<TailBinding>()},
      {"no columns",
       {},
       TailKind::named("rest"),
       RowMatchError{RowMatchError::MissingField{"a", integer}}},
      {"too wide",
       {{"a", sql("BIGINT")}},
       TailKind::closed(),
       RowMatchError{RowMatchError::FieldTypeMismatch{"a", integer, "BIGINT"}}},
      {"NULL fits no field",
       {{"a", sql("NULL")}, {"b", sql("TEXT")}},
       TailKind::closed(),
       RowMatchError{RowMatchError::FieldTypeMismatch{"a", integer, "NULL"}}},
      {"the first of a name counts",
       {{"a", sql("INTEGER")}, {"a", sql("DATE")}},
       TailKind::closed(),
       RowMatchError{RowMatchError::MissingField{
           "b", types::ExpectedType{types::ExpectedType::Type{sql("VARCHAR")}}}}},
      {"names compare by case",
       {{"A", sql("INTEGER")}, {"b", sql("TEXT")}},
       TailKind::closed(),
       RowMatchError{RowMatchError::MissingField{"a", integer}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // RowMatch values are compared with == inside EXPECT_TRUE, and the trace names the failing
    // case.
    EXPECT_TRUE(row_requirement_mismatch(required, c.given, c.tail) == c.expected);
  }
  // With no fields and no columns a named tail still binds, to an empty list.
  EXPECT_TRUE(row_requirement_mismatch({}, {}, TailKind::named("r")) ==
              RowMatch(std::optional<TailBinding>(TailBinding{"r", {}})));
}

TEST(ColumnFilters, KeepOrderAndCopies) {
  const NameSet names = {"a", "c"};
  ColumnItems typed = {
      {"c", nullable("INTEGER")}, {"b", nullable("DATE")}, {"a", nullable("TEXT")}};
  // Kept items follow the input order, c then a, not the order of the set.
  EXPECT_EQ(filter_names_in_set(typed, names),
            (ColumnItems{{"c", nullable("INTEGER")}, {"a", nullable("TEXT")}}));
  std::vector<ColumnItem> fields = {{"c", sql("INTEGER")}, {"b", sql("DATE")}};
  // The complement filter keeps only names outside the set, so of c and b just b remains.
  EXPECT_EQ(filter_fields_not_in_set(fields, names), (std::vector<ColumnItem>{{"b", sql("DATE")}}));
}

TEST(RegisterBodyFromItems, TableParametersAndPathTables) {
  // The body reads t as x, a path table joined as o, and the TableExpr u as y. It also reads a
  // bare t, the Expr parameter plain as q, and an unknown other as r.
  parser::Parse definition = parser::parse_source(
      "quilm.define f(t: TableExpr, u: TableExpr, plain: Expr<INTEGER>) -> TableExpr AS "
      "(SELECT 1 FROM t AS x JOIN quilm.models.orders o ON true, u AS y, t, plain AS q, "
      "other AS r)");
  std::string_view text = definition.tree->text();
  // The signature of the single define gives each parameter's kind, which registration needs to
  // tell table parameters from others.
  types::FunctionSig sig = types::collect_file_signatures(definition.root(), text, text).at(0);
  auto body = parser::QuilmDefine::cast(*definition.root().first_child())->body()->select_stmt();
  ASSERT_TRUE(body);

  TypeContext scope;
  // Because t already has columns here, its alias x is registered as a relation holding them.
  scope.add_relation("t", {{"id", nullable("INTEGER")}});  // the columns bound to t
  std::vector<std::string> asked;
  // The callback records, in call order, the text of each table it is asked about. It returns an
  // amount column only for path references and nullopt for anything else.
  PathCallColumns path_call_columns =
      [&](const parser::TableRef& table) -> std::optional<ColumnItems> {
    asked.emplace_back(trim_unicode(table.syntax().text()));
    if (!table.path_ref()) return std::nullopt;
    return ColumnItems{{"amount", nullable("DOUBLE")}};
  };
  register_body_from_items(scope, *body, sig, path_call_columns);

  EXPECT_EQ(*scope.relation_column_list("x"), (ColumnItems{{"id", nullable("INTEGER")}}));
  // x resolves to itself: it is a relation of its own, not an alias of t.
  EXPECT_EQ(scope.alias_target("x"), "x");
  EXPECT_EQ(scope.alias_target("y"), "u");  // u has no columns bound: an alias of it
  // The path table's columns come from the callback's answer.
  EXPECT_EQ(*scope.relation_column_list("o"), (ColumnItems{{"amount", nullable("DOUBLE")}}));
  // An unaliased parameter, and aliased names that are no parameter and give no columns: nothing.
  EXPECT_EQ(scope.alias_target("q"), std::nullopt);
  EXPECT_EQ(scope.alias_target("r"), std::nullopt);
  // FROM items first, then the joins.
  EXPECT_EQ(asked, (std::vector<std::string>{"plain AS q", "other AS r", "quilm.models.orders o"}));
}

}  // namespace
}  // namespace quilm::typing
