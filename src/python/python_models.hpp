// Python models: the records and operations through which workspace loading runs a project's
// Python model files and registers the SQL models they produce.
//
// Not built yet: no interpreter is looked for, so every run behaves as when no runner package can
// be found (no models, no errors, the cache unchanged), the cache file is not read (an empty
// cache), and the project context is the empty text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"

namespace quilm::python {

// One SQL model produced by a Python model file.
struct PythonSqlModel {
  std::string name;
  std::string sql;
  std::filesystem::path python_file;
  std::uint32_t decorator_line = 0;  // 0-based
  bool operator==(const PythonSqlModel&) const = default;
};

// A Python model file whose run failed.
struct PythonModelError {
  std::filesystem::path path;
  std::string message;
  std::optional<std::uint32_t> line;  // 1-based, from the interpreter's traceback
  bool operator==(const PythonModelError&) const = default;
};

struct PythonModelsResult {
  std::vector<PythonSqlModel> models;
  std::vector<PythonModelError> errors;
  bool operator==(const PythonModelsResult&) const = default;
};

struct CachedPythonModel {
  std::string name;
  std::string sql;
  std::uint32_t decorator_line = 0;
  bool operator==(const CachedPythonModel&) const = default;
};

// The last successful run of one model file, with the digests of what it depended on.
struct PythonCacheEntry {
  std::string content_hash;
  std::string context_hash;
  std::vector<CachedPythonModel> models;
  std::uint64_t timestamp = 0;
  bool operator==(const PythonCacheEntry&) const = default;
};

// The Python-model cache of one project, by model file.
struct PythonModelCache {
  std::map<std::filesystem::path, PythonCacheEntry> entries;
  bool operator==(const PythonModelCache&) const = default;
};

// The project context the runner reads: the known model files (real and virtual paths) with their
// configured tags.
std::string project_context_json(const std::vector<std::filesystem::path>& known_files,
                                 const core::Config& config);

// The cache stored under `root`; empty when it is missing or cannot be read.
PythonModelCache load_python_cache(const std::filesystem::path& root);

// Runs the Python model files below `scan_dir`, reusing and updating `cache`.
PythonModelsResult run_python_models(const std::filesystem::path& scan_dir,
                                     const std::filesystem::path& root, PythonModelCache& cache,
                                     std::string_view context_json);

}  // namespace quilm::python
