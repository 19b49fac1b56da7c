// Keeping the database in step with the editor's buffers: what an opened or changed document is
// (a project's sources file, a Python file, a SQL file or any other file), which project a file
// belongs to, and how its text is stored. Each step works on the records the caller holds; the
// caller takes them one at a time, `db` first.
#pragma once

#include "analysis/documents.hpp"
#include "core/scan_paths.hpp"
#include "db/database.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quilm::analysis {

// What a document the editor opened or changed is, from its path alone
// (AnalysisHost::document_kind).
enum class DocumentKind {
  SourcesFile,  // `sources.yml` or `sources.yaml`: the sources text of the project it lies in
  Python,       // left to the file watcher
  Sql,          // registered whole or by section, and part of the workspace
  Other,        // stored whole, but not part of the workspace
};

// The project a file belongs to: the deepest of `roots` that holds it; the empty path for none.
std::filesystem::path owning_root(const std::filesystem::path& path,
                                  const std::vector<std::filesystem::path>& roots);

// The project an opened file below no known root lies in on disk, with the texts its registration
// needs (its sources text: empty when that file conflicts or cannot be read; its `quilm.yml`).
struct EnclosingProject {
  std::filesystem::path root;
  std::string sources_yaml;
  std::string quilm_yml;
  core::ProjectFiles files;  // its seed and source files, read with the rest
};
// Reads the disk: call it off the handler thread, before the write. Its walks follow links only
// where `links` allow, or into the project itself.
std::optional<EnclosingProject> find_enclosing_project(const std::filesystem::path& path,
                                                       const core::LinkBounds& links);
// What storing a sources file's text needs from the disk: its project's `quilm.yml`, and the
// project's seed and source files when the project is new (`with_files`).
struct SourcesProject {
  std::string quilm_yml;
  core::ProjectFiles files;
};
// Reads the disk: call it off the handler thread, before the write. Its walks follow links only
// where `links` allow, or into the project itself.
SourcesProject read_sources_project(const std::filesystem::path& sources_path, bool with_files,
                                    const core::LinkBounds& links);
// Adds the project to `roots` and registers it in `db`, unless it is known already. No disk access.
void adopt_project(db::Database& db, std::vector<std::filesystem::path>& roots,
                   const EnclosingProject& project);

// An opened SQL file below no known root: the project it lies in on disk, if any, added to `roots`
// and registered in `db` with its sources text when it was not known (a sources file that conflicts
// or cannot be read gives the empty text, without a report).
std::optional<std::filesystem::path> adopt_enclosing_project(
    db::Database& db, std::vector<std::filesystem::path>& roots, const std::filesystem::path& path,
    const core::LinkBounds& links);

// The sidecar of a seed CSV file: its path with the extension `yml`.
std::filesystem::path seed_sidecar_path(const std::filesystem::path& csv);
// Whether an entry exists at `path`, for a seed's sidecar (a CSV document's, or one the watcher
// reported). Reads the disk: call it off the handler thread, before the write.
bool sidecar_on_disk(const std::filesystem::path& path);
// Records in the files of the project that holds `sidecar` whether an entry exists there; true
// when that changed what the project records. No disk access.
bool record_sidecar(db::Database& db, const std::vector<std::filesystem::path>& roots,
                    const std::filesystem::path& sidecar, bool exists);

// Records a seed or source file's bytes (none: deleted) in the files of the project that holds it,
// so its seed's columns follow them; true when that changed what the project records. The scan
// paths are those of the project's stored configuration. No disk access.
bool record_project_file(db::Database& db, const std::vector<std::filesystem::path>& roots,
                         const std::filesystem::path& path, std::optional<std::string> bytes);

// Whether a SQL file at `path` is one of the models of the project at `root` as the load would
// find it: below one of the scan paths of its stored configuration, and not below a folder the
// load leaves out (`node_modules`, `target`, `.git`). No disk access.
bool is_model_file_of(const db::Database& db, const std::filesystem::path& root,
                      const std::filesystem::path& path);

