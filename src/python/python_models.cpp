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
  // A model printed in bytes that are not UTF-8 is reported at its decorator as a model file that
  // cannot be read is, and not registered.
  bool all_read = true;
  std::vector<CachedModel> read;
  read.reserve(models.size());
  for (std::size_t n = 0; n < models.size(); ++n) {
    if (outcome.outputs[n].utf8) {
      read.push_back(std::move(models[n]));
      continue;
    }
    const PythonSqlModel record{models[n].name, {}, file.path, models[n].decorator_line};
    result.errors.push_back(PythonModelError{
        file.path,
        "Failed to read " + python_model_path(record).string() + ": " + core::kNotUtf8Message,
        models[n].decorator_line + 1});
    all_read = false;
  }
  models = std::move(read);
  // A run with a model that cannot be registered is not kept, so its error is reported again.
  if (!add_models(result, models, file.path) || !all_read) return false;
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

std::vector<fs::path> python_model_files_below(const fs::path& scan_dir,
                                               const core::LinkBounds& links) {
  std::vector<fs::path> paths;
  for (ModelFile& file : model_files_below(scan_dir, links)) paths.push_back(std::move(file.path));
  return paths;
}

PythonModelsResult run_python_models(const fs::path& scan_dir, const fs::path& root,
                                     PythonModelCache& cache, std::string_view context_json) {
  return run_python_models(scan_dir, root, cache, [&] { return std::string(context_json); },
                           core::link_bounds({root}, nullptr));
}

PythonModelsResult run_python_models(const fs::path& scan_dir, const fs::path& root,
                                     PythonModelCache& cache,
                                     const std::function<std::string()>& context_of,
                                     const core::LinkBounds& links) {
  return run_python_model_scans({PythonScan{scan_dir, root, &cache, context_of}}, links).front();
}

namespace {

// One scan's files, digests and what its cache answers, before any of them runs.
struct PreparedScan {
  std::vector<ModelFile> files;
  std::optional<fs::path> sdk;
  std::string context_json;
  std::string context_hash;
  std::vector<std::string> content_hashes;
  std::vector<std::optional<std::vector<CachedModel>>> cached;  // per file; none: to run
};

}  // namespace

std::vector<PythonModelsResult> run_python_model_scans(const std::vector<PythonScan>& scans,
                                                       const core::LinkBounds& links) {
  std::vector<PreparedScan> prepared(scans.size());
  std::optional<std::optional<std::string>> interpreter;  // asked once, when first needed
  // Every file of every scan the caches cannot answer, as (scan, file).
  std::vector<std::pair<std::size_t, std::size_t>> to_run;
  for (std::size_t s = 0; s < scans.size(); ++s) {
    const PythonScan& scan = scans[s];
    PreparedScan& p = prepared[s];
    // Looked for before the interpreter: a project without Python model files starts no probe.
    p.files = model_files_below(scan.scan_dir, links);
    if (p.files.empty()) continue;
    if (!interpreter) interpreter = find_python_interpreter();
    if (*interpreter) p.sdk = find_python_sdk(scan.root);
    if (!p.sdk) {
      p.files.clear();
      continue;
    }
    p.context_json = scan.context_json();
    p.context_hash = sha256_hex(p.context_json);
    for (std::size_t n = 0; n < p.files.size(); ++n) {
      p.content_hashes.push_back(sha256_hex(p.files[n].text));
      const CacheEntry* entry =
          python_cache_lookup(*scan.cache, p.files[n].path, p.content_hashes[n], p.context_hash);
      p.cached.push_back(entry ? std::optional(entry->models) : std::nullopt);
      if (!entry) to_run.emplace_back(s, n);
    }
  }
  // The files the caches cannot answer run side by side, those of all scans under one limit (a
  // model that never ends then costs the batch one timeout, not one per file or directory); their
  // outcomes are taken in scan and file order afterwards, so the results do not depend on which
  // child ends first.
  std::vector<PythonRunOutcome> outcomes(to_run.size());
  run_concurrently(to_run.size(), [&](std::size_t k) {
    const PreparedScan& p = prepared[to_run[k].first];
    const ModelFile& file = p.files[to_run[k].second];
    outcomes[k] = run_python_model(**interpreter, file.path, file.text, p.context_json, *p.sdk);
  });
  std::vector<PythonModelsResult> results(scans.size());
  std::size_t ran = 0;
  for (std::size_t s = 0; s < scans.size(); ++s) {
    PreparedScan& p = prepared[s];
    if (p.files.empty()) continue;
    for (std::size_t n = 0; n < p.files.size(); ++n) {
      if (p.cached[n]) {
        add_models(results[s], *p.cached[n], p.files[n].path);
      } else {
        take_run(results[s], p.files[n], std::move(outcomes[ran++]), *scans[s].cache,
                 std::move(p.content_hashes[n]), p.context_hash);
      }
    }
    drop_entries_of_missing_files(*scans[s].cache);
    save_python_cache(*scans[s].cache, scans[s].root);
  }
  return results;
}

PythonModelsResult run_python_model_file(const fs::path& file, const fs::path& root,
                                         PythonModelCache& cache, std::string_view context_json,
                                         const core::LinkBounds* within) {
  const std::optional<std::string> interpreter = find_python_interpreter();
  if (!interpreter) return file_error(file, "Python interpreter not found");
  const std::optional<fs::path> sdk = find_python_sdk(root);
  if (!sdk) return file_error(file, "quilm Python SDK not found");
  auto text = core::read_file_utf8(file, within);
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
      run_python_model(*interpreter, file, model_file.text, std::string(context_json), *sdk);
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
