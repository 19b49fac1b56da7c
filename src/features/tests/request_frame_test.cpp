// The request frame: the cursor's byte offset in a registered file, spans back to ranges, and the
// places where a location in a virtual file is shown (a section's host file, a Python file).
#include "features/request_frame.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::features {
namespace {

namespace fs = std::filesystem;

TEST(RequestFrame, CursorOffsetOfAPosition) {
  struct Case {
    std::string text;
    LineCol position;
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {"ab\ncd", {1, 0}, 3},
      {"ab\ncd", {0, 2}, 2},
      // A character beyond its line stays on that line (its line feed), as the editor means it.
      {"ab\ncd", {0, 9}, 2},
      {"ab\ncd", {7, 0}, 5},
      // Characters are Unicode scalar values: é is two bytes.
      {"\xC3\xA9 x", {0, 2}, 3},
      {"", {0, 0}, 0},
  };
  for (const Case& c : cases) {
    db::Database db;
    db.upsert_source_file("/p/m.sql", c.text, "/p");
    const std::optional<RequestFrame> frame = request_frame(db, "/p/m.sql", c.position);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->offset, c.offset)
        << c.text << " " << c.position.line << ":" << c.position.character;
    EXPECT_EQ(*frame->text, c.text);
  }
}

TEST(RequestFrame, NoneForAPathWithoutRecord) {
  db::Database db;
  db.upsert_source_file("/p/m.sql", "SELECT 1", "/p");
  EXPECT_FALSE(request_frame(db, "/p/models.py", {0, 0}));
  EXPECT_FALSE(request_frame(db, "/p/other.sql", {0, 0}));
  EXPECT_EQ(project_root_of_file(db, "/p/m.sql"), fs::path("/p"));
  EXPECT_EQ(project_root_of_file(db, "/p/other.sql"), fs::path());
  EXPECT_EQ(workspace_files(db), nullptr);
}

TEST(RequestFrame, SpansBecomeRangesOverTheirText) {
  const std::string text = "\xC3\xA9 x\nyz";
  const std::vector<LineColRange> ranges = text_ranges(
      LineIndex(text), {parser::TextSpan(3, 4), parser::TextSpan(5, 7), parser::TextSpan(0, 99)});
  EXPECT_EQ(ranges,
            (std::vector<LineColRange>{{{0, 2}, {0, 3}}, {{1, 0}, {1, 2}}, {{0, 0}, {1, 2}}}));
}

TEST(RequestFrame, VirtualLocationsShownInTheFilesTheyComeFrom) {
  const FileSegments segments = {
      {"/p/multi.sql", {{"/p/multi.sql::first", 0}, {"/p/multi.sql::second", 10}}}};
  const PathMap<PythonModelOrigin> origins = {
      {"/p/py::orders", {"/p/models.py", 7}}};
  struct Case {
    Location in;
    Location out;
  };
  const LineColRange range{{2, 3}, {2, 9}};
  const std::vector<Case> cases = {
      {{"/p/multi.sql::second", range}, {"/p/multi.sql", {{12, 3}, {12, 9}}}},
      {{"/p/multi.sql::first", range}, {"/p/multi.sql", range}},
      // An unknown section, a plain file: unchanged.
      {{"/p/multi.sql::third", range}, {"/p/multi.sql::third", range}},
      {{"/p/m.sql", range}, {"/p/m.sql", range}},
  };
  for (const Case& c : cases) EXPECT_EQ(placed_in_host(c.in, segments), c.out) << c.in.path;
  EXPECT_EQ(placed_in_python_file({"/p/py::orders", range}, origins),
            (Location{"/p/models.py", {{9, 3}, {9, 9}}}));
  EXPECT_EQ(placed_in_python_file({"/p/m.sql", range}, origins), (Location{"/p/m.sql", range}));
}

}  // namespace
}  // namespace quilm::features
