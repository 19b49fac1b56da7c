#include "typing/expr_typing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "typing/tests/typing_test_util.hpp"

namespace quilm::typing {
namespace {

using typing_test::columns_of_t;
using typing_test::expect_types;
using typing_test::not_null;
using typing_test::nullable;
using typing_test::parse_select;
using typing_test::select_item;
using typing_test::type_in;
using typing_test::TypeCase;

TEST(LiteralType, ByFormAndRange) {
  const std::vector<TypeCase> cases = {
      {"32767", not_null("SMALLINT")},
      {"32768", not_null("INTEGER")},
      {"-32768", not_null("SMALLINT")},
      {"-32769", not_null("INTEGER")},
      {"2147483648", not_null("BIGINT")},
      {"-9223372036854775808", not_null("BIGINT")},
      {"9223372036854775808", not_null("BIGINT")},  // beyond i64: digits that fit u64
      {"18446744073709551615", not_null("BIGINT")},
      {"18446744073709551616", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"+7", not_null("SMALLINT")},
      {"+", std::nullopt},
      {"1e5", std::nullopt},  // no decimal point
      {"1.5e3", not_null("DOUBLE")},
      {"123.45", not_null("DECIMAL(5,2)")},
      {"-0.5", not_null("DECIMAL(2,1)")},
      {".5", not_null("DECIMAL(1,1)")},
      {"1.2.3", not_null("DOUBLE")},
      {"0." + std::string(40, '1'), not_null("DECIMAL(38,38)")},
      {" TRUE ", not_null("BOOLEAN")},
      {"fAlSe", not_null("BOOLEAN")},
      {"Null", nullable("NULL")},
      {"'it''s'", not_null("TEXT")},
      {"'", not_null("TEXT")},
      {"\"quoted\"", not_null("TEXT")},
      {"date '2024-01-01'", not_null("DATE")},
      {"TIMESTAMP'x'", not_null("TIMESTAMP")},
      {"time '10:00'", not_null("TIME")},
      {"INTERVAL '1 day'", not_null("INTERVAL")},
      {"DATE", std::nullopt},
      {"DATEX '1'", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(literal_type(c.text), c.expected);
  }
}

TEST(UnifyTypes, CommonTypeAndNullability) {
  struct Case {
    ExprType a;
    ExprType b;
    ExprType expected;
  };
  const std::vector<Case> cases = {
      {not_null("NULL"), not_null("INTEGER"), nullable("INTEGER")},
      {not_null("INTEGER"), not_null("UNKNOWN"), not_null("INTEGER")},
      {not_null("DECIMAL(10,2)"), nullable("DECIMAL(5,4)"), nullable("DECIMAL(12,4)")},
      {not_null("VARCHAR(10)"), not_null("VARCHAR(20)"), not_null("VARCHAR(10)")},
      {not_null("SMALLINT"), not_null("DECIMAL(2,1)"), not_null("DECIMAL(6,1)")},
      {not_null("DECIMAL(38,30)"), not_null("BIGINT"), not_null("DECIMAL(38,30)")},
      {not_null("INTEGER"), not_null("FLOAT"), not_null("FLOAT")},
      {not_null("BIGINT"), not_null("DOUBLE"), not_null("DOUBLE")},
      {not_null("SMALLINT"), not_null("INTEGER"), not_null("INTEGER")},
      {not_null("CHAR(2)"), not_null("TEXT"), not_null("TEXT")},
      {not_null("DATE"), not_null("TIMESTAMPTZ"), not_null("TIMESTAMPTZ")},
      {not_null("DATE"), not_null("TIME"), not_null("TIMESTAMP")},
      {not_null("DATE"), not_null("INTERVAL"), not_null("UNKNOWN")},
      {not_null("INTEGER"), nullable("TEXT"), nullable("UNKNOWN")},
      {not_null("BOOLEAN"), not_null("INTEGER[]"), not_null("UNKNOWN")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " with " + testing::PrintToString(c.b));
    EXPECT_EQ(unify_types(c.a, c.b), c.expected);
  }
  EXPECT_EQ(unify_cloned(types::SqlType::SmallInt{}, types::SqlType::BigInt{}),
            types::SqlType(types::SqlType::BigInt{}));
}

// One table for the typing rules in their order, each written as a select item over t.
TEST(InferExprType, TheTypingRules) {
  const TypeContext scope = columns_of_t();
  const std::vector<TypeCase> cases = {
      // CAST: the target type, nullable as the operand is; FLOAT is read as DOUBLE.
      {"CAST(i AS FLOAT)", nullable("DOUBLE")},
      {"CAST(n AS double precision)", not_null("DOUBLE")},
      {"CAST(1 AS TEXT)", not_null("VARCHAR")},
      {"CAST(i AS NOSUCHTYPE)", std::nullopt},
      {"CAST(zz AS INTEGER)", nullable("INTEGER")},
      // CASE: branches unified; nullable without ELSE or with a nullable branch.
      {"CASE WHEN b THEN 1 ELSE 2.5 END", not_null("DECIMAL(6,1)")},
      {"CASE WHEN b THEN 1 END", nullable("SMALLINT")},
      {"CASE WHEN b THEN NULL ELSE 1 END", nullable("SMALLINT")},
      {"CASE WHEN b THEN zz ELSE 1 END", nullable("SMALLINT")},
      {"CASE WHEN b THEN NULL END", std::nullopt},
      // A scalar subquery is always nullable; its own CTEs are in its scope.
      {"(SELECT n)", nullable("INTEGER")},
      {"(SELECT 1.5 AS x)", nullable("DECIMAL(2,1)")},
      {"(SELECT zz)", std::nullopt},
      // EXTRACT.
      {"EXTRACT(epoch FROM ts)", nullable("DOUBLE")},
      {"EXTRACT(year FROM ts)", nullable("BIGINT")},
      // Operators.
      {"1 = 2", not_null("BOOLEAN")},
      {"i IS NULL", not_null("BOOLEAN")},
      {"b AND b", nullable("BOOLEAN")},
      {"s NOT LIKE 'x%'", nullable("BOOLEAN")},
      {"NOT b", nullable("BOOLEAN")},
      {"arr @> arr", not_null("BOOLEAN")},
      {"'a' || 'b'", nullable("TEXT")},
      {"s ->> 'k'", nullable("TEXT")},
      {"dt + iv", nullable("TIMESTAMP")},
      {"iv + tz", nullable("TIMESTAMPTZ")},
      {"ts - ts", nullable("INTERVAL")},
      {"tz - iv", nullable("TIMESTAMPTZ")},
      {"iv * 2", nullable("INTERVAL")},
      {"1 + 2.5", nullable("DECIMAL(2,1)")},
      {"1 + 2", nullable("SMALLINT")},
      {"n * 2", nullable("INTEGER")},
      {"'a' + 'b'", nullable("TEXT")},
      {"zz + zz", std::nullopt},
      {"-n", not_null("INTEGER")},
      {"-(-i)", nullable("INTEGER")},
      {"-zz", std::nullopt},
      // Every operand of a chain counts, also those nested inside its left operands.
      {"1 + 1 + 2.5 + 1", nullable("DECIMAL(6,1)")},
      {"COUNT(*) + 0.5 + 1", nullable("DECIMAL(20,1)")},
      {"CAST(i AS SMALLINT) * 2 - CAST(n AS DOUBLE)", nullable("DOUBLE")},
      {"dt + iv - iv", nullable("TIMESTAMP")},
      // Levels behind parentheses, and binary expressions inside a level's other operand.
      {"((1 + 1) + 2.5) + 1", nullable("DECIMAL(6,1)")},
      {"(((i * 2) - n) + (1 + 2.5)) * 2", nullable("DECIMAL(11,1)")},
      {"((dt + iv) - (iv * 2)) + iv", nullable("TIMESTAMP")},
      // Predicates.
      {"i BETWEEN 1 AND 2", nullable("BOOLEAN")},
      {"i NOT IN (1, 2)", nullable("BOOLEAN")},
      {"EXISTS (SELECT 1)", not_null("BOOLEAN")},
      // Arrays.
      {"ARRAY[1, NULL, 2]", not_null("SMALLINT[]")},
      {"ARRAY[1, 'a']", std::nullopt},
      {"ARRAY[]", not_null("UNKNOWN[]")},
      {"ARRAY[NULL]", not_null("NULL[]")},
      {"ARRAY[1, 100000]", not_null("INTEGER[]")},
      {"arr[1]", nullable("INTEGER")},
      {"arr[1:2]", nullable("INTEGER[]")},
      {"s[1]", std::nullopt},
      // Rows and structs.
      {"ROW(1, d)", not_null("STRUCT(v1 SMALLINT, v2 DECIMAL(10,2))")},
      {"STRUCT(1 AS a, dt)", not_null("STRUCT(a SMALLINT, v2 DATE)")},
      {"STRUCT(zz AS a)", std::nullopt},
      // Column references: through aliases, then keywords and struct fields.
      {"i", nullable("INTEGER")},
      {"o.n", not_null("INTEGER")},
      {"nope.n", std::nullopt},  // a qualifier names its relation only
      {"zz", std::nullopt},
      {"TRUE", not_null("BOOLEAN")},
      {"current_date", not_null("DATE")},
      {"CURRENT_TIMESTAMP", not_null("TIMESTAMP")},
      {"Current_Time", not_null("TIME")},
      {"localtime", not_null("TIME")},
      {"LOCALTIMESTAMP", not_null("TIMESTAMP")},
      {"current_date - dt", nullable("INTERVAL")},
      {"o.current_date", std::nullopt},
      {"st.f", nullable("INTEGER")},
      {"st.G", nullable("VARCHAR")},
      {"st.h", std::nullopt},
      // Parentheses.
      {"(i)", nullable("INTEGER")},
      {"((1 + 2.5)) * (n)", nullable("DECIMAL(11,1)")},
      {"COALESCE((n), 0)", not_null("INTEGER")},
      {"(arr)[1]", nullable("INTEGER")},
      // Literals.
      {"NULL", nullable("NULL")},
      {"'abc'", not_null("TEXT")},
      {"1.5", not_null("DECIMAL(2,1)")},
      {"DATE '2024-01-01'", not_null("DATE")},
  };
  expect_types(scope, cases);
}

TEST(InferExprType, LocalsAndAliasesAsValues) {
  TypeContext scope = columns_of_t();
  scope.add_local_column("p", not_null("DATE"));
  EXPECT_EQ(type_in(scope, "p"), not_null("DATE"));
  EXPECT_EQ(type_in(scope, "o"), nullable("UNKNOWN"));  // a relation alias used as a value
  // A name that is a relation alias and also a column of a relation in scope is the column; the
  // current date is a value even where a relation has a column of its name.
  scope.add_cte_column("revenue", "revenue", nullable("DOUBLE"));
  scope.add_cte_column("revenue", "current_date", nullable("TEXT"));
  scope.add_alias("revenue", "revenue");
  EXPECT_EQ(type_in(scope, "revenue"), nullable("DOUBLE"));
  EXPECT_EQ(type_in(scope, "current_date"), not_null("DATE"));
  // Unary minus reads the operand's column with lookup_column, which knows no locals.
  EXPECT_EQ(type_in(scope, "-p"), not_null("DATE"));
}

TEST(ClassifyExprKind, ByFunctionsWindowsAndParameters) {
  TypeContext scope;
  scope.set_param_kind("agg_items", types::FunctionKind::Agg);
  struct Case {
    std::string text;
    types::FunctionKind expected;
  };
  using types::FunctionKind;
  const std::vector<Case> cases = {
      {"x", FunctionKind::Scalar},
      {"SUM(x)", FunctionKind::Agg},
      {"sum(x)", FunctionKind::Agg},
      {"ROW_NUMBER() OVER ()", FunctionKind::Window},
      {"SUM(x) OVER (PARTITION BY y)", FunctionKind::Window},
      {"SUM(x) OVER () > 1", FunctionKind::Window},
      {"1 < lag(x) OVER (ORDER BY y)", FunctionKind::Window},
      {"a + SUM(x)", FunctionKind::Agg},
      {"a + b + c + SUM(x) + d", FunctionKind::Agg},
      {"ROUND(SUM(x))", FunctionKind::Scalar},
      {"CASE WHEN a THEN 1 ELSE MAX(x) END", FunctionKind::Agg},
      {"CASE WHEN COUNT(*) > 1 THEN 1 END", FunctionKind::Agg},
      {"CAST(AVG(x) AS INTEGER)", FunctionKind::Agg},
      {"(SELECT SUM(x))", FunctionKind::Scalar},
      {"quilm.functions.f(SUM(x))", FunctionKind::Scalar},
      {"ARRAY[1, MIN(x)]", FunctionKind::Agg},
      {"agg_items", FunctionKind::Agg},
      {"t.agg_items", FunctionKind::Scalar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto statement = parse_select("SELECT " + c.text);
    EXPECT_EQ(classify_expr_kind(select_item(statement), scope), c.expected);
  }
}

// Long operator chains parse to left operands nested as deep as the chain is long; typing and
// classifying them must neither overflow the stack nor give up.
// Decimal arithmetic is as wide as its wider operand, integer and fraction digits taken apart, an
// integer type counting every digit of its range and an integer written out its own digits.
TEST(InferExprType, DecimalArithmetic) {
  TypeContext scope;
  scope.add_relation("t", {{"price", nullable("DECIMAL(18,2)")},
                           {"rate", not_null("DECIMAL(5,4)")},
                           {"small", not_null("DECIMAL(4,2)")},
                           {"qty", not_null("INTEGER")},
                           {"big", not_null("BIGINT")},
                           {"wide", not_null("DECIMAL(38,10)")},
                           {"f", not_null("DOUBLE")}});
  expect_types(scope, {
                          {"price / 100", nullable("DECIMAL(18,2)")},
                          {"price * 1.1", nullable("DECIMAL(18,2)")},
                          {"price + price", nullable("DECIMAL(18,2)")},
                          {"price - qty", nullable("DECIMAL(18,2)")},
                          {"price * rate", nullable("DECIMAL(20,4)")},
                          {"small * 100", nullable("DECIMAL(5,2)")},
                          {"100 * small", nullable("DECIMAL(5,2)")},
                          {"small * qty", nullable("DECIMAL(12,2)")},
                          {"big * 1.5", nullable("DECIMAL(20,1)")},
                          {"wide + big", nullable("DECIMAL(38,10)")},
                          {"price / f", nullable("DOUBLE")},
                          {"COALESCE(price, 0)", not_null("DECIMAL(18,2)")},
                          {"CASE WHEN qty > 1 THEN price ELSE rate END", nullable("DECIMAL(20,4)")},
                          // The same choices written as calls widen as CASE does.
                          {"COALESCE(price, rate)", not_null("DECIMAL(20,4)")},
                          {"COALESCE(NULL, price, rate)", not_null("DECIMAL(20,4)")},
                          {"NULLIF(price, rate)", nullable("DECIMAL(20,4)")},
                          {"GREATEST(price, rate)", nullable("DECIMAL(20,4)")},
                          {"LEAST(rate, price, qty)", nullable("DECIMAL(20,4)")},
                          // Types that share none: the first one's, as before.
                          {"COALESCE(price, 'none')", not_null("DECIMAL(18,2)")},
                      });
}

TEST(InferExprType, LongOperatorChains) {
  const TypeContext scope = columns_of_t();
  constexpr int kTerms = 100000;
  std::string sum = "SELECT 1";
  std::string ors = "SELECT b";
  for (int i = 1; i < kTerms; ++i) {
    sum += i == kTerms / 2 ? " + 2.5" : " + 1";
    ors += " OR b";
  }
  EXPECT_EQ(infer_expr_type(select_item(parse_select(sum)), scope), nullable("DECIMAL(6,1)"));
  EXPECT_EQ(infer_expr_type(select_item(parse_select(ors)), scope), nullable("BOOLEAN"));
  std::string with_aggregate = ors + " OR COUNT(*) > 0";
  EXPECT_EQ(classify_expr_kind(select_item(parse_select(with_aggregate)), scope),
            types::FunctionKind::Agg);
}

// Trees nested deeper than the parser allows: typing gives up past its depth limit with an absent
// result (or what a level can tell without its operand), and never exhausts the stack.
TEST(InferExprType, NestingBeyondAnyParserLimit) {
  using K = parser::SyntaxKind;
  using typing_test::nested_select;
  using typing_test::TreeWriter;
  const TypeContext scope;
  auto one = [](TreeWriter& w) { w.open(K::EXPRESSION).token(K::NUMBER, "1").close(); };
  auto subqueries = [&](int levels) {
    return nested_select(
        levels,
        [](TreeWriter& w) {
          w.open(K::EXPRESSION).open(K::SUBQUERY).token(K::LPAREN, "(").open(K::SELECT_STMT);
          w.token(K::SELECT_KW, "SELECT").token(K::WHITESPACE, " ");
          w.open(K::SELECT_LIST).open(K::SELECT_ITEM);
        },
        one,
        [](TreeWriter& w) { w.close().close().close().token(K::RPAREN, ")").close().close(); });
  };
  EXPECT_EQ(infer_expr_type(select_item(subqueries(200)), scope), nullable("SMALLINT"));
  EXPECT_EQ(infer_expr_type(select_item(subqueries(100000)), scope), std::nullopt);

  // ((((...(n)...)))) is unwrapped in a loop: no limit applies.
  auto parentheses = nested_select(
      100000, [](TreeWriter& w) { w.open(K::EXPRESSION).token(K::LPAREN, "("); },
      [](TreeWriter& w) { w.open(K::EXPRESSION).token(K::IDENT, "n").close(); },
      [](TreeWriter& w) { w.token(K::RPAREN, ")").close(); });
  EXPECT_EQ(infer_expr_type(select_item(parentheses), columns_of_t()), not_null("INTEGER"));

  // 1 + (1 + (1 + ...)) without parentheses: the chain nests on the right.
  auto right_chain = [&](int levels) {
    return nested_select(
        levels,
        [](TreeWriter& w) {
          w.open(K::BINARY_EXPR).open(K::EXPRESSION).token(K::NUMBER, "1").close();
          w.token(K::PLUS, "+");
        },
        [](TreeWriter& w) { w.open(K::EXPRESSION).token(K::NUMBER, "2.5").close(); },
        [](TreeWriter& w) { w.close(); });
  };
  EXPECT_EQ(infer_expr_type(select_item(right_chain(200)), scope), nullable("DECIMAL(2,1)"));
  // Past the limit the innermost operands are untyped; the outer ones still count.
  EXPECT_EQ(infer_expr_type(select_item(right_chain(100000)), scope), nullable("SMALLINT"));

  // CAST(CAST(... SUM(x) ... AS INT) AS INT): a cast's type needs no operand; the kind is found
  // however deep the aggregate lies.
  auto casts = nested_select(
      100000,
      [](TreeWriter& w) {
        w.open(K::EXPRESSION).open(K::CAST_EXPR).token(K::CAST_KW, "CAST").token(K::LPAREN, "(");
      },
      [](TreeWriter& w) {
        w.open(K::EXPRESSION).open(K::FUNCTION_CALL).token(K::IDENT, "SUM");
        w.open(K::ARG_LIST).token(K::LPAREN, "(");
        w.open(K::EXPRESSION).token(K::IDENT, "x").close();
        w.token(K::RPAREN, ")").close().close().close();
      },
      [](TreeWriter& w) {
        w.token(K::WHITESPACE, " ").token(K::AS_KW, "AS").token(K::WHITESPACE, " ");
        w.open(K::TYPE_SPEC).token(K::IDENT, "INT").close();
        w.token(K::RPAREN, ")").close().close();
      });
  EXPECT_EQ(infer_expr_type(select_item(casts), scope), nullable("INTEGER"));
  EXPECT_EQ(classify_expr_kind(select_item(casts), scope), types::FunctionKind::Agg);
}

}  // namespace
}  // namespace quilm::typing
