// Model renames with their readers open, applied as an editor applies them while typing goes on:
// afterwards every document shows what a fresh server shows on the final files (the storm itself:
// tools/storm; bench/rename_storm.cpp runs it with 1,000 readers).
#include "e2e.hpp"

#include "storm/rename_storm.hpp"

namespace quilm::e2e {
namespace {

TEST(RenameStorm, EveryDocumentEndsAsAFreshServerSeesTheFinalFiles) {
  // Each rename edits every reader of its model: more than the few a rename of one file does.
  struct Row {
    const char* shape;
    int readers, models, rounds;
    // Files changed outside the editor and closes without saving; a second folder of namesakes.
    bool disk = false;
  };
  const std::vector<Row> rows = {
      {"one model, 40 readers", 40, 1, 4},
      {"two models, 70 readers each", 140, 2, 4},
      {"two models, 20 readers each, the disk changing, a second folder", 40, 2, 8, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shape);
    TempDir dir;
    storm::StormOptions options;
    options.server = server_binary();
    options.root = dir.root();
    options.readers = row.readers;
    options.models = row.models;
    options.rounds = row.rounds;
    options.disk_events = row.disk;
    options.second_folder = row.disk;
    options.settle = kSanitized ? 300s : 60s;
    const storm::StormReport report = storm::run_rename_storm(options);
    EXPECT_EQ(report.failure, "");
    // Readers, models and typists; with the disk, its models' watchers and the second folder's
    // readers (the models the disk changes are closed at the end).
    const int extra = row.disk ? options.disk_models + 2 * row.models : 0;
    EXPECT_EQ(report.documents, static_cast<std::size_t>(row.readers + row.models + 4 + extra));
    std::string differences;
    for (std::size_t n = 0; n < report.differences.size() && n < 10; ++n)
      differences += "\n  " + report.differences[n];
    EXPECT_TRUE(report.differences.empty())
        << report.differences.size() << " of " << report.documents
        << " documents differ:" << differences;
    // The storm renamed: a row where every rename failed would prove nothing.
    EXPECT_GT(report.renames_applied, 0);
    if (row.disk) {
      EXPECT_EQ(report.disk_events, row.rounds);
    }
  }
}

}  // namespace
}  // namespace quilm::e2e
