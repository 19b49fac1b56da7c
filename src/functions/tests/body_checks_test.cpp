// Checks of expression bodies: duplicate parameters, unknown identifiers, operator operand types
// (with the date and interval table of + and -), and the declared return type.
#include "functions/body_checks.hpp"

#include <gtest/gtest.h>

#include "base/positions.hpp"

#include <string>
#include <vector>

#include "typing/tests/diagnostic_print.hpp"
#include "typing/tests/typing_test_util.hpp"
#include "functions/tests/definition_test_util.hpp"

namespace quilm::functions {

using namespace db;
using namespace typing;
namespace {

using definition_test::define_in;
using typing_test::sql;

// Each row gives the expected verdict for `+` and for `-` on one ordered pair, so every pair is
// asked under both operators. Two DATEs, two TIMEs or two timestamps may only be subtracted,
// whatever their time-zone flags. A date or time type with an INTERVAL, on either side, is
// accepted under both operators. INTEGER with INTERVAL or DATE is refused both ways. A NULL or
// UNKNOWN operand is accepted whatever the other side is.
TEST(ArithOperandsCompatible, DateAndIntervalTableOfPlusAndMinus) {
  struct Case {
    const char* left;
    const char* right;
    bool plus;
    bool minus;
  };
  const std::vector<Case> cases = {
      {"DATE", "DATE", false, true},
      {"TIME", "TIME", false, true},
      {"TIMESTAMP", "TIMESTAMPTZ", false, true},  // the time-zone flag does not matter
      {"DATE", "TIMESTAMP", false, false},
      {"DATE", "INTERVAL", true, true},
      {"TIME", "INTERVAL", true, true},
      {"TIMESTAMP", "INTERVAL", true, true},
      {"INTERVAL", "DATE", true, true},
      {"INTERVAL", "TIMESTAMP", true, true},
      {"INTERVAL", "INTERVAL", true, true},
      {"INTEGER", "INTERVAL", false, false},
      {"INTERVAL", "INTEGER", false, false},
      {"DATE", "INTEGER", false, false},
      {"INTEGER", "DECIMAL(10,2)", true, true},
      {"VARCHAR", "INTEGER", false, false},
      {"NULL", "DATE", true, true},
      {"VARCHAR", "UNKNOWN", true, true},
  };
  // A single loop runs every row, so a failed EXPECT alone would not say which pair broke it.
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the pair, as in "DATE, INTERVAL", to each failure reported inside this
    // iteration.
    SCOPED_TRACE(std::string(c.left) + ", " + c.right);
    EXPECT_EQ(arith_operands_compatible(sql(c.left), sql(c.right), "+"), c.plus);
    EXPECT_EQ(arith_operands_compatible(sql(c.left), sql(c.right), "-"), c.minus);
  }
}

// Under `*` and `/` an INTERVAL may be scaled by a number on either side, but a DATE may not. `%`
// refuses an INTERVAL, yet accepts integers of different widths, as BIGINT with SMALLINT.
TEST(ArithOperandsCompatible, TimesDivideAndModulo) {
  EXPECT_TRUE(arith_operands_compatible(sql("INTERVAL"), sql("INTEGER"), "*"));
  EXPECT_TRUE(arith_operands_compatible(sql("DOUBLE"), sql("INTERVAL"), "/"));
  EXPECT_FALSE(arith_operands_compatible(sql("DATE"), sql("INTEGER"), "*"));
  EXPECT_FALSE(arith_operands_compatible(sql("INTERVAL"), sql("INTEGER"), "%"));
  EXPECT_TRUE(arith_operands_compatible(sql("BIGINT"), sql("SMALLINT"), "%"));
}

// Diagnostics as "code message @line:char-line:char" for compact tables.
// Their bytes counted as lines and characters of `text`.
std::vector<std::string> rendered(const std::vector<Diagnostic>& diagnostics,
                                  std::string_view text) {
  // Each diagnostic becomes one string, so a whole result can be compared with a table row by
  // EXPECT_EQ.
  std::vector<std::string> out;
  for (const Diagnostic& d : diagnostics) {
    // The range is held as byte offsets, converted here to a line and a character in `text`. For
    // example, on a one-line definition, bytes 33 to 34 render as 0:33-0:34.
    const LineColRange range = span_to_line_cols(text, d.range.start, d.range.end);
    // The dereference needs a name for the code of every diagnostic a test renders.
    out.push_back(std::string(*diagnostic_code_name(d.code)) + " " + d.message + " @" +
                  std::to_string(range.start.line) + ":" + std::to_string(range.start.character) +
                  "-" + std::to_string(range.end.line) + ":" +
                  std::to_string(range.end.character));
  }
  return out;
}

// Parses a definition and checks its body with the parameters, the body expression and the
// definition's own text. The same text is then used to render the ranges, so positions count from
// the start of the `quilm.define` line.
std::vector<std::string> body_diagnostics(const std::string& text, const CallCheck& calls = {}) {
  const auto definition = define_in(text);
  // The default `calls` is an empty std::function, and calling it would throw. This stand-by check
  // reports nothing for any call, so only the body's own findings come back.
  const CallCheck none = [](const parser::QuilmPathCall&, const TypeContext&, std::string_view) {
    return std::vector<Diagnostic>{};
  };
  return rendered(check_function_body(definition.signature.params, *definition.body_expr,
                                      definition.text, calls ? calls : none),
                  definition.text);
}

// Each row lists every finding expected, in order, rendered by `rendered`. In the first row only
// the duplicate is listed and `nope` is not, so the body's unknown name goes unreported there. The
// second row repeats `x` twice after its first use and gets one report per repeat, each at the
// repeated name. A type-mismatch range covers the whole operator expression: 0:63-0:68 is the five
// characters `a + b`.
TEST(CheckFunctionBody, Findings) {
  struct Case {
    std::string text;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"quilm.define f(x: Expr<INTEGER>, x: Expr<VARCHAR>) -> Expr<INTEGER> AS (nope + 1)",
       {"duplicate-parameter-name Duplicate parameter name `x` @0:33-0:34"}},
      {"quilm.define f(x, y, x, x) AS (1)",
       {"duplicate-parameter-name Duplicate parameter name `x` @0:21-0:22",
        "duplicate-parameter-name Duplicate parameter name `x` @0:24-0:25"}},
      {"quilm.define f(a: Expr<DATE>, b: Expr<DATE>) -> Expr<DATE> AS (a + b)",
       {"function-body-type-mismatch Cannot apply `+` to `DATE` and `DATE` in function body "
        "@0:63-0:68"}},
      {"quilm.define f(a: Expr<DATE>, b: Expr<DATE>) -> Expr<INTERVAL> AS (a - b)", {}},
      {"quilm.define f(a: Expr<DATE>) -> Expr<INTERVAL> AS (current_date - a)", {}},
      {"quilm.define f(x: Expr<VARCHAR>, y: Expr<INTEGER>) -> Expr<INTEGER> AS (x * y)",
       {"function-body-type-mismatch Cannot apply `*` to `VARCHAR` and `INTEGER` in function "
        "body @0:72-0:77"}},
      // The unknown name keeps both operators from being checked.
      {"quilm.define f(z: Expr<VARCHAR>) -> Expr<INTEGER> AS ((y + 1) * z)",
       {"unknown-identifier Unknown identifier `y` \u2014 not a parameter or in any enclosing "
        "scope @0:55-0:56"}},
      {"quilm.define f(x: Expr<INTEGER>) -> Expr<INTEGER> AS (t.col + x)", {}},
      // A mismatch below keeps the operators above it unchecked.
      {"quilm.define f(d: Expr<DATE>, s: Expr<VARCHAR>) -> Expr<DATE> AS (d + d + s)",
       {"function-body-type-mismatch Cannot apply `+` to `DATE` and `DATE` in function body "
        "@0:66-0:71"}},
      {"quilm.define f(d: Expr<DATE>, s: Expr<VARCHAR>) -> Expr<DATE> AS (s || 'x' || d)", {}},
      {"quilm.define f(x: Expr<INTEGER>) -> Expr<INTEGER> AS (CASE WHEN x > 0 THEN x + 'a' ELSE w "
       "END)",
       {"function-body-type-mismatch Cannot apply `+` to `INTEGER` and `TEXT` in function body "
        "@0:75-0:82",
        "unknown-identifier Unknown identifier `w` \u2014 not a parameter or in any enclosing "
        "scope @0:88-0:89"}},
      {"quilm.define f(x: Expr<INTEGER>) -> Expr<BOOLEAN> AS (EXISTS (SELECT nope FROM t))", {}},
      {"quilm.define f(x: Expr<INTEGER>) -> Expr<INTEGER> AS (quilm.as_struct(q))", {}},
      // A condition that is a subquery does not hide the branch after it.
      {"quilm.define f(x: Expr<INTEGER>) AS (CASE WHEN EXISTS (SELECT nope FROM t) THEN zz END)",
       {"unknown-identifier Unknown identifier `zz` \u2014 not a parameter or in any enclosing "
        "scope @0:80-0:82"}},
  };
  // An empty `found` means the body must check with no finding at all.
  for (const Case& c : cases) {
    // The trace names the definition text behind any mismatch.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(body_diagnostics(c.text), c.found);
  }
}

