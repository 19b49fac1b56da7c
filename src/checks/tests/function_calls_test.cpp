// The checks of quilm.functions calls in model files, with the workspace's services: binding of
// arguments, argument types, table and struct requirements, shadowing, and the expansion of called
// bodies whose findings come back at the call with one frame per expansion, innermost first.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checks/call_services.hpp"
#include "checks/checks.hpp"
#include "typing/tests/diagnostic_print.hpp"
#include "checks/tests/text_ranges.hpp"
#include "db/file_queries.hpp"
#include "checks/type_context_query.hpp"
#include "db/tests/test_project.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
using namespace functions;
namespace {

using db::test_support::TestProject;

using db::test_support::range_of;

Diagnostic call_error(std::string message, DiagnosticCode code, DiagnosticRange range) {
  return Diagnostic{std::move(message), std::nullopt, range, Severity::Error, code};
}

// The frame of an expansion of `function`, defined in `definitions` (the text of `file`), called
// first in `call_text`.
ExpansionFrame frame_of(const std::string& function, const std::string& param,
                        const std::filesystem::path& file, const std::string& definitions,
                        const std::string& call_text) {
  return {function,
          param,
          "",
          file,
          range_of(definitions, function),
          range_of(call_text, "quilm.functions." + function)};
}

// "code message" of each diagnostic the model's checks and its type checks publish.
std::vector<std::string> published(TestProject& project, SourceFile model) {
  std::vector<Diagnostic> found = check_file_diagnostics(project.db(), model, project.workspace());
  for (Diagnostic& d : check_type_diagnostics(project.db(), model, project.workspace()))
    found.push_back(std::move(d));
  std::vector<std::string> out;
  for (const Diagnostic& d : found)
    out.push_back(std::string(diagnostic_code_name(d.code).value_or("?")) + " " + d.message);
  return out;
}

const std::string kScalars =
    "quilm.define add_int(a: Expr<INTEGER>, b: Expr<INTEGER>) -> Expr<INTEGER> AS (a + b)\n"
    "quilm.define wide(a: Expr<BIGINT>) -> Expr<BIGINT> AS (a)\n"
    "quilm.define name_of(s: Expr<VARCHAR(10)>) -> Expr<VARCHAR(10)> AS (s)\n"
    "quilm.define num(a: Expr<Numeric>) -> Expr<Numeric> AS (a)\n"
    "quilm.define any_of(a: Expr<Any>) -> Expr<Any> AS (a)\n"
    "quilm.define with_default(a: Expr<INTEGER>, b: Expr<INTEGER> = 1) -> Expr<INTEGER> AS (a)\n"
    "quilm.define ratio(a: Expr<DOUBLE>) -> Expr<DOUBLE> AS (a)\n"
    "quilm.define cents(a: Expr<DECIMAL(12,2)>) -> Expr<DECIMAL(12,2)> AS (a)\n"
    "quilm.define label(s: Expr<VARCHAR>) -> Expr<VARCHAR> AS (s)\n"
    "quilm.define price(a: Expr<DECIMAL(10,2)>) -> Expr<DECIMAL(10,2)> AS (a)\n";

const std::string kTables =
    "quilm.define need_id(t: TableExpr<{id: INTEGER}>) -> TableExpr AS (SELECT id FROM t)\n"
    "quilm.define scaled(t: TableExpr, amount: Expr<INTEGER>) -> TableExpr AS "
    "(SELECT amount FROM t)\n"
    "quilm.define pick(t: TableExpr) -> TableExpr AS (SELECT bogus FROM t)\n"
    "quilm.define wrap(t: TableExpr) -> TableExpr AS (SELECT * FROM quilm.functions.pick(t))\n"
    "quilm.define take_id(t: TableExpr) -> TableExpr AS (SELECT id FROM t)\n"
    "quilm.define hand_on(t: TableExpr) -> TableExpr AS (SELECT id FROM "
    "quilm.functions.take_id(t))\n"
    "quilm.define hand_req(t: TableExpr) -> TableExpr AS "
    "(SELECT * FROM quilm.functions.need_id(t))\n";

class FunctionCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    project_.file("src/functions/scalars.sql", kScalars);
    tables_ = project_.file("src/functions/tables.sql", kTables);
    project_.model("orders",
                   "SELECT CAST(1 AS INTEGER) AS id, CAST(2 AS BIGINT) AS amount, 'x' AS label");
  }

  std::vector<Diagnostic> check(const std::string& text) {
    const SourceFile file = project_.model("m", text);
    return check_model_function_calls(project_.db(), project_.workspace(), file);
  }

  TestProject project_;
  SourceFile tables_ = SourceFile::from_index(0);
};

