// The light door: the names of the analysis side that the edge's server object and headers hold
// or pass by reference (the host behind its lock, the load report, the maps by path, the editor
// forms), declared without the database and the features behind them. Code that asks the analysis
// anything includes analysis.hpp, which defines them.
#pragma once

#include "base/positions.hpp"

#include <cstddef>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

namespace quilm::python {
struct PythonModelCache;
struct PythonModelError;
}  // namespace quilm::python

namespace quilm::analysis {

struct PathHash {
  std::size_t operator()(const std::filesystem::path& path) const noexcept {
    return std::filesystem::hash_value(path);
  }
};

template <class V>
using PathMap = std::unordered_map<std::filesystem::path, V, PathHash>;
using PathSet = std::unordered_set<std::filesystem::path, PathHash>;

// One Python-model cache per project root.
using PythonCaches = PathMap<python::PythonModelCache>;

class AnalysisHost;
class AnalysisHandle;
struct LoadReport;
struct EditorLocation;
struct EditorDiagnostic;
struct EditorWorkspaceEdit;
struct EditorCodeAction;

}  // namespace quilm::analysis
