/*
 * Registers SQL file texts in the database, whole or as one virtual file per section that fits its
 * text, and records each host file's sections in `FileSegments` so that the next registration can
 * name the sections that vanished. `KnownFiles` keeps the ordered workspace list with each path
 * once: a hash multimap gives each path's position, and a rising number per path lets a batched
 * walk resume after paths come and go. `set_workspace_from` and `extend_workspace_from` build the
 * `Workspace` input from the records of known paths and roots. `release_vanished` erases the
 * records of vanished paths that are no longer known, once the `Workspace` has stopped listing
 * them.
 */
#include "analysis/documents.hpp"

#include "base/line_index.hpp"
#include "core/metadata.hpp"
#include "core/section_path.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <variant>

namespace quilm::analysis {
namespace {

// Writes the record only when its text changed. Gives the path object the record holds.
KnownFiles::SharedPath register_text(db::Database& db, std::filesystem::path path, std::string text,
                                     const std::filesystem::path& project_root) {
  // Looking the record up and comparing its text first means an unchanged text returns the
  // existing record's path object without an upsert.
  if (std::optional<db::SourceFile> existing = db.find_source_file(path)) {
    if (*db.text(*existing) == text) return db.path(*existing);
  }
  return db.path(db.upsert_source_file(std::move(path), std::move(text), project_root));
}

// A section whose byte range does not fit the text is left out.
bool section_fits(const core::ModelSection& section, std::string_view text) {
  // Checking start against end first also keeps the `substr` length from wrapping: a section with
  // start 10 and end 40 is left out of a 30-byte text, and so is one with start 12 and end 8.
  return section.body_start <= section.body_end && section.body_end <= text.size();
}

// One virtual file per section, with the byte its body begins at.
std::vector<ModelSegment> register_sections(db::Database& db,
                                            const std::filesystem::path& host_path,
                                            std::string_view text,
                                            const std::vector<core::ModelSection>& sections,
                                            const std::filesystem::path& project_root,
                                            std::vector<KnownFiles::SharedPath>& registered) {
  std::vector<ModelSegment> segments;
  // The host's lines, over which every place in a section reaches the editor.
  const auto lines = std::make_shared<const LineIndex>(std::make_shared<const std::string>(text));
  for (const core::ModelSection& section : sections) {
    if (!section_fits(section, text)) continue;
    registered.push_back(register_text(
        db, core::section_virtual_path(host_path, section.metadata.name.value_or("")),
        std::string(text.substr(section.body_start, section.body_end - section.body_start)),
        project_root));
    // The segment holds the same path object that `registered` received from the record, not a
    // second copy.
    segments.push_back(
        ModelSegment{registered.back(), static_cast<std::uint32_t>(section.body_start), lines});
  }
  return segments;
}

bool contains(const std::vector<KnownFiles::SharedPath>& paths, const std::filesystem::path& path) {
  return std::any_of(paths.begin(), paths.end(),
                     [&](const KnownFiles::SharedPath& held) { return *held == path; });
}

// Registers the file, appending the path objects of the records registered to `registered`; gives
// the virtual paths of sections that vanished (FileRegistration::vanished).
std::vector<std::filesystem::path> register_file(db::Database& db, FileSegments& segments,
                                                 std::filesystem::path path, std::string text,
                                                 const core::MetadataBlock& metadata,
                                                 const std::filesystem::path& project_root,
                                                 std::vector<KnownFiles::SharedPath>& registered) {
  std::optional<std::vector<ModelSegment>> sections;
  // The file's path, or, once its record holds it, the record's.
  const std::filesystem::path* host = &path;
  if (auto* multi = std::get_if<core::MetadataBlock::Multi>(&metadata.value)) {
    sections = register_sections(db, path, text, multi->sections, project_root, registered);
  } else {
    registered.push_back(register_text(db, std::move(path), std::move(text), project_root));
    // `path` was moved from by the line above, so the host must be read through the record's path
    // object from here on.
    host = registered.back().get();
  }
  std::vector<std::filesystem::path> vanished;
  if (auto previous = segments.find(*host); previous != segments.end()) {
    // A whole file registers its own path, which no section's virtual path is.
    for (const ModelSegment& old : previous->second) {
      // When a file stops being multi-model, all of its old sections vanish, because the
      // registered list then holds only the host path.
      if (!contains(registered, old.virtual_path())) vanished.push_back(old.virtual_path());
    }
  }
  if (sections) {
    // A multi-model file replaces its previous entry, and a whole file drops its entry, so
    // `segments` only ever describes the latest registration.
    segments[*host] = std::move(*sections);
  } else {
    segments.erase(*host);
  }
  return vanished;
}

}  // namespace

std::vector<std::filesystem::path> registered_paths(const std::filesystem::path& path,
                                                    std::string_view text,
                                                    const core::MetadataBlock& metadata) {
  const auto* multi = std::get_if<core::MetadataBlock::Multi>(&metadata.value);
  // A whole file registers under its own path alone, matching what `register_file` does.
  if (multi == nullptr) return {path};
  std::vector<std::filesystem::path> paths;
  for (const core::ModelSection& section : multi->sections) {
    if (section_fits(section, text))
      paths.push_back(core::section_virtual_path(path, section.metadata.name.value_or("")));
  }
  return paths;
}

// On duplicates the first occurrence keeps its place and number, and later copies are dropped.
KnownFiles::KnownFiles(std::vector<std::filesystem::path> paths) {
  paths_.reserve(paths.size());
  numbers_.reserve(paths.size());
  for (std::filesystem::path& path : paths) {
    if (position(path)) continue;
    paths_.push_back(std::make_shared<const std::filesystem::path>(std::move(path)));
    index(paths_.size() - 1);
    number_last();
  }
}

// Numbers start at 1 and are never reused after a removal, so an `after` of 0 can mean "from the
// first" and a removed path's number still marks a resumable point.
void KnownFiles::number_last() { numbers_.push_back(++last_number_); }

std::vector<std::filesystem::path> KnownFiles::copies() const {
  return {paths().begin(), paths().end()};
}

std::vector<std::filesystem::path> KnownFiles::next_batch(std::uint64_t& after,
                                                          std::size_t count) const {
  // `numbers_` rises along the list, so a binary search finds the first path after `after`. For
  // example, with numbers {1,2,5,7}, `after` 2 and `count` 3, the batch is the paths numbered 5
  // and 7, and `after` becomes 7.
  const auto first = std::upper_bound(numbers_.begin(), numbers_.end(), after);
  const std::size_t from = static_cast<std::size_t>(first - numbers_.begin());
  // `from` is at most the list size, because `upper_bound` stops at the end; when nothing follows,
  // the batch is empty and `after` is left as it was.
  const std::size_t to = from + std::min(count, paths_.size() - from);
  if (to > from) after = numbers_[to - 1];
  std::vector<std::filesystem::path> batch;
  batch.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) batch.push_back(*paths_[i]);
  return batch;
}

