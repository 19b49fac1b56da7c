// The line index of a file's text as a query: one index per text, shared by every reader, and a new
// one once the text changes.
#include "db/file_lines.hpp"

#include <gtest/gtest.h>

namespace quilm::db {
namespace {

TEST(FileLines, OneIndexPerTextSharedByItsReaders) {
  Database db;
  const SourceFile file = db.upsert_source_file("/p/models/a.sql", "SELECT 1\nFROM t", "/p");
  const std::shared_ptr<const LineIndex> first = line_index(db, file);
  EXPECT_EQ(line_index(db, file), first);
  EXPECT_EQ(first->position(10), (LineCol{1, 1}));

  db.upsert_source_file("/p/models/a.sql", "SELECT\n1\nFROM t", "/p");
  const std::shared_ptr<const LineIndex> edited = line_index(db, file);
  EXPECT_EQ(edited->position(10), (LineCol{2, 1}));

  PathLineIndexes indexes(db);
  EXPECT_EQ(indexes.of("/p/models/a.sql"), edited.get());
  EXPECT_EQ(indexes.of("/p/models/unknown.sql"), nullptr);
}

}  // namespace
}  // namespace quilm::db
