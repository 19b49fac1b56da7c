// Accumulated values: read-back order and de-duplication, kept and replaced pushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "incremental/incremental.hpp"
#include "toy_db.hpp"

namespace quilm::inc::testing {
namespace {

// A node of a toy graph: its note (pushed when not empty) and the nodes it reads, in order.
struct NodeInput {
  using Fields = std::tuple<std::string, std::vector<InputId<NodeInput>>>;
  enum : std::size_t { note, reads };
};
using Node = InputId<NodeInput>;

struct TallyAcc {
  using Value = int;
};

// Pushes from a helper, not from the query body itself.
void note(const std::string& text) {
  if (!text.empty()) push<NoteAcc>(text);
}

// Pushes its note, reads its nodes, then pushes "<note>-end" when its note is "root".
struct Visit {
  using Key = Node;
  using Value = Unit;
  using Context = ToyDb;
  static Value compute(const ToyDb& db, Node node) {
    db.ran(*get<NodeInput::note>(db, node));
    const std::string text = *get<NodeInput::note>(db, node);
    note(text);
    for (Node read : *get<NodeInput::reads>(db, node)) fetch<Visit>(db, read);
    if (text == "root") {
      note("root-end");
      push<TallyAcc>(1);
    }
    return {};
  }
};

std::vector<std::string> notes(const ToyDb& db, Node node) {
  std::vector<std::string> texts;
  for (const auto& v : accumulated<Visit, NoteAcc>(db, node)) texts.push_back(*v);
  return texts;
}

using Notes = std::vector<std::string>;

TEST(Accumulated, DepthFirstInFirstReadOrderEachQueryOnce) {
  ToyDb db;
  const Node c = create<NodeInput>(db, "c", std::vector<Node>{});
  const Node d = create<NodeInput>(db, "d", std::vector<Node>{});
  const Node a = create<NodeInput>(db, "a", std::vector<Node>{c});
  const Node b = create<NodeInput>(db, "b", std::vector<Node>{c, d, c});
  const Node root = create<NodeInput>(db, "root", std::vector<Node>{a, b, a});
  EXPECT_EQ(notes(db, root), (Notes{"root", "root-end", "a", "c", "b", "d"}));
  // A query read by two others is listed once in each of their lists.
  EXPECT_EQ(notes(db, a), (Notes{"a", "c"}));
  EXPECT_EQ(notes(db, b), (Notes{"b", "c", "d"}));
  // Each accumulator keeps its own values.
  const auto tallies = accumulated<Visit, TallyAcc>(db, root);
  ASSERT_EQ(tallies.size(), 1u);
  EXPECT_EQ(*tallies[0], 1);
  EXPECT_EQ(db.runs("c"), 1);
}

TEST(Accumulated, KeptWhenRevalidatedReplacedWhenRerun) {
  ToyDb db;
  const Node other = create<NodeInput>(db, "other", std::vector<Node>{});
  const Node leaf = create<NodeInput>(db, "leaf", std::vector<Node>{});
  const Node root = create<NodeInput>(db, "root", std::vector<Node>{leaf});
  EXPECT_EQ(notes(db, root), (Notes{"root", "root-end", "leaf"}));

  set<NodeInput::note>(db, other, "changed");
  EXPECT_EQ(notes(db, root), (Notes{"root", "root-end", "leaf"}));
  EXPECT_EQ(db.runs("root"), 1);
  EXPECT_EQ(db.runs("leaf"), 1);

  // The leaf runs again; its value is unchanged, so root is not re-run, yet the leaf's pushes
  // are replaced rather than added.
  set<NodeInput::note>(db, leaf, "leaf2");
  EXPECT_EQ(notes(db, root), (Notes{"root", "root-end", "leaf2"}));
  EXPECT_EQ(db.runs("root"), 1);
  EXPECT_EQ(db.runs("leaf2"), 1);
}

TEST(Accumulated, NewPushesBehindAnUnchangedValueAreFound) {
  ToyDb db;
  const Node leaf = create<NodeInput>(db, "", std::vector<Node>{});
  const Node mid = create<NodeInput>(db, "", std::vector<Node>{leaf});
  const Node top = create<NodeInput>(db, "", std::vector<Node>{mid});
  EXPECT_EQ(notes(db, top), Notes{});
  set<NodeInput::note>(db, leaf, "late");
  EXPECT_EQ(notes(db, top), Notes{"late"});
  EXPECT_EQ(db.runs(""), 3);  // neither mid nor top ran again
  set<NodeInput::note>(db, leaf, "");
  EXPECT_EQ(notes(db, top), Notes{});
}

// A workspace of files, each with a number of problems its check reports.
struct FileInput {
  using Fields = std::tuple<std::string, int>;
  enum : std::size_t { name, problems };
};
using File = InputId<FileInput>;
struct FilesInput {
  using Fields = std::tuple<std::vector<File>>;
  static constexpr bool singleton = true;
};
using Files = InputId<FilesInput>;

// Upstream of every check: a workspace-wide count, and a ring of schemas that read each other (one
// cycle through every file); neither pushes.
struct ProblemCount {
  using Key = Files;
  using Value = int;
  static Value compute(const Storage& db, Files files) {
    int count = 0;
    for (File f : *get<0>(db, files)) count += *get<FileInput::problems>(db, f);
    return count;
  }
};

struct Schema {
  using Key = File;
  using Value = int;
  static Value compute(const Storage& db, File file) {
    const auto& files = *get<0>(db, *singleton<FilesInput>(db));
    const auto at = std::find(files.begin(), files.end(), file) - files.begin();
    const File next = files[(at + 1) % files.size()];
    return std::max(*get<FileInput::problems>(db, file), *fetch<Schema>(db, next));
  }
  static Value cycle_initial(const Storage&, File) { return 0; }
};

// Pushes one note per problem of its own file.
struct CheckFile {
  using Key = File;
  using Value = Unit;
  static Value compute(const Storage& db, File file) {
    fetch<ProblemCount>(db, *singleton<FilesInput>(db));
    fetch<Schema>(db, file);
    const std::string name = *get<FileInput::name>(db, file);
    for (int i = 0; i < *get<FileInput::problems>(db, file); ++i) {
      push<NoteAcc>(name + " problem " + std::to_string(i));
    }
    return {};
  }
};

// Workspace-wide, reads every check.
struct CheckedFiles {
  using Key = Files;
  using Value = int;
  static Value compute(const Storage& db, Files files) {
    for (File f : *get<0>(db, files)) fetch<CheckFile>(db, f);
    return static_cast<int>(get<0>(db, files)->size());
  }
};

TEST(Accumulated, AFileHoldsItsOwnNotesAndTheReadVisitsOnlyWhatPushed) {
  Storage db;
  std::vector<File> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(create<FileInput>(db, std::string("f") + char('0' + i), i % 2));
  }
  const Files all = create<FilesInput>(db, files);
  EXPECT_EQ(*fetch<CheckedFiles>(db, all), 6);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> texts;
    for (const auto& note : accumulated<CheckFile, NoteAcc>(db, files[i])) texts.push_back(*note);
    EXPECT_EQ(texts, i % 2 ? Notes{std::string("f") + char('0' + i) + " problem 0"} : Notes{});
  }
  // Flagged as holding pushes: the three checks that pushed and the workspace-wide query over them;
  // not the clean files' checks, the ring of schemas or the count.
  EXPECT_EQ(db.stats().accumulating, 4u);
  EXPECT_EQ((accumulated<CheckedFiles, NoteAcc>(db, all).size()), 3u);
  // Still so after an edit that runs the ring again.
  set<FileInput::problems>(db, files[0], 2);
  EXPECT_EQ((accumulated<CheckFile, NoteAcc>(db, files[0]).size()), 2u);
  EXPECT_EQ((accumulated<CheckFile, NoteAcc>(db, files[2]).size()), 0u);
  EXPECT_EQ(*fetch<CheckedFiles>(db, all), 6);
  EXPECT_EQ(db.stats().accumulating, 5u);
}

}  // namespace
}  // namespace quilm::inc::testing