std::optional<std::size_t> KnownFiles::position(const std::filesystem::path& path) const {
  // Several paths can share a hash, so each entry's path is compared in full before its position
  // is returned.
  const auto [first, last] = index_.equal_range(PathHash{}(path));
  for (auto it = first; it != last; ++it) {
    if (*paths_[it->second] == path) return it->second;
  }
  return std::nullopt;
}

void KnownFiles::index(std::size_t position) {
  index_.emplace(PathHash{}(*paths_[position]), static_cast<std::uint32_t>(position));
}

bool KnownFiles::add(const std::filesystem::path& path) {
  if (position(path)) return false;
  paths_.push_back(std::make_shared<const std::filesystem::path>(path));
  index(paths_.size() - 1);
  number_last();
  return true;
}

bool KnownFiles::add(SharedPath path) {
  if (position(*path)) return false;
  paths_.push_back(std::move(path));
  index(paths_.size() - 1);
  number_last();
  return true;
}

bool KnownFiles::add(const db::Database& db, const std::filesystem::path& path) {
  // Adopting the record's own object lets the list and the database share one path allocation.
  if (SharedPath shared = db.shared_file_path(path)) return add(std::move(shared));
  return add(path);
}

bool KnownFiles::remove(const std::filesystem::path& path) {
  const std::optional<std::size_t> found = position(path);
  if (!found) return false;
  // The paths after it move up one place: so do their positions (no path is hashed again).
  paths_.erase(paths_.begin() + static_cast<std::ptrdiff_t>(*found));
  numbers_.erase(numbers_.begin() + static_cast<std::ptrdiff_t>(*found));
  // Every remaining entry past the removed position is shifted down in one pass over the index, so
  // a removal costs time in proportion to the list size.
  for (auto it = index_.begin(); it != index_.end();) {
    if (it->second == *found) {
      it = index_.erase(it);
      continue;
    }
    if (it->second > *found) --it->second;
    ++it;
  }
  return true;
}

