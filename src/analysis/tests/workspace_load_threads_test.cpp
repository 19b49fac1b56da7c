// The workspace load with its files read on helper threads.
#include "analysis/workspace_load.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/temp_tree.hpp"

namespace quilm::analysis {
namespace {

using test_support::TempTree;
namespace fs = std::filesystem;

// Files read by helper threads register as a load on one thread registers them: the same files in
// the same order, the same texts, sections and warnings, in order. That holds also when the jobs
// start only after the load ended, or never (the load reads every file itself then).
TEST(WorkspaceLoad, FilesReadOnHelperThreadsRegisterInWalkOrder) {
  TempTree tree;
  tree.file("p/quilm.yml", "name: p\ntargets: {}\npaths: [src]\n");
  for (int n = 0; n < 300; ++n) {
    const std::string name = "p/src/models/m" + std::to_string(n) + ".sql";
    if (n % 50 == 7) {
      tree.link(name, "nowhere.sql");
    } else if (n % 50 == 13) {
      tree.file(name, "SELECT '\xff' AS not_utf8");
    } else if (n % 50 == 21) {
      tree.file(name, "--- name: a" + std::to_string(n) + " ---\n---\nSELECT 1 AS id\n--- name: b" +
                          std::to_string(n) + " ---\n---\nSELECT 2 AS id\n");
    } else {
      tree.file(name, "SELECT " + std::to_string(n) + " AS id -- ---\n");
    }
  }
  struct Loaded {
    std::vector<fs::path> known_files;
    std::vector<std::string> texts;
    FileSegments file_segments;
    LoadReport report;
  };
  const auto load_with = [&](StartJob start_job, unsigned helpers) {
    db::Database db;
    WorkspaceLoad reading(std::move(start_job), helpers);
    reading.load_folder(tree / "p");
    const LoadedWorkspace load = register_load(db, std::move(reading).finish());
    Loaded loaded{load.known_files.copies(), {}, load.file_segments, load.report};
    for (const fs::path& path : load.known_files.paths()) {
      const std::optional<db::SourceFile> file = db.find_source_file(path);
      loaded.texts.push_back(file ? *db.text(*file) : "(no record)");
    }
    return loaded;
  };
  const Loaded alone = load_with({}, 0);
  ASSERT_EQ(alone.known_files.size(), 300u - 6 - 6 + 6);  // unreadable ones out, sections in two
  EXPECT_EQ(alone.report.file_warnings.size(), 12u);

  std::vector<std::thread> started;
  std::vector<std::function<void()>> held;
  struct Case {
    const char* name;
    StartJob start_job;
    unsigned helpers;
  };
  const Case cases[] = {
      {"threads at once", [&](std::function<void()> job) { started.emplace_back(std::move(job)); },
       4},
      {"jobs after the load", [&](std::function<void()> job) { held.push_back(std::move(job)); },
       4},
      {"jobs that never run", [](std::function<void()>) {}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Loaded loaded = load_with(c.start_job, c.helpers);
    for (std::thread& thread : started) thread.join();
    started.clear();
    for (std::function<void()>& job : held) job();
    held.clear();
    EXPECT_EQ(loaded.known_files, alone.known_files);
    EXPECT_EQ(loaded.texts, alone.texts);
    EXPECT_EQ(loaded.file_segments, alone.file_segments);
    EXPECT_EQ(loaded.report, alone.report);
  }
}

}  // namespace
}  // namespace quilm::analysis
