#include "db/file_lines.hpp"

namespace quilm::db {

std::shared_ptr<const LineIndex> FileLines::compute(const Database& db, SourceFile file) {
  return std::make_shared<const LineIndex>(db.text(file));
}

}  // namespace quilm::db
