// Accumulated values: read-back order and de-duplication, kept and replaced pushes.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quilm::inc::testing
