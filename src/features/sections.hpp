// The records a request reads to place what it finds on the files the editor shows: the sections
// of multi-model files (a host file's models, each registered under its own virtual path) and the
// Python files virtual models come from, each kept by path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <unordered_map>
#include <unordered_set>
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

// One section of a multi-model file.
struct ModelSegment {
  std::filesystem::path virtual_path;
  std::uint32_t start_line = 0;  // the host line the section's body begins on
  bool operator==(const ModelSegment&) const = default;
};

// The sections of every multi-model host file, by the host's path as registered. A path has an
// entry exactly when its last registration found a multi-model file.
using FileSegments = PathMap<std::vector<ModelSegment>>;

// Where a virtual model file produced by a Python model comes from: what go-to-definition on the
// model leads to.
struct PythonModelOrigin {
  std::filesystem::path python_file;
  std::uint32_t decorator_line = 0;  // 0-based
  bool operator==(const PythonModelOrigin&) const = default;
};

// Adds `shift` to a line, stopping at the largest line instead of wrapping around.
inline std::uint32_t shifted_line(std::uint32_t line, std::uint32_t shift) {
  constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
  return line > kLast - shift ? kLast : line + shift;
}

}  // namespace quilm::features
