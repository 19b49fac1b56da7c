#include "python/python_models.hpp"

#include "core/dir_walk.hpp"
#include "core/file_io.hpp"
#include "python/discovery.hpp"

#include <optional>
#include <utility>

namespace quilm::python {
namespace {

namespace fs = std::filesystem;

struct ModelFile {
  fs::path path;
  std::string text;
};

// The `.py` files below the directory whose text holds a decorator line; files that cannot be read
// as UTF-8 are passed over.
std::vector<ModelFile> model_files_below(const fs::path& directory, const core::LinkBounds* links) {
  std::vector<ModelFile> files;
  core::WalkedDirectories walked;
  walked.links = links;
  auto visit = [&](const core::WalkEntry& entry) {
    if (entry.is_directory) return true;
    if (!entry.is_file || entry.path.extension().native() != ".py") return false;
    auto text = core::read_file_utf8(entry.path);
    if (text && has_model_decorator(text.value()))
      files.push_back(ModelFile{entry.path, std::move(text).value()});
    return false;
  };
  auto keep = [](std::string_view name) { return fs::path(name).extension().native() == ".py"; };
  core::walk_tree(directory, visit, nullptr, walked, keep);
  return files;
}

PythonModelError invalid_name_error(const fs::path& file, const std::string& name) {
  return PythonModelError{file,
                          "Invalid Python model name \"" + name +
                              "\": a model name names a file, so it cannot be empty, hold \"/\" "
                              "or NUL, or be \"..\"",
                          std::nullopt};
}

// Appends the file's models to `result`; a model whose name cannot name a file is an error
// instead. True when every name was plain.
bool add_models(PythonModelsResult& result, const std::vector<CachedModel>& models,
                const fs::path& file) {
  bool all_plain = true;
  for (PythonSqlModel& model : python_model_records(models, file)) {
    if (is_plain_model_name(model.name)) {
      result.models.push_back(std::move(model));
    } else {
      result.errors.push_back(invalid_name_error(file, model.name));
      all_plain = false;
    }
  }
  return all_plain;
}

// Takes one model file from the cache or runs it. Returns whether the cache changed.
bool produce(PythonModelsResult& result, const ModelFile& file, const std::string& interpreter,
             const fs::path& sdk, PythonModelCache& cache, std::string_view context_json,
             const std::string& context_hash) {
  std::string content_hash = sha256_hex(file.text);
  if (const CacheEntry* cached =
          python_cache_lookup(cache, file.path, content_hash, context_hash)) {
    add_models(result, cached->models, file.path);
    return false;
  }
  PythonRunOutcome outcome =
      run_python_model(interpreter, file.path, std::string(context_json), sdk);
  if (outcome.error) {
    result.errors.push_back(std::move(*outcome.error));
    return false;
  }
  std::vector<CachedModel> models =
      attach_decorator_lines(outcome.outputs, model_decorator_lines(file.text));
  // A run with a name that cannot be registered is not kept, so its error is reported again.
  if (!add_models(result, models, file.path)) return false;
  python_cache_insert(cache, file.path, std::move(content_hash), context_hash, std::move(models));
  return true;
}

PythonModelsResult file_error(const fs::path& file, std::string message) {
  return PythonModelsResult{{}, {PythonModelError{file, std::move(message), std::nullopt}}};
}

}  // namespace

PythonModelsResult run_python_models(const fs::path& scan_dir, const fs::path& root,
                                     PythonModelCache& cache, std::string_view context_json) {
  return run_python_models(scan_dir, root, cache, [&] { return std::string(context_json); });
}

PythonModelsResult run_python_models(const fs::path& scan_dir, const fs::path& root,
                                     PythonModelCache& cache,
                                     const std::function<std::string()>& context_of,
                                     const core::LinkBounds* links) {
  // Looked for before the interpreter: a project without Python model files starts no probe.
  const std::vector<ModelFile> files = model_files_below(scan_dir, links);
  if (files.empty()) return {};
  const std::optional<std::string> interpreter = find_python_interpreter();
  if (!interpreter) return {};
  const std::optional<fs::path> sdk = find_python_sdk(root);
  if (!sdk) return {};
  const std::string context_json = context_of();
  const std::string context_hash = sha256_hex(context_json);
  PythonModelsResult result;
  for (const ModelFile& file : files)
    produce(result, file, *interpreter, *sdk, cache, context_json, context_hash);
  save_python_cache(cache, root);
  return result;
}

PythonModelsResult run_python_model_file(const fs::path& file, const fs::path& root,
                                         PythonModelCache& cache, std::string_view context_json) {
  const std::optional<std::string> interpreter = find_python_interpreter();
  if (!interpreter) return file_error(file, "Python interpreter not found");
  const std::optional<fs::path> sdk = find_python_sdk(root);
  if (!sdk) return file_error(file, "quilm Python SDK not found");
  auto text = core::read_file_utf8(file);
  if (!text) return file_error(file, "Failed to read file: " + text.error().message);
  if (!has_model_decorator(text.value())) return {};
  PythonModelsResult result;
  const ModelFile model_file{file, std::move(text).value()};
  if (produce(result, model_file, *interpreter, *sdk, cache, context_json,
              sha256_hex(context_json))) {
    save_python_cache(cache, root);
  }
  return result;
}

std::vector<CachedModel> attach_decorator_lines(
    const std::vector<PythonModelOutput>& outputs,
    const std::map<std::string, std::uint32_t>& decorator_lines) {
  std::vector<CachedModel> models;
  for (const PythonModelOutput& output : outputs) {
    auto line = decorator_lines.find(output.name);
    models.push_back(
        CachedModel{output.name, output.sql, line == decorator_lines.end() ? 0 : line->second});
  }
  return models;
}

std::vector<PythonSqlModel> python_model_records(const std::vector<CachedModel>& models,
                                                 const fs::path& python_file) {
  std::vector<PythonSqlModel> records;
  for (const CachedModel& model : models)
    records.push_back(PythonSqlModel{model.name, model.sql, python_file, model.decorator_line});
  return records;
}

bool is_plain_model_name(std::string_view name) {
  return !name.empty() && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

fs::path python_model_path(const PythonSqlModel& model) {
  fs::path directory = model.python_file.parent_path();
  if (directory.empty()) directory = ".";
  return directory / (model.name + ".sql");
}

}  // namespace quilm::python
