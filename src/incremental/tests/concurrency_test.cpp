// Threads: cancellation by setters, reads that never wait, one consistent state per evaluation and
// one revision per snapshot under concurrent writes, write requests that never block, memos
// computed once while other threads wait, and cycles entered by two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <stdexcept>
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

struct ConcurrentLabelArgs {
  using Fields = std::tuple<Item, int>;
};

enum Outcome { kRunning, kCancelled, kFinished };

// Starts Q (Spin unless said otherwise) on another thread and returns once it spins.
template <class Q = Spin, class Db = SpinDb>
std::thread spin_on_another_thread(const Db& db, Item a, std::atomic<int>& outcome) {
  std::thread worker([snapshot = db, a, &outcome] {
    try {
      fetch<Q>(snapshot, a);
      outcome = kFinished;
    } catch (const Cancelled&) {
      outcome = kCancelled;
    }
  });
  while (!db.spinning->load()) std::this_thread::yield();
  return worker;
}

TEST(Concurrency, SetterCancelsAnEvaluationOnAnotherThread) {
  SpinDb db;
  const Item a = create<ItemInput>(db, "spin", 1);
  std::atomic<int> outcome{kRunning};
  std::thread worker = spin_on_another_thread(db, a, outcome);

  // Reads and interning outside queries do not wait for the running evaluation.
  EXPECT_EQ(*get<ItemInput::name>(db, a), "spin");
  EXPECT_EQ(intern<ConcurrentLabelArgs>(db, a, 1).index(), 0u);
  EXPECT_EQ(outcome.load(), kRunning);

  set<ItemInput::name>(db, a, "stop");
  worker.join();
  EXPECT_EQ(outcome.load(), kCancelled);
  EXPECT_EQ(*fetch<Spin>(db, a), 1);
  EXPECT_EQ(db.runs("spin"), 2);
}

// A body that makes no framework call for long (a large parse) offers cancellation points: a
// setter on another thread cancels it there instead of waiting for it to end.
struct Polling : ItemQuery<int, SpinDb> {
  static Value compute(const SpinDb& db, Item item) {
    const int number = *get<ItemInput::number>(db, item);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (number == 0 && std::chrono::steady_clock::now() < deadline) {
      db.spinning->store(true);
      cancellation_point(db);
    }
    return number;
  }
};

TEST(Concurrency, ACancellationPointInALongBodyLetsASetterIn) {
  SpinDb db;
  const Item a = create<ItemInput>(db, "a", 0);
  std::atomic<int> outcome{kRunning};
  std::thread worker = spin_on_another_thread<Polling>(db, a, outcome);
  set<ItemInput::number>(db, a, 2);
  worker.join();
  EXPECT_EQ(outcome.load(), kCancelled);
  EXPECT_EQ(*fetch<Polling>(db, a), 2);
  cancellation_point(db);  // outside evaluations: nothing
}

// Work over a snapshot between its queries (an editor request turning thousands of found places
// into its answer) offers the same points: a setter gets in there instead of waiting for it.
TEST(Concurrency, ACancellationPointOnASnapshotOutsideQueriesLetsASetterIn) {
  SpinDb db;
  const Item a = create<ItemInput>(db, "a", 1);
  std::atomic<int> outcome{kRunning};
  std::thread worker([&db, a, &outcome] {
    try {
      const SpinDb view = snapshot(db);
      EXPECT_EQ(*fetch<Polling>(view, a), 1);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline) {
        db.spinning->store(true);
        cancellation_point(view);
      }
      outcome = kFinished;
    } catch (const Cancelled&) {
      outcome = kCancelled;
    }
  });
  while (!db.spinning->load()) std::this_thread::yield();
  set<ItemInput::number>(db, a, 2);
  worker.join();
  EXPECT_EQ(outcome.load(), kCancelled);
  EXPECT_EQ(*fetch<Polling>(db, a), 2);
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
          intern<ConcurrentLabelArgs>(snapshot, x, r);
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

// Aborts the test binary when `work` does not end in time: a deadlock would otherwise hang it.
template <class F>
void within_a_minute(F work) {
  std::atomic<bool> finished{false};
  std::thread watchdog([&finished] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!finished.load()) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "deadlock: threads still waiting after a minute\n");
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  work();
  finished = true;
  watchdog.join();
}

// A chain of queries, each reading the one below; the bottom spins while its name is "spin".
struct ChainDb : SpinDb {
  std::shared_ptr<std::vector<Item>> links = std::make_shared<std::vector<Item>>();
};

// The bottom of a chain: reads its name while it is "spin" (for up to ten seconds).
int spin_at_bottom(const ChainDb& db, Item item) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (*get<ItemInput::name>(db, item) == "spin" &&
         std::chrono::steady_clock::now() < deadline) {
    db.spinning->store(true);
  }
  return 0;
}

