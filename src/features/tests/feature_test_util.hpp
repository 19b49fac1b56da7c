// Helpers of the feature tests: a cursor marked by "$" in a file's text, and locations shown
// relative to the test project's root as "path line:char-line:char" (scalar values, lines ending
// at line feeds).
#pragma once

#include "db/tests/test_project.hpp"
#include "features/edits.hpp"
#include "features/request_frame.hpp"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace quilm::features::test_support {

// The text without its "$" and the cursor's byte offset there.
struct Marked {
  std::string text;
  std::size_t cursor = 0;
};

inline Marked marked(const std::string& text) {
  Marked out{text, 0};
  const std::size_t at = text.find('$');
  if (at == std::string::npos) return out;
  out.text.erase(at, 1);
  out.cursor = at;
  return out;
}

// The sources file of the feature tests: a described table with a typed and an untyped column,
// and a table without columns.
inline constexpr const char* kSources =
    "sources:\n"
    "  raw:\n"
    "    tables:\n"
    "      orders:\n"
    "        description: One row per order\n"
    "        columns:\n"
    "          - name: id\n"
    "            type: INTEGER\n"
    "            description: Order key\n"
    "          - name: note\n"
    "      empty: {}\n";

// Each location's span counted over the text registered at its path.
inline std::string shown(const db::Database& db, const std::vector<Location>& locations,
                         const std::filesystem::path& root) {
  std::string out;
  for (const Location& location : locations) {
    const std::optional<db::SourceFile> file = db.find_source_file(location.path);
    const std::string text = file ? *db.text(*file) : std::string();
    const LineColRange r = span_to_line_cols(text, location.span.start, location.span.end);
    out += (out.empty() ? "" : " | ") + location.path.lexically_relative(root).string() + " " +
           std::to_string(r.start.line) + ":" + std::to_string(r.start.character) + "-" +
           std::to_string(r.end.line) + ":" + std::to_string(r.end.character);
  }
  return out;
}

// Python origins from rows of a model's path, its Python file and its decorator's line, each path
// an object of its own.
struct OriginRow {
  std::filesystem::path model;
  std::filesystem::path python_file;
  std::uint32_t decorator_line = 0;
};
inline PythonOrigins python_origins(std::initializer_list<OriginRow> rows) {
  PythonOrigins origins;
  for (const OriginRow& row : rows) {
    origins.set(
        std::make_shared<const std::filesystem::path>(row.model),
        {std::make_shared<const std::filesystem::path>(row.python_file), row.decorator_line});
  }
  return origins;
}

// A workspace with no sections and no Python models.
inline const VirtualPaths& no_virtual_paths() {
  static const FileSegments kSegments;
  static const PythonOrigins kOrigins;
  static const VirtualPaths kNone{kSegments, kOrigins};
  return kNone;
}

}  // namespace quilm::features::test_support
