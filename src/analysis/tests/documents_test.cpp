#include "analysis/documents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quilm::analysis {
namespace {

using DocumentPaths = std::vector<std::filesystem::path>;

const std::filesystem::path kMultiHost = "/p/models/multi.sql";
const std::filesystem::path kA = "/p/models/multi.sql::a";
const std::filesystem::path kB = "/p/models/multi.sql::b";
const std::filesystem::path kC = "/p/models/multi.sql::c";

// Section a's body begins on line 3, section b's on line 10.
std::string two_sections(const std::string& second_name = "b",
                         const std::string& second_body = "SELECT 2\n") {
  return "-- two models\n--- name: a ---\n---\nSELECT 1\n\n\n\n\n--- name: " + second_name +
         " ---\n---\n" + second_body;
}

struct Fixture {
  FileSegments file_segments;
  db::Database db;

  FileRegistration update(const std::filesystem::path& path, const std::string& text,
                          const std::filesystem::path& root = "/p") {
    return register_sql_file(db, file_segments, path, text, root);
  }
  // Whether every section of the host holds its record's own path object, not a copy of it.
  bool sections_share_record_paths(const std::filesystem::path& host) {
    const auto it = file_segments.find(host);
    if (it == file_segments.end()) return false;
    for (const ModelSegment& s : it->second) {
      if (s.shared_path != db.shared_file_path(s.virtual_path())) return false;
    }
    return true;
  }
  std::vector<std::pair<std::filesystem::path, std::uint32_t>> segments(
      const std::filesystem::path& host) {
    std::vector<std::pair<std::filesystem::path, std::uint32_t>> out;
    if (auto it = file_segments.find(host); it != file_segments.end()) {
      // The editor's line of the host on which each body starts.
      for (const ModelSegment& s : it->second) {
        out.emplace_back(s.virtual_path(),
                         s.host_lines->protocol_position(s.body_start, PositionEncoding::Utf16).line);
      }
    }
    return out;
  }
  std::string text(const std::filesystem::path& path) {
    return *db.text(*db.find_source_file(path));
  }
  std::filesystem::path root(const std::filesystem::path& path) {
    return *db.project_root(*db.find_source_file(path));
  }
};

// The list keeps registration order and each path once, compared component by component, through
// removals from its middle (which move the paths after it up).
TEST(KnownFiles, AddsAndRemovesInOrderEachPathOnce) {
  struct Step {
    const char* op;  // "add" or "remove"
    const char* path;
    bool changed;
    DocumentPaths after;
  };
  const std::vector<Step> steps = {
      {"add", "/p/a.sql", false, {"/p/a.sql", "/p/b.sql", "/p/c.sql"}},
      {"add", "/p//a.sql", false, {"/p/a.sql", "/p/b.sql", "/p/c.sql"}},
      {"add", "/p/d.sql", true, {"/p/a.sql", "/p/b.sql", "/p/c.sql", "/p/d.sql"}},
      {"remove", "/p/b.sql", true, {"/p/a.sql", "/p/c.sql", "/p/d.sql"}},
      {"remove", "/p/b.sql", false, {"/p/a.sql", "/p/c.sql", "/p/d.sql"}},
      {"remove", "/p/c.sql", true, {"/p/a.sql", "/p/d.sql"}},
      {"add", "/p/c.sql", true, {"/p/a.sql", "/p/d.sql", "/p/c.sql"}},
      {"remove", "/p/a.sql", true, {"/p/d.sql", "/p/c.sql"}},
      {"add", "/p/d.sql", false, {"/p/d.sql", "/p/c.sql"}},
  };
  KnownFiles known({"/p/a.sql", "/p/b.sql", "/p/a.sql", "/p/c.sql"});
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.op) + " " + step.path);
    const bool changed = std::string(step.op) == "add" ? known.add(step.path)
                                                       : known.remove(step.path);
    EXPECT_EQ(changed, step.changed);
    EXPECT_EQ(known.copies(), step.after);
    for (const char* path : {"/p/a.sql", "/p/b.sql", "/p/c.sql", "/p/d.sql"}) {
      const bool listed =
          std::find(step.after.begin(), step.after.end(), path) != step.after.end();
      EXPECT_EQ(known.contains(path), listed) << path;
    }
  }
}

