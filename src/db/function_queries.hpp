// The functions that SQL files define (quilm.define) and declare (quilm.extern): the signatures of
// one file, one named function of a file, the body of a defined function, and the function of a
// name anywhere in the workspace.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/database.hpp"
#include "db/file_queries.hpp"
#include "types/function_sig.hpp"

namespace quilm::db {

// Byte offsets of a function body in its defining file; start <= end.
struct BodyRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const BodyRange&, const BodyRange&) = default;
};

using FunctionSigList = std::vector<types::FunctionSig>;

// ---- Query declarations ----

// The signature of every top-level quilm.define and quilm.extern of the file, in file order. Reads
// the file alone, so an edit re-derives that file's signatures only.
struct FileSignatureInputs : DatabaseQuery<SourceFile, FunctionSigList> {
  static constexpr std::string_view name = "file_signature_inputs";
  static Value compute(const Database& db, SourceFile file);
};

// The same list, memoised apart for its own readers.
struct FunctionsInFile : DatabaseQuery<SourceFile, FunctionSigList> {
  static constexpr std::string_view name = "functions_in_file";
  static std::shared_ptr<const Value> compute(const Database& db, SourceFile file);
};

// The first signature of the file with this name (definitions and declarations alike).
struct FunctionSignature : DatabaseQuery<FunctionSignatureArgs, std::optional<types::FunctionSig>> {
  static constexpr std::string_view name = "function_signature";
  static Value compute(const Database& db, FunctionSignatureArgs args);
};

// The body of the file's first quilm.define of this name; none when that definition has no body,
// or only the empty one a parse error leaves (a later one of the same name is not considered), and
// for declarations.
struct FunctionBody : DatabaseQuery<FunctionBodyArgs, std::optional<BodyRange>> {
  static constexpr std::string_view name = "function_body";
  static Value compute(const Database& db, FunctionBodyArgs args);
};

// Each function name of the workspace with the file that resolves it: the first file, by path
// (component-wise ascending), whose signatures hold the name. It rests on every file, yet changes
// only when a function is defined, removed or moved: a durability firewall, so what reads it holds
// after an edit once the index does. It reads the files that define functions only
// (`FunctionFilesByPath`), so registering or editing a file that defines none leaves it as it is.
using FunctionFileIndex = std::map<std::string, SourceFile, std::less<>>;

struct FunctionFileIndexQuery : DatabaseQuery<Workspace, FunctionFileIndex> {
  static constexpr std::string_view name = "function_file_index";
  static constexpr bool durability_firewall = true;
  static Value compute(const Database& db, Workspace workspace);
};

// The files of one run of the workspace that define or declare a function, in list order; keyed
// as the run it reads.
struct FunctionFilesRun : DatabaseQuery<WorkspaceRunArgs, std::vector<SourceFile>> {
  static constexpr std::string_view name = "function_files_run";
  static Value compute(const Database& db, WorkspaceRunArgs args);
};

// The files of the workspace that define or declare a function, sorted by path as
// `sort_files_by_path` sorts (equal paths in workspace order): the files whose signatures enter
// scopes and resolve names, in that order. Gathered from the runs, so a file registered or edited
// re-reads its own run's files, and the list is sorted again only when a file starts or stops
// defining functions.
struct FunctionFilesByPath : DatabaseQuery<Workspace, std::vector<SourceFile>> {
  static constexpr std::string_view name = "function_files_by_path";
  static Value compute(const Database& db, Workspace workspace);
};

// The signature a name resolves to in the workspace: the first of that name in the first file, by
// path, that defines or declares it. Among duplicates, the file that sorts first wins. Depends on
// the index and on the signatures of the file found, so an unchanged answer keeps its readers.
struct ResolveFunction : DatabaseQuery<ResolveFunctionArgs, std::optional<types::FunctionSig>> {
  static constexpr std::string_view name = "resolve_function";
  static Value compute(const Database& db, ResolveFunctionArgs args);
};

// The workspace's files sorted by path, component by component (equal paths in workspace order):
// the order in which functions are resolved and enter scopes. Reads every file's path.
std::vector<SourceFile> sort_files_by_path(const Database& db, Workspace workspace);
// The same, memoised (`FilesByPathQuery`): paths are durable, so an edit neither sorts again nor
// walks them.
std::vector<SourceFile> files_by_path(const Database& db, Workspace workspace);

// ---- Calls ----

inline std::shared_ptr<const FunctionSigList> file_signature_inputs(const Database& db,
                                                                    SourceFile file) {
  return inc::fetch<FileSignatureInputs>(db, file);
}
inline std::shared_ptr<const FunctionSigList> functions_in_file(const Database& db,
                                                                SourceFile file) {
  return inc::fetch<FunctionsInFile>(db, file);
}
inline std::shared_ptr<const std::optional<types::FunctionSig>> function_signature(
    const Database& db, SourceFile file, std::string name) {
  return inc::fetch<FunctionSignature>(db, db.intern<FunctionSignatureArgs>(file, std::move(name)));
}
inline std::optional<BodyRange> function_body(const Database& db, SourceFile file,
                                              std::string name) {
  return *inc::fetch<FunctionBody>(db, db.intern<FunctionBodyArgs>(file, std::move(name)));
}
inline std::shared_ptr<const std::optional<types::FunctionSig>> resolve_function(
    const Database& db, Workspace workspace, std::string name) {
  return inc::fetch<ResolveFunction>(db,
                                     db.intern<ResolveFunctionArgs>(workspace, std::move(name)));
}

}  // namespace quilm::db
