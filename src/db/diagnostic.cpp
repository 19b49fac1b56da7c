/*
 * Gives each diagnostic code its printable name by indexing a fixed table with the code's numeric
 * value. The table's order must follow the code numbering exactly: a name inserted or removed
 * shifts every name after it onto the wrong code. A value at or past the table's size gets no name
 * rather than a read past its end.
 */
#include "db/diagnostic.hpp"

#include <array>

namespace quilm::db {

namespace {

// Indexed by the code byte.
constexpr std::array<std::string_view, kDiagnosticCodeCount> kCodeNames = {
    "parse-error",
    "invalid-model",
    "undefined-model-ref",
    "undefined-source",
    "cannot-infer-type",
    "undeclared-column",
    "type-mismatch",
    "circular-dependency",
    "unsupported-construct",
    "yaml-parse-error",
    "source-type-error",
    "malformed-source",
    "ambiguous-column",
    "unknown-cast-type",
    "unrecognized-function",
    "duplicate-function-definition",
    "invalid-function-type-ref",
    "function-body-type-mismatch",
    "unknown-identifier",
    "duplicate-parameter-name",
    "unknown-quilm-fn",
    "missing-argument",
    "arg-type-mismatch",
    "extern-collides-with-builtin",
    "backends-widening-not-allowed",
    "frontmatter-parse-error",
    "window-in-scalar-context",
    "parameter-shadows-column",
    "row-requirement-unsatisfied",
    "unknown-context",
    "cte-cycle",
    "context-mismatch",
    "fragment-column-missing",
    "annotation-too-wide",
    "fragment-kind-mismatch",
    "return-type-mismatch",
    "unknown-passing-parameter",
    "unstable-schema-required",
    "as-struct-unsupported-backend",
    "function-call-cycle",
    "provenance-mismatch",
    "joins-mismatch",
    "declared-cardinality-unverifiable",
    "missing-provenance-pushdown-advisory",
    "extern-fragment-param-unsupported",
    "kind-mismatch",
    "missing-seed-sidecar",
};

}  // namespace

// For example, a code whose value is 0 gives "parse-error", and one cast from a byte no smaller
// than the table's size gives none.
std::optional<std::string_view> diagnostic_code_name(DiagnosticCode code) {
  const auto index = static_cast<std::size_t>(code);
  if (index >= kCodeNames.size()) return std::nullopt;
  return kCodeNames[index];
}

}  // namespace quilm::db
