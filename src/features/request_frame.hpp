// The frame every editor request works in: the registered file a request names (a document, or
// the section of a multi-model file that holds the cursor, which the analysis picks), its text,
// tree and cursor offset read from one snapshot. Requests answer in byte spans of registered
// texts; the analysis alone places them on the files the editor shows.
#pragma once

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
// virtual path included) and the bytes of that path's own text it covers. The analysis places it
// on the file the editor shows.
struct Location {
  std::filesystem::path path;
  parser::TextSpan span;
  friend bool operator==(const Location&, const Location&) = default;
};

// The file a request works on, read from one snapshot.
struct RequestFrame {
  db::SourceFile file;
  std::filesystem::path path;
  std::shared_ptr<const std::string> text;
  std::size_t offset = 0;  // the cursor's byte offset in `text`
};

// The file registered at `path`, its text and the cursor at byte `offset` in it (past the text's
// end, its end). None when no file is registered there: a `.py` file, a document neither loaded
// nor opened.
std::optional<RequestFrame> request_frame(const db::Database& db, const std::filesystem::path& path,
                                          std::size_t offset);

// The root of the file's tree; none when it is no FILE node.
std::optional<parser::File> file_root(const db::Database& db, db::SourceFile file);

// The files of the `Workspace` input in its order; null when it was never set.
std::shared_ptr<const std::vector<db::SourceFile>> workspace_files(const db::Database& db);

// The project root of the file registered at `path`; empty when none is, or it belongs to none.
std::filesystem::path project_root_of_file(const db::Database& db,
                                           const std::filesystem::path& path);
// The parts joined with `separator` between each two.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// The project the file belongs to; none outside every registered project.
std::optional<db::ProjectInput> project_of_file(const db::Database& db, db::SourceFile file);

// The most of an expression's text an answer quotes: a column computed from a literal of
// megabytes would otherwise make every hover and completion answer that size.
inline constexpr std::size_t kMaxQuotedExpressionBytes = 200;

// The expression's text between backticks; a longer one cut at kMaxQuotedExpressionBytes (on a
// character boundary) and marked "…` (N bytes)" with its whole length.
std::string quoted_expression(std::string_view text);

}  // namespace quilm::features