TEST_F(FunctionCalls, ArgumentsAgainstParameters) {
  struct Case {
    std::string text;
    std::vector<Diagnostic> expected;
  };
  const std::string unknown = "SELECT quilm.functions.nope(1) AS v";
  const std::string missing = "SELECT quilm.functions.add_int(1) AS v";
  const std::string too_wide = "SELECT quilm.functions.add_int(CAST(1 AS BIGINT), 2) AS v";
  const std::string numeric = "SELECT quilm.functions.num(true) AS v";
  const std::string too_long = "SELECT quilm.functions.cents(CAST(1 AS BIGINT)) AS v";
  const std::string from_double = "SELECT quilm.functions.add_int(CAST(1 AS DOUBLE), 2) AS v";
  const std::string varchar = "SELECT quilm.functions.name_of(CAST('a' AS VARCHAR)) AS v";
  const std::string passing = "SELECT quilm.functions.add_int(1, 2) PASSING c AS (3) AS v";
  DiagnosticRange passing_name = range_of(passing, "c AS (3)");
  passing_name.end = passing_name.start + 1;
  const std::string builtin = "SELECT quilm.functions.sum('a') AS v";
  const std::string coalesce = "SELECT quilm.functions.coalesce() AS v";
  const std::string too_many_digits = "SELECT quilm.functions.price(1000000000) AS v";
  const std::vector<Case> cases = {
      {unknown,
       {call_error("Unknown function `quilm.functions.nope`", DiagnosticCode::UnknownQuilmFn,
                   range_of(unknown, "quilm.functions.nope"))}},
      {missing,
       {call_error("Missing required argument `b` for `quilm.functions.add_int`",
                   DiagnosticCode::MissingArgument, range_of(missing, "quilm.functions.add_int"))}},
      // Extra positional arguments are ignored; a named argument binds whatever its position.
      {"SELECT quilm.functions.add_int(1, 2, 3) AS v", {}},
      {"SELECT quilm.functions.add_int(1, b => 2) AS v", {}},
      // Integers widen into larger ones, never back; NULL passes any Expr parameter.
      {"SELECT quilm.functions.wide(CAST(1 AS SMALLINT)) AS v", {}},
      {"SELECT quilm.functions.add_int(NULL, 1) AS v", {}},
      {too_wide,
       {call_error(
           "Argument `CAST(1 AS BIGINT)` has type `BIGINT`, which does not satisfy parameter "
           "`a: INTEGER` of `add_int`",
           DiagnosticCode::ArgTypeMismatch, range_of(too_wide, "CAST(1 AS BIGINT)"))}},
      // Numbers widen into DOUBLE and into a DECIMAL with room for them, a bounded VARCHAR into
      // VARCHAR; narrowing does not.
      {"SELECT quilm.functions.ratio(1) + quilm.functions.ratio(2.5) AS v", {}},
      {"SELECT quilm.functions.ratio(CAST(1 AS BIGINT)) AS v", {}},
      {"SELECT quilm.functions.ratio(CAST(1 AS DECIMAL(38,10))) AS v", {}},
      {"SELECT quilm.functions.cents(CAST(1 AS INTEGER)) + quilm.functions.cents(1.25) AS v", {}},
      {"SELECT quilm.functions.label(CAST('ab' AS VARCHAR(2))) AS v", {}},
      // An integer written out fits by its own digits, not by its type's.
      {"SELECT quilm.functions.price(100000) + quilm.functions.price(99999999) AS v", {}},
      {too_many_digits,
       {call_error("Argument `1000000000` has type `INTEGER`, which does not satisfy parameter "
                   "`a: DECIMAL(10,2)` of `price`",
                   DiagnosticCode::ArgTypeMismatch, range_of(too_many_digits, "1000000000"))}},
      {too_long,
       {call_error("Argument `CAST(1 AS BIGINT)` has type `BIGINT`, which does not satisfy "
                   "parameter `a: DECIMAL(12,2)` of `cents`",
                   DiagnosticCode::ArgTypeMismatch, range_of(too_long, "CAST(1 AS BIGINT)"))}},
      {from_double,
       {call_error("Argument `CAST(1 AS DOUBLE)` has type `DOUBLE`, which does not satisfy "
                   "parameter `a: INTEGER` of `add_int`",
                   DiagnosticCode::ArgTypeMismatch, range_of(from_double, "CAST(1 AS DOUBLE)"))}},
      {numeric,
       {call_error("Argument `true` has type `BOOLEAN`, which does not satisfy parameter "
                   "`a: Numeric` of `num`",
                   DiagnosticCode::ArgTypeMismatch, range_of(numeric, "true"))}},
      {varchar,
       {call_error("Argument `CAST('a' AS VARCHAR)` has type `VARCHAR`, which does not satisfy "
                   "parameter `s: VARCHAR(10)` of `name_of`",
                   DiagnosticCode::ArgTypeMismatch, range_of(varchar, "CAST('a' AS VARCHAR)"))}},
      {"SELECT quilm.functions.any_of([1, 2]) AS v", {}},
      {"SELECT quilm.functions.with_default(1) AS v", {}},
      {passing,
       {call_error("PASSING clause names `c` which is not a parameter of `quilm.functions.add_int`",
                   DiagnosticCode::UnknownPassingParameter, passing_name)}},
      // Built-ins are matched against their signatures when no workspace function has the name.
      {builtin,
       {call_error("Argument at position 1 has type `TEXT`, which does not satisfy constraint "
                   "`Expr<Numeric>` of `quilm.functions.sum`",
                   DiagnosticCode::ArgTypeMismatch, range_of(builtin, "'a'"))}},
      {coalesce,
       {call_error("`quilm.functions.coalesce` is variadic and requires at least one argument",
                   DiagnosticCode::MissingArgument,
                   range_of(coalesce, "quilm.functions.coalesce"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check(c.text), c.expected);
  }
}

TEST_F(FunctionCalls, TableArgumentsAndShadowing) {
  struct Case {
    std::string text;
    std::vector<Diagnostic> expected;
  };
  const std::string literal = "SELECT * FROM quilm.functions.need_id('orders')";
  const std::string no_id = "SELECT * FROM quilm.functions.need_id((SELECT 1 AS other))";
  const std::string shadow = "SELECT * FROM quilm.functions.scaled(quilm.models.orders, 2)";
  const std::string handed_no_id = "SELECT * FROM quilm.functions.hand_req((SELECT 1 AS other))";
  const std::string in_functions = *project_.db().path(tables_);
  const ExpansionFrame hand_req_frame =
      frame_of("hand_req", "t: TableExpr", in_functions, kTables, handed_no_id);
  const std::vector<Case> cases = {
      {"SELECT * FROM quilm.functions.need_id(quilm.models.orders)", {}},
      // A parameter handed on to another table function carries the caller's columns.
      {"SELECT * FROM quilm.functions.hand_on(quilm.models.orders)", {}},
      {"SELECT * FROM quilm.functions.hand_req(quilm.models.orders)", {}},
      {handed_no_id,
       {{"Argument for parameter `t` of `quilm.functions.need_id` is missing required column "
         "`id: INTEGER`",
         ExpansionFrames{{hand_req_frame}}, range_of(handed_no_id, "quilm.functions.hand_req"),
         Severity::Error, DiagnosticCode::RowRequirementUnsatisfied}}},
      {literal,
       {call_error(
           "Argument for TableExpr parameter `t` of `quilm.functions.need_id` must be a table "
           "reference, CTE, or subquery \u2014 got `'orders'`",
           DiagnosticCode::ArgTypeMismatch, range_of(literal, "'orders'"))}},
      {no_id,
       {call_error(
           "Argument for parameter `t` of `quilm.functions.need_id` is missing required column "
           "`id: INTEGER`",
           DiagnosticCode::RowRequirementUnsatisfied, range_of(no_id, "(SELECT 1 AS other)"))}},
      // Defined in another file: the warning marks the call's path, never a range of that file.
      {shadow,
       {Diagnostic{"Parameter `amount` shadows a column of the same name in the caller-supplied "
                   "table schema. Inside the body, the bare identifier resolves to the "
                   "parameter; use a qualified reference (e.g. `<table>.amount`) to access the "
                   "column.",
                   std::nullopt, range_of(shadow, "quilm.functions.scaled"), Severity::Warning,
                   DiagnosticCode::ParameterShadowsColumn}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(check(c.text), c.expected);
  }
}

TEST_F(FunctionCalls, StructArgumentsAgainstTheirFields) {
  project_.file("src/functions/structs.sql",
                "quilm.define price(r: Expr<Struct<{amount: BIGINT, ..rest}>>) -> Expr<BIGINT> AS "
                "(1)\n"
                "quilm.define small(r: Expr<Struct<{amount: INTEGER}>>) -> Expr<INTEGER> AS (1)\n"
                "quilm.define counted(r: Expr<Struct<{n: INTEGER}>>) -> Expr<INTEGER> AS (1)\n");
  struct Case {
    std::string text;
    std::vector<Diagnostic> expected;
  };
  const std::string narrow = "SELECT quilm.functions.small(o) AS v FROM quilm.models.orders o";
  const std::string missing = "SELECT quilm.functions.counted(o) AS v FROM quilm.models.orders o";
  const std::vector<Case> cases = {
      {"SELECT quilm.functions.price(o) AS v FROM quilm.models.orders o", {}},
      // A name the caller's scope does not know gives no columns to check.
      {"SELECT quilm.functions.small(nothing_here) AS v FROM quilm.models.orders o", {}},
      {narrow,
       {call_error("Field `amount` in struct argument for `r` of `quilm.functions.small` has type "
                   "`BIGINT`, expected `INTEGER`",
                   DiagnosticCode::RowRequirementUnsatisfied, range_of(narrow, "o) AS"))}},
      {missing,
       {call_error(
           "Struct argument for `r` of `quilm.functions.counted` is missing field `n: INTEGER`",
           DiagnosticCode::RowRequirementUnsatisfied, range_of(missing, "o) AS"))}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.text);
    for (Diagnostic& d : c.expected) d.range.end = d.range.start + 1;
    EXPECT_EQ(check(c.text), c.expected);
  }
}

// A source path handed in as a table gives the columns its declaring project declares.
TEST(FunctionCallSources, ADeclaredSourceTableIsATableArgument) {
  TestProject project(
      "sources:\n  shop:\n    tables:\n      orders:\n        columns:\n"
      "          - {name: id, type: INTEGER}\n      refunds:\n        columns:\n"
      "          - {name: amount, type: INTEGER}\n");
  project.file("src/functions/tables.sql", kTables);
  const std::string text = "SELECT * FROM quilm.functions.need_id(quilm.sources.shop.refunds)";
  const auto check = [&](const std::string& model) {
    const SourceFile file = project.model("m", model);
    return check_model_function_calls(project.db(), project.workspace(), file);
  };
  EXPECT_EQ(check("SELECT * FROM quilm.functions.need_id(quilm.sources.shop.orders)"),
            std::vector<Diagnostic>{});
  EXPECT_EQ(check(text), (std::vector<Diagnostic>{call_error(
                             "Argument for parameter `t` of `quilm.functions.need_id` is missing "
                             "required column `id: INTEGER`",
                             DiagnosticCode::RowRequirementUnsatisfied,
                             range_of(text, "quilm.sources.shop.refunds"))}));
}

// In the file that defines the function, a shadowing warning marks the parameter's name.
TEST_F(FunctionCalls, ShadowingInTheDefiningFileMarksTheParameter) {
  const std::string text =
      "quilm.define local_scaled(t: TableExpr, amount: Expr<INTEGER>) -> TableExpr AS "
      "(SELECT amount FROM t)\n"
      "SELECT * FROM quilm.functions.local_scaled(quilm.models.orders, 2)";
  const SourceFile file = project_.file("src/functions/local.sql", text);
  const std::vector<Diagnostic> found =
      check_model_function_calls(project_.db(), project_.workspace(), file);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, DiagnosticCode::ParameterShadowsColumn);
  EXPECT_EQ(found[0].range, range_of(text, "amount"));
}

// In the file that defines them, a table parameter handed on to another table function is no
// unknown table: its columns are not known there, and nothing is reported about them.
TEST_F(FunctionCalls, ATableParameterHandedOnInTheDefiningFile) {
  const std::string text =
      "quilm.define tg(t: TableExpr) -> TableExpr AS (SELECT id FROM t)\n"
      "quilm.define tw(t: TableExpr) -> TableExpr AS (SELECT id FROM quilm.functions.tg(t))\n"
      "quilm.define tx(t: TableExpr) -> TableExpr AS (SELECT * FROM quilm.functions.tw(t))\n";
  const SourceFile file = project_.file("src/functions/handed.sql", text);
  EXPECT_EQ(published(project_, file), std::vector<std::string>{});
  const SourceFile model =
      project_.model("m", "SELECT id FROM quilm.functions.tx(quilm.models.orders)");
  EXPECT_EQ(published(project_, model), std::vector<std::string>{});
}

TEST_F(FunctionCalls, ErrorsInsideExpandedBodiesComeBackWithFramesInnermostFirst) {
  const std::string direct = "SELECT * FROM quilm.functions.pick(quilm.models.orders)";
  const std::string nested = "SELECT * FROM quilm.functions.wrap(quilm.models.orders)";
  const std::filesystem::path functions = *project_.db().path(tables_);
  const ExpansionFrame pick_frame = frame_of("pick", "t: TableExpr", functions, kTables, direct);
  const std::string message =
      "Unknown identifier `bogus` \u2014 not a parameter or in any enclosing scope";
  EXPECT_EQ(check(direct),
            (std::vector<Diagnostic>{{message, ExpansionFrames{{pick_frame}},
                                      range_of(direct, "quilm.functions.pick"), Severity::Error,
                                      DiagnosticCode::UnknownIdentifier}}));

  const ExpansionFrame inner = frame_of("pick", "t: TableExpr", functions, kTables, kTables);
  const ExpansionFrame outer = frame_of("wrap", "t: TableExpr", functions, kTables, nested);
  EXPECT_EQ(check(nested),
            (std::vector<Diagnostic>{{message, ExpansionFrames{{inner, outer}},
                                      range_of(nested, "quilm.functions.wrap"), Severity::Error,
                                      DiagnosticCode::UnknownIdentifier}}));
}

// A diamond of table functions: each level's two functions read both of the next level's, so the
// bottom is reached along 2^levels paths. Each bottom function calls a function that does not
// exist; every call reports each of the two findings once, with the first chain that reached it.
TEST_F(FunctionCalls, ADiamondReportsEachDistinctFindingOncePerCall) {
  constexpr int kLevels = 12;
  const auto fn = [](char side, int level) {
    return std::string(1, side) + "_" + std::to_string(level);
  };
  std::string definitions;
  for (int level = 0; level < kLevels; ++level) {
    for (char side : {'a', 'b'}) {
      definitions += "quilm.define " + fn(side, level) + "(t: TableExpr) -> TableExpr AS (";
      if (level + 1 < kLevels) {
        definitions += "SELECT * FROM quilm.functions." + fn('a', level + 1) +
                       "(t) x JOIN quilm.functions." + fn('b', level + 1) + "(t) y ON true";
      } else {
        definitions += std::string("SELECT * FROM t WHERE quilm.functions.") +
                       (side == 'a' ? "nope" : "nada") + "(1)";
      }
      definitions += ")\n";
    }
  }
  const SourceFile file = project_.file("src/functions/diamond.sql", definitions);
  const std::vector<Diagnostic> in_model =
      check("SELECT * FROM quilm.functions.a_0(quilm.models.orders)");
  std::vector<std::string> messages;
  for (const Diagnostic& d : in_model) {
    messages.push_back(d.message);
    ASSERT_TRUE(d.data && std::holds_alternative<ExpansionFrames>(*d.data));
    EXPECT_EQ(std::get<ExpansionFrames>(*d.data).size(), std::size_t{kLevels});
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Unknown function `quilm.functions.nope`",
                                                "Unknown function `quilm.functions.nada`"}));
  // In the defining file: the two calls of the bottom functions themselves, the four calls of
  // the bottom level with one finding each, and the four calls of each level above with two.
  EXPECT_EQ(check_model_function_calls(project_.db(), project_.workspace(), file).size(),
            std::size_t{2 + 4 + 8 * (kLevels - 2)});
}

// A finding reached through a long chain keeps the frames at both ends, the innermost ones (down to
// the body holding it) and the outermost (up to the call), and one frame in place of those between,
// which says how many they are and points at the outermost of them: else a function file whose
// every definition calls the next publishes a chain per definition, and its output grows with the
// square of the depth. Rows: the depth of the chain, the functions of the frames the model's call
// reports (innermost first; "..n" for n left out).
TEST_F(FunctionCalls, ALongChainKeepsTheFramesAtBothEndsAndCountsThoseBetween) {
  struct Case {
    int depth;
    std::vector<std::string> functions;
  };
  const std::vector<Case> cases = {
      {3, {"f2", "f1", "f0"}},
      {13, {"f12", "f11", "f10", "f9", "f8", "f7", "f6", "f5", "f4", "f3", "f2", "f1", "f0"}},
      {14, {"f13", "f12", "f11", "f10", "f9", "f8", "..2", "f5", "f4", "f3", "f2", "f1", "f0"}},
      {20, {"f19", "f18", "f17", "f16", "f15", "f14", "..8", "f5", "f4", "f3", "f2", "f1", "f0"}},
      {200,
       {"f199", "f198", "f197", "f196", "f195", "f194", "..188", "f5", "f4", "f3", "f2", "f1",
        "f0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    std::string definitions;
    for (int i = 0; i + 1 < c.depth; ++i) {
      definitions += "quilm.define f" + std::to_string(i) + "(x) AS (quilm.functions.f" +
                     std::to_string(i + 1) + "(x))\n";
    }
    definitions += "quilm.define f" + std::to_string(c.depth - 1) + "(x) AS (x + nosuch)\n";
    const SourceFile functions = project_.file("src/functions/chain.sql", definitions);
    const std::vector<Diagnostic> found = check("SELECT quilm.functions.f0(1) AS v");
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found[0].data && std::holds_alternative<ExpansionFrames>(*found[0].data));
    std::vector<std::string> names;
    for (const ExpansionFrame& frame : std::get<ExpansionFrames>(*found[0].data).frames()) {
      if (frame.omitted == 0) {
        names.push_back(frame.function);
        continue;
      }
      names.push_back(".." + std::to_string(frame.omitted));
      // At the name of f6, the outermost frame left out.
      DiagnosticRange f6 = range_of(definitions, "quilm.define f6(");
      f6.start += 13;
      f6.end = f6.start + 2;
      EXPECT_EQ(frame.range, f6);
      EXPECT_EQ(frame.file, *project_.db().path(functions));
    }
    EXPECT_EQ(names, c.functions);
    EXPECT_EQ(found[0].message,
              "Unknown identifier `nosuch` \u2014 not a parameter or in any enclosing scope");
    // In the function file each call reports the finding once, within the same bound.
    std::size_t expanded = 0;
    for (const Diagnostic& d :
         check_file_diagnostics(project_.db(), functions, project_.workspace())) {
      if (!d.data || !std::holds_alternative<ExpansionFrames>(*d.data)) continue;
      ++expanded;
      EXPECT_LE(std::get<ExpansionFrames>(*d.data).size(), c.functions.size());
    }
    EXPECT_EQ(expanded, static_cast<std::size_t>(c.depth - 1));
  }
}

// A function whose parameters all have written Expr types needs no expansion; one without a
// written type is expanded, and its body's problem comes back at the call with the bindings.
TEST_F(FunctionCalls, ExpressionBodiesExpandWhenAParameterHasNoWrittenType) {
  const std::string definitions =
      "quilm.define typed(a: Expr<INTEGER>) AS (a + missing_name)\n"
      "quilm.define loose(a, b: Expr<INTEGER>) AS (a + b + missing_name)\n";
  const SourceFile defining = project_.file("src/functions/loose.sql", definitions);
  EXPECT_EQ(check("SELECT quilm.functions.typed(1) AS v"), std::vector<Diagnostic>{});
  const std::string text = "SELECT quilm.functions.loose(CAST(1 AS BIGINT), 2) AS v";
  const ExpansionFrame frame =
      frame_of("loose", "a: BIGINT, b: SMALLINT", *project_.db().path(defining), definitions, text);
  EXPECT_EQ(
      check(text),
      (std::vector<Diagnostic>{
          {"Unknown identifier `missing_name` \u2014 not a parameter or in any enclosing scope",
           ExpansionFrames{{frame}}, range_of(text, "quilm.functions.loose"), Severity::Error,
           DiagnosticCode::UnknownIdentifier}}));
}

// A fragment argument is checked against where the body splices it; the problem lies in the
// calling file but still carries the expansion's frame.
TEST_F(FunctionCalls, FragmentArgumentsOfAnExpandedQueryBody) {
  const std::string definition =
      "quilm.define filtered(t: TableExpr, p: Expr<BOOLEAN>) -> TableExpr AS "
      "(SELECT id FROM t WHERE p)";
  const SourceFile defining = project_.file("src/functions/filtered.sql", definition);
  EXPECT_EQ(check("SELECT * FROM quilm.functions.filtered(quilm.models.orders, amount > 1)"),
            std::vector<Diagnostic>{});
  const std::string text = "SELECT * FROM quilm.functions.filtered(quilm.models.orders, zz > 1)";
  const ExpansionFrame frame = frame_of("filtered", "t: TableExpr, p: BOOLEAN",
                                        *project_.db().path(defining), definition, text);
  EXPECT_EQ(check(text), (std::vector<Diagnostic>{
                             {"Column `zz` is not available in the splice context for `p` in "
                              "`filtered`",
                              ExpansionFrames{{frame}}, range_of(text, "quilm.functions.filtered"),
                              Severity::Error, DiagnosticCode::FragmentColumnMissing}}));
}

// Bodies come from the first definition by path, cycles from the first in workspace order: a
// function defined twice whose body by path calls itself is expanded once, never endlessly.
TEST(FunctionCallCycles, AFunctionDefinedTwiceThatCallsItselfIsExpandedOnce) {
  TestProject project;
  project.file("src/functions/later.sql",
               "quilm.define again(v) AS (v)\n"
               "quilm.define rows(t: TableExpr) -> TableExpr AS (1)\n");
  project.file("src/functions/early.sql",
               "quilm.define again(v) AS (quilm.functions.again(v) + nope)\n"
               "quilm.define rows(t: TableExpr) -> TableExpr AS "
               "(SELECT * FROM quilm.functions.rows(t))\n");
  project.model("src", "SELECT 1 AS id");
  const std::string text =
      "SELECT quilm.functions.again(1) AS v, r.* FROM "
      "quilm.functions.rows(quilm.models.src) r";
  const SourceFile file = project.model("m", text);
  const std::vector<Diagnostic> found =
      check_model_function_calls(project.db(), project.workspace(), file);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, DiagnosticCode::UnknownIdentifier);
  EXPECT_EQ(found[0].range, range_of(text, "quilm.functions.again"));
  const auto scope = type_context(project.db(), file, project.workspace());
  EXPECT_TRUE(scope->columns_of("rows").empty());
}

TEST_F(FunctionCalls, OnlyFunctionsInTheCalledNamespaceResolve) {
  project_.file("src/lib/elsewhere.sql", "quilm.define hidden(a: Expr<INTEGER>) AS (a)");
  const std::string text = "SELECT quilm.functions.hidden(1) AS v";
  EXPECT_EQ(check(text),
            (std::vector<Diagnostic>{call_error("Unknown function `quilm.functions.hidden`",
                                                DiagnosticCode::UnknownQuilmFn,
                                                range_of(text, "quilm.functions.hidden"))}));
}

// The columns a table call gives its readers, "name TYPE" joined with ", "; "unknown" for none.
std::string columns_text(const std::optional<ColumnItems>& columns) {
  if (!columns) return "unknown";
  std::string out;
  for (const auto& [name, type] : *columns)
    out += (out.empty() ? "" : ", ") + name + " " + type.ty.to_sql_string();
  return out;
}

TEST_F(FunctionCalls, TableCallsGiveTheirBodysColumnsToTheCallersScope) {
  project_.file("src/functions/nested.sql",
                "quilm.define all_of(t: TableExpr) -> TableExpr AS (SELECT * FROM t)\n"
                "quilm.define ids_of(t: TableExpr) -> TableExpr AS (SELECT id FROM t)\n");
  struct Case {
    std::string body;  // of tf(t: TableExpr)
    std::string columns;
  };
  const std::string all = "id INTEGER, amount BIGINT, label TEXT";
  const std::vector<Case> cases = {
      {"SELECT t.id, t.label FROM t", "id INTEGER, label TEXT"},
      // Stars give one column per column of the one relation they read, whatever names it.
      {"SELECT * FROM t", all},
      {"SELECT t.* FROM t", all},
      {"SELECT *, 1 AS one FROM t", all + ", one SMALLINT"},
      {"SELECT x.* FROM t AS x", all},
      {"SELECT * FROM t x", all},
      {"WITH c AS (SELECT * FROM t) SELECT * FROM c", all},
      {"WITH c AS (SELECT * FROM t) SELECT id FROM c", "id INTEGER"},
      {"SELECT * FROM quilm.functions.all_of(t)", all},
      {"SELECT * FROM quilm.functions.ids_of(t) AS i", "id INTEGER"},
      // The parameter handed on to another table call keeps its columns.
      {"SELECT id FROM quilm.functions.ids_of(t)", "id INTEGER"},
      // A star that cannot be expanded leaves the columns unknown, never one made-up column.
      {"SELECT * FROM t JOIN quilm.models.orders o ON true", "unknown"},
      {"SELECT * FROM somewhere_else", "unknown"},
      {"SELECT nobody.* FROM t", "unknown"},
  };
  // Readers of the call naming `id`, then one naming a column no case has.
  const std::vector<std::string> readers = {
      "SELECT id FROM quilm.functions.tf(quilm.models.orders)",
      "SELECT x.id FROM quilm.functions.tf(quilm.models.orders) AS x",
      "WITH c AS (SELECT id FROM quilm.functions.tf(quilm.models.orders)) SELECT id FROM c",
      "WITH c AS (SELECT * FROM quilm.functions.tf(quilm.models.orders)) SELECT c.id FROM c",
  };
  const std::string wrong = "SELECT nope FROM quilm.functions.tf(quilm.models.orders)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    project_.file("src/functions/tf.sql",
                  "quilm.define tf(t: TableExpr) -> TableExpr AS (" + c.body + ")");
    const SourceFile file = project_.model("m", readers.front());
    std::optional<parser::QuilmPathCall> call;
    const auto parse = parse_file(project_.db(), file);
    for (const parser::CstNode& node : parse->root().preorder()) {
      if ((call = parser::QuilmPathCall::cast(node))) break;
    }
    ASSERT_TRUE(call);
    EXPECT_EQ(columns_text(table_call_columns(project_.db(), project_.workspace(), *call)),
              c.columns);
    for (const std::string& reader : readers) {
      SCOPED_TRACE(reader);
      const SourceFile model = project_.model("m", reader);
      EXPECT_EQ(published(project_, model), std::vector<std::string>{});
    }
    const SourceFile model = project_.model("m", wrong);
    const std::vector<std::string> found = published(project_, model);
    if (c.columns == "unknown") {
      EXPECT_EQ(found, std::vector<std::string>{});
    } else {
      EXPECT_EQ(found,
                std::vector<std::string>{
                    "undeclared-column Column 'nope' not found in any source, model, or CTE"});
    }
  }
  // The file's scope knows them too, under the function's name.
  project_.file("src/functions/tf.sql",
                "quilm.define tf(t: TableExpr) -> TableExpr AS (SELECT * FROM t)");
  const SourceFile file = project_.model("m", readers.front());
  const auto scope = type_context(project_.db(), file, project_.workspace());
  const ExprType* id = scope->lookup_column("tf", "id");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->ty, types::SqlType(types::SqlType::Integer{}));
}

