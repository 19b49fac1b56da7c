/*
 * Answers find-references. A CTE or table name under the cursor is searched within its own file
 * through find_name_occurrences, and a model path across the workspace through model_references.
 * Every other symbol gets an empty list.
 */
#include "features/references.hpp"

#include "db/path_resolution.hpp"
#include "features/model_resolution.hpp"
#include "features/occurrences.hpp"
#include "parser/symbols.hpp"

#include <cstddef>
#include <functional>
#include <variant>

namespace quilm::features {

namespace fs = std::filesystem;

std::vector<Location> path_references(const db::Database& db, db::SourceFile from,
                                      const std::vector<std::string>& segments) {
  std::vector<Location> found;
  ModelResolver resolver(db);
  // Each file's references come as pairs of offsets; the file's registered path is attached to
  // each one.
  for (const FileModelReferences& in_file : model_references(db, resolver, from, segments)) {
    const std::shared_ptr<const fs::path> path = db.path(in_file.file);
    for (const db::PathRefLocation& ref : in_file.refs) {
      found.push_back({*path, {ref.start_offset, ref.end_offset}});
    }
  }
  return found;
}

std::vector<Location> references(const db::Database& db, const fs::path& path, std::size_t offset) {
  const std::optional<RequestFrame> frame = request_frame(db, path, offset);
  if (!frame) return {};
  const std::optional<parser::File> root = file_root(db, frame->file);
  if (!root) return {};
  const parser::SymbolAtOffset symbol = parser::find_symbol_at(*root, frame->offset);
  // Points into `symbol`, which lives until the function returns, so no copy of the name is made.
  const std::string* name = nullptr;
  if (const auto* table = std::get_if<parser::symbol::TableName>(&symbol)) name = &table->name;
  if (const auto* cte = std::get_if<parser::symbol::CteName>(&symbol)) name = &cte->name;
  if (name) {
    // Tens of thousands of places in one file: a write waiting meanwhile gets in every 1,024.
    std::size_t polls = 0;
    // One counter serves both the search and the copying loop below. With 2,500 calls in all, the
    // snapshot reaches a cancellation point at calls 1,024 and 2,048.
    const std::function<void()> poll = [&db, &polls] {
      if (++polls % 1024 == 0) inc::cancellation_point(db);
    };
    std::vector<Location> found;
    for (const parser::TextSpan& span : find_name_occurrences(*root, *name, poll)) {
      poll();
      // Every location uses the frame's path rather than the `path` argument.
      found.push_back({frame->path, span});
    }
    return found;
  }
  if (const auto* model = std::get_if<parser::symbol::ModelPath>(&symbol))
    return path_references(db, frame->file, model->segments);
  return {};
}

}  // namespace quilm::features
