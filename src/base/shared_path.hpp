// Paths shared rather than copied. A path costs a few hundred bytes (one entry per component), and
// a workspace names every file in several records: they hold one object of its path between them.
// A map keyed by shared paths hashes and compares them by value and finds a plain path as it is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <unordered_map>

namespace quilm {

using SharedPath = std::shared_ptr<const std::filesystem::path>;

struct SharedPathHash {
  using is_transparent = void;
  std::size_t operator()(const std::filesystem::path& path) const noexcept {
    return std::filesystem::hash_value(path);
  }
  std::size_t operator()(const SharedPath& path) const noexcept { return (*this)(*path); }
};

struct SharedPathEqual {
  using is_transparent = void;
  static const std::filesystem::path& of(const std::filesystem::path& path) { return path; }
  static const std::filesystem::path& of(const SharedPath& path) { return *path; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return of(a) == of(b);
  }
};

// Keyed by shared paths; `find`, `contains` and `count` take a plain path too. Whole maps compare
// their keys as pointers (std::unordered_map's operator==), so compare them entry by entry.
template <class V>
using SharedPathMap = std::unordered_map<SharedPath, V, SharedPathHash, SharedPathEqual>;

}  // namespace quilm
