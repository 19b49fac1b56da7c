#include "checks/checks.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/line_index.hpp"
#include "checks/construct_checks.hpp"
#include "checks/function_subchecks.hpp"
#include "core/dir_walk.hpp"
#include "core/project_discovery.hpp"
#include "core/section_path.hpp"
#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "db/path_resolution.hpp"
#include "db/project_queries.hpp"
#include "functions/provenance_validator.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
using namespace functions;  // the function definitions the checks run

namespace {

void push_all(std::vector<Diagnostic> diagnostics) {
  for (Diagnostic& diagnostic : diagnostics) push_diagnostic(std::move(diagnostic));
}

// One entry for all of them: each becomes a diagnostic, its range counted over the file's own text
// in Unicode scalar values, only when it is read.
void push_parse_error_diagnostics(const Database& db, SourceFile file) {
  std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  if (!parse->errors.empty()) push_parse_errors(std::move(parse));
}

// Whether the file declares a function: it has signatures, or a quilm.define or quilm.extern
// statement (one too broken to give a signature included).
bool declares_functions(const Database& db, SourceFile file) {
  if (!file_signature_inputs(db, file)->empty()) return true;
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const syntax::Tree& tree = *parse->tree;
  for (const syntax::ElementId child : tree.children(tree.root())) {
    if (!child.is_node()) continue;
    const parser::SyntaxKind kind = parser::from_raw(tree.node_kind(child.index()));
    if (kind == parser::SyntaxKind::QUILM_DEFINE || kind == parser::SyntaxKind::QUILM_EXTERN)
      return true;
  }
  return false;
}

// The checks of the file's function definitions and calls, each list pushed whole in this order.
// The unstable flag and the active backends are read once, from the file's project.
void push_function_subchecks(const Database& db, Workspace workspace, SourceFile file,
                             const std::optional<ProjectInput>& project) {
  if (!declares_functions(db, file)) {
    // Every other check reads the file's signatures, definitions or declarations, and finds
    // nothing in a file without them (every model): only its calls are checked.
    push_all(check_model_function_calls(db, workspace, file));
    if (project && project_unstable_schema(db, *project))
      push_all(check_provenance_pushdown_advisory(db, workspace, file));
    return;
  }
  push_all(file_function_diagnostics(db, workspace, file));
  push_all(check_function_type_refs(db, workspace, file));
  push_all(check_parameter_contexts(db, workspace, file));
  push_all(collect_splice_context_diagnostics(db, workspace, file));
  push_all(check_context_annotations_in_file(db, workspace, file));
  push_all(check_function_definitions(db, workspace, file));
  push_all(check_model_function_calls(db, workspace, file));
  push_all(check_function_backends(db, workspace, file));
  push_all(check_frontmatter_warnings(db, workspace, file));
  const bool unstable = project && project_unstable_schema(db, *project);
  push_all(check_unstable_schema_provenance(db, workspace, file, unstable));
  if (unstable) push_all(validate_function_provenance(db, file));
  push_all(check_extern_fragment_params(db, workspace, file));
  if (unstable) push_all(check_provenance_pushdown_advisory(db, workspace, file));
  const std::optional<std::vector<std::string>> active_backends =
      project ? *project_active_backends(db, *project) : std::nullopt;
  push_all(check_as_struct_backends(db, workspace, file, active_backends));
  push_all(check_function_call_cycles(db, workspace, file));
}

Diagnostic at_reference(std::string message, const PathRefLocation& ref, Severity severity,
                        DiagnosticCode code, std::optional<DiagnosticData> data = std::nullopt) {
  return Diagnostic{
      std::move(message), std::move(data),
      DiagnosticRange(ref.start_offset, ref.end_offset),
      severity, code};
}

// quilm.sources.<...>.<source>.<table>: what a declared table of the sources file would answer.
bool names_declared_source(const std::vector<std::string>& segments) {
  return segments.size() >= 3 && segments.front() == "sources";
}

// What is wrong with one path reference by what it resolved to: a test model used as a table, or
// a path that names nothing (a file that only defines functions names no model either). A source
// path that names nothing is blamed on the sources file of the file's project when that file
// cannot be read: declaring the table there would not help.
std::optional<Diagnostic> reference_problem(const Database& db, const PathRefLocation& ref,
                                            const std::optional<ResolvedPath>& resolved,
                                            const std::optional<ProjectInput>& project) {
  const std::string last = ref.segments.empty() ? std::string() : ref.segments.back();
  if (resolved && !(resolved->kind == PathKind::FunctionFile && resolved->file &&
                    defines_functions_only(db, *resolved->file))) {
    if (resolved->kind != PathKind::TestModel || !ref.in_from) return std::nullopt;
    return at_reference(
        "Cannot reference test '" + last +
            "' in a FROM position \u2014 quilm.tests.* paths are not valid as TableExpr values",
        ref, Severity::Error, DiagnosticCode::KindMismatch);
  }
  if (!names_declared_source(ref.segments)) {
    std::string dotted = "quilm";
    for (const std::string& segment : ref.segments) dotted += "." + segment;
    return at_reference("Undefined ref: " + dotted, ref, Severity::Error,
                        DiagnosticCode::UndefinedModelRef, UndefinedModelRef{last});
  }
  if (project) {
    if (const auto unreadable = sources_yaml_error(db, *project); *unreadable) {
      return at_reference((*unreadable)->message, ref, Severity::Error,
                          DiagnosticCode::YamlParseError);
    }
  }
  const std::string& source = ref.segments[ref.segments.size() - 2];
  return at_reference("Undefined source: '" + source + "." + last + "'", ref, Severity::Error,
                      DiagnosticCode::UndefinedSource, UndefinedSource{source, last});
}

// A source path (resolved as a source, or naming nothing) shows each column type of its table
// that the sources file writes wrongly, read in the project that resolved the path, else in the
// file's own.
void append_source_type_warnings(const Database& db, const PathRefLocation& ref,
                                 const std::optional<ResolvedPath>& resolved,
                                 const std::optional<ProjectInput>& project,
                                 std::vector<Diagnostic>& diagnostics) {
  if (!names_declared_source(ref.segments)) return;
  if (resolved && resolved->kind != PathKind::SourcePath) return;
  const std::optional<ProjectInput> declaring = resolved ? resolved->project : project;
  if (!declaring) return;
  const std::string& source = ref.segments[ref.segments.size() - 2];
  const std::string& table = ref.segments.back();
  for (const SourceTypeError& error : *sources_type_errors(db, *declaring)) {
    if (error.source_name != source || error.table_name != table) continue;
    diagnostics.push_back(at_reference("Column '" + error.column_name + "' of source '" + source +
                                           "." + table + "' has an invalid type '" +
                                           error.type_name + "'",
                                       ref, Severity::Warning, DiagnosticCode::SourceTypeError));
  }
}

// The model's path references, in document order; a call's arguments are its check's.
std::vector<Diagnostic> path_reference_diagnostics(const Database& db, Workspace workspace,
                                                   SourceFile file,
                                                   const std::optional<ProjectInput>& project) {
  std::vector<Diagnostic> diagnostics;
  QuilmPathResolver resolver(db, workspace, reader_home(db, file));
  for (const PathRefLocation& ref : *model_path_refs(db, file)) {
    if (ref.in_call) continue;
    const std::optional<ResolvedPath> resolved = resolver.resolve(ref.segments);
    if (std::optional<Diagnostic> problem = reference_problem(db, ref, resolved, project))
      diagnostics.push_back(std::move(*problem));
    append_source_type_warnings(db, ref, resolved, project, diagnostics);
  }
  return diagnostics;
}

// The checks of a model: its path references, PIVOT anywhere in the file, then the CAST types and
// function names of its select items, its misplaced window functions and its ambiguous columns.
void push_model_checks(const Database& db, Workspace workspace, SourceFile file,
                       const std::optional<ProjectInput>& project) {
  push_all(path_reference_diagnostics(db, workspace, file, project));
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  const parser::CstNode root = parse->root();
  push_all(unsupported_pivot_diagnostics(root));
  const std::optional<parser::File> file_node = parser::File::cast(root);
  const std::optional<parser::SelectStmt> stmt =
      file_node ? file_node->select_stmt() : std::nullopt;
  if (!stmt) return;
  if (const std::optional<parser::SelectList> list = stmt->select_list()) {
    for (const parser::SelectItem& item : list->items()) {
      if (const std::optional<parser::Expression> expr = item.first_expr())
        check_cast_and_function_names(*expr);
    }
  }
  push_all(window_misuse_diagnostics(windows_in_clauses(*stmt, TypeContext())));
  if (stmt->from_clause()) push_all(ambiguous_column_diagnostics(*stmt));
}

// A file below a `models/` directory that is no model is probably a broken one; a section of a
// multi-model file is never warned about.
std::vector<Diagnostic> invalid_model_warning(const std::filesystem::path& path) {
  const std::string& native = path.native();
  const std::string_view text =
      core::is_utf8(native) ? std::string_view(native) : std::string_view();
  if (core::section_path_of(path) || text.find("models/") == std::string_view::npos) return {};
  return {Diagnostic{"File does not contain a valid SQL query", std::nullopt, DiagnosticRange{},
                     Severity::Warning, DiagnosticCode::InvalidModel}};
}

}  // namespace

