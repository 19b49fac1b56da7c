// What the dotted paths of models name: the path references of a model file, the file that
// defines a model of a given name, the workspace project of a root, and the meaning of a path's
// segments (a seed, a source table, a model, a file of function definitions, a test model).
//
// Segments are the identifiers of a path after its leading word: quilm.models.orders gives
// `models`, `orders`.
//
// The dotted path of a model file has one rule, `model_path_of`: the file's directory relative to
// its project's root with the first matching scan path stripped, then the model's name. Path
// resolution finds model files under it, and every feature that offers or follows a model's path
// uses it too, so an offered path always resolves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/database.hpp"

namespace quilm::core {
struct SeedInfo;
struct SourceInfo;
}  // namespace quilm::core

namespace quilm::db {

// One path reference of a model file.
struct PathRefLocation {
  std::vector<std::string> segments;
  // Byte offsets into the file's text of the reference's first byte and of the byte after it.
  std::uint32_t start_offset = 0;
  std::uint32_t end_offset = 0;
  bool in_from = false;  // inside a FROM_CLAUSE, TABLE_REF or JOIN_CLAUSE
  // Inside the arguments of a quilm path call (quilm.functions.f(quilm.models.x)): the call's
  // check reads it, the file's own checks pass it by; a rename edits it all the same.
  bool in_call = false;
  friend bool operator==(const PathRefLocation&, const PathRefLocation&) = default;
};

enum class PathKind : std::uint8_t {
  ModelPath = 0,
  SeedPath = 1,
  SourcePath = 2,
  FunctionFile = 3,  // a file holding at least one quilm.define
  TestModel = 4,     // a model file whose metadata makes it a test
};

// The meaning of a path.
struct ResolvedPath {
  std::vector<std::string> segments;  // as asked
  std::optional<SourceFile> file;     // the defining file of a model, function file or test model
  PathKind kind = PathKind::ModelPath;
  ProjectInput project;  // the project in which the path was found
  friend bool operator==(const ResolvedPath&, const ResolvedPath&) = default;
};

// ---- The dotted path of a model file ----

// The scan paths of a project as its stored configuration text gives them (`paths`, "models" when
// the key is absent); none when the text does not read as a configuration (no file, an unreadable
// one, or one that is invalid), in which case no scan path is stripped from model paths. Read
// once per text: a changed quilm.yml reaches it through `upsert_project`.
struct ProjectScanPaths : DatabaseQuery<ProjectInput, std::optional<std::vector<std::string>>> {
  static constexpr std::string_view name = "project_scan_paths";
  static Value compute(const Database& db, ProjectInput project);
};

// The dotted path (segments after `quilm`) under which path resolution finds `file` as a model,
// function or test file of `project`: the ordinary components of the file's directory relative to
// the project's root, with the first scan path (in list order) that leads it stripped, followed by
// the model's name, or the file stem when the file is no model. None when the file is no
// candidate: its extension is neither `sql` nor `py` and it is no section ("a.sql::m") of a
// multi-model file, it does not lie below the root, nothing is left of it after the stripping, or
// its stem is not UTF-8. Reads the file's model only for section paths, since any other file's
// model is named after its stem.
std::optional<std::vector<std::string>> model_path_of(const Database& db, ProjectInput project,
                                                      SourceFile file);

// The directory from which `model_path_of` counts the folders of a file at `path` in `project`:
// the project's root joined with the first scan path that leads the path, else the root. A model
// file written at that base, then its path's folders, then its name, is found under its path.
std::filesystem::path model_path_base(const Database& db, ProjectInput project,
                                      const std::filesystem::path& path);

// Model files of one project by their dotted paths, each path with every file that may have it in
// workspace order. A section path has two possible paths (its model's name, or the file stem when
// the section holds no model); the entry says which one it needs, and the lookup decides with the
// file's model. Built from paths alone, so edits of file texts never change it.
struct ModelPathCandidate {
  SourceFile file;
  enum class Needs : std::uint8_t { Nothing, Model, NoModel } needs = Needs::Nothing;
  friend bool operator==(const ModelPathCandidate&, const ModelPathCandidate&) = default;
};
using ModelPathRunIndex = std::map<std::vector<std::string>, std::vector<ModelPathCandidate>>;

// The index of one project, as the indexes of the workspace's runs (WorkspaceSpans) in list order:
// a file registered after the others rebuilds the last (short) run's index alone, and the others
// are shared with the index before it.
struct ModelPathIndex {
  std::vector<std::shared_ptr<const ModelPathRunIndex>> runs;
  // Calls `visit` with the candidates of the path, run after run (so in workspace order), until it
  // gives true; gives whether one did.
  template <class Visit>
  bool visit_candidates(const std::vector<std::string>& path, Visit visit) const {
    for (const std::shared_ptr<const ModelPathRunIndex>& run : runs) {
      const auto found = run->find(path);
      if (found == run->end()) continue;
      for (const ModelPathCandidate& candidate : found->second) {
        if (visit(candidate)) return true;
      }
    }
    return false;
  }
  friend bool operator==(const ModelPathIndex& a, const ModelPathIndex& b);
};

struct ModelPathIndexArgsFields {
  using Fields = std::tuple<ProjectInput, Workspace>;
};
using ModelPathIndexArgs = inc::InternedId<ModelPathIndexArgsFields>;

struct ModelPathIndexQuery : DatabaseQuery<ModelPathIndexArgs, ModelPathIndex> {
  static constexpr std::string_view name = "model_path_index";
  static Value compute(const Database& db, ModelPathIndexArgs args);
};

// The index of the project over one run of the workspace's files.
struct ModelPathRunArgsFields {
  using Fields = std::tuple<ProjectInput, Workspace, std::uint32_t, std::uint32_t>;  // + span
};
using ModelPathRunArgs = inc::InternedId<ModelPathRunArgsFields>;

struct ModelPathRunIndexQuery : DatabaseQuery<ModelPathRunArgs, ModelPathRunIndex> {
  static constexpr std::string_view name = "model_path_run_index";
  static Value compute(const Database& db, ModelPathRunArgs args);
};

// ---- Path references and resolution ----

// The quilm path references of a file in document order, those inside the arguments of a
// quilm.functions call marked `in_call`.
struct ModelPathRefs : DatabaseQuery<SourceFile, std::vector<PathRefLocation>> {
  static constexpr std::string_view name = "model_path_refs";
  static Value compute(const Database& db, SourceFile file);
};

// The files of the workspace by the name a model in them would get (model_identity), each name
// with its files in workspace order. Built from paths alone.
using ModelNameIndex = std::map<std::string, std::vector<SourceFile>, std::less<>>;
struct ModelNameIndexQuery : DatabaseQuery<Workspace, ModelNameIndex> {
  static constexpr std::string_view name = "model_name_index";
  static Value compute(const Database& db, Workspace workspace);
};

// The first file of the workspace, in list order, whose model has the name (byte for byte). One
// memo per name; it depends on the models of the files that could bear the name, up to the match.
struct ResolveRef : DatabaseQuery<ResolveRefArgs, std::optional<SourceFile>> {
  static constexpr std::string_view name = "resolve_ref";
  static Value compute(const Database& db, ResolveRefArgs args);
};

// The key of a dotted path as a query argument: its segments joined with '\x1f', which no
// identifier holds.
std::string model_path_key(std::span<const std::string_view> segments);
std::string model_path_key(std::span<const std::string> segments);
std::vector<std::string> model_path_segments(std::string_view key);

struct ModelPathArgsFields {
  // workspace, the reader's project root (reader_home), model_path_key
  using Fields = std::tuple<Workspace, std::filesystem::path, std::string>;
};
using ModelPathArgs = inc::InternedId<ModelPathArgsFields>;

// The file holding a model that the dotted path, read in the project at the given root, names by
// the path rule (`resolve_quilm_path`):
// what the checks read when a query names a model by its path, so that namesake models in other
// folders never stand in for it. None when the path names no file or the file holds no model, and
// for a `sources` path: a source table is no model, even where a model bears its name. One memo
// per path: readers of a model rest on it rather than on the whole path index.
struct ResolveModelPath : DatabaseQuery<ModelPathArgs, std::optional<SourceFile>> {
  static constexpr std::string_view name = "resolve_model_path";
  static Value compute(const Database& db, ModelPathArgs args);
};

// What a model path that names `file` names: a function file, a test model or a model. Small, so
// kept when the file's tree is not: resolving the paths of a chain of models parses none of them.
struct ModelFileKindQuery : DatabaseQuery<SourceFile, PathKind> {
  static constexpr std::string_view name = "model_file_kind";
  static Value compute(const Database& db, SourceFile file);
};

// Whether the file only defines functions: it holds a quilm.define and no model. Its path resolves
// (to the function file) but names no model, so it is neither offered nor accepted as one.
bool defines_functions_only(const Database& db, SourceFile file);

// ---- Calls ----

inline std::shared_ptr<const std::optional<std::vector<std::string>>> project_scan_paths(
    const Database& db, ProjectInput project) {
  return inc::fetch<ProjectScanPaths>(db, project);
}
inline std::shared_ptr<const ModelPathIndex> model_path_index(const Database& db,
                                                              ProjectInput project,
                                                              Workspace workspace) {
  return inc::fetch<ModelPathIndexQuery>(db, db.intern<ModelPathIndexArgs>(project, workspace));
}
inline std::shared_ptr<const std::vector<PathRefLocation>> model_path_refs(const Database& db,
                                                                           SourceFile file) {
  return inc::fetch<ModelPathRefs>(db, file);
}
inline std::optional<SourceFile> resolve_ref(const Database& db, Workspace workspace,
                                             std::string name) {
  return *inc::fetch<ResolveRef>(db, db.intern<ResolveRefArgs>(workspace, std::move(name)));
}

// The project in which the paths a file writes are read first: its project's root, the empty
// path for a file outside every project.
inline const std::filesystem::path& reader_home(const Database& db, SourceFile reader) {
  return *db.project_root(reader);
}
inline ModelPathArgs model_path_args(const Database& db, Workspace workspace, SourceFile reader,
                                     std::string key) {
  return db.intern<ModelPathArgs>(workspace, reader_home(db, reader), std::move(key));
}

template <typename Segment>
std::optional<SourceFile> resolve_model_path(const Database& db, Workspace workspace,
                                             SourceFile reader, std::span<const Segment> segments) {
  if (segments.empty()) return std::nullopt;
  return *inc::fetch<ResolveModelPath>(
      db, model_path_args(db, workspace, reader, model_path_key(segments)));
}
inline std::optional<SourceFile> resolve_model_path(const Database& db, Workspace workspace,
                                                    SourceFile reader,
                                                    const std::vector<std::string>& segments) {
  return resolve_model_path(db, workspace, reader, std::span<const std::string>(segments));
}
inline std::optional<SourceFile> resolve_model_path(const Database& db, Workspace workspace,
                                                    SourceFile reader,
                                                    const std::vector<std::string_view>& segments) {
  return resolve_model_path(db, workspace, reader, std::span<const std::string_view>(segments));
}

// The first project of the workspace, in list order, whose root is this path (compared component
// by component). Not memoised.
std::optional<ProjectInput> find_workspace_project(const Database& db, Workspace workspace,
                                                   const std::filesystem::path& root);

// What the segments name, read in the project at `home` (a reader's, reader_home): that project
// first, then the others in workspace order (all in workspace order when `home` is empty or no
// project's root); in each, the first hit of: a seed whose
// `parts` are the segments; a source YAML file whose `parts` are the segments; when the project has
// no source YAML file and the path is `sources`, ..., source, table (three segments or more), the
// declared table; the first model file (workspace order) whose dotted path (model_path_of) is the
// segments, as a FunctionFile when it defines a function, a TestModel when its metadata makes
// it (or every section of it) a test, else a ModelPath. None for no segments or no hit. Not
// memoised; inside a query, what it reads becomes that query's dependencies.
std::optional<ResolvedPath> resolve_quilm_path(const Database& db, Workspace workspace,
                                               const std::filesystem::path& home,
                                               std::vector<std::string> segments);

// Resolves paths one after another as resolve_quilm_path does, reading each project's seeds,
// source files and model path index once for all of them: the check of a model resolves every
// path it holds. For the length of one query body or one request.
class QuilmPathResolver {
 public:
  QuilmPathResolver(const Database& db, Workspace workspace, std::filesystem::path home)
      : db_(db), workspace_(workspace), home_(std::move(home)) {}
  std::optional<ResolvedPath> resolve(std::vector<std::string> segments);

 private:
  // What resolving reads of one project, each the first time it is needed.
  struct ProjectLists {
    ProjectInput project;
    std::shared_ptr<const std::vector<core::SeedInfo>> seeds;
    std::shared_ptr<const std::vector<core::SourceInfo>> sources;
    std::shared_ptr<const ModelPathIndex> index;
  };
  const Database& db_;
  Workspace workspace_;
  std::filesystem::path home_;
  std::optional<std::vector<ProjectLists>> projects_;
};

}  // namespace quilm::db