// Each level handles the errors of the one below as a body handles its own (a cancellation is no
// such error: the handler must not run for it).
struct Link : ItemQuery<int, ChainDb> {
  static Value compute(const ChainDb& db, Item item) {
    db.ran("link");
    const int number = *get<ItemInput::number>(db, item);
    if (number > 0) {
      try {
        return *fetch<Link>(db, (*db.links)[number - 1]) + 1;
      } catch (const std::exception&) {
        db.ran("link error handler");
        return -1;
      }
    }
    return spin_at_bottom(db, item);
  }
};

// A deep chain cancelled at its bottom, first while every level runs, then while every level is
// being re-validated: the cancellation reaches the top as Cancelled past the levels' own error
// handlers, no level keeps a value from the cancelled evaluation, and the next one finds what a
// fresh one finds.
TEST(Concurrency, ADeepChainCancelledAtItsBottomUnwindsEveryLevel) {
  ChainDb db;
  constexpr int kDepth = 1000;
  for (int i = 0; i < kDepth; ++i) db.links->push_back(create<ItemInput>(db, "spin", i));
  const Item top = db.links->back();
  const Item bottom = db.links->front();
  auto cancelled_while_spinning = [&] {
    std::atomic<int> outcome{kRunning};
    db.spinning->store(false);
    std::thread worker = spin_on_another_thread<Link, ChainDb>(db, top, outcome);
    set<ItemInput::name>(db, bottom, "stop");
    worker.join();
    return outcome.load() == kCancelled;
  };

  EXPECT_TRUE(cancelled_while_spinning());  // every level running
  EXPECT_EQ(db.runs("link"), kDepth);
  EXPECT_EQ(*fetch<Link>(db, top), kDepth - 1);
  EXPECT_EQ(db.runs("link"), 2 * kDepth);

  set<ItemInput::name>(db, bottom, "spin");
  EXPECT_TRUE(cancelled_while_spinning());  // every level above the bottom re-validating
  EXPECT_EQ(db.runs("link"), 2 * kDepth + 1);
  EXPECT_EQ(*fetch<Link>(db, top), kDepth - 1);
  EXPECT_EQ(db.runs("link"), 2 * kDepth + 2);  // the bottom again; the levels above hold
  EXPECT_EQ(db.runs("link error handler"), 0);
}

// A chain like Link whose level 1 holds its own unwinding, once cancelled, until the test lets it
// go (or ten seconds passed): what waits for the unwinding waits that long.
struct HeldChainDb : ChainDb {
  std::shared_ptr<std::atomic<bool>> let_go = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> held_until_let_go = std::make_shared<std::atomic<bool>>(false);
};

