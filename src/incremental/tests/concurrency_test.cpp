// Snapshots on other threads: cancellation by setters, reads that never wait, setters next to
// living snapshots, and one consistent state per evaluation under concurrent writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "incremental/incremental.hpp"
#include "toy_db.hpp"

namespace quilm::inc::testing {
namespace {

struct SpinDb : ToyDb {
  std::shared_ptr<std::atomic<bool>> spinning = std::make_shared<std::atomic<bool>>(false);
};

// While the item is named "spin", keeps reading it (each read is a cancellation point) for up to
// ten seconds; then returns the number.
struct Spin : ItemQuery<int, SpinDb> {
  static Value compute(const SpinDb& db, Item item) {
    db.ran("spin");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (*get<ItemInput::name>(db, item) == "spin" &&
           std::chrono::steady_clock::now() < deadline) {
      db.spinning->store(true);
    }
    return *get<ItemInput::number>(db, item);
  }
};

struct LabelArgs {
  using Fields = std::tuple<Item, int>;
};

enum Outcome { kRunning, kCancelled, kFinished };

TEST(Concurrency, SetterCancelsAnEvaluationOnAnotherThread) {
  SpinDb db;
  const Item a = create<ItemInput>(db, "spin", 1);
  std::atomic<int> outcome{kRunning};
  std::thread worker([snapshot = db, a, &outcome] {
    try {
      fetch<Spin>(snapshot, a);
      outcome = kFinished;
    } catch (const Cancelled&) {
      outcome = kCancelled;
    }
  });
  while (!db.spinning->load()) std::this_thread::yield();

  // Reads and interning outside queries do not wait for the running evaluation.
  EXPECT_EQ(*get<ItemInput::name>(db, a), "spin");
  EXPECT_EQ(intern<LabelArgs>(db, a, 1).index(), 0u);
  EXPECT_EQ(outcome.load(), kRunning);

  set<ItemInput::name>(db, a, "stop");
  worker.join();
  EXPECT_EQ(outcome.load(), kCancelled);
  EXPECT_EQ(*fetch<Spin>(db, a), 1);
  EXPECT_EQ(db.runs("spin"), 2);
}

TEST(Concurrency, SetterRunsWhileASnapshotLivesOnTheSameThread) {
  SpinDb db;
  const Item a = create<ItemInput>(db, "n", 1);
  const SpinDb snapshot = db;
  EXPECT_EQ(*fetch<Spin>(snapshot, a), 1);
  set<ItemInput::number>(db, a, 2);
  EXPECT_EQ(*fetch<Spin>(snapshot, a), 2);
  Storage writer = snapshot;  // a snapshot's handle may write too
  set<ItemInput::number>(writer, a, 3);
  EXPECT_EQ(*fetch<Spin>(db, a), 3);
}

// Reads x twice around a query that reads x and y; within one evaluation all must agree.
struct Sum : ItemQuery<int, SpinDb> {
  static Value compute(const SpinDb& db, Item item) {
    return *get<ItemInput::number>(db, item) + *fetch<Spin>(db, item);
  }
};

// The value: x, and whether every read agreed.
struct Snapshot : ItemQuery<std::pair<int, bool>, SpinDb> {
  static Value compute(const SpinDb& db, Item x) {
    const int first = *get<ItemInput::number>(db, x);
    const int sum = *fetch<Sum>(db, x);
    const int again = *get<ItemInput::number>(db, x);
    return {first, sum == 2 * first && again == first};
  }
};

TEST(Concurrency, EveryEvaluationSeesOneStateWhileInputsChange) {
  SpinDb db;
  const Item x = create<ItemInput>(db, "x", 0);
  constexpr int kWrites = 300;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> completed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([snapshot = db, x, r, &done, &torn, &completed] {
      int last = 0;
      // One more evaluation after the last write, which nothing can cancel.
      for (bool stop = false; !stop;) {
        stop = done.load();
        try {
          const auto [value, agreed] = *fetch<Snapshot>(snapshot, x);
          if (!agreed || value < last) ++torn;
          last = value;
          ++completed;
          intern<LabelArgs>(snapshot, x, r);
          get<ItemInput::name>(snapshot, x);
        } catch (const Cancelled&) {
        }
      }
    });
  }
  for (int i = 1; i <= kWrites; ++i) {
    set<ItemInput::number>(db, x, i);
    if (i % 16 == 0) std::this_thread::yield();
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(completed.load(), 0);
  EXPECT_EQ(fetch<Snapshot>(db, x)->first, kWrites);
}

}  // namespace
}  // namespace quilm::inc::testing