// A model's table call takes the columns of its argument in the model's scope, a CTE of the model
// as well as a model path.
TEST_F(FunctionCalls, AModelsTableCallTypesItsColumnsThroughEachFormOfArgument) {
  project_.file("src/functions/tf.sql",
                "quilm.define tf(t: TableExpr) -> TableExpr AS (SELECT * FROM t)");
  const std::vector<std::string> models = {
      "SELECT * FROM quilm.functions.tf(quilm.models.orders)",
      "WITH c AS (SELECT id, amount FROM quilm.models.orders) SELECT * FROM quilm.functions.tf(c)",
      "WITH c AS (SELECT * FROM quilm.models.orders) SELECT * FROM quilm.functions.tf(c)",
      "WITH c AS (SELECT o.* FROM quilm.models.orders o) SELECT * FROM quilm.functions.tf(c)",
  };
  for (const std::string& text : models) {
    SCOPED_TRACE(text);
    const SourceFile file = project_.model("m", text);
    const auto scope = type_context(project_.db(), file, project_.workspace());
    const ExprType* amount = scope->lookup_column("tf", "amount");
    ASSERT_TRUE(amount);
    EXPECT_EQ(amount->ty, types::SqlType(types::SqlType::BigInt{}));
  }
}

}  // namespace
}  // namespace quilm::checks
