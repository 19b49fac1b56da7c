// The sub-checks of a file's own function definitions (all but the checks of calls in models and
// the pushdown advisory).
#include "checks/function_subchecks.hpp"

namespace quilm::db {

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
std::vector<Diagnostic> check_extern_fragment_params(const Database&, Workspace, SourceFile) {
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
