/*
 * Works out which backends the calls inside a function body confine it to, and compares a
 * definition's declared backends with that result. function_backends_in_text starts from all
 * backends and narrows the set by intersection as it walks every node of the expression.
 * backends_widening_message then either rejects a declared set that reaches beyond the inferred
 * one or returns the set that applies.
 */
#include "functions/function_backends.hpp"

#include <array>
#include <string_view>

#include "base/text.hpp"
#include "db/function_queries.hpp"

namespace quilm::functions {

using namespace db;
using namespace typing;

namespace {

// Only these qualifiers narrow the set; a call qualified by any other name leaves it unchanged.
constexpr std::array<std::string_view, 3> kQualifierBackends = {"spark", "duckdb", "databricks"};

}  // namespace

types::BackendSet function_backends_in_text(const parser::Expression& expr, const Database& db,
                                            Workspace workspace) {
  types::BackendSet backends = types::BackendSet::all();
  for (const parser::CstNode& node : expr.syntax().preorder()) {
    if (auto call = parser::FunctionCall::cast(node)) {
      std::optional<std::string_view> qualifier = call->qualifier();
      if (!qualifier) continue;
      // Qualifiers are lowercased first, so `Spark.f()` narrows exactly as `spark.f()` does.
      const std::string backend = ascii_lower(*qualifier);
      for (std::string_view known : kQualifierBackends) {
        // Intersecting one singleton after another means two different qualifiers leave nothing:
        // spark then duckdb gives the empty set.
        if (backend == known) backends = backends.intersect(types::BackendSet::of({backend}));
      }
      continue;
    }
    if (auto call = parser::QuilmPathCall::cast(node)) {
      std::vector<std::string_view> segments = call->segments();
      if (segments.empty()) continue;
      // Only the last path segment is looked up. The set narrows only when that name resolves to a
      // function whose declared backends are given and are not all.
      const auto called = resolve_function(db, workspace, std::string(segments.back()));
      if (*called && (*called)->declared_backends && !(*called)->declared_backends->is_all()) {
        backends = backends.intersect(*(*called)->declared_backends);
      }
    }
  }
  return backends;
}

std::variant<std::string, types::BackendSet> backends_widening_message(
    const std::optional<types::BackendSet>& declared, const types::BackendSet& inferred) {
  // A missing declaration never widens. For example, declared {spark, duckdb} against inferred
  // {spark} is not a subset, so the message is returned.
  if (declared && !declared->is_subset_of(inferred)) {
    return "declared backends " + declared->to_display_string() +
           " widen the body's inferred backends " + inferred.to_display_string();
  }
  return declared ? *declared : inferred;
}

}  // namespace quilm::functions
