/*
 * Tests how the typing layer gives a function call its SQL type and nullability. Built-in SQL
 * functions are typed by their identity, and fourteen of them are tried first against a built-in
 * signature. Calls of user definitions under quilm.functions take their declared result, and
 * quilm.as_struct takes a relation's columns. Each case is typed as a select item in a
 * TypeContext, and std::nullopt stands for no type at all. with_functions builds such a scope: it
 * parses definition text, registers each collected signature under its name, and then adds the
 * relations o and p and the alias oo.
 */
#include "typing/call_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typing/tests/typing_test_util.hpp"
#include "types/file_signatures.hpp"

namespace quilm::typing {
namespace {

using typing_test::columns_of_t;
using typing_test::expect_types;
using typing_test::not_null;
using typing_test::nullable;
using typing_test::type_in;

// zz names no column in this scope, so its cases show what each rule answers without the
// argument's type: SUM(zz) stays BIGINT, TRUNC(zz) is DOUBLE, MIN(zz) is UNKNOWN, and
// ARRAY_AGG(zz) is UNKNOWN[].
TEST(FunctionCallType, ByIdentity) {
  expect_types(columns_of_t(), {
                                   {"SUM(d)", nullable("DECIMAL(38,2)")},
                                   {"SUM(i)", nullable("BIGINT")},
                                   {"sum(CAST(i AS FLOAT))", nullable("DOUBLE")},
                                   {"SUM(zz)", nullable("BIGINT")},
                                   {"COUNT(i)", not_null("BIGINT")},
                                   {"COUNT(*)", not_null("BIGINT")},
                                   {"ROW_NUMBER()", not_null("BIGINT")},
                                   {"ROUND(d)", nullable("DECIMAL(10,2)")},
                                   {"ROUND(n, 2)", not_null("INTEGER")},
                                   {"TRUNC(zz)", nullable("DOUBLE")},
                                   {"CEIL(d)", nullable("DECIMAL(10,0)")},
                                   {"FLOOR(n)", not_null("DOUBLE")},
                                   {"CEILING()", nullable("DOUBLE")},
                                   {"COALESCE(NULL, 1)", not_null("SMALLINT")},
                                   {"COALESCE(i, i)", nullable("INTEGER")},
                                   {"COALESCE(NULL, i, 1)", not_null("INTEGER")},
                                   {"COALESCE()", nullable("UNKNOWN")},
                                   {"IFNULL(NULL, 'x')", not_null("TEXT")},
                                   {"NVL(i, 0)", not_null("INTEGER")},  // an alias of IFNULL
                                   {"IFNULL(zz, 1)", not_null("SMALLINT")},
                                   {"IFNULL(i)", nullable("INTEGER")},
                                   {"IFNULL()", nullable("UNKNOWN")},
                                   {"GREATEST(NULL, 2, 3.5)", nullable("DECIMAL(6,1)")},
                                   {"LEAST(NULL)", nullable("NULL")},
                                   {"MIN(zz)", nullable("UNKNOWN")},
                                   {"MEDIAN(i)", nullable("INTEGER")},
                                   {"MOD(zz, 2)", nullable("INTEGER")},
                                   {"BIT_OR(zz)", nullable("BIGINT")},
                                   {"ARRAY_AGG(i)", nullable("INTEGER[]")},
                                   {"ARRAY_AGG(zz)", nullable("UNKNOWN[]")},
                                   {"JSON_OBJECT_KEYS(s)", nullable("TEXT[]")},
                                   {"JSON_CONTAINS(s, s)", not_null("BOOLEAN")},
                                   {"DATE_PART('year', ts)", nullable("BIGINT")},
                                   {"STRING_AGG(s, ',')", nullable("TEXT")},
                                   {"MAKE_TIME(1, 2, 3)", nullable("TIME")},
                                   {"AGE(ts)", nullable("INTERVAL")},
                                   {"SIGN(d)", nullable("SMALLINT")},
                                   {"STDDEV(i)", nullable("DOUBLE")},
                                   {"PI()", not_null("DOUBLE")},
                                   {"LEFT(s, 3)", nullable("TEXT")},  // named by its keyword
                                   {"right(s, 2)", nullable("TEXT")},
                                   {"my_udf(1)", std::nullopt},  // not a known SQL function
                               });
}

// Fourteen names go through their built-in signature first; a failed check falls back to the
// identity's rule.
TEST(FunctionCallType, BySignatureFirst) {
  // The scope is kept mutable so that an expected result can be set on it after the first table.
  TypeContext scope = columns_of_t();
  expect_types(scope, {
                          {"ABS(i)", nullable("INTEGER")},
                          {"ABS(n)", not_null("INTEGER")},
                          {"ABS(zz)", nullable("DOUBLE")},
                          {"ABS(s)", nullable("TEXT")},  // fails the check: the argument as is
                          {"AVG(i)", nullable("DOUBLE")},
                          {"AVG(s)", nullable("DOUBLE")},
                          {"MAX(n)", nullable("INTEGER")},
                          {"LOWER(s)", nullable("TEXT")},
                          {"CONCAT(s, s, s)", nullable("TEXT")},
                          {"NOW()", not_null("TIMESTAMP")},
                          {"CURRENT_DATE()", not_null("DATE")},
                          {"DATE_TRUNC('day', ts)", nullable("TIMESTAMP")},
                          {"DATE(ts)", nullable("DATE")},
                      });
  // An expected result that the arguments contradict fails the check; the identity rule answers.
  scope.set_expected_result(types::SqlType::Text{});
  EXPECT_EQ(type_in(scope, "ABS(n)"), not_null("INTEGER"));
  EXPECT_EQ(type_in(scope, "MAX(n)"), nullable("INTEGER"));
}

// A scope with the functions defined in `definitions` and a relation o.
TypeContext with_functions(std::string_view definitions) {
  TypeContext scope;
  // Definitions written in the quilm.define syntax are parsed here; the empty text that
  // AsStructType passes yields a scope with no functions.
  parser::Parse parse = parser::parse_source(definitions);
  std::string_view text = parse.tree->text();
  for (types::FunctionSig& sig : types::collect_file_signatures(parse.root(), text, text)) {
    // The name is copied first because sig is moved in the same call, and the order in which
    // arguments are evaluated is unspecified.
    std::string name = sig.name;
    scope.add_function(name, std::move(sig));
  }
  // o's columns are id INTEGER, a and b; ext's parameter binds id and gathers a and b into ..rest.
  scope.add_relation(
      "o", {{"id", nullable("INTEGER")}, {"a", nullable("TEXT")}, {"b", nullable("DATE")}});
  // The alias oo shows that a relation reached through an alias binds and types exactly as the
  // relation does.
  scope.add_alias("oo", "o");
  // p's id is BIGINT, which fails the parameter's id: INTEGER, so ext(p) is UNKNOWN.
  scope.add_relation("p", {{"id", nullable("BIGINT")}, {"a", nullable("TEXT")}});
  return scope;
}

TEST(PathCallType, TheDeclaredResult) {
  const TypeContext scope = with_functions(R"(
quilm.define num(x: Expr<INTEGER>) -> Expr<Numeric> AS (x)
quilm.define int_of(x: Expr<Any>) -> Expr<INTEGER> AS (1)
quilm.define any_of(x: Expr<Any>) -> Expr<Any> AS (x)
quilm.define tot() -> Expr<Struct<{total: BIGINT}>> AS (1)
quilm.define ext(t: Expr<Struct<{id: INTEGER, ..rest}>>) -> Expr<Struct<{total: BIGINT, ..rest}>> AS (1)
quilm.define other(t: Expr<Struct<{id: INTEGER, ..rest}>>) -> Expr<Struct<{total: BIGINT, ..more}>> AS (1)
quilm.define untyped(x) AS (x)
quilm.define bad(x: Expr<INTEGER>) -> Expr<NOSUCHTYPE> AS (x)
quilm.define tab(x: Expr<INTEGER>) -> TableExpr AS (SELECT 1)
)");
  // ext(o) yields its declared total BIGINT followed by the a and b that ..rest took from o, and
  // the struct is nullable.
  const ExprType total_rest =
      ExprType{types::SqlType::struct_of({{"total", typing_test::sql("BIGINT")},
                                          {"a", typing_test::sql("TEXT")},
                                          {"b", typing_test::sql("DATE")}}),
               true};
  // A declared Numeric result reads as DOUBLE and Any reads as UNKNOWN. Extra path segments before
  // the name still reach int_of. The ..more in other's result is bound by no parameter, and an
  // untyped, an unknown or a TableExpr result gives UNKNOWN. Only an undefined function gives no
  // type.
  expect_types(scope, {
                          {"quilm.functions.num(1)", nullable("DOUBLE")},
                          {"quilm.functions.int_of(1)", nullable("INTEGER")},
                          {"quilm.functions.a.b.int_of(1)", nullable("INTEGER")},
                          {"quilm.functions.any_of(1)", nullable("UNKNOWN")},
                          {"quilm.functions.tot()", nullable("STRUCT(total BIGINT)")},
                          {"quilm.functions.ext(o)", total_rest},
                          {"quilm.functions.ext(oo)", total_rest},
                          {"quilm.functions.ext(t => o)", total_rest},
                          {"quilm.functions.ext(p)", nullable("UNKNOWN")},  // id: BIGINT
                          {"quilm.functions.ext(nothing)", nullable("UNKNOWN")},
                          {"quilm.functions.ext()", nullable("UNKNOWN")},
                          {"quilm.functions.other(o)", nullable("UNKNOWN")},
                          {"quilm.functions.untyped(1)", nullable("UNKNOWN")},
                          {"quilm.functions.bad(1)", nullable("UNKNOWN")},
                          {"quilm.functions.tab(1)", nullable("UNKNOWN")},
                          {"quilm.functions.missing(1)", std::nullopt},
                      });
}

TEST(AsStructType, TheColumnsOfARelation) {
  const TypeContext scope = with_functions("");
  using typing_test::sql;
  // as_struct gives a struct that is not nullable, so each expected value is built with false.
  auto record = [](std::vector<types::StructField> fields) {
    return ExprType{types::SqlType::struct_of(std::move(fields)), false};
  };
  // EXCEPT drops the listed columns, also through an alias; dropping every column leaves an empty
  // struct, and a name that is no relation gives no type.
  expect_types(
      scope,
      {
          {"quilm.as_struct(o)",
           record({{"id", sql("INTEGER")}, {"a", sql("TEXT")}, {"b", sql("DATE")}})},
          {"quilm.as_struct(oo EXCEPT b)", record({{"id", sql("INTEGER")}, {"a", sql("TEXT")}})},
          {"quilm.as_struct(o EXCEPT id, a, b)", record({})},
          {"quilm.as_struct(nothing)", std::nullopt},
      });
}

}  // namespace
}  // namespace quilm::typing
