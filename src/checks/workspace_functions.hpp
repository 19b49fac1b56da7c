// Facts about the workspace's functions that no single file holds: the body text of every defined
// function, the call graph between them, the functions on a call cycle, and the duplicate and
// built-in-collision errors of all definitions and declarations. Each is one memoised query keyed
// by the workspace and shared by every file's checks. They merge per-file summaries through runs
// of kWorkspaceFunctionChunk files, so an edit that leaves a file's definitions as they were
// changes none of them, and re-validating them after an edit walks one run's files and the other
// runs as wholes.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.hpp"

namespace quilm::checks {

using db::Database;
using db::DatabaseQuery;
using db::SourceFile;
using db::Workspace;
using typing::Diagnostic;
using typing::DiagnosticRange;

// One quilm.define of a file that has a name and a body.
struct DefinitionSummary {
  std::string name;
  std::string body_text;             // the body's whole text, trivia included
  std::vector<std::string> callees;  // names its body calls, sorted by bytes, without repeats
  friend bool operator==(const DefinitionSummary&, const DefinitionSummary&) = default;
};

using FunctionBodies = std::map<std::string, std::string, std::less<>>;
using FunctionCallGraph = std::map<std::string, std::vector<std::string>, std::less<>>;
using FunctionNameSet = std::set<std::string, std::less<>>;

struct PathDiagnostic {
  std::filesystem::path path;
  Diagnostic diagnostic;
  friend bool operator==(const PathDiagnostic&, const PathDiagnostic&) = default;
};
using PathDiagnostics = std::vector<PathDiagnostic>;

// One signature record of a file, as the duplicate check reads it.
struct SignatureSummary {
  std::shared_ptr<const std::filesystem::path> path;
  std::string name;
  DiagnosticRange name_range;
  bool is_extern = false;
  friend bool operator==(const SignatureSummary& a, const SignatureSummary& b) {
    return *a.path == *b.path && a.name == b.name && a.name_range == b.name_range &&
           a.is_extern == b.is_extern;
  }
};

inline constexpr std::uint32_t kWorkspaceFunctionChunk = 64;

// A run of files: positions [index * kWorkspaceFunctionChunk, (index + 1) *
// kWorkspaceFunctionChunk) of the workspace's files (definitions) or of the files by path
// (signatures).
struct DefinitionsChunkArgsFields {
  using Fields = std::tuple<Workspace, std::uint32_t>;
};
struct SignaturesChunkArgsFields {
  using Fields = std::tuple<Workspace, std::uint32_t>;
};
using DefinitionsChunkArgs = inc::InternedId<DefinitionsChunkArgsFields>;
using SignaturesChunkArgs = inc::InternedId<SignaturesChunkArgsFields>;

// ---- Query declarations ----

// The file's named quilm.define statements with a body, in file order (declarations are none).
struct FileFunctionDefinitions : DatabaseQuery<SourceFile, std::vector<DefinitionSummary>> {
  static constexpr std::string_view name = "file_function_definitions";
  static Value compute(const Database& db, SourceFile file);
};

// The definitions of a run of the workspace's files, in order.
struct DefinitionsChunk : DatabaseQuery<DefinitionsChunkArgs, std::vector<DefinitionSummary>> {
  static constexpr std::string_view name = "function_definitions_chunk";
  static Value compute(const Database& db, DefinitionsChunkArgs args);
};

// The signature records of a run of the files by path, in order.
struct SignaturesChunk : DatabaseQuery<SignaturesChunkArgs, std::vector<SignatureSummary>> {
  static constexpr std::string_view name = "function_signatures_chunk";
  static Value compute(const Database& db, SignaturesChunkArgs args);
};

// Name to body text; the first definition in the workspace's file order wins.
struct WorkspaceFunctionBodies : DatabaseQuery<Workspace, FunctionBodies> {
  static constexpr std::string_view name = "workspace_function_bodies";
  static Value compute(const Database& db, Workspace workspace);
};

// Name to the names its body calls (built-ins, externs and misspellings included); the first
// definition in the workspace's file order wins.
struct WorkspaceFunctionCallGraph : DatabaseQuery<Workspace, FunctionCallGraph> {
  static constexpr std::string_view name = "workspace_function_call_graph";
  static Value compute(const Database& db, Workspace workspace);
};

// The defined functions that reach themselves through one or more calls.
struct FunctionCallCycleFnIds : DatabaseQuery<Workspace, FunctionNameSet> {
  static constexpr std::string_view name = "function_call_cycle_fn_ids";
  static Value compute(const Database& db, Workspace workspace);
};

// Over the files in path order: "extern-collides-with-builtin" for a quilm.extern of a built-in's
// name, then "duplicate-function-definition" for every signature whose name an earlier one took.
struct WorkspaceFunctionDiagnostics : DatabaseQuery<Workspace, PathDiagnostics> {
  static constexpr std::string_view name = "workspace_function_diagnostics";
  static Value compute(const Database& db, Workspace workspace);
};

// The functions of a call graph that lie on a cycle: members of a strongly connected component
// of two or more, and functions that call themselves. Callees that are no key lead nowhere.
FunctionNameSet find_call_cycles(const FunctionCallGraph& graph);

// ---- Calls ----

inline std::shared_ptr<const std::vector<DefinitionSummary>> file_function_definitions(
    const Database& db, SourceFile file) {
  return inc::fetch<FileFunctionDefinitions>(db, file);
}
inline std::shared_ptr<const FunctionBodies> workspace_function_bodies(const Database& db,
                                                                       Workspace workspace) {
  return inc::fetch<WorkspaceFunctionBodies>(db, workspace);
}
inline std::shared_ptr<const FunctionCallGraph> workspace_function_call_graph(const Database& db,
                                                                              Workspace workspace) {
  return inc::fetch<WorkspaceFunctionCallGraph>(db, workspace);
}
inline std::shared_ptr<const FunctionNameSet> function_call_cycle_fn_ids(const Database& db,
                                                                         Workspace workspace) {
  return inc::fetch<FunctionCallCycleFnIds>(db, workspace);
}
inline std::shared_ptr<const PathDiagnostics> workspace_function_diagnostics(const Database& db,
                                                                             Workspace workspace) {
  return inc::fetch<WorkspaceFunctionDiagnostics>(db, workspace);
}

}  // namespace quilm::checks
