// The checks of a file's function definitions and of its calls of `quilm.functions`, in the fixed
// order in which `check_file_diagnostics` runs them right after the parse errors. Each is a plain
// function that returns its diagnostics in order; the query pushes each list whole before it calls
// the next one, so a file's diagnostics come in this order whatever each check finds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"

namespace quilm::checks {

using db::Database;
using db::SourceFile;
using db::Workspace;
using typing::Diagnostic;

// 1. This file's entries of the workspace-wide duplicate and built-in-collision diagnostics.
std::vector<Diagnostic> file_function_diagnostics(const Database& db, Workspace workspace,
                                                  SourceFile file);
// 2. Parameter and return types that do not read.
std::vector<Diagnostic> check_function_type_refs(const Database& db, Workspace workspace,
                                                 SourceFile file);
// 3. Contexts of parameters that name no parameter or CTE.
std::vector<Diagnostic> check_parameter_contexts(const Database& db, Workspace workspace,
                                                 SourceFile file);
// 4. The splice contexts inferred for query bodies.
std::vector<Diagnostic> collect_splice_context_diagnostics(const Database& db, Workspace workspace,
                                                           SourceFile file);
// 5. Context annotations against the inferred splice contexts.
std::vector<Diagnostic> check_context_annotations_in_file(const Database& db, Workspace workspace,
                                                          SourceFile file);
// 6. Bodies of definitions against their declarations, with the calls inside them.
std::vector<Diagnostic> check_function_definitions(const Database& db, Workspace workspace,
                                                   SourceFile file);
// 7. Calls of quilm.functions in the file against their signatures.
std::vector<Diagnostic> check_model_function_calls(const Database& db, Workspace workspace,
                                                   SourceFile file);
// 8. Declared backends wider than the body's inferred backends.
std::vector<Diagnostic> check_function_backends(const Database& db, Workspace workspace,
                                                SourceFile file);
// 9. Warnings of the definitions' frontmatter.
std::vector<Diagnostic> check_frontmatter_warnings(const Database& db, Workspace workspace,
                                                   SourceFile file);
// 10. Provenance declared while the project's schema is not marked unstable.
std::vector<Diagnostic> check_unstable_schema_provenance(const Database& db, Workspace workspace,
                                                         SourceFile file, bool unstable);
// 11. Declared provenance and joins against the bodies; run only when the schema is unstable:
// `validate_function_provenance` (functions/provenance_validator.hpp).
// 12. Fragment parameters of quilm.extern declarations.
std::vector<Diagnostic> check_extern_fragment_params(const Database& db, Workspace workspace,
                                                     SourceFile file);
// 13. Filters over results of functions without declared provenance; run only when the schema is
// unstable.
std::vector<Diagnostic> check_provenance_pushdown_advisory(const Database& db, Workspace workspace,
                                                           SourceFile file);
// 14. quilm.as_struct in functions that the project's active backends cannot run.
std::vector<Diagnostic> check_as_struct_backends(
    const Database& db, Workspace workspace, SourceFile file,
    const std::optional<std::vector<std::string>>& active_backends);
// 15. Definitions on a cycle of calls.
std::vector<Diagnostic> check_function_call_cycles(const Database& db, Workspace workspace,
                                                   SourceFile file);

}  // namespace quilm::checks