bool is_seed_file(const std::filesystem::path& path) { return path.extension().native() == ".csv"; }

bool is_yaml_file(const std::filesystem::path& path) {
  const std::filesystem::path extension = path.extension();
  return extension == ".yml" || extension == ".yaml";
}

std::vector<Diagnostic> seed_sidecar_advisory(const std::filesystem::path& csv_path,
                                              const core::ProjectFiles* project_files) {
  std::filesystem::path sidecar = csv_path;
  sidecar.replace_extension("yml");
  if (project_files && project_files->sidecars.contains(sidecar)) return {};
  return {Diagnostic{"Seed schema is inferred and may drift if the CSV changes \u2014 pin it",
                     MissingSeedSidecar{csv_path, std::move(sidecar)}, DiagnosticRange{},
                     Severity::Warning, DiagnosticCode::MissingSeedSidecar}};
}

inc::Unit CheckFileDiagnostics::compute(const Database& db, CheckFileDiagnosticsArgs args) {
  const auto [file, workspace] = db.fields(args);
  const std::optional<ProjectInput> project =
      find_workspace_project(db, workspace, *db.project_root(file));
  const std::shared_ptr<const std::filesystem::path> path = db.path(file);
  if (is_seed_file(*path)) {
    // Among the sidecars its project's files record: the edge keeps them current.
    const std::shared_ptr<const core::ProjectFiles> files =
        project ? db.project_files(*project) : nullptr;
    push_all(seed_sidecar_advisory(*path, files.get()));
    return {};
  }
  if (is_yaml_file(*path)) return {};
  push_parse_error_diagnostics(db, file);
  push_function_subchecks(db, workspace, file, project);
  if (parse_model(db, file)) {
    push_model_checks(db, workspace, file, project);
  } else {
    push_all(invalid_model_warning(*path));
  }
  return {};
}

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