// Forgets a SQL file gone from disk: its record, or its sections', leave the known files and the
// `Workspace`, and are released. False when nothing was registered for it.
bool forget_sql_file(db::Database& db, FileSegments& segments, KnownFiles& known,
                     const std::filesystem::path& path,
                     const std::vector<std::filesystem::path>& roots);

// Stores a sources file's text as its project's, and the file as where its edits go; false when
// the path has no parent directory. `read` is what the project needs from the disk, read before
// the write (read_sources_project); without it, a known project keeps its `quilm.yml` and files,
// and a new one starts with none. No disk access.
bool store_sources_file(db::Database& db, const std::filesystem::path& path, std::string text,
                        const std::optional<SourcesProject>& read);
// Forgets `path` as its project's sources file (it was deleted): no edit goes there any more.
void forget_sources_file(db::Database& db, const std::filesystem::path& path);

// What a project's configuration text needs from the disk when it names other scan paths than the
// stored configuration: the SQL files the load would register below them (in walk order) and the
// project's seed and source files, as a load would read them.
struct ProjectRescan {
  std::vector<std::pair<std::filesystem::path, std::string>> sql_files;
  core::ProjectFiles files;
  // The Python model files below the scan paths, in walk order (their runs register their models).
  std::vector<std::filesystem::path> python_files;
  // What stays registered whatever the scan paths: the documents the editor has open (filled by
  // the edge before the write), the SQL of Python models (their runs decide).
  std::vector<std::filesystem::path> kept;
};
// The scan paths of the known project at `root` as its stored configuration names them; none for
// no known project. No disk access.
std::optional<std::vector<std::string>> project_scan_paths(const db::Database& db,
                                                           const std::filesystem::path& root);
// Whether `path` lies below one of the project's scan paths, as spelt (no disk access): a scan
// path leading out of `root` holds none of its files.
bool below_scan_path(const std::filesystem::path& path, const std::filesystem::path& root,
                     const std::vector<std::string>& scan_paths);
// The scan paths a configuration text names (the defaults standing in for a text that does not
// load).
std::vector<std::string> scan_paths_of(const std::string& quilm_yml);
// Reads the disk, within the bounds `links` give the project: call it off the handler thread,
// before the write.
ProjectRescan read_project_rescan(const std::filesystem::path& root, const std::string& quilm_yml,
                                  const core::LinkBounds& links);
// Stores a known project's configuration text; with `rescan`, its models follow its scan paths:
// the files read below them join the workspace, and the project's SQL files below none of them
// leave it (a document the editor has open stays). False when nothing changed.
bool reconfigure_project(db::Database& db, FileSegments& segments, KnownFiles& known,
                         const std::vector<std::filesystem::path>& roots,
                         const std::filesystem::path& root, std::string quilm_yml,
                         std::optional<ProjectRescan> rescan);

// A project made after the load that the load would have found, lying in one of `folders` below no
// `node_modules`, `target` or `.git`, with its configuration and the files of its scan paths, as
// read for the file at `path` (created or changed below it, or its configuration). None when the
// file lies in a known project of `roots` (or in none), or the load would not have found or kept
// that project (both `quilm.yml` and `quilm.yaml` in it). Reads the disk: call it off the handler
// thread, before the write.
struct NewProject {
  EnclosingProject project;
  ProjectRescan rescan;
};
std::optional<NewProject> find_new_project(const std::filesystem::path& path,
                                           const std::vector<std::filesystem::path>& roots,
                                           const std::vector<std::filesystem::path>& folders,
                                           const core::LinkBounds& links);
// Registers it as the load would have: the SQL files below its scan paths join the workspace, and
// what the workspace held below it for an enclosing project is its own now (a document the editor
// has open is registered again in it, any other file leaves the workspace unless its walk found
// it). False when it was known already.
bool adopt_new_project(db::Database& db, FileSegments& segments, KnownFiles& known,
                       std::vector<std::filesystem::path>& roots, NewProject found);

// Adds the newly registered paths to `known` and drops the sections that vanished; the `Workspace`
// is set again only when the list changed, and then the vanished sections' records are released.
void update_known_files(db::Database& db, KnownFiles& known, const FileRegistration& registration,
                        const std::vector<std::filesystem::path>& roots);

}  // namespace quilm::analysis
