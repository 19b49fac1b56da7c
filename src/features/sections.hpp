// The records a request reads to place what it finds on the files the editor shows: the sections
// of multi-model files (a host file's models, each registered under its own virtual path) and the
// Python files virtual models come from, each kept by path.
#pragma once

#include "base/line_index.hpp"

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
// model leads to.
struct PythonModelOrigin {
  std::filesystem::path python_file;
  std::uint32_t decorator_line = 0;  // 0-based
  bool operator==(const PythonModelOrigin&) const = default;
};

// Adds `shift` to a line, stopping at the largest line instead of wrapping around: a Python
// model's SQL has no text in its Python file, and its places are put below the decorator's line.
inline std::uint32_t shifted_line(std::uint32_t line, std::uint32_t shift) {
  constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
  return line > kLast - shift ? kLast : line + shift;
}

}  // namespace quilm::features