struct HeldLink : ItemQuery<int, HeldChainDb> {
  static Value compute(const HeldChainDb& db, Item item) {
    db.ran("held link");
    const int number = *get<ItemInput::number>(db, item);
    struct HoldWhileUnwinding {
      const HeldChainDb& db;
      bool holds;
      ~HoldWhileUnwinding() {
        if (!holds || std::uncaught_exceptions() == 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!db.let_go->load() && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        db.held_until_let_go->store(db.let_go->load());
      }
    } hold{db, number == 1};
    if (number > 0) return *fetch<HeldLink>(db, (*db.links)[number - 1]) + 1;
    return spin_at_bottom(db, item);
  }
};

// A write that cancels a deep evaluation is granted as soon as the evaluation notices, not once
// it has unwound, and the next evaluation runs the whole chain meanwhile: the cancelled one holds
// no memo of it any more, though its levels are still on its thread's stack.
TEST(Concurrency, AWriteAndTheNextEvaluationGoAheadWhileACancelledChainUnwinds) {
  HeldChainDb db;
  constexpr int kDepth = 200;
  for (int i = 0; i < kDepth; ++i) db.links->push_back(create<ItemInput>(db, "spin", i));
  const Item top = db.links->back();
  std::atomic<int> outcome{kRunning};
  std::thread worker([handle = db, top, &outcome] {
    try {
      const HeldChainDb snapshot = inc::snapshot(handle);
      fetch<HeldLink>(snapshot, top);
      outcome = kFinished;
    } catch (const Cancelled&) {
      outcome = kCancelled;
    }
  });
  while (!db.spinning->load()) std::this_thread::yield();

  set<ItemInput::name>(db, db.links->front(), "stop");
  EXPECT_EQ(*fetch<HeldLink>(db, top), kDepth - 1);
  EXPECT_EQ(db.runs("held link"), 2 * kDepth);
  db.let_go->store(true);
  worker.join();
  EXPECT_EQ(outcome.load(), kCancelled);
  EXPECT_TRUE(db.held_until_let_go->load());
  EXPECT_EQ(*fetch<HeldLink>(db, top), kDepth - 1);
  EXPECT_EQ(db.runs("held link"), 2 * kDepth);
}

TEST(Concurrency, SnapshotsHoldOneRevisionAndWriteRequestsNeverBlock) {
  SpinDb db;
  const Item a = create<ItemInput>(db, "n", 1);
  auto snapshot = std::make_optional(inc::snapshot(db));
  const Revision seen = snapshot->revision();
  EXPECT_EQ(*fetch<Spin>(*snapshot, a), 1);

  std::atomic<int> ready_calls{0};
  WriteRequest request(db, [&ready_calls] { ++ready_calls; });
  // The snapshot holds the storage: the request waits, and the snapshot is cancelled.
  EXPECT_FALSE(request.ready());
  EXPECT_THROW(fetch<Spin>(*snapshot, a), Cancelled);
  EXPECT_THROW(fetch<Spin>(db, a), Cancelled);  // a call on a plain handle does not wait either
  EXPECT_THROW(request.take(), InvariantViolation);
  EXPECT_EQ(snapshot->revision(), seen);

  // A snapshot wanted meanwhile waits for the write.
  std::atomic<int> later_value{0};
  std::thread later([&db, &later_value, a] {
    const SpinDb after = inc::snapshot(db);
    later_value = *fetch<Spin>(after, a);
  });
  snapshot.reset();  // the last evaluation ends: the request is ready at once
  EXPECT_TRUE(request.ready());
  EXPECT_EQ(ready_calls.load(), 1);
  {
    WriteAccess access = request.take();
    set<ItemInput::number>(db, a, 2);  // writes at once under the access
    EXPECT_THROW(fetch<Spin>(db, a), InvariantViolation);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(later_value.load(), 0);
  }
  later.join();
  EXPECT_EQ(later_value.load(), 2);
}

TEST(Concurrency, AWriteRequestIsReadyWhenTheEvaluationOnAnotherThreadUnwinds) {
  SpinDb db;
  const Item a = create<ItemInput>(db, "spin", 1);
  std::atomic<int> outcome{kRunning};
  std::thread worker = spin_on_another_thread(db, a, outcome);
  std::atomic<bool> ready{false};
  std::thread::id ready_on;
  WriteRequest request(db, [&] {
    ready_on = std::this_thread::get_id();
    ready = true;
  });
  while (!ready.load()) std::this_thread::yield();
  worker.join();
  EXPECT_EQ(outcome.load(), kCancelled);
  EXPECT_NE(ready_on, std::this_thread::get_id());  // called by the thread that ended last
  {
    WriteAccess access = request.take();
    set<ItemInput::name>(db, a, "stop");
  }
  EXPECT_EQ(*fetch<Spin>(db, a), 1);
}

// Sleeps in its first run, so every thread asks while it runs.
struct Slow : ItemQuery<int, SpinDb> {
  static Value compute(const SpinDb& db, Item item) {
    db.ran("slow");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return *get<ItemInput::number>(db, item) * 3;
  }
};

struct SlowPlusOne : ItemQuery<int, SpinDb> {
  static Value compute(const SpinDb& db, Item item) { return *fetch<Slow>(db, item) + 1; }
};

TEST(Concurrency, AMemoIsComputedOnceWhileOtherThreadsWaitForIt) {
  SpinDb db;
  const Item a = create<ItemInput>(db, "a", 5);
  std::vector<std::thread> threads;
  std::vector<int> values(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&db, &values, a, t] {
      const SpinDb snapshot = inc::snapshot(db);
      values[t] = t % 2 ? *fetch<Slow>(snapshot, a) : *fetch<SlowPlusOne>(snapshot, a);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(values[t], t % 2 ? 15 : 16);
  EXPECT_EQ(db.runs("slow"), 1);
}

// A cycle of two queries, each of which waits in its first run until the other has started: two
// threads entering it at different members wait for each other.
struct CycleDb : SpinDb {
  std::shared_ptr<std::latch> both_started = std::make_shared<std::latch>(2);
  std::shared_ptr<std::atomic<int>> first_runs = std::make_shared<std::atomic<int>>(0);
  void first_run_waits() const {
    if (first_runs->fetch_add(1) < 2) both_started->arrive_and_wait();
  }
};

struct Left;
struct Right : ItemQuery<int, CycleDb> {
  static Value compute(const CycleDb& db, Item item);
  static Value cycle_initial(const CycleDb&, Item) { return 0; }
};
struct Left : ItemQuery<int, CycleDb> {
  static Value compute(const CycleDb& db, Item item) {
    db.first_run_waits();
    return std::min(*fetch<Right>(db, item) + 1, *get<ItemInput::number>(db, item));
  }
  static Value cycle_initial(const CycleDb&, Item) { return 0; }
};
Right::Value Right::compute(const CycleDb& db, Item item) {
  db.first_run_waits();
  return *fetch<Left>(db, item);
}

TEST(Concurrency, TwoThreadsEnteringOneCycleAtDifferentMembers) {
  within_a_minute([] {
    for (int round = 0; round < 20; ++round) {
      CycleDb db;
      const Item a = create<ItemInput>(db, "a", 4);
      std::atomic<int> left{-1};
      std::atomic<int> right{-1};
      std::thread one([&] { left = *fetch<Left>(inc::snapshot(db), a); });
      std::thread two([&] { right = *fetch<Right>(inc::snapshot(db), a); });
      one.join();
      two.join();
      EXPECT_EQ(left.load(), 4);
      EXPECT_EQ(right.load(), 4);
    }
  });
}

}  // namespace
}  // namespace quilm::inc::testing
