/*
 * Keeps the database's project records and its set of known files in step with what the editor and
 * the disk report: projects found above an opened file, seed sidecars, project files seen, sources
 * files edited or removed, SQL files forgotten, and projects found or reconfigured after the load.
 * Functions that read the disk (`find_enclosing_project`, `read_sources_project`,
 * `read_project_rescan`, `find_new_project`) return values that the functions writing the database
 * (`adopt_*`, `store_sources_file`, `reconfigure_project`) take as arguments. Edits to a project's
 * recorded files pass through `change_project_files`. Removing known files is followed by
 * `set_workspace_from` and `release_vanished`.
 */
#include "analysis/document_sync.hpp"

#include "analysis/workspace_load.hpp"

#include "core/config.hpp"
#include "core/file_io.hpp"
#include "core/project_discovery.hpp"
#include "core/scan_paths.hpp"
#include "core/seeds.hpp"
#include "python/python_models.hpp"

#include <algorithm>
#include <utility>

namespace quilm::analysis {
namespace {

namespace fs = std::filesystem;

// No sources file, two conflicting ones, or a file that cannot be read as UTF-8 within the bounds
// all give an empty text.
std::string sources_text_of(const fs::path& root, const core::LinkBounds& within) {
  core::ProjectFile found = core::find_sources_file(root);
  if (found.conflict || !found.path) return {};
  auto text = core::read_file_utf8(*found.path, &within);
  return text ? std::move(text).value() : std::string();
}

// Applies `change` to a copy of the files the project records; `change` says whether it changed
// them, and only then are they written: a write starts a new revision whatever the value.
template <class Change>
bool change_project_files(db::Database& db, db::ProjectInput project, Change change) {
  // The lambda edits this copy, so when it returns false the stored records stay untouched and no
  // revision starts.
  core::ProjectFiles files = *db.project_files(project);
  if (!change(files)) return false;
  db.set_project_files(project, std::move(files));
  return true;
}

}  // namespace

// An empty path stands for a path that none of `roots` owns.
fs::path owning_root(const fs::path& path, const std::vector<fs::path>& roots) {
  return core::owning_project_root(path, roots).value_or(fs::path());
}

namespace {

// The seed and source files of a project found after the load, read through the links the load's
// rule allows (and, for a project outside every workspace folder, its own).
core::ProjectFiles read_files_after_load(const fs::path& root, const core::LinkBounds& within) {
  // Its scan paths from its configuration read within the same bounds.
  auto config = core::load_project_config(root, within);
  // A configuration that fails to load falls back to the default scan paths, so the project's
  // files are still read.
  std::vector<std::string> scan_paths =
      config ? std::move(config).value().paths : core::default_scan_paths();
  return core::read_project_files(root, scan_paths, within);
}

}  // namespace

std::optional<EnclosingProject> find_enclosing_project(const fs::path& path,
                                                       const core::LinkBounds& links) {
  // No project above `path` gives nothing, and no file is read.
  std::optional<fs::path> root = core::enclosing_project_root(path);
  if (!root) return std::nullopt;
  // The sources text, configuration and files below are all read within these bounds widened by
  // the project root.
  const core::LinkBounds within = core::with_folder(links, *root);
  std::string sources = sources_text_of(*root, within);
  std::string config = core::read_config_text(*root, within);
  core::ProjectFiles files = read_files_after_load(*root, within);
  return EnclosingProject{std::move(*root), std::move(sources), std::move(config),
                          std::move(files)};
}

void adopt_project(db::Database& db, std::vector<fs::path>& roots,
                   const EnclosingProject& project) {
  // A root already adopted is left as recorded: adopting twice writes nothing.
  if (std::find(roots.begin(), roots.end(), project.root) != roots.end()) return;
  roots.push_back(project.root);
  db.upsert_project(project.root, project.sources_yaml, project.quilm_yml, project.files);
}

std::optional<fs::path> adopt_enclosing_project(db::Database& db, std::vector<fs::path>& roots,
                                                const fs::path& path,
                                                const core::LinkBounds& links) {
  std::optional<EnclosingProject> project = find_enclosing_project(path, links);
  if (!project) return std::nullopt;
  adopt_project(db, roots, *project);
  return project->root;
}

fs::path seed_sidecar_path(const fs::path& csv) { return core::sidecar_path_for(csv); }

bool sidecar_on_disk(const fs::path& path) { return core::entry_exists(path); }

bool record_sidecar(db::Database& db, const std::vector<fs::path>& roots, const fs::path& sidecar,
                    bool exists) {
  const std::optional<db::ProjectInput> project = db.find_project(owning_root(sidecar, roots));
  if (!project) return false;
  return change_project_files(db, *project, [&](core::ProjectFiles& files) {
    // `insert().second` and `erase() > 0` report whether the set really changed, so recording a
    // sidecar already listed, or removing one already absent, writes nothing.
    return exists ? files.sidecars.insert(sidecar).second : files.sidecars.erase(sidecar) > 0;
  });
}

namespace {

std::vector<std::string> stored_scan_paths(const db::Database& db, db::ProjectInput project) {
  return scan_paths_of(*db.quilm_yml_text(project));
}

}  // namespace

bool record_project_file(db::Database& db, const std::vector<fs::path>& roots, const fs::path& path,
                         std::optional<std::string> bytes) {
  const fs::path root = owning_root(path, roots);
  // A path under no root gives an empty root, which is not looked up.
  const std::optional<db::ProjectInput> project = root.empty() ? std::nullopt : db.find_project(root);
  if (!project) return false;
  const std::vector<std::string> scan_paths = stored_scan_paths(db, *project);
  return change_project_files(db, *project, [&](core::ProjectFiles& files) {
    // The new records are compared with the old ones, and an unchanged result writes nothing.
    core::ProjectFiles seen = core::with_file_seen(files, root, scan_paths, path, std::move(bytes));
    if (seen == files) return false;
    files = std::move(seen);
    return true;
  });
}

bool is_model_file_of(const db::Database& db, const fs::path& root, const fs::path& path) {
  const std::optional<db::ProjectInput> project = db.find_project(root);
  if (!project) return false;
  for (const std::string& scan_path : stored_scan_paths(db, *project)) {
    const fs::path scan_dir = root / scan_path;
    if (!core::is_under(path, scan_dir)) continue;
    bool left_out = false;
    // Only the directories between the scan path and the file are tested: with scan path `models`,
    // `models/a/target/x.sql` is left out, while `models/target.sql` counts.
    for (const fs::path& part : path.lexically_relative(scan_dir).parent_path())
      left_out |= part == "node_modules" || part == "target" || part == ".git";
    if (!left_out) return true;
  }
  return false;
}

// Forgets a file, together with the virtual paths of its sections when it is a multi-model host;
// returns whether any of them was known.
bool forget_sql_file(db::Database& db, FileSegments& segments, KnownFiles& known,
                     const fs::path& path, const std::vector<fs::path>& roots) {
  std::vector<fs::path> gone;
  if (auto sections = segments.find(path); sections != segments.end()) {
    for (const ModelSegment& section : sections->second) gone.push_back(section.virtual_path());
    segments.erase(sections);
  }
  gone.push_back(path);
  bool removed = false;
  for (const fs::path& registered : gone) removed |= known.remove(registered);
  // The workspace is reset only when something known was removed, but `release_vanished` runs in
  // every case.
  if (removed) set_workspace_from(db, known, roots);
  release_vanished(db, known, gone);
  return removed;
}

SourcesProject read_sources_project(const fs::path& sources_path, bool with_files,
                                    const core::LinkBounds& links) {
  const fs::path root = sources_path.parent_path();
  const core::LinkBounds within = core::with_folder(links, root);
  SourcesProject read{core::read_config_text(root, within), {}};
  // Without `with_files` only the configuration text is read, and `files` stays default.
  if (with_files) read.files = read_files_after_load(root, within);
  return read;
}

bool store_sources_file(db::Database& db, const fs::path& path, std::string text,
                        const std::optional<SourcesProject>& read) {
  const fs::path project = path.parent_path();
  // A path without a parent names no project: nothing is written and false is returned.
  if (project.empty()) return false;
  // Without what the disk holds, the project keeps the configuration and files it has.
  SourcesProject kept;
  // Without a disk read, the stored configuration of a known project is carried into the upsert.
  if (!read) {
    if (const std::optional<db::ProjectInput> known = db.find_project(project))
      kept.quilm_yml = *db.quilm_yml_text(*known);
  }
  const SourcesProject& found = read ? *read : kept;
  const db::ProjectInput input =
      db.upsert_project(project, std::move(text), found.quilm_yml, found.files);
  // Records this path as the project's sources file unless it already is.
  change_project_files(db, input, [&](core::ProjectFiles& files) {
    if (files.sources_file == path) return false;
    files.sources_file = path;
    return true;
  });
  return true;
}

void forget_sources_file(db::Database& db, const fs::path& path) {
  const std::optional<db::ProjectInput> project = db.find_project(path.parent_path());
  if (!project) return;
  change_project_files(db, *project, [&](core::ProjectFiles& files) {
    // Another path recorded as the sources file is kept: only this path's record is cleared.
    if (files.sources_file != path) return false;
    files.sources_file.reset();
    return true;
  });
}

void update_known_files(db::Database& db, KnownFiles& known, const FileRegistration& registration,
                        const std::vector<fs::path>& roots) {
  bool removed = false;
  for (const fs::path& vanished : registration.vanished) removed |= known.remove(vanished);
  std::size_t appended = 0;
  // Counts only paths newly added, which `extend_workspace_from` is given to append.
  for (const fs::path& path : registration.registered) appended += known.add(db, path) ? 1 : 0;
  if (!removed && appended == 0) return;
  // A file opened or created only appends: the records listed already are taken as they are.
  if (removed) {
    set_workspace_from(db, known, roots);
  } else {
    extend_workspace_from(db, known, appended, roots);
  }
  release_vanished(db, known, registration.vanished);
}

std::vector<std::string> scan_paths_of(const std::string& quilm_yml) {
  yaml::Result<core::Config> config = core::read_config(quilm_yml);
  // Text that does not parse as a configuration falls back to the default configuration's paths.
  return config ? std::move(config).value().paths : core::default_config().paths;
}

std::optional<std::vector<std::string>> project_scan_paths(const db::Database& db,
                                                           const fs::path& root) {
  const std::optional<db::ProjectInput> project = db.find_project(root);
  if (!project) return std::nullopt;
  return stored_scan_paths(db, *project);
}

bool below_scan_path(const fs::path& path, const fs::path& root,
                     const std::vector<std::string>& scan_paths) {
  return std::any_of(scan_paths.begin(), scan_paths.end(), [&](const std::string& scan_path) {
    const fs::path directory = (root / scan_path).lexically_normal();
    // A scan path whose directory leaves the project is ignored: with root `/p`, `../shared`
    // normalises to `/shared`, not under `/p`, so no file there counts.
    return core::is_under(directory, root) && core::is_under(path, directory);
  });
}

ProjectRescan read_project_rescan(const fs::path& root, const std::string& quilm_yml,
                                  const core::LinkBounds& links) {
  const core::LinkBounds within = core::with_folder(links, root);
  std::vector<std::string> scan_paths = scan_paths_of(quilm_yml);
  ProjectRescan rescan;
  core::WalkedDirectories walked;
  walked.links = &within;
  for (const std::string& scan_path : scan_paths) {
    // Scan paths leaving the project are not walked at all.
    if (core::scan_path_leaves_project(root, scan_path)) continue;
    // Walk errors are dropped by the empty handler, and a file that cannot be read as UTF-8 is
    // left out of `sql_files`.
    for (std::string& path : sql_files_below(root / scan_path, walked, [](const core::WalkError&) {})) {
      auto text = core::read_file_utf8(path, &within);
      if (text) rescan.sql_files.emplace_back(fs::path(std::move(path)), std::move(text).value());
    }
    for (fs::path& path : python::python_model_files_below(root / scan_path, within))
      rescan.python_files.push_back(std::move(path));
  }
  rescan.files = core::read_project_files(root, scan_paths, within);
  return rescan;
}

namespace {

// Registers the files a walk of a project's scan paths read that the workspace does not hold yet,
// in walk order; whether any joined the known files (the `Workspace` is the caller's to set).
bool register_walked_files(db::Database& db, FileSegments& segments, KnownFiles& known,
                           ProjectRescan& rescan, const fs::path& root) {
  bool added = false;
  for (auto& [path, text] : rescan.sql_files) {
    // Files already known, and hosts already split into sections, are skipped.
    if (known.contains(path) || segments.contains(path)) continue;
    // The text is moved out, so the rescan's SQL texts are empty after this; one host may register
    // several paths, one per section.
    for (const fs::path& registered :
         register_sql_file(db, segments, path, std::move(text), root).registered)
      added |= known.add(db, registered);
  }
  return added;
}

}  // namespace

std::optional<NewProject> find_new_project(const fs::path& path, const std::vector<fs::path>& roots,
                                           const std::vector<fs::path>& folders,
                                           const core::LinkBounds& links) {
  const std::optional<fs::path> root = core::enclosing_project_root(path);
  // Nothing is found when no project lies above the path, or when its root is adopted already.
  if (!root || std::find(roots.begin(), roots.end(), *root) != roots.end()) return std::nullopt;
  // A project with conflicting configuration files is not taken.
  if (core::find_config_file(*root).conflict) return std::nullopt;
  // The root must lie below one of `folders`, with no skipped directory between that folder and
  // the root.
  const auto found_by_load = [&](const fs::path& folder) {
    if (!core::is_under(*root, folder)) return false;
    for (const fs::path& part : root->lexically_relative(folder)) {
      if (core::is_skipped_directory(part)) return false;
    }
    return true;
  };
  if (std::none_of(folders.begin(), folders.end(), found_by_load)) return std::nullopt;
  std::optional<EnclosingProject> project = find_enclosing_project(path, links);
  if (!project) return std::nullopt;
  ProjectRescan rescan = read_project_rescan(project->root, project->quilm_yml, links);
  return NewProject{std::move(*project), std::move(rescan)};
}

bool adopt_new_project(db::Database& db, FileSegments& segments, KnownFiles& known,
                       std::vector<fs::path>& roots, NewProject found) {
  const fs::path& root = found.project.root;
  // A root adopted meanwhile gives false and changes nothing.
  if (std::find(roots.begin(), roots.end(), root) != roots.end()) return false;
  // The root joins `roots` before the loops below, so `owning_root` now gives it for paths nearer
  // to it than to an enclosing project.
  adopt_project(db, roots, found.project);
  PathSet kept(found.rescan.kept.begin(), found.rescan.kept.end());
  // Kept means what the rescan kept plus every SQL file its walk read.
  for (const auto& [path, text] : found.rescan.sql_files) kept.insert(path);
  // What an enclosing project held below it is this one's (a record keeps its root while its text
  // stays, so it is written here), or leaves the workspace when this one's walk did not find it:
  // the load's walk of the enclosing project stops here.
  std::vector<fs::path> left;
  for (const fs::path& path : known.paths()) {
    if (segments.contains(path) || owning_root(path, roots) != root) continue;
    const std::optional<db::SourceFile> file = db.find_source_file(path);
    // Records already on this root need no rewrite.
    if (!file || *db.project_root(*file) == root) continue;
    if (kept.contains(path)) {
      db.upsert_source_file(path, *db.text(*file), root);
    } else if (path.extension().native() == ".sql") {
      left.push_back(path);
    }
  }
  // Sections of hosts under this root are re-rooted, and a host the walk did not keep leaves.
  for (const auto& [host, sections] : segments) {
    if (owning_root(host, roots) != root) continue;
    for (const ModelSegment& section : sections) {
      if (const std::optional<db::SourceFile> file = db.find_source_file(section.virtual_path()))
        db.upsert_source_file(section.virtual_path(), *db.text(*file), root);
    }
    if (!kept.contains(host)) left.push_back(host);
  }
  // Forgetting comes before registering, so a left path cannot block a walked one.
  for (const fs::path& path : left) forget_sql_file(db, segments, known, path, roots);
  register_walked_files(db, segments, known, found.rescan, root);
  set_workspace_from(db, known, roots);
  return true;
}

bool reconfigure_project(db::Database& db, FileSegments& segments, KnownFiles& known,
                         const std::vector<fs::path>& roots, const fs::path& root,
                         std::string quilm_yml, std::optional<ProjectRescan> rescan) {
  const std::optional<db::ProjectInput> project = db.find_project(root);
  // An unknown project, or a configuration equal to the stored one, writes nothing and gives
  // false.
  if (!project || *db.quilm_yml_text(*project) == quilm_yml) return false;
  const std::string sources = *db.sources_yaml(*project);
  // The stored sources text is written back unchanged, with the new configuration.
  db.upsert_project(root, sources, std::move(quilm_yml));
  // Without a rescan only the configuration is updated.
  if (!rescan) return true;
  // What the files record beside the walk (sidecars seen since, where sources edits go) is the
  // edge's to keep current; the walk is the one read of the rest.
  db.set_project_files(*project, std::move(rescan->files));
  // The project's own SQL files below none of its scan paths now, as the load would leave them.
  const PathSet open(rescan->kept.begin(), rescan->kept.end());
  std::vector<fs::path> left;
  for (const fs::path& path : known.paths()) {
    // Paths owned by this root that the rescan kept stay known.
    if (owning_root(path, roots) != root || open.contains(path)) continue;
    const std::optional<db::SourceFile> file = db.find_source_file(path);
    // `is_model_file_of` reads the scan paths just stored above, so a file counts as left only if
    // no scan path of the new configuration covers it.
    if (file && *db.project_root(*file) == root && !segments.contains(path) &&
        path.extension().native() == ".sql" && !is_model_file_of(db, root, path))
      left.push_back(path);
  }
  for (const auto& [host, sections] : segments) {
    // Hosts under this root are tested against the new scan paths the same way as single files.
    if (owning_root(host, roots) == root && !open.contains(host) && !is_model_file_of(db, root, host))
      left.push_back(host);
  }
  for (const fs::path& path : left) forget_sql_file(db, segments, known, path, roots);
  // `forget_sql_file` already resets the workspace on removals; here it is set again only when
  // walked files joined.
  if (register_walked_files(db, segments, known, *rescan, root))
    set_workspace_from(db, known, roots);
  return true;
}

}  // namespace quilm::analysis
