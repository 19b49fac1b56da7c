// The query database: the incremental storage with its three inputs (files, projects and the
// workspace singleton), the shared path-to-record maps through which the server finds inputs, the
// diagnostics accumulator, and the interned argument records that key the queries of more than one
// argument.
//
// A query over the database declares `using Context = Database;` and reads inputs through the field
// accessors below; the framework records each read as a dependency on that field alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/scan_paths.hpp"
#include "typing/diagnostic.hpp"
#include "incremental/incremental.hpp"
#include "parser/parse.hpp"

namespace quilm {
class LineIndex;
}  // namespace quilm

namespace quilm::db {

using typing::Diagnostic;

// ---- Inputs ----

struct SourceFileFields {
  using Fields = std::tuple<std::filesystem::path, std::string, std::filesystem::path>;
  enum : std::size_t { path, text, project_root };
  // A path never changes and a root seldom does: queries over every file's path are not walked
  // again when a text changes.
  static constexpr inc::Durability durabilities[] = {inc::Durability::High, inc::Durability::Low,
                                                     inc::Durability::Medium};
};
// One file: a SQL file, a section of a multi-model file (virtual path "host::name") or the SQL of a
// Python model. `project_root` is empty when the file belongs to no known project.
using SourceFile = inc::InputId<SourceFileFields>;

struct ProjectInputFields {
  using Fields =
      std::tuple<std::filesystem::path, std::string, std::string, core::ProjectFiles>;
  enum : std::size_t { root, sources_yaml, quilm_yml_text, files };
  static constexpr inc::Durability durabilities[] = {inc::Durability::High, inc::Durability::Low,
                                                     inc::Durability::Medium,
                                                     inc::Durability::High};
};
// One project: its root, its sources YAML text and its configuration text (`quilm.yml`, or
// `quilm.yaml` when only that one exists); both texts are empty when absent. `files` holds its seed
// and source files as read when it was registered: they are read once per project.
using ProjectInput = inc::InputId<ProjectInputFields>;

struct WorkspaceFields {
  using Fields = std::tuple<std::vector<SourceFile>, std::vector<ProjectInput>>;
  enum : std::size_t { files, projects };
  static constexpr bool singleton = true;
  // Set again only when the list of files or projects changes, never for an edit.
  static constexpr inc::Durability durabilities[] = {inc::Durability::Medium,
                                                     inc::Durability::Medium};
};
// The files and projects of the workspace, in the server's order. Absent until set_workspace.
using Workspace = inc::InputId<WorkspaceFields>;

// ---- Diagnostics ----

// The parse errors of one file as one entry: each reads as a "parse-error" Diagnostic (its message
// formed) only when it is read, so a file with a million errors holds no million diagnostics.
struct ParseErrorDiagnostics {
  std::shared_ptr<const parser::Parse> parse;
};

// One entry of DiagnosticAcc: a diagnostic, or a file's parse errors.
using AccumulatedDiagnostic = std::variant<Diagnostic, ParseErrorDiagnostics>;

struct DiagnosticAcc {
  using Value = AccumulatedDiagnostic;
};

// Pushes into DiagnosticAcc for the running query; a push outside a query is an invariant
// violation.
inline void push_diagnostic(Diagnostic diagnostic) {
  inc::push<DiagnosticAcc>(AccumulatedDiagnostic(std::move(diagnostic)));
}
// Pushes every parse error of `parse`, in order, as one entry.
void push_parse_errors(std::shared_ptr<const parser::Parse> parse);

using DiagnosticList = std::vector<std::shared_ptr<const AccumulatedDiagnostic>>;

// How many diagnostics an accumulated list holds, each parse error counted.
std::size_t diagnostic_count(const DiagnosticList& list);
// Appends owned copies of the list's diagnostics, in order, while `out` holds fewer than `limit`;
// gives how many were left out.
std::size_t append_diagnostics(const DiagnosticList& list, std::vector<Diagnostic>& out,
                               std::size_t limit);
// Owned copies of an accumulated list, in the same order, parse errors one by one.
std::vector<Diagnostic> clone_accumulated_diagnostics(const DiagnosticList& list);

// ---- Interned argument records ----

struct FileAndWorkspace {
  using Fields = std::tuple<SourceFile, Workspace>;
};
struct FileAndName {
  using Fields = std::tuple<SourceFile, std::string>;
};
struct WorkspaceAndName {
  using Fields = std::tuple<Workspace, std::string>;
};

// One distinct record type per query, so keys of different queries never mix.
struct ResolveRefArgsFields : WorkspaceAndName {};  // workspace, model name
struct ResolveSourceArgsFields {
  using Fields = std::tuple<ProjectInput, std::string, std::string>;  // project, source, table
};
struct ResolveFunctionArgsFields : WorkspaceAndName {};  // workspace, function name
struct FunctionSignatureArgsFields : FileAndName {};
struct FunctionBodyArgsFields : FileAndName {};
struct LogicalPlanArgsFields : FileAndWorkspace {};
struct TypeContextArgsFields : FileAndWorkspace {};
struct AvailableColumnsArgsFields : FileAndWorkspace {};
struct TypedModelSchemaArgsFields : FileAndWorkspace {};
struct ResolvedModelSchemaArgsFields : FileAndWorkspace {};
struct ModelFunctionTypeArgsFields : FileAndWorkspace {};
struct ModelInputConstraintsArgsFields : FileAndWorkspace {};
struct CheckFileDiagnosticsArgsFields : FileAndWorkspace {};
struct CheckTypeDiagnosticsArgsFields : FileAndWorkspace {};

using ResolveRefArgs = inc::InternedId<ResolveRefArgsFields>;
using ResolveSourceArgs = inc::InternedId<ResolveSourceArgsFields>;
using ResolveFunctionArgs = inc::InternedId<ResolveFunctionArgsFields>;
using FunctionSignatureArgs = inc::InternedId<FunctionSignatureArgsFields>;
using FunctionBodyArgs = inc::InternedId<FunctionBodyArgsFields>;
using LogicalPlanArgs = inc::InternedId<LogicalPlanArgsFields>;
using TypeContextArgs = inc::InternedId<TypeContextArgsFields>;
using AvailableColumnsArgs = inc::InternedId<AvailableColumnsArgsFields>;
using TypedModelSchemaArgs = inc::InternedId<TypedModelSchemaArgsFields>;
using ResolvedModelSchemaArgs = inc::InternedId<ResolvedModelSchemaArgsFields>;
using ModelFunctionTypeArgs = inc::InternedId<ModelFunctionTypeArgsFields>;
using ModelInputConstraintsArgs = inc::InternedId<ModelInputConstraintsArgsFields>;
using CheckFileDiagnosticsArgs = inc::InternedId<CheckFileDiagnosticsArgsFields>;
using CheckTypeDiagnosticsArgs = inc::InternedId<CheckTypeDiagnosticsArgsFields>;

// ---- The database ----

class PathRegistries;

// Copies are snapshots: they share the storage and both path maps, so a snapshot also finds records
// registered after it was taken. Setters never wait for snapshots: a query running on another
// thread is cancelled (inc::Cancelled) and the snapshot sees the new revision in its next
// evaluation.
class Database : public inc::Storage {
 public:
  Database();  // empty storage, empty maps, no Workspace

