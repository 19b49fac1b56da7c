// The runner protocol from the server's side: one Python model file is run as
// `<interpreter> -m quilm.runner <file>` with the SDK and the file's directory on PYTHONPATH; the
// project context goes to its standard input as JSON, and it prints a JSON array of the file's SQL
// models. Also the project context itself, built from the known files and the configured tags.
#pragma once

#include "base/result.hpp"
#include "core/config.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::python {

// One SQL model printed by the runner.
struct PythonModelOutput {
  std::string name;
  std::string sql;
  // Whether the runner printed the model as UTF-8; when not, its bytes that were not read as U+FFFD
  // and the model is reported as a file that cannot be read.
  bool utf8 = true;
  bool operator==(const PythonModelOutput&) const = default;
};

// A Python model file whose run failed.
struct PythonModelError {
  std::filesystem::path path;
  std::string message;
  std::optional<std::uint32_t> line;  // 1-based, from the interpreter's traceback
  bool operator==(const PythonModelError&) const = default;
};

// The outputs of a successful run, or its error (and then no outputs).
struct PythonRunOutcome {
  std::vector<PythonModelOutput> outputs;
  std::optional<PythonModelError> error;
  bool operator==(const PythonRunOutcome&) const = default;
};

// The most of a runner's standard output read: its models' SQL is far smaller, and a model that
// prints without end (a large array) would otherwise cost gigabytes. Past it the run fails.
inline constexpr std::size_t kMaxRunnerOutputBytes = 8u * 1024 * 1024;

// Runs one model file whose text was read (and judged) already: the runner is handed that very text
// as a file open in it (its path argument names that descriptor), so what runs is what was read and
// hashed, whatever happens to the file meanwhile; the model's own directory is on its PYTHONPATH,
// and its tracebacks name the model file. Blocks until the child has ended, or has been killed at
// the deadline of `python_timeout()` or once its output passed kMaxRunnerOutputBytes. Never fails:
// every problem is the outcome's error.
PythonRunOutcome run_python_model(const std::string& interpreter,
                                  const std::filesystem::path& model_file,
                                  std::string_view model_text, const std::string& context_json,
                                  const std::filesystem::path& sdk);
// The same, reading the file first.
PythonRunOutcome run_python_model(const std::string& interpreter,
                                  const std::filesystem::path& model_file,
                                  const std::string& context_json,
                                  const std::filesystem::path& sdk);

// One model known to the server, as the runner sees it.
struct ContextModel {
  std::string name;
  std::vector<std::string> tags;
  std::optional<std::string> directory;
  bool operator==(const ContextModel&) const = default;
};

// One entry per path, in order: a section's own name (core::section_path_of), else the file stem; the name of the
// directory holding the file; the configured tags of that name. A path without a file name, or
// whose stem is not UTF-8, gives none.
std::vector<ContextModel> project_context_models(const std::vector<std::filesystem::path>& paths,
                                                 const core::Config& config);

// The compact JSON text of the project context, {"models":[{"name":..,"tags":[..],"directory":..}]}
// with `directory` left out when absent. Its digest keys the cache, so it is stable byte for byte.
std::string project_context_json(const std::vector<std::filesystem::path>& paths,
                                 const core::Config& config);

}  // namespace quilm::python
