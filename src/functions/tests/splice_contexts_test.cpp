// Splice contexts of fragment parameters, the fragment checks of a call, and context annotations.
#include "functions/splice_contexts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "typing/tests/diagnostic_print.hpp"
#include "typing/tests/typing_test_util.hpp"
#include "functions/cte_context.hpp"
#include "functions/tests/definition_test_util.hpp"

namespace quilm::functions {

using namespace db;
using namespace typing;
namespace {

using definition_test::define_in;
using typing_test::nullable;

// Column names in ColumnItems order; types are dropped.
std::vector<std::string> names(const ColumnItems& columns) {
  std::vector<std::string> out;
  for (const auto& [name, type] : columns) out.push_back(name);
  return out;
}

// The body's scope as a call would build it: table parameter t (a, b, c) and the body's CTEs.
TypeContext body_scope_of(const definition_test::Definition& definition) {
  // t has a, b, c; wide has a and z, so an annotation naming wide declares z, which t lacks.
  TypeContext scope;
  scope.add_relation(
      "t", {{"a", nullable("INTEGER")}, {"b", nullable("INTEGER")}, {"c", nullable("VARCHAR")}});
  scope.add_relation("wide", {{"a", nullable("INTEGER")}, {"z", nullable("INTEGER")}});
  // Each SelectItems parameter gets its kind in the scope, so its use in the body is read as
  // select items of that kind.
  for (const types::FunctionParam& param : definition.signature.params) {
    if (param.type && param.type->ok()) {
      if (auto* items = std::get_if<types::SigType::SelectItems>(&param.type->value().value)) {
        scope.set_param_kind(param.name, items->kind);
      }
    }
  }
  // query_body_context adds the body's CTEs, so a FROM over a CTE resolves.
  return query_body_context(*definition.body_select, scope).context;
}

TEST(InferSpliceContexts, WhereTakesFromColumnsHavingTakesOutputColumns) {
  struct Case {
    std::string text;
    std::map<std::string, std::vector<std::string>> contexts;
  };
  // p in WHERE sees a, b, c; h in HAVING sees a and total; a parameter in both sees only a. CTE k
  // supplies its column `one`, while the joined t adds nothing. A model absent from the scope
  // gives no context.
  const std::vector<Case> cases = {
      {"quilm.define f(t: TableExpr, p: Expr<BOOLEAN>, h: Expr<BOOLEAN>) AS (SELECT a, SUM(b) AS "
       "total FROM t WHERE p GROUP BY a HAVING h)",
       {{"p", {"a", "b", "c"}}, {"h", {"a", "total"}}}},
      // Spliced into both: only the columns that are both FROM and output columns.
      {"quilm.define f(t: TableExpr, p: Expr<BOOLEAN>) AS (SELECT a, SUM(b) AS total FROM t "
       "WHERE p GROUP BY a HAVING p)",
       {{"p", {"a"}}}},
      // Used only in the select list: no splice context.
      {"quilm.define f(t: TableExpr, s: SelectItems<Scalar>) AS (SELECT s FROM t)", {}},
      // Joins do not count; CTEs do.
      {"quilm.define f(t: TableExpr, p: Expr<BOOLEAN>) AS (WITH k AS (SELECT 1 AS one) SELECT * "
       "FROM k JOIN t ON true WHERE p)",
       {{"p", {"one"}}}},
      {"quilm.define f(t: TableExpr, p: Expr<BOOLEAN>) AS (SELECT * FROM quilm.models.m WHERE "
       "p)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto definition = define_in(c.text);
    std::map<std::string, std::vector<std::string>> found;
    // Keying by parameter name makes the check independent of the order of the returned contexts.
    for (const auto& [name, columns] : infer_splice_contexts(
             definition.signature, *definition.body_select, body_scope_of(definition))) {
      found[name] = names(columns);
    }
    EXPECT_EQ(found, c.contexts);
  }
}

// t.* expands to a and b with the texts t.a and t.b. An unnamed item is named ?col?, and 1 + 2 is
// typed SMALLINT. An untyped item would print as -.
TEST(BodySelectColumns, StarsNamesAndUnnamedItems) {
  const auto definition =
      define_in("quilm.define f(t: TableExpr) AS (SELECT t.*, a + 1, b AS bee, 1 + 2 FROM t)");
  TypeContext scope;
  scope.add_relation("t", {{"a", nullable("INTEGER")}, {"b", nullable("VARCHAR")}});
  std::vector<std::string> found;
  const BodyColumns body = body_select_columns(*definition.body_select, scope);
  for (std::size_t i = 0; i < body.columns.size(); ++i) {
    found.push_back(std::string(body.columns[i].name()) + "=" +
                    std::string(body.columns[i].expr_text()) + ":" +
                    (body.types[i] ? body.types[i]->ty.to_sql_string() : "-"));
  }
  EXPECT_EQ(found,
            (std::vector<std::string>{"a=t.a:INTEGER", "b=t.b:VARCHAR", "?col?=a + 1:INTEGER",
                                      "bee=b:VARCHAR", "?col?=1 + 2:SMALLINT"}));
  // A plain * needs exactly one relation list in scope.
  const auto star = define_in("quilm.define f(t: TableExpr) AS (SELECT * FROM t)");
  // With one relation in scope, * gives its two columns; once u is added there are two relations,
  // and * gives none.
  EXPECT_EQ(body_select_columns(*star.body_select, scope).columns.size(), 2u);
  scope.add_relation("u", {{"x", nullable("INTEGER")}});
  EXPECT_TRUE(body_select_columns(*star.body_select, scope).columns.empty());
}

// Binds the call's arguments, in order, to the definition's parameters.
ArgumentBindings bind_positionally(const types::FunctionSig& signature,
                                   const parser::QuilmPathCall& call) {
  // Binds only up to the shorter of the argument and parameter lists. Each binding keeps the
  // argument's own range, which positions the findings.
  ArgumentBindings bindings;
  std::vector<parser::Expression> args = call.arg_list()->positional_args();
  for (std::size_t i = 0; i < args.size() && i < signature.params.size(); ++i) {
    bindings.insert_or_assign(signature.params[i].name, BoundArgument{args[i], args[i].range()});
  }
  return bindings;
}

// Each finding is printed as its code name, message and "@start-end", with offsets into the caller
// text.
std::vector<std::string> fragment_findings(const std::string& definition_text,
                                           const std::string& call_text) {
  const auto definition = define_in(definition_text);
  // "SELECT " plus "quilm.functions.f(" is 25 characters, so src runs 25-28 and the second
  // argument starts at 30.
  const std::string caller = "SELECT " + call_text + " FROM quilm.models.src";
  const parser::SelectStmt statement = typing_test::parse_select(caller);
  std::optional<parser::QuilmPathCall> call;
  for (const parser::CstNode& node : statement.syntax().preorder()) {
    // Preorder reaches the outer call first, and nested calls later never replace it.
    if (!call) call = parser::QuilmPathCall::cast(node);
  }
  TypeContext caller_scope;
  // The caller's scope holds src with one INTEGER column x.
  caller_scope.add_relation("src", {{"x", nullable("INTEGER")}});
  std::vector<std::string> out;
  for (const Diagnostic& d : check_fragment_arguments(
           definition.signature, *definition.body_select, body_scope_of(definition), caller_scope,
           bind_positionally(definition.signature, *call))) {
    out.push_back(std::string(*diagnostic_code_name(d.code)) + " " + d.message + " @" +
                  std::to_string(d.range.start) + "-" + std::to_string(d.range.end));
  }
  return out;
}

TEST(CheckFragmentArguments, KindsAnnotationsAndSpliceColumns) {
  const std::string where =
      "quilm.define f(t: TableExpr, p: Expr<BOOLEAN>) AS (SELECT a FROM t WHERE p)";
  const std::string annotated =
      "quilm.define f(t: TableExpr, p: Expr<BOOLEAN, wide>) AS (SELECT a FROM t WHERE p)";
  const std::string items =
      "quilm.define f(t: TableExpr, agg: SelectItems<Agg>, win: SelectItems<Window>) AS "
      "(SELECT agg, win FROM t)";
  const std::string listed =
      "quilm.define f(t: TableExpr, s: SelectItems<Scalar>) AS (SELECT s FROM t)";
  struct Case {
    std::string definition;
    std::string call;
    std::vector<std::string> found;
  };
  // zz sits 10 characters into "a > 1 AND zz = c", giving 40-42. A is not taken for a, while o.b
  // counts as b. The literals true, NULL and TRUE reference no column. The wide annotation adds z,
  // so the whole argument, 30-35, is flagged. In the items cases the 20-character window call
  // pushes SUM(x) to 52-58. A Window-kind argument satisfies Agg, but a lower kind does not.
  const std::vector<Case> cases = {
      {where,
       "quilm.functions.f(src, a > 1 AND zz = c)",
       {"fragment-column-missing Column `zz` is not available in the splice context for `p` in "
        "`f` @40-42"}},
      {where, "quilm.functions.f(src, true)", {}},
      {where, "quilm.functions.f(src, NULL)", {}},
      {where, "quilm.functions.f(src, TRUE)", {}},
      {where,
       "quilm.functions.f(src, A > 1)",
       {"fragment-column-missing Column `A` is not available in the splice context for `p` in "
        "`f` @30-31"}},
      {where, "quilm.functions.f(src, o.b > 1)", {}},  // a qualified reference by its name
      {annotated,
       "quilm.functions.f(src, a > 1)",
       {"annotation-too-wide Annotation `wide` for `p` in `f` is wider than the inferred splice "
        "context: columns `z` are declared but not available at the splice point @30-35"}},
      {listed, "quilm.functions.f(src, nothing_here)", {}},  // no splice context
      {items, "quilm.functions.f(src, SUM(x), ROW_NUMBER() OVER ())", {}},
      {items,
       "quilm.functions.f(src, ROW_NUMBER() OVER (), SUM(x))",
       {"fragment-kind-mismatch Argument for `win` in `f` must be Window-kind or higher, but "
        "found Agg-kind expression @52-58"}},
      {items,
       "quilm.functions.f(src, x, x)",
       {"fragment-kind-mismatch Argument for `agg` in `f` must be Agg-kind or higher, but found "
        "Scalar-kind expression @30-31",
        "fragment-kind-mismatch Argument for `win` in `f` must be Window-kind or higher, but "
        "found Scalar-kind expression @33-34"}},
      // A bare reference to a fragment parameter of the body is passed on unchecked.
      {items, "quilm.functions.f(src, agg, win)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition + " / " + c.call);
    // The trace names both the definition and the call.
    EXPECT_EQ(fragment_findings(c.definition, c.call), c.found);
  }
}

// The annotation must name the table parameter that FROM reads. u against t gives a
// ContextMismatch, while t gives nothing. So does a parameter that is not spliced into WHERE, or a
// FROM over a model.
TEST(CheckContextAnnotations, AnnotationAgainstTheTableParameterOfFrom) {
  struct Case {
    std::string text;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"quilm.define f(t: TableExpr, u: TableExpr, p: Expr<BOOLEAN, u>) AS (SELECT * FROM t "
       "WHERE p)",
       {"Context annotation `u` for parameter `p` does not match the inferred splice context `t` "
        "in `f`"}},
      {"quilm.define f(t: TableExpr, p: Expr<BOOLEAN, t>) AS (SELECT * FROM t WHERE p)", {}},
      // Not spliced into WHERE, or FROM reads no table parameter: nothing.
      {"quilm.define f(t: TableExpr, p: Expr<BOOLEAN, u>) AS (SELECT p FROM t)", {}},
      {"quilm.define f(t: TableExpr, p: Expr<BOOLEAN, u>) AS (SELECT * FROM quilm.models.m "
       "WHERE p)",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto definition = define_in(c.text);
    std::vector<std::string> messages;
    for (const Diagnostic& d :
         check_context_annotations(definition.signature, *definition.body_select)) {
      EXPECT_EQ(d.code, DiagnosticCode::ContextMismatch);
      // The annotated parameter is last in every case, so the finding sits on its type.
      EXPECT_EQ(d.range, *definition.signature.params.back().type_range);
      messages.push_back(d.message);
    }
    EXPECT_EQ(messages, c.messages);
  }
}

}  // namespace
}  // namespace quilm::functions
