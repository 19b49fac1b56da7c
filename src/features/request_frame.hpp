// The frame every editor request works in: the registered file a request names (a document, or
// the section of a multi-model file that holds the cursor, which the protocol edge picks), its
// text, tree and cursor offset read from one snapshot; byte spans turned into ranges; and the
// places where the editor shows a location of a virtual file (a section's lines on its host file, a
// Python model's in its Python file).
#pragma once

#include "base/line_index.hpp"
#include "base/positions.hpp"
#include "db/database.hpp"
#include "features/sections.hpp"
#include "parser/ast.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::features {

// A place in a registered file: its path as the database keys it (a section's or a Python model's
// virtual path included) and a range over that path's own text, counted in Unicode scalar values.
struct Location {
  std::filesystem::path path;
  LineColRange range;
  friend bool operator==(const Location&, const Location&) = default;
};

// The file a request works on, read from one snapshot.
struct RequestFrame {
  db::SourceFile file;
  std::filesystem::path path;
  std::shared_ptr<const std::string> text;
  std::size_t offset = 0;  // the cursor's byte offset in `text`
  std::shared_ptr<const LineIndex> lines;  // of `text`, the file's memoised index
};

// The file registered at `path`, its text and the offset of `position` in it (a character beyond
// its line is the line's end, a line beyond the text the text's end). None when no file is
// registered there: a `.py` file, a document neither loaded nor opened.
std::optional<RequestFrame> request_frame(const db::Database& db, const std::filesystem::path& path,
                                          LineCol position);

// The root of the file's tree; none when it is no FILE node.
std::optional<parser::File> file_root(const db::Database& db, db::SourceFile file);

// Each span as a range over the text `lines` indexes (a registered text's memoised index), in
// order.
std::vector<LineColRange> text_ranges(const LineIndex& lines,
                                      const std::vector<parser::TextSpan>& spans);

// The files of the `Workspace` input in its order; null when it was never set.
std::shared_ptr<const std::vector<db::SourceFile>> workspace_files(const db::Database& db);

// The project root of the file registered at `path`; empty when none is, or it belongs to none.
std::filesystem::path project_root_of_file(const db::Database& db,
                                           const std::filesystem::path& path);
// The parts joined with `separator` between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// The project the file belongs to; none outside every registered project.
std::optional<db::ProjectInput> project_of_file(const db::Database& db, db::SourceFile file);

// A location in a section of a multi-model file, on its host file's path and lines; any other
// location unchanged.
Location placed_in_host(Location location, const FileSegments& segments);

// A location in the SQL of a Python-made model, in its Python file, lines shifted by the
// decorator's line (a model's start is the decorator line); any other location unchanged.
Location placed_in_python_file(Location location,
                               const PathMap<PythonModelOrigin>& origins);

// The most of an expression's text an answer quotes: a column computed from a literal of
// megabytes would otherwise make every hover and completion answer that size.
inline constexpr std::size_t kMaxQuotedExpressionBytes = 200;

// The expression's text between backticks; a longer one cut at kMaxQuotedExpressionBytes (on a
// character boundary) and marked "…` (N bytes)" with its whole length.
std::string quoted_expression(std::string_view text);

}  // namespace quilm::features
