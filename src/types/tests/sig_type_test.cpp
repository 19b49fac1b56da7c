/*
 * Tests the model of written signature types. parse_sig_type_text reads a type text into a SigType
 * or a TypeRefError, and parse_constraint_text reads what sits inside `Expr<...>`. Further tests
 * cover how types and errors are displayed, and how RowRequirement::match_columns checks a table's
 * columns. The text reader takes only `Expr<...>`, bare `TableExpr` and `SelectItems<...>`. It
 * reports any other sort as unsupported, and that includes a TableExpr with a row, which the
 * file-signature tests read from the syntax tree instead.
 */
#include "types/sig_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::types {
namespace {

using TE = TypeRefError;

SigTypeResult expr(TypeConstraint c) { return SigType{SigType::Expr{std::move(c)}}; }
SigTypeResult items(FunctionKind kind, std::optional<std::string> ctx = std::nullopt) {
  return SigType{SigType::SelectItems{kind, std::move(ctx)}};
}
template <class Alt>
SigTypeResult sig_err(Alt alt) {
  return TypeRefError{std::move(alt)};
}

// Used only to print the got and wanted values when a case fails.
std::string describe(const SigTypeResult& r) {
  return r.ok() ? "ok " + r.value().to_display_string() : "error " + r.error().to_display_string();
}

TEST(ParseSigTypeText, SortsConstraintsAndErrors) {
  const auto integer = TypeConstraint::concrete(SqlType::Integer{});
  struct Case {
    std::string text;
    SigTypeResult expected;
  };
  // Blanks around the sort and the inner type are trimmed, but the sort name, the constraint names
  // and the SelectItems kind are case-sensitive. An unknown inner type is reported with all its
  // text up to `>`, context included: `FOO, ctx`. An empty inner part, swapped or missing
  // brackets, a bare type or trailing text is Malformed. Oddly shaped text that starts with `<`
  // before another `<` gives an unsupported empty sort. A trailing empty context is dropped.
  const std::vector<Case> cases = {
      {"Expr<INTEGER>", expr(integer)},
      {"  Expr< int > ", expr(integer)},
      {"Expr<Numeric>", expr(TypeConstraint::numeric())},
      {"Expr< Ordered >", expr(TypeConstraint::ordered())},
      {"Expr<numeric>", expr(TypeConstraint::concrete(SqlType::decimal(18, 0)))},
      {"Expr<Any>", expr(TypeConstraint::any())},
      {"Expr<varchar(10)[]>",
       expr(TypeConstraint::concrete(SqlType::array_of(SqlType::varchar(10))))},
      // Only a comma outside parentheses ends the type (what follows names a context).
      {"Expr<map(int, text)>",
       expr(TypeConstraint::concrete(SqlType::map_of(SqlType::Integer{}, SqlType::varchar())))},
      {"Expr<DECIMAL(10,2)>", expr(TypeConstraint::concrete(SqlType::decimal(10, 2)))},
      {"Expr<DECIMAL(18, 2), ctx>", expr(TypeConstraint::concrete(SqlType::decimal(18, 2)))},
      {"Expr<DECIMAL(10)>", expr(TypeConstraint::concrete(SqlType::decimal(10, 0)))},
      {"Expr<INTEGER, ctx>", expr(integer)},
      {"Expr<FOO, ctx>", sig_err(TE::UnknownType{"FOO, ctx", "Expr<FOO, ctx>"})},
      {"Expr<FOO(1, 2), ctx>", sig_err(TE::UnknownType{"FOO(1, 2), ctx", "Expr<FOO(1, 2), ctx>"})},
      // An unclosed parenthesis hides every later comma.
      {"Expr<DECIMAL(18, 2>", sig_err(TE::UnknownType{"DECIMAL(18, 2", "Expr<DECIMAL(18, 2>"})},
      {"Expr<Expr<INTEGER>>", sig_err(TE::NestedExpr{"Expr<Expr<INTEGER>>"})},
      {"Expr<Struct<{a: INTEGER}>>",
       sig_err(TE::UnknownType{"Struct<{a: INTEGER}>", "Expr<Struct<{a: INTEGER}>>"})},
      {"Expr<>", sig_err(TE::Malformed{"Expr<>"})},
      {"Expr< >", sig_err(TE::Malformed{"Expr< >"})},
      {"Expr>INTEGER<", sig_err(TE::Malformed{"Expr>INTEGER<"})},
      {"Expr<INTEGER", sig_err(TE::Malformed{"Expr<INTEGER"})},
      {"TableExpr", SigType{SigType::TableExpr{}}},
      {" TableExpr ", SigType{SigType::TableExpr{}}},
      {"TableExpr<{ id: INTEGER }>",
       sig_err(TE::UnsupportedSort{"TableExpr", "TableExpr<{ id: INTEGER }>"})},
      {"AggExpr<INTEGER>", sig_err(TE::UnsupportedSort{"AggExpr", "AggExpr<INTEGER>"})},
      {"WindowExpr<INTEGER>", sig_err(TE::UnsupportedSort{"WindowExpr", "WindowExpr<INTEGER>"})},
      {"OrderSpec<x>", sig_err(TE::UnsupportedSort{"OrderSpec", "OrderSpec<x>"})},
      {"Foo<INTEGER>", sig_err(TE::UnsupportedSort{"Foo", "Foo<INTEGER>"})},
      {"expr<INTEGER>", sig_err(TE::UnsupportedSort{"expr", "expr<INTEGER>"})},
      {"Foo<Bar<X>>", sig_err(TE::UnsupportedSort{"Foo", "Foo<Bar<X>>"})},
      {"<Expr<INTEGER>>", sig_err(TE::UnsupportedSort{"", "<Expr<INTEGER>>"})},
      {"<INTEGER>", sig_err(TE::Malformed{"<INTEGER>"})},
      {"INTEGER", sig_err(TE::Malformed{"INTEGER"})},
      {"", sig_err(TE::Malformed{""})},
      {" Expr<INTEGER> more", sig_err(TE::Malformed{" Expr<INTEGER> more"})},
      {"SelectItems<Agg>", items(FunctionKind::Agg)},
      {"SelectItems<Window, w>", items(FunctionKind::Window, "w")},
      {"SelectItems<Window>", items(FunctionKind::Window)},
      {"SelectItems<Scalar, >", items(FunctionKind::Scalar)},
      {"SelectItems<agg>", sig_err(TE::UnknownType{"agg", "SelectItems<agg>"})},
  };
  for (const auto& c : cases) {
    auto got = parse_sig_type_text(c.text);
    // Both sides are described in the message, because results compared by value print poorly on
    // their own.
    EXPECT_EQ(got, c.expected) << "[" << c.text << "] got " << describe(got) << ", want "
                               << describe(c.expected);
  }
}

TEST(ParseConstraintText, ConstraintNamesAreCaseSensitive) {
  EXPECT_EQ(parse_constraint_text("Numeric"), TypeConstraint::numeric());
  EXPECT_EQ(parse_constraint_text("numeric"), TypeConstraint::concrete(SqlType::decimal(18, 0)));
  // Only an exact constraint name counts: with blanks it is read as a type name.
  EXPECT_EQ(parse_constraint_text(" Numeric"), TypeConstraint::concrete(SqlType::decimal(18, 0)));
  // `Any` is a constraint only when spelled exactly. With a blank in front it is tried as a type
  // name, and none matches.
  EXPECT_EQ(parse_constraint_text(" Any"), std::nullopt);
  EXPECT_EQ(parse_constraint_text("text"), TypeConstraint::concrete(SqlType::varchar()));
  EXPECT_EQ(parse_constraint_text("  "), std::nullopt);
  // A blank text, or a type the SQL reader cannot take, gives no constraint rather than an error.
  EXPECT_EQ(parse_constraint_text("struct()"), std::nullopt);
}

TEST(SigTypeDisplay, Forms) {
  // This builds a TableExpr that carries a row requirement; the tail decides how the row closes.
  auto req = [](std::vector<RequiredField> fields, TailKind tail) {
    return SigType{SigType::TableExpr{RowRequirement{std::move(fields), std::move(tail)}}};
  };
  // One field expects a concrete type and the other a constraint, so both ExpectedType forms are
  // displayed.
  const RequiredField id{"id", {ExpectedType::Type{SqlType::Integer{}}}};
  const RequiredField amount{"amount", {ExpectedType::Constraint{TypeConstraint::numeric()}}};
  struct Case {
    SigType type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {SigType{SigType::Expr{TypeConstraint::concrete(SqlType::decimal(10, 2))}},
       "Expr<DECIMAL(10,2)>"},
      {SigType{SigType::Expr{TypeConstraint::any()}}, "Expr<Any>"},
      {SigType{SigType::TableExpr{}}, "TableExpr"},
      {req({id}, TailKind::named("rest")), "TableExpr<{id: INTEGER, ..rest}>"},
      {req({id, amount}, TailKind::anonymous()), "TableExpr<{id: INTEGER, amount: Numeric, ..}>"},
      {req({}, TailKind::anonymous()), "TableExpr<{..}>"},
      {req({}, TailKind::named("r")), "TableExpr<{..r}>"},
      {req({}, TailKind::closed()), "TableExpr<{}>"},
      {req({id}, TailKind::closed()), "TableExpr<{id: INTEGER}>"},
      {SigType{SigType::SelectItems{FunctionKind::Agg, std::nullopt}}, "SelectItems<Agg>"},
      {SigType{SigType::SelectItems{FunctionKind::Window, "w"}}, "SelectItems<Window, w>"},
      {SigType{SigType::ExprStruct{{{"a", SqlType::Integer{}}, {"B", SqlType::Text{}}},
                                   TailKind::named("more")}},
       "Expr<Struct<{a: INTEGER, B: TEXT, ..more}>>"},
      {SigType{SigType::ExprStruct{{}, TailKind::closed()}}, "Expr<Struct<{}>>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type.to_display_string(), c.text);
}

TEST(TypeRefErrorDisplay, Messages) {
  EXPECT_EQ((TypeRefError{TE::UnsupportedSort{"AggExpr", "AggExpr<INTEGER>"}}).to_display_string(),
            "unsupported type sort `AggExpr` in `AggExpr<INTEGER>` (only `Expr<T>` is supported in "
            "Step 1)");
  EXPECT_EQ((TypeRefError{TE::NestedExpr{"Expr<Expr<INTEGER>>"}}).to_display_string(),
            "nested `Expr<...>` is not allowed in `Expr<Expr<INTEGER>>`; the inner must be a "
            "concrete type or constraint");
  EXPECT_EQ((TypeRefError{TE::UnknownType{"FOO", "Expr<FOO>"}}).to_display_string(),
            "unknown type `FOO` in `Expr<FOO>`");
  EXPECT_EQ((TypeRefError{TE::Malformed{"INTEGER"}}).to_display_string(),
            "malformed type reference: `INTEGER`");
}

TEST(RowRequirementMatch, FieldsTypesAndTails) {
  const SqlType integer = SqlType::Integer{};
  const SqlType varchar = SqlType::varchar();
  auto type = [](SqlType t) { return ExpectedType{ExpectedType::Type{std::move(t)}}; };
  auto numeric = ExpectedType{ExpectedType::Constraint{TypeConstraint::numeric()}};
  // The common requirement: an `id` of exactly INTEGER, with every other column bound to the tail
  // `rest`.
  const RowRequirement id_rest{{{"id", type(integer)}}, TailKind::named("rest")};
  using Match = Result<std::optional<TailBinding>, RowMatchError>;
  // Success without a binding, which is what a closed or anonymous tail gives.
  const Match none = std::optional<TailBinding>();
  struct Case {
    std::string what;
    RowRequirement requirement;
    std::vector<ColumnItem> columns;
    Match expected;
  };
  // A named tail binds the leftover columns in their input order. Field names must match exactly,
  // and when a name repeats, only its first column is checked. UNKNOWN and NULL satisfy any field.
  // Concrete types compare with their parameters, so a VARCHAR field rejects VARCHAR(10) but TEXT
  // satisfies it. A mismatch reports the field, what it expected, and the column type as SQL text.
  const std::vector<Case> cases = {
      {"named tail binds the others in order",
       id_rest,
       {{"id", integer}, {"name", varchar}, {"ts", SqlType::timestamp(false)}},
       std::optional<TailBinding>(
           TailBinding{"rest", {{"name", varchar}, {"ts", SqlType::timestamp(false)}}})},
      {"TEXT is not INTEGER",
       id_rest,
       {{"id", SqlType::Text{}}},
       RowMatchError{RowMatchError::FieldTypeMismatch{"id", type(integer), "TEXT"}}},
      {"missing field",
       id_rest,
       {{"name", varchar}},
       RowMatchError{RowMatchError::MissingField{"id", type(integer)}}},
      {"names are exact",
       id_rest,
       {{"ID", integer}},
       RowMatchError{RowMatchError::MissingField{"id", type(integer)}}},
      {"first column of a name decides",
       id_rest,
       {{"id", varchar}, {"id", integer}},
       RowMatchError{RowMatchError::FieldTypeMismatch{"id", type(integer), "VARCHAR"}}},
      {"UNKNOWN satisfies anything",
       id_rest,
       {{"id", SqlType::Unknown{}}},
       std::optional<TailBinding>(TailBinding{"rest", {}})},
      {"NULL satisfies anything",
       {{{"a", numeric}}, TailKind::closed()},
       {{"a", SqlType::Null{}}},
       none},
      {"Numeric takes DECIMAL",
       {{{"a", numeric}}, TailKind::closed()},
       {{"a", SqlType::decimal(10, 2)}},
       none},
      {"Numeric rejects VARCHAR",
       {{{"a", numeric}}, TailKind::closed()},
       {{"a", varchar}},
       RowMatchError{RowMatchError::FieldTypeMismatch{"a", numeric, "VARCHAR"}}},
      {"VARCHAR is satisfied by TEXT",
       {{{"a", type(varchar)}}, TailKind::closed()},
       {{"a", SqlType::Text{}}},
       none},
      {"VARCHAR is not VARCHAR(10)",
       {{{"a", type(varchar)}}, TailKind::closed()},
       {{"a", SqlType::varchar(10)}},
       RowMatchError{RowMatchError::FieldTypeMismatch{"a", type(varchar), "VARCHAR(10)"}}},
      {"extra columns with an anonymous tail",
       {{{"a", type(varchar)}}, TailKind::anonymous()},
       {{"a", varchar}, {"b", integer}},
       none},
      {"extra columns with a closed tail", {{}, TailKind::closed()}, {{"b", integer}}, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.requirement.match_columns(c.columns), c.expected) << c.what;
  }
  // { a: TEXT } written as a type text reads as VARCHAR and behaves the same.
  auto text_field = parse_constraint_text("TEXT");
  ASSERT_TRUE(text_field.has_value());
  // A written field type therefore turns TEXT into VARCHAR before matching.
  EXPECT_EQ(*text_field, TypeConstraint::concrete(varchar));
}

}  // namespace
}  // namespace quilm::types
