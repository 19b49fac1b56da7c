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

#include "parser/parse.hpp"

namespace quilm::typing {

// Byte offsets in the text the check ran on (a registered path's: a section's own text). Lines and
// the editor's unit are counted once, where a diagnostic leaves the analysis.
using DiagnosticRange = parser::TextSpan;

// The editor's severity is this byte plus one.
enum class Severity : std::uint8_t { Error = 0, Warning = 1, Information = 2, Hint = 3 };

// The numbering is shared with the quick fixes, which key on it: never reorder; a new code goes
// just before `None`, with its name in the table below.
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
  SourceTypeError,
  MalformedSource,
  AmbiguousColumn,
  UnknownCastType,
  UnrecognizedFunction,
  DuplicateFunctionDefinition,
  InvalidFunctionTypeRef,
  FunctionBodyTypeMismatch,
  UnknownIdentifier,
  DuplicateParameterName,
  UnknownQuilmFn,
  MissingArgument,
  ArgTypeMismatch,
  ExternCollidesWithBuiltin,
  BackendsWideningNotAllowed,
  FrontmatterParseError,
  WindowInScalarContext,
  ParameterShadowsColumn,
  RowRequirementUnsatisfied,
  UnknownContext,
  CteCycle,
  ContextMismatch,
  FragmentColumnMissing,
  AnnotationTooWide,
  FragmentKindMismatch,
  ReturnTypeMismatch,
  UnknownPassingParameter,
  UnstableSchemaRequired,
  AsStructUnsupportedBackend,
  FunctionCallCycle,
  ProvenanceMismatch,
  JoinsMismatch,
  DeclaredCardinalityUnverifiable,
  MissingProvenancePushdownAdvisory,
  ExternFragmentParamUnsupported,
  KindMismatch,
  MissingSeedSidecar,
  None,  // a diagnostic without a code; always last
};

inline constexpr std::size_t kDiagnosticCodeCount = static_cast<std::size_t>(DiagnosticCode::None);

// Each code with its name as the editor sees it, in the order of the codes.
struct DiagnosticCodeName {
  DiagnosticCode code;
  std::string_view name;
};

inline constexpr std::array<DiagnosticCodeName, kDiagnosticCodeCount> kDiagnosticCodeNames = {{
    {DiagnosticCode::ParseError, "parse-error"},
    {DiagnosticCode::InvalidModel, "invalid-model"},
    {DiagnosticCode::UndefinedModelRef, "undefined-model-ref"},
    {DiagnosticCode::UndefinedSource, "undefined-source"},
    {DiagnosticCode::CannotInferType, "cannot-infer-type"},
    {DiagnosticCode::UndeclaredColumn, "undeclared-column"},
    {DiagnosticCode::TypeMismatch, "type-mismatch"},
    {DiagnosticCode::CircularDependency, "circular-dependency"},
    {DiagnosticCode::UnsupportedConstruct, "unsupported-construct"},
    {DiagnosticCode::YamlParseError, "yaml-parse-error"},
    {DiagnosticCode::SourceTypeError, "source-type-error"},
    {DiagnosticCode::MalformedSource, "malformed-source"},
    {DiagnosticCode::AmbiguousColumn, "ambiguous-column"},
    {DiagnosticCode::UnknownCastType, "unknown-cast-type"},
    {DiagnosticCode::UnrecognizedFunction, "unrecognized-function"},
    {DiagnosticCode::DuplicateFunctionDefinition, "duplicate-function-definition"},
    {DiagnosticCode::InvalidFunctionTypeRef, "invalid-function-type-ref"},
    {DiagnosticCode::FunctionBodyTypeMismatch, "function-body-type-mismatch"},
    {DiagnosticCode::UnknownIdentifier, "unknown-identifier"},
    {DiagnosticCode::DuplicateParameterName, "duplicate-parameter-name"},
    {DiagnosticCode::UnknownQuilmFn, "unknown-quilm-fn"},
    {DiagnosticCode::MissingArgument, "missing-argument"},
    {DiagnosticCode::ArgTypeMismatch, "arg-type-mismatch"},
    {DiagnosticCode::ExternCollidesWithBuiltin, "extern-collides-with-builtin"},
    {DiagnosticCode::BackendsWideningNotAllowed, "backends-widening-not-allowed"},
    {DiagnosticCode::FrontmatterParseError, "frontmatter-parse-error"},
    {DiagnosticCode::WindowInScalarContext, "window-in-scalar-context"},
    {DiagnosticCode::ParameterShadowsColumn, "parameter-shadows-column"},
    {DiagnosticCode::RowRequirementUnsatisfied, "row-requirement-unsatisfied"},
    {DiagnosticCode::UnknownContext, "unknown-context"},
    {DiagnosticCode::CteCycle, "cte-cycle"},
    {DiagnosticCode::ContextMismatch, "context-mismatch"},
    {DiagnosticCode::FragmentColumnMissing, "fragment-column-missing"},
    {DiagnosticCode::AnnotationTooWide, "annotation-too-wide"},
    {DiagnosticCode::FragmentKindMismatch, "fragment-kind-mismatch"},
    {DiagnosticCode::ReturnTypeMismatch, "return-type-mismatch"},
    {DiagnosticCode::UnknownPassingParameter, "unknown-passing-parameter"},
    {DiagnosticCode::UnstableSchemaRequired, "unstable-schema-required"},
    {DiagnosticCode::AsStructUnsupportedBackend, "as-struct-unsupported-backend"},
    {DiagnosticCode::FunctionCallCycle, "function-call-cycle"},
    {DiagnosticCode::ProvenanceMismatch, "provenance-mismatch"},
    {DiagnosticCode::JoinsMismatch, "joins-mismatch"},
    {DiagnosticCode::DeclaredCardinalityUnverifiable, "declared-cardinality-unverifiable"},
    {DiagnosticCode::MissingProvenancePushdownAdvisory, "missing-provenance-pushdown-advisory"},
    {DiagnosticCode::ExternFragmentParamUnsupported, "extern-fragment-param-unsupported"},
    {DiagnosticCode::KindMismatch, "kind-mismatch"},
    {DiagnosticCode::MissingSeedSidecar, "missing-seed-sidecar"},
}};

// A code added without its name, or a row out of place, stops the build here instead of giving a
// code that has no name or another code's.
constexpr bool diagnostic_code_table_is_whole() {
  for (std::size_t index = 0; index < kDiagnosticCodeNames.size(); ++index) {
    const DiagnosticCodeName& row = kDiagnosticCodeNames[index];
    if (static_cast<std::size_t>(row.code) != index || row.name.empty()) return false;
  }
  return true;
}
static_assert(diagnostic_code_table_is_whole(),
              "every diagnostic code before None needs its row, in order, in kDiagnosticCodeNames");

// The code's name ("parse-error"); none for DiagnosticCode::None.
constexpr std::optional<std::string_view> diagnostic_code_name(DiagnosticCode code) {
  const auto index = static_cast<std::size_t>(code);
  if (index >= kDiagnosticCodeNames.size()) return std::nullopt;
  return kDiagnosticCodeNames[index].name;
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