  Database clone() const { return *this; }

  // The record registered under exactly this path (compared component by component), or none.
  std::optional<SourceFile> find_source_file(const std::filesystem::path& path) const;
  std::optional<ProjectInput> find_project(const std::filesystem::path& root) const;
  // The path object the file registered under this path holds (what path() gives, read without a
  // dependency), for lists of files to share rather than copy; none when no file is registered.
  std::shared_ptr<const std::filesystem::path> shared_file_path(
      const std::filesystem::path& path) const;

  // Replaces both lists of the Workspace, creating it on the first call; a list equal to the one
  // set is left alone (no revision, its readers hold).
  void set_workspace(std::vector<SourceFile> files, std::vector<ProjectInput> projects);
  // Adds a file, or sets `text` and then, when it differs, `project_root` of the existing one. The
  // text is set even when unchanged, which starts a revision (callers compare the text first to
  // avoid that); an unchanged root is left alone, so queries that read only durable fields hold.
  // A new file's fields are High until they are written again: queries over files nobody has
  // edited since they were loaded hold without a walk when an edited file changes. The same goes
  // for a new project's texts.
  SourceFile upsert_source_file(std::filesystem::path path, std::string text,
                                std::filesystem::path project_root);
  // Adds a project, or sets `sources_yaml` and then, when it differs, `quilm_yml_text`, from texts
  // the caller read (the database reads no disk). `files` is taken only when the project is new: a
  // known project keeps the files it was registered with.
  ProjectInput upsert_project(std::filesystem::path root, std::string sources_yaml,
                              std::string quilm_yml, core::ProjectFiles files = {});
  // Replaces the seed and source files a project was registered with (its sidecars kept current).
  void set_project_files(ProjectInput project, core::ProjectFiles files);
  // Forgets the file registered under the path, if any: it leaves the path map and its record and
  // every memo keyed by it are released (inc::release). The caller has removed it from the
  // `Workspace` first. False when no file was registered there.
  bool erase_source_file(const std::filesystem::path& path);

  // Field reads; inside a query each is a dependency on that one field.
  std::shared_ptr<const std::filesystem::path> path(SourceFile file) const;
  std::shared_ptr<const std::string> text(SourceFile file) const;
  std::shared_ptr<const std::filesystem::path> project_root(SourceFile file) const;
  std::shared_ptr<const std::filesystem::path> root(ProjectInput project) const;
  std::shared_ptr<const std::string> sources_yaml(ProjectInput project) const;
  std::shared_ptr<const std::string> quilm_yml_text(ProjectInput project) const;
  std::shared_ptr<const core::ProjectFiles> project_files(ProjectInput project) const;
  std::shared_ptr<const std::vector<SourceFile>> files(Workspace workspace) const;
  std::shared_ptr<const std::vector<ProjectInput>> projects(Workspace workspace) const;
  std::optional<Workspace> workspace() const;  // none before the first set_workspace

  // Interned argument records: equal fields give the same id for good.
  template <class Args, class... Fields>
  Args intern(Fields&&... fields) const {
    return inc::intern<typename Args::Declaration>(*this, std::forward<Fields>(fields)...);
  }
  template <class Args>
  const auto& fields(Args args) const {
    return inc::lookup(*this, args);
  }

 private:
  std::shared_ptr<PathRegistries> registries_;
};

// A digest of a text, for the fingerprints of values that are functions of a file's text alone
// (see `lru_capacity` in incremental.hpp).
std::uint64_t text_fingerprint(std::string_view text);

// What every query over the database declares; a query adds `compute` (and `name`, `equal`,
// `cycle_initial` where it needs them).
template <class K, class V>
struct DatabaseQuery {
  using Key = K;
  using Value = V;
  using Context = Database;
};

// What query Q accumulated for `key` into DiagnosticAcc: Q is brought up to date, then Q and the
// queries it read are visited depth first in first-read order, each once, each giving its own
// pushes in push order. Outside queries only.
template <class Q>
DiagnosticList accumulated_diagnostics(const Database& db, typename Q::Key key) {
  return inc::accumulated<Q, DiagnosticAcc>(db, key);
}

}  // namespace quilm::db