// Every QuilmPathCall in the body goes to the CallCheck, and whatever it returns joins the
// findings. The calls' arguments are left to the check: `nope` inside g(...) is never reported as
// unknown here.
TEST(CheckFunctionBody, CallsGoToTheCallCheckAndTheirArgumentsAreNotWalked) {
  std::vector<std::string> seen;
  // Records each call's text and returns one diagnostic per call. Two calls therefore give two
  // findings.
  const CallCheck calls = [&](const parser::QuilmPathCall& call, const TypeContext& scope,
                              std::string_view) {
    // Trailing trivia is dropped, so the space before the following `+` is not part of the
    // recorded text.
    seen.push_back(std::string(parser::text_without_trailing_trivia(call.syntax())));
    // The scope handed to the check already resolves the parameter `x`.
    EXPECT_NE(scope.resolve_column(std::nullopt, "x"), nullptr);
    return std::vector<Diagnostic>{Diagnostic{
        "from the call", std::nullopt, {}, Severity::Error, DiagnosticCode::MissingArgument}};
  };
  const auto found = body_diagnostics(
      "quilm.define f(x: Expr<INTEGER>) AS (quilm.functions.g(nope) + quilm.functions.h(x))",
      calls);
  EXPECT_EQ(seen, (std::vector<std::string>{"quilm.functions.g(nope)", "quilm.functions.h(x)"}));
  // Both findings come from the call check, one per call; neither `+` adds a mismatch.
  EXPECT_EQ(found.size(), 2u);
}

