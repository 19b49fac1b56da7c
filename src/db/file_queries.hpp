// The first queries over a file: its parse, whether it is a model and under which name, the models
// of the workspace, and the two reference lists the checks iterate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/database.hpp"
#include "parser/parse.hpp"

namespace quilm::db {

using typing::DiagnosticRange;

// Every model holds its paths, so they are shared with the file's input (a path costs a few hundred
// bytes): `source_path` is `path` itself unless the file is a section. Never null.
struct Model {
  std::string name;
  std::shared_ptr<const std::filesystem::path> path;  // the SourceFile's (virtual for a section)
  // The file on disk holding the text: the host of a section.
  std::shared_ptr<const std::filesystem::path> source_path;
  // Paths compare component by component.
  friend bool operator==(const Model& a, const Model& b) {
    return a.name == b.name && *a.path == *b.path && *a.source_path == *b.source_path;
  }
};
using ModelPtr = std::shared_ptr<const Model>;

// By path; a later file with an equal path replaces an earlier one.
using ModelMap = std::map<std::filesystem::path, Model>;

struct RefLocation {
  std::string model_name;
  DiagnosticRange range;
  friend bool operator==(const RefLocation&, const RefLocation&) = default;
};
struct SourceLocation {
  std::string source_name;
  std::string table_name;
  std::string display;
  DiagnosticRange range;
  friend bool operator==(const SourceLocation&, const SourceLocation&) = default;
};

// The last component of a path with its final extension removed, when it is valid UTF-8; none for
// a path without a file name ("/", "..").
std::optional<std::string> file_stem_text(const std::filesystem::path& path);

// The name a model read from a file of this path gets, and the file on disk holding its text. A
// virtual path "host::name" names the model after its last "::" (the host holds the text); any
// other path after its stem. None when the path has no stem or the stem is not UTF-8. Whether the
// file is a model at all is up to its parse (parse_model).
struct ModelIdentity {
  std::string name;
  // The host holding a section's text; absent when the path itself does (most files), so that
  // naming a model copies no path: every file's name is read when the workspace is indexed.
  std::optional<std::filesystem::path> host;
};
std::optional<ModelIdentity> model_identity(const std::filesystem::path& path);

// A digest of a tree's text, which determines the tree.
std::uint64_t tree_fingerprint(const syntax::Tree& tree);

// ---- Query declarations ----

// The workspace's files in runs, in list order: whole runs of kWorkspaceRun from the first file,
// then the files after the last whole run in runs of kWorkspaceTailRun (the last of them possibly
// short). A file registered after the others lands in the last run, and every other run keeps its
// value: what is built per run (path indexes) is built again for that short run alone, so
// registering one more file costs no pass over every file, nor over a whole run. Once the tail
// fills a whole run, that run replaces its short ones.
inline constexpr std::uint32_t kWorkspaceRun = 128;
inline constexpr std::uint32_t kWorkspaceTailRun = 16;

// One run: the positions [begin, begin + size) of the list, those past its end left out.
struct WorkspaceSpan {
  std::uint32_t begin = 0;
  std::uint32_t size = 0;
  friend bool operator==(const WorkspaceSpan&, const WorkspaceSpan&) = default;
};

// The runs of a list of `files` files, in order.
std::vector<WorkspaceSpan> workspace_spans(std::size_t files);

// The runs of the workspace's list; kept while registering a file fills the last short run, so
// what reads them is not built again for the list's length alone.
struct WorkspaceSpans : DatabaseQuery<Workspace, std::vector<WorkspaceSpan>> {
  static constexpr std::string_view name = "workspace_spans";
  static Value compute(const Database& db, Workspace workspace);
};

struct WorkspaceRunArgsFields {
  using Fields = std::tuple<Workspace, std::uint32_t, std::uint32_t>;  // workspace, begin, size
};
using WorkspaceRunArgs = inc::InternedId<WorkspaceRunArgsFields>;

struct WorkspaceRun : DatabaseQuery<WorkspaceRunArgs, std::vector<SourceFile>> {
  static constexpr std::string_view name = "workspace_run";
  static Value compute(const Database& db, WorkspaceRunArgs args);
};

inline std::shared_ptr<const std::vector<WorkspaceSpan>> workspace_spans(const Database& db,
                                                                         Workspace workspace) {
  return inc::fetch<WorkspaceSpans>(db, workspace);
}

inline WorkspaceRunArgs workspace_run_args(const Database& db, Workspace workspace,
                                           WorkspaceSpan span) {
  return db.intern<WorkspaceRunArgs>(workspace, span.begin, span.size);
}

inline std::shared_ptr<const std::vector<SourceFile>> workspace_run(const Database& db,
                                                                     WorkspaceRunArgs run) {
  return inc::fetch<WorkspaceRun>(db, run);
}

// The tree and errors of the file's text with its `---` blocks masked (offsets stay the file's).
// Reads `text` only, so a changed project root does not reparse.
//
// A tree costs about eleven bytes per source byte, so only the trees of the documents the editor
// has open (see keep_parsed) and of the most recently used files stay in memory;
// the rest are parsed again when read. What checks of other files read of a file (its outline,
// output columns, path references, signatures) is memoised in queries of its own, so dropping a
// tree makes none of them run again.
struct ParseFile : DatabaseQuery<SourceFile, parser::Parse> {
  static constexpr std::string_view name = "parse_file";
  static constexpr std::uint32_t lru_capacity = 128;
  static Value compute(const Database& db, SourceFile file);
  // The parse is a function of the masked text alone: equal texts, equal parses.
  static std::uint64_t fingerprint(const parser::Parse& parse);
};

// The model the file holds, or null: a file is a model when its parse has a top-level SELECT_STMT.
struct ParseModel : DatabaseQuery<SourceFile, ModelPtr> {
  static constexpr std::string_view name = "parse_model";
  static Value compute(const Database& db, SourceFile file);
  static bool equal(const ModelPtr& a, const ModelPtr& b);
};

struct AllModels : DatabaseQuery<Workspace, ModelMap> {
  static constexpr std::string_view name = "all_models";
  static Value compute(const Database& db, Workspace workspace);
};

// Always empty: nothing fills these lists, so the checks that iterate them never report from them.
struct ModelRefs : DatabaseQuery<SourceFile, std::vector<RefLocation>> {
  static constexpr std::string_view name = "model_refs";
  static Value compute(const Database& db, SourceFile file);
};
struct ModelSources : DatabaseQuery<SourceFile, std::vector<SourceLocation>> {
  static constexpr std::string_view name = "model_sources";
  static Value compute(const Database& db, SourceFile file);
};

// ---- Calls ----

inline std::shared_ptr<const parser::Parse> parse_file(const Database& db, SourceFile file) {
  return inc::fetch<ParseFile>(db, file);
}
// Keeps the file's tree (and what points into it) in memory for as long as the editor has it open,
// or lets it go again; needs the storage to itself like a setter, but starts no revision.
void keep_parsed(Database& db, SourceFile file, bool keep = true);
// Lets go of the file's tree (and what points into it) before its new text is parsed, so the old
// and the new tree of a big file are not held at once; a tree kept for an open document is kept
// again once parsed. Needs the storage to itself like a setter.
void release_parsed(Database& db, SourceFile file);
inline ModelPtr parse_model(const Database& db, SourceFile file) {
  return *inc::fetch<ParseModel>(db, file);
}
inline std::shared_ptr<const ModelMap> all_models(const Database& db, Workspace workspace) {
  return inc::fetch<AllModels>(db, workspace);
}
inline std::shared_ptr<const std::vector<RefLocation>> model_refs(const Database& db,
                                                                  SourceFile file) {
  return inc::fetch<ModelRefs>(db, file);
}
inline std::shared_ptr<const std::vector<SourceLocation>> model_sources(const Database& db,
                                                                        SourceFile file) {
  return inc::fetch<ModelSources>(db, file);
}

}  // namespace quilm::db