void release_vanished(db::Database& db, const KnownFiles& known,
                      const std::vector<std::filesystem::path>& vanished) {
  for (const std::filesystem::path& path : vanished) {
    // A path that is known again, such as a section name that returned in another file, keeps its
    // record.
    if (!known.contains(path)) db.erase_source_file(path);
  }
}

namespace {

// The template takes both a plain vector and a `PathsView`; paths without a record are skipped
// rather than failing.
template <class Paths>
void append_records(const db::Database& db, const Paths& paths,
                    std::vector<db::SourceFile>& records) {
  for (const std::filesystem::path& path : paths) {
    if (std::optional<db::SourceFile> file = db.find_source_file(path)) records.push_back(*file);
  }
}

std::vector<db::ProjectInput> project_records(const db::Database& db,
                                              const std::vector<std::filesystem::path>& roots) {
  std::vector<db::ProjectInput> records;
  for (const std::filesystem::path& root : roots) {
    if (std::optional<db::ProjectInput> project = db.find_project(root))
      records.push_back(*project);
  }
  return records;
}

}  // namespace

void set_workspace_from(db::Database& db, const std::vector<std::filesystem::path>& files,
                        const std::vector<std::filesystem::path>& roots) {
  std::vector<db::SourceFile> file_records;
  append_records(db, files, file_records);
  db.set_workspace(std::move(file_records), project_records(db, roots));
}

void set_workspace_from(db::Database& db, const KnownFiles& files,
                        const std::vector<std::filesystem::path>& roots) {
  std::vector<db::SourceFile> file_records;
  file_records.reserve(files.size());
  append_records(db, files.paths(), file_records);
  db.set_workspace(std::move(file_records), project_records(db, roots));
}

void extend_workspace_from(db::Database& db, const KnownFiles& known, std::size_t appended,
                           const std::vector<std::filesystem::path>& roots) {
  const auto paths = known.paths();
  const std::optional<db::Workspace> workspace = db.workspace();
  // The `min` keeps `before` at 0 when `appended` is larger than the list.
  const std::size_t before = paths.size() - std::min(appended, paths.size());
  std::shared_ptr<const std::vector<db::SourceFile>> listed;
  if (workspace) listed = db.files(*workspace);
  // Every path before the appended ones listed, in order: as many records as paths, the last of
  // them the last path's (records of known paths are never dropped while they are known).
  const bool listed_whole = listed && listed->size() == before &&
                            (before == 0 || *db.path(listed->back()) == paths[before - 1]);
  if (!listed_whole) {
    // Any mismatch, including there being no `Workspace` yet, falls back to looking up every known
    // path.
    set_workspace_from(db, known, roots);
    return;
  }
  std::vector<db::SourceFile> file_records;
  file_records.reserve(before + appended);
  file_records.assign(listed->begin(), listed->end());
  // Only the appended paths are looked up, and those without a record are left out, just as in the
  // full build.
  append_records(db, known.paths(before), file_records);
  db.set_workspace(std::move(file_records), project_records(db, roots));
}

FileRegistration register_sql_file(db::Database& db, FileSegments& segments,
                                   const std::filesystem::path& path, std::string text,
                                   const std::filesystem::path& project_root) {
  // The metadata is parsed once here and handed to the overload that takes it ready-made.
  const core::MetadataBlock metadata = core::parse_model_metadata(text);
  return register_sql_file(db, segments, path, std::move(text), metadata, project_root);
}

FileRegistration register_sql_file(db::Database& db, FileSegments& segments,
                                   std::filesystem::path path, std::string text,
                                   const core::MetadataBlock& metadata,
                                   const std::filesystem::path& project_root) {
  std::vector<KnownFiles::SharedPath> registered;
  FileRegistration result;
  result.vanished = register_file(db, segments, std::move(path), std::move(text), metadata,
                                  project_root, registered);
  result.registered.reserve(registered.size());
  // The registered paths are copied out of the shared objects for the caller.
  for (const KnownFiles::SharedPath& shared : registered) result.registered.push_back(*shared);
  return result;
}

std::vector<KnownFiles::SharedPath> register_loaded_sql_file(
    db::Database& db, FileSegments& segments, std::filesystem::path path, std::string text,
    const core::MetadataBlock& metadata, const std::filesystem::path& project_root) {
  std::vector<KnownFiles::SharedPath> registered;
  // The vanished list is dropped, since a freshly loaded file has no earlier sections.
  register_file(db, segments, std::move(path), std::move(text), metadata, project_root, registered);
  return registered;
}

}  // namespace quilm::analysis
