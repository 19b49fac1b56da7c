// The problems the checks find: the Diagnostic record, its optional structured payload, and the
// closed table of the 47 diagnostic codes whose kebab-case names reach the editor and key the quick
// fixes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/positions.hpp"

namespace quilm::typing {

// Zero-based line and character (Unicode scalar values) positions in the text the check ran on.
using DiagnosticRange = LineColRange;

// The editor's severity is this byte plus one.
enum class Severity : std::uint8_t { Error = 0, Warning = 1, Information = 2, Hint = 3 };

// The numbering is shared with the quick fixes, which key on it: never reorder.
enum class DiagnosticCode : std::uint8_t {
  ParseError = 0,
  InvalidModel,
  UndefinedModelRef,
  UndefinedSource,
  CannotInferType,
  UndeclaredColumn,
  TypeMismatch,
  CircularDependency,
  UnsupportedConstruct,
  YamlParseError,
  SourceTypeError = 10,
  MalformedSource,
  AmbiguousColumn,
  UnknownCastType,
  UnrecognizedFunction,
  DuplicateFunctionDefinition,
  InvalidFunctionTypeRef,
  FunctionBodyTypeMismatch,
  UnknownIdentifier,
  DuplicateParameterName,
  UnknownQuilmFn = 20,
  MissingArgument,
  ArgTypeMismatch,
  ExternCollidesWithBuiltin,
  BackendsWideningNotAllowed,
  FrontmatterParseError,
  WindowInScalarContext,
  ParameterShadowsColumn,
  RowRequirementUnsatisfied,
  UnknownContext,
  CteCycle = 30,
  ContextMismatch,
  FragmentColumnMissing,
  AnnotationTooWide,
  FragmentKindMismatch,
  ReturnTypeMismatch,
  UnknownPassingParameter,
  UnstableSchemaRequired,
  AsStructUnsupportedBackend,
  FunctionCallCycle,
  ProvenanceMismatch = 40,
  JoinsMismatch,
  DeclaredCardinalityUnverifiable,
  MissingProvenancePushdownAdvisory,
  ExternFragmentParamUnsupported,
  KindMismatch,
  MissingSeedSidecar = 46,
  None = 47,  // a diagnostic without a code
};

inline constexpr std::size_t kDiagnosticCodeCount = 47;

// Names as the editor sees them, indexed by the code byte.
inline constexpr std::array<std::string_view, kDiagnosticCodeCount> kDiagnosticCodeNames = {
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

static_assert(kDiagnosticCodeNames[static_cast<std::size_t>(DiagnosticCode::KindMismatch)] ==
              "kind-mismatch");

// The code's name ("parse-error"); none for DiagnosticCode::None.
constexpr std::optional<std::string_view> diagnostic_code_name(DiagnosticCode code) {
  const auto index = static_cast<std::size_t>(code);
  if (index >= kDiagnosticCodeNames.size()) return std::nullopt;
  return kDiagnosticCodeNames[index];
}

// One level of function expansion inside which a problem was found; or, when `omitted` is not
// zero, the place of that many levels left out of a long chain, without a function of its own and
// located where the outermost of them is.
struct ExpansionFrame {
  std::string function;
  std::string param;
  std::string bound_type;
  std::optional<std::filesystem::path> file;  // the file holding `range`
  std::optional<DiagnosticRange> range;       // the function's name in `file`
  std::optional<DiagnosticRange> call_range;  // the call's path, in the file that holds the call
  std::size_t omitted = 0;
  friend bool operator==(const ExpansionFrame&, const ExpansionFrame&) = default;
};

struct UndefinedModelRef {
  std::string model_name;
  friend bool operator==(const UndefinedModelRef&, const UndefinedModelRef&) = default;
};
struct UndefinedSource {
  std::string source_name;
  std::string table_name;
  friend bool operator==(const UndefinedSource&, const UndefinedSource&) = default;
};
struct CannotInferType {
  std::string column_name;
  friend bool operator==(const CannotInferType&, const CannotInferType&) = default;
};
struct UndeclaredColumn {
  std::string column_name;
  std::optional<std::string> qualifier;
  friend bool operator==(const UndeclaredColumn&, const UndeclaredColumn&) = default;
};
struct TypeMismatch {
  std::string column_name;
  std::string ref_name;
  std::string actual_type;  // SQL type texts
  std::string expected_type;
  friend bool operator==(const TypeMismatch&, const TypeMismatch&) = default;
};
// The expansions a finding was found inside, innermost first. Immutable links shared between
// findings: a finding reported one call further out adds one frame without copying the frames
// inside it, so a chain of N calls costs N, not N squared. The list is built only when read.
class ExpansionFrames {
 public:
  ExpansionFrames() = default;
  ExpansionFrames(std::vector<ExpansionFrame> frames) {  // innermost first
    for (ExpansionFrame& frame : frames) *this = std::move(*this).wrapped_in(std::move(frame));
  }

  // These frames inside `outer`.
  ExpansionFrames wrapped_in(ExpansionFrame outer) && {
    auto link = std::make_shared<Link>();
    link->frame = std::move(outer);
    link->size = size() + 1;
    link->innermost = outermost_ ? outermost_->innermost : &link->frame;
    link->inner = std::move(outermost_);
    ExpansionFrames out;
    out.outermost_ = std::move(link);
    return out;
  }
  ExpansionFrames wrapped_in(ExpansionFrame outer) const& {
    return ExpansionFrames(*this).wrapped_in(std::move(outer));
  }

  std::size_t size() const { return outermost_ ? outermost_->size : 0; }
  bool empty() const { return !outermost_; }
  const ExpansionFrame* innermost() const { return outermost_ ? outermost_->innermost : nullptr; }

  // Outermost first.
  template <class Visit>
  void visit_outward_in(Visit&& visit) const {
    for (const Link* link = outermost_.get(); link; link = link->inner.get()) visit(link->frame);
  }
  std::vector<ExpansionFrame> frames() const {  // innermost first
    std::vector<ExpansionFrame> out(size());
    std::size_t next = out.size();
    visit_outward_in([&](const ExpansionFrame& frame) { out[--next] = frame; });
    return out;
  }

  friend bool operator==(const ExpansionFrames& a, const ExpansionFrames& b) {
    if (a.size() != b.size()) return false;
    const Link* x = a.outermost_.get();
    const Link* y = b.outermost_.get();
    for (; x && x != y; x = x->inner.get(), y = y->inner.get()) {
      if (!(x->frame == y->frame)) return false;
    }
    return true;
  }

 private:
  struct Link {
    ExpansionFrame frame;
    std::shared_ptr<const Link> inner;
    const ExpansionFrame* innermost = nullptr;  // within the chain this link keeps alive
    std::size_t size = 0;
  };
  std::shared_ptr<const Link> outermost_;
};
struct MissingSeedSidecar {
  std::filesystem::path csv_path;
  std::filesystem::path sidecar_path;
  friend bool operator==(const MissingSeedSidecar&, const MissingSeedSidecar&) = default;
};

// The payload quick fixes and the editor read; the variant order is its identity.
using DiagnosticData =
    std::variant<UndefinedModelRef, UndefinedSource, CannotInferType, UndeclaredColumn,
                 TypeMismatch, ExpansionFrames, MissingSeedSidecar>;

struct Diagnostic {
  std::string message;
  std::optional<DiagnosticData> data;
  DiagnosticRange range;
  Severity severity = Severity::Error;
  DiagnosticCode code = DiagnosticCode::None;
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

}  // namespace quilm::typing
