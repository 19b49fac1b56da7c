/*
 * Turns one Python model run into a PythonRunOutcome, and builds the project context the runner
 * reads. The path overload reads the file's bytes and hands them to the text overload. That
 * overload packs everything into one ProcessRequest: the module arguments, PYTHONPATH and the
 * model path, the context JSON as standard input, and the text as descriptor 3. It then maps each
 * alternative of run_process's variant to either outputs or a single error. project_context_models
 * and project_context_json are independent of the run path.
 */
#include "python/runner.hpp"

#include "base/text.hpp"
#include "core/dir_walk.hpp"
#include "core/file_io.hpp"
#include "core/section_path.hpp"
#include "python/discovery.hpp"
#include "python/json_documents.hpp"
#include "python/process.hpp"

#include <utility>
#include <variant>

namespace quilm::python {
namespace {

namespace fs = std::filesystem;

// Whole seconds only when the count divides evenly: 30000 gives "30 s", 1500 gives "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

PythonRunOutcome failure(const fs::path& file, std::string message,
                         std::optional<std::uint32_t> line = std::nullopt) {
  return PythonRunOutcome{{}, PythonModelError{file, std::move(message), line}};
}

// The runner's error output with the descriptor it was handed named as the model file it holds.
std::string naming_the_model(const fs::path& file, std::string err) {
  // Both strings are quoted, so only the path as it appears quoted in a message is replaced. The
  // search resumes past the inserted name, so a model path that itself holds the handed path is
  // not replaced again.
  const std::string handed = std::string("\"") + kHandedFilePath + "\"";
  const std::string named = "\"" + file.string() + "\"";
  for (std::size_t at = err.find(handed); at != std::string::npos;
       at = err.find(handed, at + named.size()))
    err.replace(at, handed.size(), named);
  return err;
}

PythonRunOutcome finished(const fs::path& file, const ProcessFinished& done) {
  // Compares an optional with 0, so a child ended by a signal (no exit status) also counts as
  // failed.
  if (done.exit_status != 0) {
    const std::string err = naming_the_model(file, printable_text(done.err));
    // A cut output says how much of its start is missing.
    std::string cut;
    // With err_cut 2000 the message gains the prefix "(2000 bytes of error output cut) …" ahead of
    // the kept tail.
    if (done.err_cut != 0) {
      cut += '(';
      cut += std::to_string(done.err_cut);
      cut += " bytes of error output cut) \u2026";
    }
    // The traceback line is taken from the text after the descriptor path was renamed.
    return failure(file, "Python model execution failed: " + cut + std::string(trim_unicode(err)),
                   traceback_error_line(err));
  }
  // Only an exit status of 0 reaches here; standard output must then parse as the runner's JSON
  // array.
  auto outputs = read_runner_output(done.out);
  if (!outputs) return failure(file, "Invalid JSON from Python model: " + outputs.error());
  return PythonRunOutcome{std::move(outputs).value(), std::nullopt};
}

}  // namespace

PythonRunOutcome run_python_model(const std::string& interpreter, const fs::path& model_file,
                                  const std::string& context_json, const fs::path& sdk) {
  auto text = core::read_file_bytes(model_file);
  if (!text) return failure(model_file, "Failed to read file: " + text.error().message);
  return run_python_model(interpreter, model_file, text.value(), context_json, sdk);
}

PythonRunOutcome run_python_model(const std::string& interpreter, const fs::path& model_file,
                                  std::string_view model_text, const std::string& context_json,
                                  const fs::path& sdk) {
  const std::chrono::milliseconds timeout = python_timeout();
  // Positional fields in declaration order: program, args, environment, input (the context JSON),
  // timeout, output limit, handed file.
  ProcessRequest request{interpreter,
                         {"-m", "quilm.runner", kHandedFilePath},
                         // The file the handed text is, for a runner that names it (`__file__`).
                         {{"PYTHONPATH", python_path_env(sdk, model_file)},
                          {"QUILM_MODEL_FILE", model_file.native()}},
                         context_json,
                         timeout,
                         kMaxRunnerOutputBytes,
                         model_text};
  const ProcessOutcome outcome = run_process(request);
  if (const auto* large = std::get_if<ProcessOutputTooLarge>(&outcome)) {
    return failure(model_file, "Python model output too large: over the limit of " +
                                   std::to_string(large->limit) +
                                   " bytes; the interpreter was stopped");
  }
  if (const auto* done = std::get_if<ProcessFinished>(&outcome)) return finished(model_file, *done);
  if (const auto* failed = std::get_if<ProcessFailed>(&outcome))
    return failure(model_file, "Failed to run Python: " + failed->message);
  // ProcessTimedOut is the only alternative left once the other three have been checked.
  return failure(model_file, "Python model execution timed out after " + duration_text(timeout) +
                                 "; the interpreter was stopped");
}

std::vector<ContextModel> project_context_models(const std::vector<fs::path>& paths,
                                                 const core::Config& config) {
  std::vector<ContextModel> models;
  for (const fs::path& path : paths) {
    ContextModel model;
    if (const std::optional<core::SectionPath> section = core::section_path_of(path)) {
      // A section's name is made valid with lossy_utf8 and always kept, whereas a stem that is not
      // UTF-8 drops the path.
      model.name = lossy_utf8(section->name);
    } else {
      if (!path.has_filename()) continue;
      const std::string stem = path.stem().native();
      if (!core::is_utf8(stem)) continue;
      model.name = stem;
    }
    // Only the immediate parent's name is used; it stays unset when empty or not UTF-8.
    const fs::path directory = path.parent_path().filename();
    if (!directory.empty() && core::is_utf8(directory.native()))
      model.directory = directory.native();
    model.tags = core::merged_model_tags(config, model.name);
    models.push_back(std::move(model));
  }
  return models;
}

std::string project_context_json(const std::vector<fs::path>& paths, const core::Config& config) {
  return write_project_context(project_context_models(paths, config));
}

}  // namespace quilm::python
