// The line index of a file's text as a query: built once per text and shared by every reader of
// it (the checks turning spans into ranges, the features, the protocol edge counting positions in
// the editor's unit), instead of each walking the text again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "base/line_index.hpp"
#include "db/database.hpp"

namespace quilm::db {

// Reads `text` only.
// Kept for open documents and recently used files, like their trees: an index is a linear scan
// of the text away, and one per file of a large workspace would stay for good once references
// had been looked for.
struct FileLines : DatabaseQuery<SourceFile, LineIndex> {
  static constexpr std::string_view name = "line_index";
  static constexpr std::uint32_t lru_capacity = 128;
  static std::shared_ptr<const LineIndex> compute(const Database& db, SourceFile file);
  static bool equal(const LineIndex& a, const LineIndex& b) { return a.text() == b.text(); }
  static std::uint64_t fingerprint(const LineIndex& index);
};

inline std::shared_ptr<const LineIndex> line_index(const Database& db, SourceFile file) {
  return inc::fetch<FileLines>(db, file);
}

// The indexes of the files registered at many paths, each path looked up once: for recounting the
// locations of one answer or publication, which name few files many times.
class PathLineIndexes {
 public:
  explicit PathLineIndexes(const Database& db) : db_(db) {}
  // Null when no file is registered at the path.
  const LineIndex* of(const std::filesystem::path& path);

 private:
  const Database& db_;
  std::unordered_map<std::filesystem::path, std::shared_ptr<const LineIndex>,
                     inc::FieldHash<std::filesystem::path>>
      indexes_;
};

}  // namespace quilm::db
