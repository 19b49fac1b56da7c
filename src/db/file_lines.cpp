/*
 * Builds a file's line index as a memoised query, and caches indexes per path for callers
 * resolving many locations.
 */
#include "db/file_lines.hpp"

#include <optional>

namespace quilm::db {

std::shared_ptr<const LineIndex> FileLines::compute(const Database& db, SourceFile file) {
  return std::make_shared<const LineIndex>(db.text(file));
}

std::uint64_t FileLines::fingerprint(const LineIndex& index) {
  return text_fingerprint(index.text());
}

const LineIndex* PathLineIndexes::of(const std::filesystem::path& path) {
  // Each path is searched once, even when unregistered: the empty entry stays, so later calls
  // return null without another lookup.
  auto [entry, added] = indexes_.try_emplace(path);
  if (added) {
    if (const std::optional<SourceFile> file = db_.find_source_file(path))
      entry->second = line_index(db_, *file);
  }
  return entry->second.get();
}

}  // namespace quilm::db