namespace {

// The sources file's own diagnostics: each source or table key written twice, at the later key,
// whose definition the reading keeps. Only for the file the project's sources text came from.
std::size_t append_sources_file_diagnostics(const Database& snapshot,
                                            const std::filesystem::path& path,
                                            std::vector<Diagnostic>& out, std::size_t limit,
                                            std::vector<std::weak_ptr<const void>>* identity) {
  const std::optional<ProjectInput> project = snapshot.find_project(path.parent_path());
  if (!project || snapshot.project_files(*project)->sources_file != path) return 0;
  const auto doubled = sources_duplicate_keys(snapshot, *project);
  if (identity != nullptr) identity->emplace_back(doubled);
  std::size_t left_out = 0;
  if (doubled->empty()) return 0;
  // The reader places keys by line and character; the diagnostic is a byte span of the text.
  const LineIndex lines(snapshot.sources_yaml(*project));
  for (const DuplicateSourceKey& key : *doubled) {
    if (out.size() >= limit) {
      ++left_out;
      continue;
    }
    const std::string what = key.table ? "Table '" + *key.table + "' of source '" + key.source + "'"
                                       : "Source '" + key.source + "'";
    const auto line = static_cast<std::uint32_t>(key.line);
    const auto at = [&](std::uint64_t column) {
      return static_cast<std::uint32_t>(lines.offset({line, static_cast<std::uint32_t>(column)}));
    };
    out.push_back(Diagnostic{what + " is declared twice: this declaration replaces the one at line " +
                                 std::to_string(key.replaced_line + 1),
                             std::nullopt,
                             DiagnosticRange(at(key.column), at(key.column + key.width)),
                             Severity::Warning, DiagnosticCode::YamlParseError});
  }
  return left_out;
}

}  // namespace

std::size_t append_file_diagnostics(const Database& snapshot, const std::filesystem::path& path,
                                    std::vector<Diagnostic>& out, std::size_t limit,
                                    std::vector<std::weak_ptr<const void>>* identity) {
  const std::optional<SourceFile> file = snapshot.find_source_file(path);
  if (!file && core::is_sources_yaml_file(path))
    return append_sources_file_diagnostics(snapshot, path, out, limit, identity);
  if (!file) return 0;
  const std::optional<Workspace> workspace = snapshot.workspace();
  if (!workspace) return 0;
  const DiagnosticList file_checks = accumulated_diagnostics<CheckFileDiagnostics>(
      snapshot, snapshot.intern<CheckFileDiagnosticsArgs>(*file, *workspace));
  const DiagnosticList type_checks = accumulated_diagnostics<CheckTypeDiagnostics>(
      snapshot, snapshot.intern<CheckTypeDiagnosticsArgs>(*file, *workspace));
  if (identity != nullptr) {
    for (const DiagnosticList* list : {&file_checks, &type_checks})
      for (const auto& entry : *list) identity->emplace_back(entry);
  }
  return append_diagnostics(file_checks, out, limit) +
         append_diagnostics(type_checks, out, limit);
}

void append_accumulated_identity(const Database& snapshot, const std::filesystem::path& path,
                                 std::vector<std::weak_ptr<const void>>& out) {
  std::vector<Diagnostic> none;
  append_file_diagnostics(snapshot, path, none, 0, &out);
}

std::vector<Diagnostic> file_diagnostics(const Database& snapshot,
                                         const std::filesystem::path& path) {
  std::vector<Diagnostic> diagnostics;
  append_file_diagnostics(snapshot, path, diagnostics, std::numeric_limits<std::size_t>::max());
  return diagnostics;
}

}  // namespace quilm::checks