// A call's result type does not shield the operators around it. The first body still reports `'a'
// * 2`, with the string literal typed TEXT and the `2` typed SMALLINT. The second body still
// reports `y`. Each body holds one call, so the counter ends at two.
TEST(CheckFunctionBody, AnOperatorOverACallIsStillChecked) {
  int calls = 0;
  const CallCheck count = [&](const parser::QuilmPathCall&, const TypeContext&, std::string_view) {
    ++calls;
    return std::vector<Diagnostic>{};
  };
  EXPECT_EQ(body_diagnostics("quilm.define f(x: Expr<INTEGER>) AS (CASE WHEN x > 0 THEN "
                             "quilm.functions.g(x) + 'a' * 2 END)",
                             count),
            (std::vector<std::string>{"function-body-type-mismatch Cannot apply `*` to `TEXT` and "
                                      "`SMALLINT` in function body @0:81-0:88"}));
  EXPECT_EQ(
      body_diagnostics("quilm.define f(x: Expr<INTEGER>) AS (x + quilm.functions.g(x) + y)", count),
      (std::vector<std::string>{"unknown-identifier Unknown identifier `y` \u2014 not a "
                                "parameter or in any enclosing scope @0:64-0:65"}));
  EXPECT_EQ(calls, 2);
}

// With 20000 repeats the chain has 20001 `+` operators over INTEGER operands before the final `+
// s`.
TEST(CheckFunctionBody, LongOperatorChainIsWalkedWithoutRecursion) {
  std::string body = "x";
  for (int i = 0; i < 20000; ++i) body += " + x";
  body += " + s";
  const auto found =
      body_diagnostics("quilm.define f(x: Expr<INTEGER>, s: Expr<VARCHAR>) AS (" + body + ")");
  // The INTEGER sums all pass, and only the last operator, which meets the VARCHAR `s`, is
  // reported.
  ASSERT_EQ(found.size(), 1u);
  // Only the message's start is compared, since the range's position grows with the chain's
  // length.
  EXPECT_TRUE(found[0].starts_with(
      "function-body-type-mismatch Cannot apply `+` to `INTEGER` and `VARCHAR`"))
      << found[0];
}

