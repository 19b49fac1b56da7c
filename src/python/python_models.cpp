#include "python/python_models.hpp"

#include "core/dir_walk.hpp"
#include "core/file_io.hpp"
#include "python/discovery.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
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
std::vector<ModelFile> model_files_below(const fs::path& directory, const core::LinkBounds& links) {
  std::vector<ModelFile> files;
  core::WalkedDirectories walked;
  walked.links = &links;
  auto visit = [&](const core::WalkEntry& entry) {
    if (entry.is_directory) return true;
    if (!entry.is_file || entry.path.extension().native() != ".py") return false;
    auto text = core::read_file_utf8(entry.path, &links);
    if (!text) core::tell_if_outside(links, entry.path, text.error());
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

// Keeps a fresh run's models in `result` and the cache. Returns whether the cache changed.
bool take_run(PythonModelsResult& result, const ModelFile& file, PythonRunOutcome outcome,
              PythonModelCache& cache, std::string content_hash, const std::string& context_hash) {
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

// Runs `count` jobs on at most kMaxConcurrentPythonRuns threads, the calling one among them, and
// returns once every job has ended. Each job is run once, by whichever thread takes it first.
void run_concurrently(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t n = next++; n < count; n = next++) job(n);
  };
  std::vector<std::jthread> helpers;
  const std::size_t threads = std::min(count, kMaxConcurrentPythonRuns);
  try {
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to spare: the ones there (this one at least) take the rest.
  }
  work();
}

PythonModelsResult file_error(const fs::path& file, std::string message) {
  return PythonModelsResult{{}, {PythonModelError{file, std::move(message), std::nullopt}}};
}

}  // namespace

PythonModelsResult run_python_models(const fs::path& scan_dir, const fs::path& root,
                                     PythonModelCache& cache, std::string_view context_json) {
  return run_python_models(scan_dir, root, cache, [&] { return std::string(context_json); },
                           core::link_bounds({root}, nullptr));
}

PythonModelsResult run_python_models(const fs::path& scan_dir, const fs::path& root,
                                     PythonModelCache& cache,
                                     const std::function<std::string()>& context_of,
                                     const core::LinkBounds& links) {
  // Looked for before the interpreter: a project without Python model files starts no probe.
  const std::vector<ModelFile> files = model_files_below(scan_dir, links);
  if (files.empty()) return {};
  const std::optional<std::string> interpreter = find_python_interpreter();
  if (!interpreter) return {};
  const std::optional<fs::path> sdk = find_python_sdk(root);
  if (!sdk) return {};
  const std::string context_json = context_of();
  const std::string context_hash = sha256_hex(context_json);
  // The files the cache cannot answer run side by side (a model that never ends then costs the
  // load one timeout, not one per file); their outcomes are taken in file order afterwards, so the
  // result does not depend on which child ends first.
  std::vector<std::string> content_hashes;
  std::vector<std::size_t> to_run;
  for (std::size_t n = 0; n < files.size(); ++n) {
    content_hashes.push_back(sha256_hex(files[n].text));
    if (!python_cache_lookup(cache, files[n].path, content_hashes[n], context_hash))
      to_run.push_back(n);
  }
  std::vector<PythonRunOutcome> outcomes(to_run.size());
  run_concurrently(to_run.size(), [&](std::size_t n) {
    outcomes[n] = run_python_model(*interpreter, files[to_run[n]].path, context_json, *sdk);
  });
  PythonModelsResult result;
  std::size_t ran = 0;
  for (std::size_t n = 0; n < files.size(); ++n) {
    if (ran < to_run.size() && to_run[ran] == n) {
      take_run(result, files[n], std::move(outcomes[ran++]), cache, std::move(content_hashes[n]),
               context_hash);
    } else {
      add_models(result, python_cache_lookup(cache, files[n].path, content_hashes[n],
                                             context_hash)->models, files[n].path);
    }
  }
  drop_entries_of_missing_files(cache);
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
  std::string content_hash = sha256_hex(model_file.text);
  const std::string context_hash = sha256_hex(context_json);
  if (const CacheEntry* cached = python_cache_lookup(cache, file, content_hash, context_hash)) {
    add_models(result, cached->models, file);
    return result;
  }
  PythonRunOutcome outcome =
      run_python_model(*interpreter, file, std::string(context_json), *sdk);
  if (take_run(result, model_file, std::move(outcome), cache, std::move(content_hash),
               context_hash)) {
    drop_entries_of_missing_files(cache);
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
