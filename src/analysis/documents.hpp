// Documents as the database keys them: the registration of a SQL file's text, either whole or as
// one virtual file per section of a multi-model file ("host::name"), the sections recorded for each
// host file, the list of known files, and the
// `Workspace` input built from the known paths and project roots.
#pragma once

#include "analysis/analysis_fwd.hpp"
#include "base/line_index.hpp"
#include "base/positions.hpp"
#include "core/metadata.hpp"
#include "db/database.hpp"
#include "features/sections.hpp"

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quilm::analysis {

// The records the features read, by their names here (the maps by path come with the light door).
using features::FileSegments;
using features::ModelSegment;
using features::shifted_line;

// The paths that make up the workspace, in registration order (virtual paths included), each once:
// paths compare component by component, through an index, so no step of an edit scans the list.
// The index holds positions in the list by the paths' hashes, not second copies of the paths (a
// path costs a few hundred bytes, one entry per component); a path added from the database
// (`add(db, path)`) is the very object its record holds.
class KnownFiles {
 public:
  using SharedPath = std::shared_ptr<const std::filesystem::path>;

  KnownFiles() = default;
  explicit KnownFiles(std::vector<std::filesystem::path> paths);

  // The paths of the list from `first` on, each as a `const std::filesystem::path&`. Written out
  // rather than a std::views adaptor, which clang 14 cannot compile over libstdc++ 12.
  class PathsView {
   public:
    using Shared = std::vector<SharedPath>::const_iterator;
    class iterator {
     public:
      using iterator_category = std::random_access_iterator_tag;
      using value_type = std::filesystem::path;
      using difference_type = std::ptrdiff_t;
      using pointer = const std::filesystem::path*;
      using reference = const std::filesystem::path&;
      iterator() = default;
      explicit iterator(Shared at) : at_(at) {}
      reference operator*() const { return **at_; }
      pointer operator->() const { return at_->get(); }
      reference operator[](difference_type n) const { return *at_[n]; }
      iterator& operator++() { ++at_; return *this; }
      iterator operator++(int) { return iterator(at_++); }
      iterator& operator--() { --at_; return *this; }
      iterator operator--(int) { return iterator(at_--); }
      iterator& operator+=(difference_type n) { at_ += n; return *this; }
      iterator& operator-=(difference_type n) { at_ -= n; return *this; }
      iterator operator+(difference_type n) const { return iterator(at_ + n); }
      iterator operator-(difference_type n) const { return iterator(at_ - n); }
      difference_type operator-(const iterator& other) const { return at_ - other.at_; }
      bool operator==(const iterator& other) const { return at_ == other.at_; }
      auto operator<=>(const iterator& other) const { return at_ <=> other.at_; }

     private:
      Shared at_{};
    };
    PathsView(Shared first, Shared last) : first_(first), last_(last) {}
    iterator begin() const { return iterator(first_); }
    iterator end() const { return iterator(last_); }
    std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
    const std::filesystem::path& operator[](std::size_t n) const { return *first_[static_cast<std::ptrdiff_t>(n)]; }

   private:
    Shared first_;
    Shared last_;
  };
  PathsView paths(std::size_t first = 0) const {
    const auto from = paths_.begin() + static_cast<std::ptrdiff_t>(std::min(first, paths_.size()));
    return PathsView(from, paths_.end());
  }
  // The same as the objects the list holds.
  const std::vector<SharedPath>& shared_paths() const { return paths_; }
  // Copies of the paths, for what outlives the list.
  std::vector<std::filesystem::path> copies() const;
  std::size_t size() const { return paths_.size(); }
  bool contains(const std::filesystem::path& path) const { return position(path).has_value(); }
  // Where the path is in paths(); none when it is not there.
  std::optional<std::size_t> position(const std::filesystem::path& path) const;
  // Appends the path unless it is there; false when it was.
  bool add(const std::filesystem::path& path);
  bool add(SharedPath path);
  // The same sharing the object of the path's record in `db`, when it has one.
  bool add(const db::Database& db, const std::filesystem::path& path);
  // Removes the path; false when it was not there.
  bool remove(const std::filesystem::path& path);

  // A walk over the list a few paths at a time, between which paths may come and go: up to `count`
  // paths registered after the one numbered `after` (0: from the first), in list order; `after`
  // becomes the number of the last one given. Each path keeps the number it was registered with,
  // so the walk resumes where it was even when that path has left the list since, and it reaches
  // every path registered before it ends and still listed.
  std::vector<std::filesystem::path> next_batch(std::uint64_t& after, std::size_t count) const;

 private:
  void index(std::size_t position);
  void number_last();

  std::vector<SharedPath> paths_;
  std::vector<std::uint64_t> numbers_;  // of each path, rising along paths_
  std::uint64_t last_number_ = 0;
  std::unordered_multimap<std::size_t, std::uint32_t> index_;  // hash -> position in paths_
};

struct FileRegistration {
  // The paths registered for the file, in order: its own path, or its sections' virtual paths.
  std::vector<std::filesystem::path> registered;
  // Virtual paths of sections that the file's previous registration had and this one has not (a
  // section renamed or removed, or the file no longer multi-model). Their records stay in the
  // database, but they must leave the workspace so that they no longer resolve as models.
  std::vector<std::filesystem::path> vanished;
};

// Registers one SQL file's text in `db` and records its sections in `segments`. A record whose text
// is unchanged is not written, so it starts no revision and keeps its project root.
FileRegistration register_sql_file(db::Database& db, FileSegments& segments,
                                   const std::filesystem::path& path, std::string text,
                                   const std::filesystem::path& project_root);
// The same with the text's metadata block already read (`core::parse_model_metadata(text)`), so a
// load can read it for many files at once and register them in order; a path handed over is
// moved into the registration's list.
FileRegistration register_sql_file(db::Database& db, FileSegments& segments,
                                   std::filesystem::path path, std::string text,
                                   const core::MetadataBlock& metadata,
                                   const std::filesystem::path& project_root);

// The same for a file a load read: gives the paths registered as the objects their records hold,
// for the known files to share (a load starts with no sections, so none vanish).
std::vector<KnownFiles::SharedPath> register_loaded_sql_file(
    db::Database& db, FileSegments& segments, std::filesystem::path path, std::string text,
    const core::MetadataBlock& metadata, const std::filesystem::path& project_root);

// The paths `register_sql_file` registers for the file (its `registered`), without registering it.
std::vector<std::filesystem::path> registered_paths(const std::filesystem::path& path,
                                                    std::string_view text,
                                                    const core::MetadataBlock& metadata);

// Sets the `Workspace` input to the records of these paths and project roots, in order; paths and
// roots without a record are left out.
void set_workspace_from(db::Database& db, const std::vector<std::filesystem::path>& files,
                        const std::vector<std::filesystem::path>& roots);
void set_workspace_from(db::Database& db, const KnownFiles& files,
                        const std::vector<std::filesystem::path>& roots);

// The same after paths were appended to `known` (the last `appended` of its list): when the
// `Workspace` lists the records of every path before them, in order, as set_workspace_from left
// it, their records are appended to it without looking up the others again, so registering one
// more file does not cost a lookup per file already known. Otherwise the input is set whole.
void extend_workspace_from(db::Database& db, const KnownFiles& known, std::size_t appended,
                           const std::vector<std::filesystem::path>& roots);

// Forgets the records of paths that no list names any more (sections that vanished, the models of
// a Python file that it no longer makes): their inputs and memos are released. Call it after the
// `Workspace` stopped listing them; paths still known, or without a record, are left alone.
void release_vanished(db::Database& db, const KnownFiles& known,
                      const std::vector<std::filesystem::path>& vanished);


}  // namespace quilm::analysis
