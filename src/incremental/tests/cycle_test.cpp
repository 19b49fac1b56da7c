// Cyclic queries: fixpoint iteration from the initial value, the iteration cap, errors for cycles
// without an initial value, and later revisions of a cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "incremental/incremental.hpp"
#include "toy_db.hpp"

namespace quilm::inc::testing {
namespace {

// The item's number is the limit a cycle climbs to.
int limit_of(const ToyDb& db, Item item) { return *get<ItemInput::number>(db, item); }

struct Follow;

// Climb = min(Follow + 1, limit), Follow = Climb: from 0 the cycle climbs one step per round.
struct Climb : ItemQuery<int> {
  static constexpr std::string_view name = "climb";
  static Value compute(const ToyDb& db, Item item);
  static Value cycle_initial(const ToyDb&, Item) { return 0; }
};

struct Follow : ItemQuery<int> {
  static constexpr std::string_view name = "follow";
  static Value compute(const ToyDb& db, Item item) {
    db.ran("follow");
    return *fetch<Climb>(db, item);
  }
};

Climb::Value Climb::compute(const ToyDb& db, Item item) {
  db.ran("climb");
  const int value = std::min(*fetch<Follow>(db, item) + 1, limit_of(db, item));
  push<NoteAcc>("climb:" + std::to_string(value));
  return value;
}

// Reads the cycle from outside it, entering it at the query that declares an initial value.
struct Watch : ItemQuery<int> {
  static Value compute(const ToyDb& db, Item item) {
    db.ran("watch");
    return *fetch<Climb>(db, item) * 10;
  }
};

TEST(Cycle, ConvergesOrFallsBackToTheInitialValue) {
  struct Case {
    int limit;
    int value;       // of both queries after the cycle settled
    int climb_runs;  // rounds run by the head
  };
  // Converging at the limit takes limit + 1 rounds; a limit beyond the cap never agrees.
  for (const Case& c : {Case{0, 0, 1}, Case{5, 5, 6}, Case{1000, 0, 32}}) {
    SCOPED_TRACE(c.limit);
    ToyDb db;
    const Item item = create<ItemInput>(db, "n", c.limit);
    EXPECT_EQ(*fetch<Climb>(db, item), c.value);
    EXPECT_EQ(*fetch<Follow>(db, item), c.value);
    EXPECT_EQ(*fetch<Watch>(db, item), 10 * c.value);
    EXPECT_EQ(db.runs("climb"), c.climb_runs);
  }
}

TEST(Cycle, PushesAreThoseOfTheSettledRound) {
  ToyDb db;
  const Item item = create<ItemInput>(db, "n", 3);
  const auto notes = accumulated<Climb, NoteAcc>(db, item);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(*notes[0], "climb:3");
}

TEST(Cycle, LaterRevisionsFollowTheInputs) {
  ToyDb db;
  const Item item = create<ItemInput>(db, "n", 5);
  const Item other = create<ItemInput>(db, "other", 0);
  EXPECT_EQ(*fetch<Watch>(db, item), 50);
  set<ItemInput::number>(db, item, 3);
  EXPECT_EQ(*fetch<Watch>(db, item), 30);
  EXPECT_EQ(*fetch<Climb>(db, item), 3);
  set<ItemInput::number>(db, item, 1000);
  EXPECT_EQ(*fetch<Climb>(db, item), 0);
  EXPECT_EQ(*fetch<Follow>(db, item), 0);
  EXPECT_EQ(*fetch<Watch>(db, item), 0);
  set<ItemInput::name>(db, other, "changed");
  db.counter->reset();
  EXPECT_EQ(*fetch<Watch>(db, item), 0);
  EXPECT_EQ(db.runs("watch"), 0);  // the cycle ran again with an equal result
}

TEST(Cycle, WithoutAnInitialValueIsAnErrorThatLeavesTheStorageUsable) {
  ToyDb db;
  const Item item = create<ItemInput>(db, "n", 2);
  // Entered at Follow, the cycle comes back to Follow, which has no initial value.
  try {
    fetch<Follow>(db, item);
    FAIL() << "expected a CycleError";
  } catch (const CycleError& e) {
    EXPECT_STREQ(e.what(),
                 "cycle through queries without an initial value: follow -> climb -> follow");
  }
  EXPECT_EQ(*fetch<Climb>(db, item), 2);
  EXPECT_EQ(*fetch<Follow>(db, item), 2);
  // After a change, re-validation from Follow enters the cycle at Follow again, as a first
  // computation from Follow would.
  set<ItemInput::number>(db, item, 3);
  EXPECT_THROW(fetch<Follow>(db, item), CycleError);
  EXPECT_EQ(*fetch<Climb>(db, item), 3);
}

struct SelfCount : ItemQuery<int> {
  static Value compute(const ToyDb& db, Item item) {
    return std::min(*fetch<SelfCount>(db, item) + 1, limit_of(db, item));
  }
  static Value cycle_initial(const ToyDb&, Item) { return 0; }
};

TEST(Cycle, QueryReachingItselfDirectly) {
  ToyDb db;
  const Item item = create<ItemInput>(db, "n", 4);
  EXPECT_EQ(*fetch<SelfCount>(db, item), 4);
  EXPECT_EQ(db.stats().accumulating, 0u);  // nothing pushed
}

// Peek climbs by reading itself, and reads Probe (which reads Peek) only in its first round:
// Probe's value of that round rests on a value the cycle moved past.
struct Probe;
struct Peek : ItemQuery<int> {
  static Value compute(const ToyDb& db, Item item);
  static Value cycle_initial(const ToyDb&, Item) { return 0; }
};
struct Probe : ItemQuery<int> {
  static Value compute(const ToyDb& db, Item item) { return *fetch<Peek>(db, item) * 10; }
};
Peek::Value Peek::compute(const ToyDb& db, Item item) {
  const int seen = *fetch<Peek>(db, item);
  if (seen == 0) fetch<Probe>(db, item);
  return std::min(seen + 1, limit_of(db, item));
}

TEST(Cycle, MembersOfAnAbandonedRoundAreRecomputed) {
  ToyDb db;
  const Item item = create<ItemInput>(db, "n", 3);
  EXPECT_EQ(*fetch<Peek>(db, item), 3);
  EXPECT_EQ(*fetch<Probe>(db, item), 30);
}

// Outer = min(Middle + 1, limit), Middle = max(Outer, Inner), Inner = Middle: entered at Outer,
// Middle heads an inner cycle with Inner that itself rests on Outer.
struct Middle;
struct Outer : ItemQuery<int> {
  static Value compute(const ToyDb& db, Item item);
  static Value cycle_initial(const ToyDb&, Item) { return 0; }
};
struct Inner : ItemQuery<int> {
  static Value compute(const ToyDb& db, Item item);
};
struct Middle : ItemQuery<int> {
  static Value compute(const ToyDb& db, Item item) {
    return std::max(*fetch<Outer>(db, item), *fetch<Inner>(db, item));
  }
  static Value cycle_initial(const ToyDb&, Item) { return 0; }
};
Inner::Value Inner::compute(const ToyDb& db, Item item) { return *fetch<Middle>(db, item); }
Outer::Value Outer::compute(const ToyDb& db, Item item) {
  return std::min(*fetch<Middle>(db, item) + 1, limit_of(db, item));
}

TEST(Cycle, NestedHeadsSettleTogether) {
  ToyDb db;
  const Item item = create<ItemInput>(db, "n", 4);
  EXPECT_EQ(*fetch<Outer>(db, item), 4);
  EXPECT_EQ(*fetch<Middle>(db, item), 4);
  EXPECT_EQ(*fetch<Inner>(db, item), 4);
  set<ItemInput::number>(db, item, 2);
  EXPECT_EQ(*fetch<Outer>(db, item), 2);
  EXPECT_EQ(*fetch<Inner>(db, item), 2);
  EXPECT_EQ(*fetch<Middle>(db, item), 2);
}

// A node of a graph with its own number and the nodes it reads; nodes reach each other in nested
// cycles.
struct VertexInput {
  using Fields = std::tuple<int, std::vector<InputId<VertexInput>>>;
  enum : std::size_t { number, reads };
};
using Vertex = InputId<VertexInput>;

// The highest number reachable from the node: a monotone climb, one fixpoint whatever the entry.
struct Reach {
  using Key = Vertex;
  using Value = int;
  static Value compute(const Storage& db, Vertex v) {
    int highest = *get<VertexInput::number>(db, v);
    for (Vertex read : *get<VertexInput::reads>(db, v)) {
      highest = std::max(highest, *fetch<Reach>(db, read));
    }
    return highest;
  }
  static Value cycle_initial(const Storage&, Vertex) { return 0; }
};

// Entered at 1, the cycle through 3 holds an inner cycle 2 <-> 0 that learns of 3 only in a later
// round: the inner head must tell the outer one that it has not settled.
TEST(Cycle, InnerCyclesThatMoveKeepTheOuterOneIterating) {
  Storage db;
  std::vector<Vertex> v;
  for (int i = 0; i < 4; ++i) v.push_back(create<VertexInput>(db, i, std::vector<Vertex>{}));
  const std::vector<std::vector<int>> reads = {{2}, {1, 3}, {0, 3}, {2, 1}};
  for (int i = 0; i < 4; ++i) {
    std::vector<Vertex> ids;
    for (int r : reads[i]) ids.push_back(v[r]);
    set<VertexInput::reads>(db, v[i], ids);
  }
  EXPECT_EQ(*fetch<Reach>(db, v[1]), 3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(*fetch<Reach>(db, v[i]), 3) << i;
  set<VertexInput::number>(db, v[1], 1);  // same value, new revision
  for (int i : {1, 0, 2, 3}) EXPECT_EQ(*fetch<Reach>(db, v[i]), 3) << i;
}

}  // namespace
}  // namespace quilm::inc::testing
