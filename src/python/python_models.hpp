// Python models: the SQL models that a project's Python model files produce, for a whole scan
// directory (at workspace load) or one changed file (re-execution), taken from the project's
// cache while a file's text and the project context are unchanged and from the runner otherwise.
#pragma once

#include "core/dir_walk.hpp"
#include "python/cache.hpp"
#include "python/runner.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::python {

// One SQL model produced by a Python model file.
struct PythonSqlModel {
  std::string name;
  std::string sql;
  std::filesystem::path python_file;
  std::uint32_t decorator_line = 0;  // 0-based; 0 when no decorated function has the name
  bool operator==(const PythonSqlModel&) const = default;
};

// Models file by file in processing order (each file's in the runner's order), and the errors.
struct PythonModelsResult {
  std::vector<PythonSqlModel> models;
  std::vector<PythonModelError> errors;
  bool operator==(const PythonModelsResult&) const = default;
};

// The most interpreters one scan directory runs at the same time. Runs mostly wait (on Python's
// start, on a model that never ends until its timeout), so the bound is about the machine's
// process and memory load rather than its cores.
inline constexpr std::size_t kMaxConcurrentPythonRuns = 8;

// The Python model files below `scan_dir` (every level, links followed within the project, listing
// order). Without
// model files, an interpreter or an SDK: an empty result and the cache untouched. Otherwise each
// file is taken from `cache` or run (up to kMaxConcurrentPythonRuns at once, every child ended
// and reaped before this returns), fresh successes are inserted, and the cache is saved under
// `root` once at the end. The result is in file order whichever run ends first. A failed file is
// one error; the others go on.
PythonModelsResult run_python_models(const std::filesystem::path& scan_dir,
                                     const std::filesystem::path& root, PythonModelCache& cache,
                                     std::string_view context_json);
// The same, asking for the context only when the directory holds model files, the walk going only
// through the links `links` allow.
PythonModelsResult run_python_models(const std::filesystem::path& scan_dir,
                                     const std::filesystem::path& root, PythonModelCache& cache,
                                     const std::function<std::string()>& context_json,
                                     const core::LinkBounds& links);

// The Python model files (a `.py` file with a decorator line) below `scan_dir`, as a scan of it
// finds them, the walk going only through the links `links` allow. Reads the disk.
std::vector<std::filesystem::path> python_model_files_below(const std::filesystem::path& scan_dir,
                                                            const core::LinkBounds& links);

// One scan directory of a batch, with its project's cache (shared by the scans of one project) and
// its project context, asked for only when the directory holds model files.
struct PythonScan {
  std::filesystem::path scan_dir;
  std::filesystem::path root;
  PythonModelCache* cache = nullptr;
  std::function<std::string()> context_json;
};

// The scans of several scan directories, of one project or several, as `run_python_models` runs
// each, but under one limit of concurrent runs in all (kMaxConcurrentPythonRuns): model files that
// never end hold the batch up one timeout, not one per directory. One result per scan, in order;
// each scan's cache is saved once its results are taken.
std::vector<PythonModelsResult> run_python_model_scans(const std::vector<PythonScan>& scans,
                                                       const core::LinkBounds& links);

// One changed file, read within `within` when given; every reason it yields nothing (no
// interpreter, no SDK, unreadable, outside the bounds) is an error of the file, except that a file
// without a decorator yields an empty result. The cache is saved only after a fresh successful run.
PythonModelsResult run_python_model_file(const std::filesystem::path& file,
                                         const std::filesystem::path& root, PythonModelCache& cache,
                                         std::string_view context_json,
                                         const core::LinkBounds* within = nullptr);

// The runner's outputs with the decorator line of each name (0 when absent).
std::vector<CachedModel> attach_decorator_lines(
    const std::vector<PythonModelOutput>& outputs,
    const std::map<std::string, std::uint32_t>& decorator_lines);

std::vector<PythonSqlModel> python_model_records(const std::vector<CachedModel>& models,
                                                 const std::filesystem::path& python_file);

// Whether a model name can name the model's file: not empty, no "/", no NUL, not "..".
bool is_plain_model_name(std::string_view name);

// Where a Python model's SQL is registered: "{name}.sql" in the directory of its `.py` file ("."
// when the path has none). No such file exists on disk.
std::filesystem::path python_model_path(const PythonSqlModel& model);

}  // namespace quilm::python