// The declared `-> Expr<T>` is compared with the type the body evaluates to, and the range covers
// the body expression alone. In the first row, 0:54-0:55 is the `x` inside the parentheses. A
// DECIMAL fits only where both its integer digits and its fraction digits fit. `x / 100.0` is
// DECIMAL(11,1), whose 10 integer digits exceed the 8 of DECIMAL(10,2). `p * r` is DECIMAL(20,4),
// whose 4 fraction digits exceed the 2 declared.
TEST(CheckReturnType, DeclaredAgainstInferred) {
  struct Case {
    std::string text;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"quilm.define f(x: Expr<VARCHAR>) -> Expr<Numeric> AS (x)",
       {"return-type-mismatch Return type mismatch: declared `-> Expr<Numeric>` but body "
        "evaluates to `VARCHAR` @0:54-0:55"}},
      {"quilm.define f(x: Expr<INTEGER>) -> Expr<INTEGER> AS (x + 1)", {}},
      {"quilm.define f(x: Expr<BIGINT>) -> Expr<INTEGER> AS (x)",
       {"return-type-mismatch Return type mismatch: declared `-> Expr<INTEGER>` but body evaluates "
        "to `BIGINT` @0:53-0:54"}},
      // Judged as an argument is: integers widen, TEXT is VARCHAR, so literals need no CAST.
      {"quilm.define widen(x: Expr<INTEGER>) -> Expr<BIGINT> AS (x)", {}},
      {"quilm.define one() -> Expr<INTEGER> AS (1)", {}},
      {"quilm.define a() -> Expr<VARCHAR> AS ('a')", {}},
      {"quilm.define n(x: Expr<INTEGER>) -> Expr<SMALLINT> AS (x)",
       {"return-type-mismatch Return type mismatch: declared `-> Expr<SMALLINT>` but body "
        "evaluates to `INTEGER` @0:55-0:56"}},
      // Numbers widen into DOUBLE and into a DECIMAL with room for them, bounded VARCHARs into
      // VARCHAR; narrowing is still a mismatch.
      {"quilm.define pct(x: Expr<INTEGER>) -> Expr<DOUBLE> AS (x / 100.0)", {}},
      {"quilm.define half() -> Expr<DOUBLE> AS (0.5)", {}},
      {"quilm.define cents(x: Expr<INTEGER>) -> Expr<DECIMAL(12,2)> AS (x)", {}},
      {"quilm.define code(x: Expr<VARCHAR>) -> Expr<VARCHAR> AS (CAST(x AS VARCHAR(2)))", {}},
      {"quilm.define money(x: Expr<INTEGER>) -> Expr<DECIMAL(10,2)> AS (x / 100.0)",
       {"return-type-mismatch Return type mismatch: declared `-> Expr<DECIMAL(10,2)>` but body "
        "evaluates to `DECIMAL(11,1)` @0:64-0:73"}},
      // Money: decimal arithmetic keeps the wider operand's digits; an integer written out fits
      // by its own digits.
      {"quilm.define net(p: Expr<DECIMAL(18,2)>) -> Expr<DECIMAL(18,2)> AS (p / 100)", {}},
      {"quilm.define gross(p: Expr<DECIMAL(18,2)>) -> Expr<DECIMAL(18,2)> AS (p * 1.2 + p)", {}},
      {"quilm.define cap() -> Expr<DECIMAL(10,2)> AS (100000)", {}},
      // Narrowing still fails: too many integer digits, or fraction digits that would be lost.
      {"quilm.define cap() -> Expr<DECIMAL(10,2)> AS (1000000000)",
       {"return-type-mismatch Return type mismatch: declared `-> Expr<DECIMAL(10,2)>` but body "
        "evaluates to `INTEGER` @0:46-0:56"}},
      {"quilm.define net(p: Expr<DECIMAL(18,2)>) -> Expr<DECIMAL(10,2)> AS (p / 100)",
       {"return-type-mismatch Return type mismatch: declared `-> Expr<DECIMAL(10,2)>` but body "
        "evaluates to `DECIMAL(18,2)` @0:68-0:75"}},
      {"quilm.define net(p: Expr<DECIMAL(18,2)>, r: Expr<DECIMAL(5,4)>) -> Expr<DECIMAL(18,2)> "
       "AS (p * r)",
       {"return-type-mismatch Return type mismatch: declared `-> Expr<DECIMAL(18,2)>` but body "
        "evaluates to `DECIMAL(20,4)` @0:91-0:96"}},
      {"quilm.define whole(x: Expr<DOUBLE>) -> Expr<INTEGER> AS (x)",
       {"return-type-mismatch Return type mismatch: declared `-> Expr<INTEGER>` but body "
        "evaluates to `DOUBLE` @0:57-0:58"}},
      {"quilm.define f(x: Expr<Any>) -> Expr<INTEGER> AS (x)", {}},          // UNKNOWN
      {"quilm.define f(x: Expr<INTEGER>) -> Expr<INTEGER> AS (NULL)", {}},   // NULL
      {"quilm.define f(x) -> Expr<INTEGER> AS ('a')", {}},                   // incomplete
      {"quilm.define f(x: Expr<INTEGER>) -> Expr<Ordered> AS (x > 1)", {}},  // BOOLEAN is ordered
      {"quilm.define f(x: Expr<INTEGER>) -> TableExpr AS (x)", {}},          // not the Expr form
      {"quilm.define f(x: Expr<Numeric>) -> Expr<DOUBLE> AS (x)", {}},  // Numeric is DOUBLE inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // define_in supplies both the signature and the text that `rendered` counts positions in.
    const auto definition = define_in(c.text);
    EXPECT_EQ(
        rendered(check_return_type(definition.signature, *definition.body_expr, definition.text),
                 definition.text),
        c.found);
  }
}

