// Helpers of the feature tests: a cursor marked by "$" in a file's text, and locations shown
// relative to the test project's root as "path line:char-line:char".
#pragma once

#include "db/tests/test_project.hpp"
#include "features/request_frame.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace quilm::features::test_support {

// The text without its "$" and the cursor's position there (Unicode scalar values; the marked
// texts are ASCII).
struct Marked {
  std::string text;
  LineCol cursor;
};

inline Marked marked(const std::string& text) {
  Marked out{text, {}};
  const std::size_t at = text.find('$');
  if (at == std::string::npos) return out;
  out.text.erase(at, 1);
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++out.cursor.line;
      out.cursor.character = 0;
    } else {
      ++out.cursor.character;
    }
  }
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

inline std::string shown(const std::vector<Location>& locations,
                         const std::filesystem::path& root) {
  std::string out;
  for (const Location& location : locations) {
    const LineColRange& r = location.range;
    out += (out.empty() ? "" : " | ") + location.path.lexically_relative(root).string() + " " +
           std::to_string(r.start.line) + ":" + std::to_string(r.start.character) + "-" +
           std::to_string(r.end.line) + ":" + std::to_string(r.end.character);
  }
  return out;
}

}  // namespace quilm::features::test_support
