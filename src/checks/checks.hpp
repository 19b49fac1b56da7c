// The two check queries the server reads for every file it publishes. Neither has a value of its
// own: each pushes its findings into DiagnosticAcc, in the order the editor receives them, and the
// server reads back what `check_file_diagnostics` accumulated for a file, then what
// `check_type_diagnostics` accumulated.
//
// `check_file_diagnostics`: the project of the file; for a seed CSV file only the advice to pin its
// schema with a sidecar; otherwise the parse errors, the checks of the file's function definitions,
// the checks of a model's references and SQL constructs, or the warning that a file under `models/`
// holds no model. `check_type_diagnostics`: the type checks of a model against its inputs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace quilm::checks {

using db::CheckFileDiagnosticsArgs;
using db::CheckTypeDiagnosticsArgs;
using db::Database;
using db::DatabaseQuery;
using db::SourceFile;
using db::Workspace;
using typing::Diagnostic;

struct CheckFileDiagnostics : DatabaseQuery<CheckFileDiagnosticsArgs, inc::Unit> {
  static constexpr std::string_view name = "check_file_diagnostics";
  static Value compute(const Database& db, CheckFileDiagnosticsArgs args);
};

struct CheckTypeDiagnostics : DatabaseQuery<CheckTypeDiagnosticsArgs, inc::Unit> {
  static constexpr std::string_view name = "check_type_diagnostics";
  static Value compute(const Database& db, CheckTypeDiagnosticsArgs args);
};

// What each query accumulated for the file, brought up to date first, as owned copies in
// accumulation order. Outside queries only.
std::vector<Diagnostic> check_file_diagnostics(const Database& db, SourceFile file,
                                               Workspace workspace);
std::vector<Diagnostic> check_type_diagnostics(const Database& db, SourceFile file,
                                               Workspace workspace);

// The diagnostics of one registered path (a file's own or a section's virtual path): what
// `check_file_diagnostics` and then `check_type_diagnostics` accumulated. Empty when the path has
// no record or no workspace has been set.
std::vector<Diagnostic> file_diagnostics(const Database& snapshot,
                                         const std::filesystem::path& path);

// The same, appended to `out` while it holds fewer than `limit`; gives how many were left out.
// Diagnostics beyond the limit are counted, never formed. With `identity`, what
// append_accumulated_identity gives is appended to it from the same reads.
std::size_t append_file_diagnostics(const Database& snapshot, const std::filesystem::path& path,
                                    std::vector<Diagnostic>& out, std::size_t limit,
                                    std::vector<std::weak_ptr<const void>>* identity = nullptr);

// The entries the two queries accumulated for the path, brought up to date first, appended to
// `out` by identity alone: the engine gives back the same entries until a query that pushed them
// runs again, so equal identities mean equal diagnostics, with none formed. Holds none alive.
void append_accumulated_identity(const Database& snapshot, const std::filesystem::path& path,
                                 std::vector<std::weak_ptr<const void>>& out);

// Whether the file is a seed's CSV (checked as a seed, never parsed as SQL).
bool is_seed_file(const std::filesystem::path& path);

// Whether the file is YAML (`quilm.yml`, a seed's sidecar, a schema file an editor opens beside the
// models): never parsed as SQL, so it gets no diagnostics here.
bool is_yaml_file(const std::filesystem::path& path);

// The advice a seed CSV file gets when no sidecar `.yml` beside it pins its columns; none when its
// project's files (null outside every project) record an entry at the sidecar's path.
std::vector<Diagnostic> seed_sidecar_advisory(const std::filesystem::path& csv_path,
                                              const core::ProjectFiles* project_files);

}  // namespace quilm::checks
