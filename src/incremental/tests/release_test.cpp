// Releasing records: their values and the memos keyed by them (directly or through interned
// records) are dropped, readers run again, the ids are given to new records, and memory stays flat
// while records come and go.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "incremental/incremental.hpp"
#include "toy_db.hpp"

namespace quilm::inc::testing {
namespace {

// A value that counts how many of its kind are alive.
struct Tracked {
  std::shared_ptr<int> alive;
  int size = 0;
  explicit Tracked(std::shared_ptr<int> counter, int n) : alive(std::move(counter)), size(n) {
    ++*alive;
  }
  Tracked(const Tracked& other) : alive(other.alive), size(other.size) { ++*alive; }
  ~Tracked() { --*alive; }
  friend bool operator==(const Tracked& a, const Tracked& b) { return a.size == b.size; }
};

struct AliveDb : ToyDb {
  std::shared_ptr<int> alive = std::make_shared<int>(0);
};

struct Sized : ItemQuery<Tracked, AliveDb> {
  static Value compute(const AliveDb& db, Item item) {
    db.ran("sized");
    return Tracked(db.alive, static_cast<int>(get<ItemInput::name>(db, item)->size()));
  }
};

struct PairArgs {
  using Fields = std::tuple<Item, Item>;
};
using Pair = InternedId<PairArgs>;

struct PairSum {
  using Key = Pair;
  using Value = Tracked;
  using Context = AliveDb;
  static Value compute(const AliveDb& db, Pair pair) {
    const auto& [a, b] = lookup(db, pair);
    return Tracked(db.alive, fetch<Sized>(db, a)->size + fetch<Sized>(db, b)->size);
  }
};

// The items of the list; the list names them, as a workspace names its files.
struct ReleaseListInput {
  using Fields = std::tuple<std::vector<Item>>;
  static constexpr bool singleton = true;
};

struct TotalSize {
  using Key = InputId<ReleaseListInput>;
  using Value = int;
  using Context = AliveDb;
  static Value compute(const AliveDb& db, Key list) {
    db.ran("total");
    int total = 0;
    for (Item item : *get<0>(db, list)) total += fetch<Sized>(db, item)->size;
    return total;
  }
};

// Reads an item it finds by an untracked side channel, as a server finds a section by its path.
struct SideDb : AliveDb {
  std::shared_ptr<std::optional<Item>> side = std::make_shared<std::optional<Item>>();
};

struct SideReader : ItemQuery<int, SideDb> {
  static Value compute(const SideDb& db, Item item) {
    db.ran("side");
    const std::optional<Item> other = *db.side;
    return *get<ItemInput::number>(db, item) + (other ? fetch<SideSized>(db, *other)->size : 0);
  }
  struct SideSized : ItemQuery<Tracked, SideDb> {
    static Value compute(const SideDb& db, Item item) {
      return Tracked(db.alive, static_cast<int>(get<ItemInput::name>(db, item)->size()));
    }
  };
};

TEST(Release, DropsValuesAndMemosAndRunsReadersAgain) {
  AliveDb db;
  const Item a = create<ItemInput>(db, "aa", 1);
  const Item b = create<ItemInput>(db, "bbb", 2);
  const auto list = create<ReleaseListInput>(db, std::vector<Item>{a, b});
  const Pair ab = intern<PairArgs>(db, a, b);
  EXPECT_EQ(fetch<PairSum>(db, ab)->size, 5);
  EXPECT_EQ(*fetch<TotalSize>(db, list), 5);
  EXPECT_EQ(*db.alive, 3);  // Sized a, Sized b, PairSum
  const StorageStats before = db.stats();

  set<0>(db, list, std::vector<Item>{a});  // nothing lists b any more
  const Revision revision = db.revision();
  release(db, b);
  EXPECT_EQ(db.revision(), revision + 1);
  EXPECT_EQ(*db.alive, 1);  // Sized b and the pair holding b are gone
  EXPECT_EQ(db.stats().memos, before.memos - 2);
  EXPECT_EQ(db.stats().inputs, before.inputs - 1);
  EXPECT_THROW(get<ItemInput::name>(db, b), InvariantViolation);
  EXPECT_THROW(release(db, b), InvariantViolation);
  EXPECT_EQ(*fetch<TotalSize>(db, list), 2);

  // The next record gets b's id; what was keyed by it starts afresh.
  const Item c = create<ItemInput>(db, "c", 3);
  EXPECT_EQ(c, b);
  EXPECT_EQ(fetch<PairSum>(db, intern<PairArgs>(db, a, c))->size, 3);
}

TEST(Release, AReaderThatFoundTheRecordAsideRunsAgain) {
  SideDb db;
  const Item side = create<ItemInput>(db, "side", 0);
  const Item reader = create<ItemInput>(db, "reader", 10);
  *db.side = side;
  EXPECT_EQ(*fetch<SideReader>(db, reader), 14);
  db.side->reset();
  release(db, side);
  // No input the reader read changed, but a memo it read is gone: that counts as a change.
  EXPECT_EQ(*fetch<SideReader>(db, reader), 10);
  EXPECT_EQ(db.runs("side"), 2);
}

TEST(Release, AForgottenValueGoesAtOnceAndItsReadersRunAgain) {
  AliveDb db;
  const Item a = create<ItemInput>(db, "aa", 1);
  const auto list = create<ReleaseListInput>(db, std::vector<Item>{a});
  EXPECT_EQ(*fetch<TotalSize>(db, list), 2);
  EXPECT_EQ(*db.alive, 1);
  std::vector<std::shared_ptr<const void>> released;
  forget_value<Sized>(db, a, released);
  EXPECT_EQ(*db.alive, 1);  // handed over, for the caller to destroy where it chooses
  released.clear();
  EXPECT_EQ(*db.alive, 0);  // gone before the write that replaces what it was made of
  set<ItemInput::name>(db, a, std::string("bb"));
  // The new value equals the old one, but there is nothing left to compare it with.
  EXPECT_EQ(*fetch<TotalSize>(db, list), 2);
  EXPECT_EQ(db.runs("sized"), 2);
  EXPECT_EQ(db.runs("total"), 2);
  // Forgotten with no write after it, it is made again from the same inputs.
  forget_value<Sized>(db, a, released);
  released.clear();
  EXPECT_EQ(fetch<Sized>(db, a)->size, 2);
  EXPECT_EQ(db.runs("sized"), 3);
  forget_value<Sized>(db, create<ItemInput>(db, "never read", 0), released);
  EXPECT_TRUE(released.empty());  // no memo: nothing to do
  EXPECT_EQ(*fetch<TotalSize>(db, list), 2);
}

TEST(Release, ValuesForgottenByWhatTheyHoldGoAndTheRestStay) {
  AliveDb db;
  const Item a = create<ItemInput>(db, "aa", 1);
  const Item b = create<ItemInput>(db, "bbb", 2);
  const auto list = create<ReleaseListInput>(db, std::vector<Item>{a, b});
  EXPECT_EQ(peek_value<Sized>(db, a), nullptr);  // nothing computed yet, and peeking computes none
  EXPECT_EQ(*fetch<TotalSize>(db, list), 5);
  const std::shared_ptr<const Tracked> b_size = peek_value<Sized>(db, b);
  ASSERT_NE(b_size, nullptr);
  EXPECT_EQ(b_size->size, 3);
  std::vector<std::shared_ptr<const void>> released;
  forget_values_where<Sized>(db, [](const Tracked& t) { return t.size == 3; }, released);
  EXPECT_EQ(released.size(), 1u);
  EXPECT_EQ(peek_value<Sized>(db, b), nullptr);
  EXPECT_EQ(peek_value<Sized>(db, a)->size, 2);
  set<ItemInput::number>(db, a, 7);  // read by nothing: only what was forgotten runs again
  EXPECT_EQ(*fetch<TotalSize>(db, list), 5);
  EXPECT_EQ(db.runs("sized"), 3);
}

TEST(Release, RecordsComingAndGoingKeepMemoryFlat) {
  AliveDb db;
  const Item keep = create<ItemInput>(db, "keep", 0);
  const auto list = create<ReleaseListInput>(db, std::vector<Item>{keep});
  std::optional<StorageStats> first;
  for (int round = 0; round < 1000; ++round) {
    const Item item = create<ItemInput>(db, "item " + std::to_string(round), round);
    set<0>(db, list, std::vector<Item>{keep, item});
    EXPECT_EQ(fetch<PairSum>(db, intern<PairArgs>(db, keep, item))->size,
              4 + static_cast<int>(std::to_string(round).size()) + 5);
    EXPECT_GT(*fetch<TotalSize>(db, list), 0);
    set<0>(db, list, std::vector<Item>{keep});
    release(db, item);
    if (!first) first = db.stats();
  }
  const StorageStats last = db.stats();
  EXPECT_EQ(last.inputs, first->inputs);
  EXPECT_EQ(last.memos, first->memos);
  EXPECT_EQ(last.memo_slots, first->memo_slots);
  EXPECT_EQ(*db.alive, 1);  // Sized keep
}

}  // namespace
}  // namespace quilm::inc::testing
