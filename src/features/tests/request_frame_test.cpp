// The request frame: the registered file a request names, its text and the cursor's byte offset.
#include "features/request_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::features {
namespace {

namespace fs = std::filesystem;

TEST(RequestFrame, CursorWithinTheText) {
  struct Case {
    std::string text;
    std::size_t asked;
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {"ab\ncd", 3, 3},
      // Past the end, the end.
      {"ab\ncd", 9, 5},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    db::Database db;
    db.upsert_source_file("/p/m.sql", c.text, "/p");
    const std::optional<RequestFrame> frame = request_frame(db, "/p/m.sql", c.asked);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->offset, c.offset) << c.text << " " << c.asked;
    EXPECT_EQ(*frame->text, c.text);
  }
}

TEST(RequestFrame, NoneForAPathWithoutRecord) {
  db::Database db;
  db.upsert_source_file("/p/m.sql", "SELECT 1", "/p");
  EXPECT_FALSE(request_frame(db, "/p/models.py", 0));
  EXPECT_FALSE(request_frame(db, "/p/other.sql", 0));
  EXPECT_EQ(project_root_of_file(db, "/p/m.sql"), fs::path("/p"));
  EXPECT_EQ(project_root_of_file(db, "/p/other.sql"), fs::path());
  EXPECT_EQ(workspace_files(db), nullptr);
}

}  // namespace
}  // namespace quilm::features