// The scope built from a signature types each parameter as a column. Expr<INTEGER> becomes INTEGER
// and Numeric becomes DOUBLE. Any, TableExpr and an untyped parameter become UNKNOWN. A
// SelectItems parameter is looked up through param_kind, which gives the kind in its angle
// brackets.
TEST(ParamTypeContext, ParameterTypesInsideTheBody) {
  const auto definition = define_in(
      "quilm.define f(a: Expr<INTEGER>, b: Expr<Numeric>, c: Expr<Any>, d: TableExpr, "
      "e: SelectItems<Agg>, , g) AS (1)");
  const TypeContext scope = param_type_context(definition.signature.params);
  EXPECT_EQ(scope.resolve_column(std::nullopt, "a")->ty, sql("INTEGER"));
  EXPECT_EQ(scope.resolve_column(std::nullopt, "b")->ty, sql("DOUBLE"));
  EXPECT_EQ(scope.resolve_column(std::nullopt, "c")->ty, sql("UNKNOWN"));
  EXPECT_EQ(scope.resolve_column(std::nullopt, "d")->ty, sql("UNKNOWN"));
  EXPECT_EQ(scope.resolve_column(std::nullopt, "g")->ty, sql("UNKNOWN"));
  EXPECT_EQ(scope.param_kind("e"), types::FunctionKind::Agg);
}

}  // namespace
}  // namespace quilm::functions
