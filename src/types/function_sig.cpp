/*
 * Reads the `backends:` line of a doc block into a BackendsAnnotation. The doc text is split into
 * lines, and the first line whose start, after leading white space, is the key is the one used.
 * That line's value is read in list form or map form; in map form only the keys are kept. The
 * collected names are normalised with normalize_backend_names.
 */
#include "types/function_sig.hpp"

#include <utility>

#include "base/text.hpp"

namespace quilm::types {

namespace {

// Lines split at LF, with a CR before the LF removed; a final LF starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // A CR is dropped only when an LF follows it. "a\r\nb" gives "a" and "b", but a trailing "a\r"
    // keeps its CR.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  }
  return lines;
}

BackendsAnnotation error(std::string message) {
  return {BackendsAnnotation::Error{std::move(message)}};
}

}  // namespace

BackendsAnnotation read_backends_annotation(std::string_view doc_text) {
  constexpr std::string_view kKey = "backends:";
  std::optional<std::string_view> line;
  for (std::string_view candidate : split_lines(doc_text)) {
    candidate = trim_unicode_start(candidate);
    // The key must match case exactly, and any later backends: lines are ignored.
    if (candidate.starts_with(kKey)) {
      line = candidate;
      break;
    }
  }
  if (!line) return {BackendsAnnotation::None{}};

  std::string_view value = trim_unicode(line->substr(kKey.size()));
  if (value.empty()) {
    return error("backends: expects a value on the same line (e.g. `backends: [duckdb]`)");
  }
  std::vector<std::string> names;
  if (value.starts_with('[') && value.ends_with(']')) {
    // Example: "[duckdb, postgres]" gives "duckdb" and "postgres" before normalisation.
    for (std::string_view name : split_outside_brackets(value.substr(1, value.size() - 2), ',')) {
      names.emplace_back(trim_unicode(name));
    }
  } else if (value.starts_with('{') && value.ends_with('}')) {
    for (std::string_view entry :
         split_outside_brackets(value.substr(1, value.size() - 2), ',', "[{", "]}")) {
      if (trim_unicode(entry).empty()) continue;
      // An entry without ':' is all key. Example: "{duckdb, pg: {x: 1}}" gives "duckdb" and "pg".
      std::string_view key = trim_unicode(entry.substr(0, entry.find(':')));
      if (key.empty()) return error("backends: map entry missing key");
      names.emplace_back(key);
    }
  } else {
    // Any other value, such as a bare name without brackets, is an error that quotes the value.
    return error("backends: expects `[...]` or `{...}`, got " + std::string(value));
  }
  return {BackendsAnnotation::List{normalize_backend_names(std::move(names))}};
}

}  // namespace quilm::types
