#include "checks/checks.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/dir_walk.hpp"
#include "core/project_discovery.hpp"
#include "db/file_queries.hpp"

namespace quilm::db {

namespace {

void push_all(std::vector<Diagnostic> diagnostics) {
  for (Diagnostic& diagnostic : diagnostics) push_diagnostic(std::move(diagnostic));
}

// The workspace's project whose root equals the file's project root (paths compared by components).
std::optional<ProjectInput> workspace_project(const Database& db, Workspace workspace,
                                              const std::filesystem::path& root) {
  for (ProjectInput project : *db.projects(workspace)) {
    if (*db.root(project) == root) return project;
  }
  return std::nullopt;
}

bool is_seed_file(const std::filesystem::path& path) { return path.extension().native() == ".csv"; }

// One entry for all of them: each becomes a diagnostic, its range counted over the file's own text
// in Unicode scalar values, only when it is read.
void push_parse_error_diagnostics(const Database& db, SourceFile file) {
  std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  if (!parse->errors.empty()) push_parse_errors(std::move(parse), db.text(file));
}

// The sub-checks of the file's function definitions and calls, in their fixed order. None is built
// yet.
std::vector<Diagnostic> function_definition_diagnostics(const Database&, SourceFile, Workspace,
                                                        std::optional<ProjectInput>) {
  return {};
}

// The checks of a model: its path references, then its SQL constructs. None is built yet.
std::vector<Diagnostic> model_reference_and_construct_diagnostics(const Database&, SourceFile,
                                                                  Workspace) {
  return {};
}

// A file below a `models/` directory that is no model is probably a broken one; a section of a
// multi-model file is never warned about.
std::vector<Diagnostic> invalid_model_warning(const std::filesystem::path& path) {
  const std::string& native = path.native();
  const std::string_view text =
      core::is_utf8(native) ? std::string_view(native) : std::string_view();
  if (text.find("::") != std::string_view::npos || text.find("models/") == std::string_view::npos)
    return {};
  return {Diagnostic{"File does not contain a valid SQL query", std::nullopt, DiagnosticRange{},
                     Severity::Warning, DiagnosticCode::InvalidModel}};
}

}  // namespace

std::vector<Diagnostic> seed_sidecar_advisory(const std::filesystem::path& csv_path) {
  std::filesystem::path sidecar = csv_path;
  sidecar.replace_extension("yml");
  if (core::entry_exists(sidecar)) return {};
  return {Diagnostic{"Seed schema is inferred and may drift if the CSV changes \u2014 pin it",
                     MissingSeedSidecar{csv_path, std::move(sidecar)}, DiagnosticRange{},
                     Severity::Warning, DiagnosticCode::MissingSeedSidecar}};
}

inc::Unit CheckFileDiagnostics::compute(const Database& db, CheckFileDiagnosticsArgs args) {
  const auto [file, workspace] = db.fields(args);
  const std::optional<ProjectInput> project =
      workspace_project(db, workspace, *db.project_root(file));
  const std::shared_ptr<const std::filesystem::path> path = db.path(file);
  if (is_seed_file(*path)) {
    push_all(seed_sidecar_advisory(*path));
    return {};
  }
  push_parse_error_diagnostics(db, file);
  push_all(function_definition_diagnostics(db, file, workspace, project));
  if (parse_model(db, file)) {
    push_all(model_reference_and_construct_diagnostics(db, file, workspace));
  } else {
    push_all(invalid_model_warning(*path));
  }
  return {};
}

// The type checks of a model against its inputs. None is built yet.
inc::Unit CheckTypeDiagnostics::compute(const Database&, CheckTypeDiagnosticsArgs) { return {}; }

std::vector<Diagnostic> check_file_diagnostics(const Database& db, SourceFile file,
                                               Workspace workspace) {
  return clone_accumulated_diagnostics(accumulated_diagnostics<CheckFileDiagnostics>(
      db, db.intern<CheckFileDiagnosticsArgs>(file, workspace)));
}

std::vector<Diagnostic> check_type_diagnostics(const Database& db, SourceFile file,
                                               Workspace workspace) {
  return clone_accumulated_diagnostics(accumulated_diagnostics<CheckTypeDiagnostics>(
      db, db.intern<CheckTypeDiagnosticsArgs>(file, workspace)));
}

}  // namespace quilm::db
