// The JSON documents of Python models: the runner's output, the project context and the cache
// file. Read strictly (a member given twice, text after the document and a value of the wrong
// shape are refused; nesting is bounded), written in one fixed form.
#pragma once

#include "base/result.hpp"
#include "python/cache.hpp"
#include "python/runner.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::python {

// What a runner printed: one JSON array (white space around it allowed) whose elements are objects
// with the string members `name` and `sql` (others ignored) or two-element arrays [name, sql].
// Invalid UTF-8 reads as U+FFFD, and marks the model it lies in as not UTF-8 (`utf8`). The error
// describes the problem and names its line and column.
Result<std::vector<PythonModelOutput>, std::string> read_runner_output(std::string_view text);

// Compact: {"models":[{"name":..,"tags":[..],"directory":..},..]}, `directory` only when set.
std::string write_project_context(const std::vector<ContextModel>& models);

// None for any document that is not exactly of the cache's shape.
std::optional<PythonModelCache> read_cache_document(std::string_view text);

// Indented by two spaces, members in a fixed order, no final line feed; none when a file path is
// not UTF-8.
std::optional<std::string> write_cache_document(const PythonModelCache& cache);

}  // namespace quilm::python
