#include "checks/function_subchecks.hpp"

namespace quilm::db {

// Not built yet: each slot answers nothing until the function definitions subsystem fills it.

std::vector<Diagnostic> file_function_diagnostics(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> check_function_type_refs(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> check_parameter_contexts(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> collect_splice_context_diagnostics(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> check_context_annotations_in_file(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> check_function_definitions(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> check_model_function_calls(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> check_function_backends(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> check_frontmatter_warnings(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> check_unstable_schema_provenance(const Database&, Workspace, SourceFile,
                                                         bool) {
  return {};
}
std::vector<Diagnostic> validate_function_provenance(const Database&, SourceFile) { return {}; }
std::vector<Diagnostic> check_extern_fragment_params(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> check_provenance_pushdown_advisory(const Database&, Workspace, SourceFile) {
  return {};
}
std::vector<Diagnostic> check_as_struct_backends(const Database&, Workspace, SourceFile,
                                                 const std::optional<std::vector<std::string>>&) {
  return {};
}
std::vector<Diagnostic> check_function_call_cycles(const Database&, Workspace, SourceFile) {
  return {};
}

}  // namespace quilm::db
