// What a Python model run needs to find, read afresh from the environment and the file system on
// every call: the interpreter, the directory of the runner's package (the SDK), the child's
// PYTHONPATH, and, in a model file's text, its `@model` decorators and the line a traceback
// points at.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::python {

// How long one interpreter process may run: 30 s, or QUILM_PYTHON_TIMEOUT_MS when it holds a
// positive number of milliseconds.
std::chrono::milliseconds python_timeout();

// QUILM_PYTHON when set (and UTF-8), else "python3" or "python", whichever answers `--version`
// with status 0 first; none when neither does.
std::optional<std::string> find_python_interpreter();

// The directory holding the runner's package directory `quilm`: QUILM_PYTHON_SDK when that holds
// one, else the `python` directory of the project root or one of its four nearest ancestors.
std::optional<std::filesystem::path> find_python_sdk(const std::filesystem::path& project_root);

// The child's PYTHONPATH: the SDK, the model file's directory, then the entries of our own
// PYTHONPATH; the SDK alone when the entries cannot be joined into one list.
std::string python_path_env(const std::filesystem::path& sdk,
                            const std::filesystem::path& model_file);

// The lines of a text: split at line feeds, a carriage return before one dropped, no empty line
// after a final line feed.
std::vector<std::string_view> text_lines(std::string_view text);

// Whether some line, trimmed, is "@model" or begins with "@model(".
bool has_model_decorator(std::string_view text);

// Each model function's name mapped to the 0-based line of its decorator: a decorator line whose
// next non-blank line begins with "def "; a later one of the same name wins.
std::map<std::string, std::uint32_t> model_decorator_lines(std::string_view text);

// The line number of the last frame line ("File ..., line N") of a traceback, 1-based.
std::optional<std::uint32_t> traceback_error_line(std::string_view stderr_text);

}  // namespace quilm::python