// A walk two paths at a time resumes after the last path it took even when paths leave the list
// between batches, that one among them: every path still listed is taken once, and one registered
// during the walk (a model's new path) at its end.
TEST(KnownFiles, BatchesResumeAfterTheLastPathTakenWhateverLeaves) {
  const struct {
    const char* name;
    const char* removed;  // after the first batch, or none
    const char* added;
    DocumentPaths taken;
  } cases[] = {
      {"nothing changes", nullptr, nullptr, {"/a", "/b", "/c", "/d", "/e"}},
      {"the batch's last path leaves", "/b", nullptr, {"/a", "/b", "/c", "/d", "/e"}},
      {"a path of the batch leaves", "/a", nullptr, {"/a", "/b", "/c", "/d", "/e"}},
      {"the next path leaves", "/c", nullptr, {"/a", "/b", "/d", "/e"}},
      {"a path moves", "/b", "/b2", {"/a", "/b", "/c", "/d", "/e", "/b2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KnownFiles known({"/a", "/b", "/c", "/d", "/e"});
    std::uint64_t after = 0;
    DocumentPaths taken = known.next_batch(after, 2);
    if (c.removed) known.remove(c.removed);
    if (c.added) known.add(c.added);
    for (DocumentPaths batch; !(batch = known.next_batch(after, 2)).empty();)
      taken.insert(taken.end(), batch.begin(), batch.end());
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(RegisterSqlFile, RegistersSectionsAndTellsWhichOnesVanished) {
  Fixture f;
  FileRegistration first = f.update(kMultiHost, two_sections());
  EXPECT_EQ(first.registered, (DocumentPaths{kA, kB}));
  EXPECT_TRUE(first.vanished.empty());
  EXPECT_EQ(f.segments(kMultiHost),
            (std::vector<std::pair<std::filesystem::path, std::uint32_t>>{{kA, 3}, {kB, 10}}));
  EXPECT_EQ(f.text(kA), "SELECT 1\n\n\n\n\n");
  EXPECT_EQ(f.text(kB), "SELECT 2\n");
  EXPECT_FALSE(f.db.find_source_file(kMultiHost));

  // Unchanged texts are not written again: the stored project root stays.
  f.update(kMultiHost, two_sections("b", "SELECT 22\n"), "/other");
  EXPECT_EQ(f.root(kA), "/p");
  EXPECT_EQ(f.root(kB), "/other");
  EXPECT_EQ(f.text(kB), "SELECT 22\n");
  // Written or left as they were, the sections hold their records' path objects.
  EXPECT_TRUE(f.sections_share_record_paths(kMultiHost));

  FileRegistration renamed = f.update(kMultiHost, two_sections("c"));
  EXPECT_EQ(renamed.registered, (DocumentPaths{kA, kC}));
  EXPECT_EQ(renamed.vanished, DocumentPaths{kB});
  EXPECT_TRUE(f.db.find_source_file(kB));  // the record stays; only the workspace drops it

  FileRegistration single = f.update(kMultiHost, "SELECT 3\n");
  EXPECT_EQ(single.registered, DocumentPaths{kMultiHost});
  EXPECT_EQ(single.vanished, (DocumentPaths{kA, kC}));
  EXPECT_TRUE(f.segments(kMultiHost).empty());
  EXPECT_EQ(f.text(kMultiHost), "SELECT 3\n");

  // A header with an empty name makes the whole text one file.
  EXPECT_EQ(f.update(kMultiHost, "--- name:  ---\n---\nSELECT 1\n").registered,
            DocumentPaths{kMultiHost});
}

// A section's first line is the editor's: every line end counts, a lone carriage return too.
TEST(RegisterSqlFile, SectionsStartOnTheEditorsLines) {
  struct Case {
    std::string first_body;
    std::uint32_t b_line;
  };
  const std::vector<Case> cases = {
      {"SELECT 1\n\n", 6},
      {"SELECT 1\r\n\r\n", 6},
      {"SELECT 1\r\r\n", 6},
      {"-- a\rSELECT 1\n", 6},
      {"x\r\r\ry\n", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.first_body));
    Fixture f;
    f.update(kMultiHost,
             "--- name: a ---\n---\n" + c.first_body + "--- name: b ---\n---\nSELECT 2\n");
    EXPECT_EQ(f.segments(kMultiHost),
              (std::vector<std::pair<std::filesystem::path, std::uint32_t>>{{kA, 2},
                                                                              {kB, c.b_line}}));
  }
}

TEST(ShiftedLine, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(shifted_line(3, 12), 15u);
  EXPECT_EQ(shifted_line(UINT32_MAX - 1, 1), UINT32_MAX);
  EXPECT_EQ(shifted_line(5, UINT32_MAX - 2), UINT32_MAX);
}

}  // namespace
}  // namespace quilm::analysis
