// The records a request reads to place what it finds on the files the editor shows: the sections
// of multi-model files (a host file's models, each registered under its own virtual path) and the
// Python files virtual models come from, each kept by path.
#pragma once

#include "base/line_index.hpp"
#include "base/shared_path.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quilm::features {

struct PathHash {
  std::size_t operator()(const std::filesystem::path& path) const noexcept {
    return std::filesystem::hash_value(path);
  }
};

template <class V>
using PathMap = std::unordered_map<std::filesystem::path, V, PathHash>;
using PathSet = std::unordered_set<std::filesystem::path, PathHash>;

// One section of a multi-model file: its text is the host text's bytes from `body_start`, so an
// offset in it is `body_start` more in the host, whose line index the sections of a host share
// (what the editor's positions on the host file count over).
struct ModelSegment {
  // The section's virtual path: the very object its database record holds, not a copy of it (a
  // workspace of multi-model files would otherwise hold each section's path twice).
  std::shared_ptr<const std::filesystem::path> shared_path;
  std::uint32_t body_start = 0;
  std::shared_ptr<const LineIndex> host_lines = nullptr;
  const std::filesystem::path& virtual_path() const { return *shared_path; }
  // Equal over equal host texts, whichever index holds them.
  friend bool operator==(const ModelSegment& a, const ModelSegment& b) {
    const auto text = [](const ModelSegment& s) {
      return s.host_lines ? s.host_lines->text() : std::string_view();
    };
    return a.virtual_path() == b.virtual_path() && a.body_start == b.body_start &&
           text(a) == text(b);
  }
};

// The sections of every multi-model host file, by the host's path as registered. A path has an
// entry exactly when its last registration found a multi-model file.
using FileSegments = PathMap<std::vector<ModelSegment>>;

// The section registered at `path` and its host's path as registered, found through the host
// the path names (core::section_path_of); both null for any other path.
std::pair<const std::filesystem::path*, const ModelSegment*> section_named(
    const FileSegments& segments, const std::filesystem::path& path);

// Where a virtual model file produced by a Python model comes from: what go-to-definition on the
// model leads to. The models a Python file makes share one object of its path.
struct PythonModelOrigin {
  SharedPath shared_file;
  std::uint32_t decorator_line = 0;  // 0-based
  const std::filesystem::path& python_file() const { return *shared_file; }
  friend bool operator==(const PythonModelOrigin& a, const PythonModelOrigin& b) {
    return a.python_file() == b.python_file() && a.decorator_line == b.decorator_line;
  }
};

// The origins of the virtual models Python files make, by the model's virtual path. Each model is
// keyed by the very path object given to `set` (its database record's), not a copy of it.
class PythonOrigins {
 public:
  using Map = SharedPathMap<PythonModelOrigin>;
  using const_iterator = Map::const_iterator;

  // The origin of the model at this path; null when no Python file made it.
  const PythonModelOrigin* find(const std::filesystem::path& model) const;
  bool contains(const std::filesystem::path& model) const { return map_.contains(model); }
  // Sets the model's origin, keyed by `model` itself (an entry of the same path gives way).
  void set(SharedPath model, PythonModelOrigin origin);
  // False when the path had no origin.
  bool erase(const std::filesystem::path& model);

  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }

  // Equal when the same paths have equal origins, whichever objects hold them.
  friend bool operator==(const PythonOrigins& a, const PythonOrigins& b);

 private:
  Map map_;
};

// Adds `shift` to a line, stopping at the largest line instead of wrapping around: a Python
// model's SQL has no text in its Python file, and its places are put below the decorator's line.
inline std::uint32_t shifted_line(std::uint32_t line, std::uint32_t shift) {
  constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
  return line > kLast - shift ? kLast : line + shift;
}

}  // namespace quilm::features
