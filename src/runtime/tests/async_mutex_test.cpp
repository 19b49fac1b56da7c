#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/system_error.hpp>
#include <asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quilm::runtime {
namespace {

TEST(AsyncMutex, AwaitingCoroutinesAreServedInArrivalOrder) {
  asio::io_context io;
  Guarded<std::vector<int>> order;
  auto held = order.lock_blocking();
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        io,
        [&order, i]() -> asio::awaitable<void> {
          auto guard = co_await order.lock();
          guard->push_back(i);
        },
        asio::detached);
  }
  io.poll();  // every coroutine is now queued behind `held`
  held.release();
  io.run();
  EXPECT_EQ(*order.lock_blocking(), (std::vector<int>{0, 1, 2, 3, 4}));
}

// Coroutines on worker threads and blocking threads share one counter; TSan checks the exclusion.
TEST(AsyncMutex, ExcludesAwaitingAndBlockingOwnersAcrossThreads) {
  asio::thread_pool workers(2), blocking(4);
  Guarded<long> counter(0);
  constexpr int kRounds = 2000;
  for (int t = 0; t < 4; ++t) {
    asio::co_spawn(
        workers,
        [&counter]() -> asio::awaitable<void> {
          for (int i = 0; i < kRounds; ++i) {
            auto guard = co_await counter.lock();
            ++*guard;
          }
        },
        asio::detached);
    asio::post(blocking, [&counter] {
      for (int i = 0; i < kRounds; ++i) ++*counter.lock_blocking();
    });
  }
  workers.join();
  blocking.join();
  EXPECT_EQ(*counter.lock_blocking(), 8L * kRounds);
}

// A cancelled waiter leaves the queue and the guards it held are released by the unwinding.
TEST(AsyncMutex, CancellationAbortsTheWaitAndReleasesHeldGuards) {
  asio::io_context io;
  AsyncMutex first, second;
  auto held_second = second.lock_blocking();
  asio::cancellation_signal cancel;
  std::exception_ptr outcome;
  bool finished = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto a = co_await first.lock();
        auto b = co_await second.lock();
        ADD_FAILURE() << "the second lock must not be granted";
      },
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
        outcome = e;
        finished = true;
      }));
  io.poll();
  EXPECT_FALSE(first.try_lock().has_value());
  cancel.emit(asio::cancellation_type::terminal);
  io.run();
  ASSERT_TRUE(finished);
  try {
    std::rethrow_exception(outcome);
  } catch (const asio::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  EXPECT_TRUE(first.try_lock().has_value());
  // The aborted waiter is gone from the queue: releasing hands the lock to nobody.
  held_second.release();
  EXPECT_TRUE(second.try_lock().has_value());
}

TEST(Event, WakesWaitersOnceSetAndStaysSet) {
  asio::io_context io;
  Event event;
  int woken = 0;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await event.wait();
          ++woken;
        },
        asio::detached);
  }
  io.poll();
  EXPECT_EQ(woken, 0);
  std::thread setter([&] { event.set(); });
  setter.join();
  io.restart();
  io.run();
  EXPECT_EQ(woken, 3);
  event.wait_blocking();  // already set: returns at once
  EXPECT_TRUE(event.is_set());
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCallersThread) {
  Runtime runtime(1, 2);
  auto& io = runtime.handler_context();
  std::thread::id work_thread, resumed_thread;
  int value = 0;
  bool threw = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Function objects are named: g++ 12 destroys closure temporaries of a co_await twice.
        auto answer = [&] {
          work_thread = std::this_thread::get_id();
          return 42;
        };
        value = co_await run_blocking(runtime.blocking_pool(), answer);
        resumed_thread = std::this_thread::get_id();
        try {
          auto boom = []() -> int { throw std::runtime_error("boom"); };
          co_await run_blocking(runtime.blocking_pool(), boom);
        } catch (const std::runtime_error&) {
          threw = true;
        }
      },
      asio::detached);
  io.run();
  EXPECT_EQ(value, 42);
  EXPECT_NE(work_thread, std::this_thread::get_id());
  EXPECT_EQ(resumed_thread, std::this_thread::get_id());
  EXPECT_TRUE(threw);
}

// Cancellation during blocking work waits for the work (which refers to the frame), then unwinds
// at the next suspension point.
TEST(RunBlocking, CancellationWaitsForTheWorkThenUnwinds) {
  Runtime runtime(1, 1);
  auto& io = runtime.handler_context();
  asio::cancellation_signal cancel;
  std::atomic<bool> release{false};
  bool work_done_before_resume = false, reached_after = false;
  std::exception_ptr outcome;
  int marker = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto slow = [&] {
          while (!release) std::this_thread::yield();
          marker = 1;
        };
        co_await run_blocking(runtime.blocking_pool(), slow);
        work_done_before_resume = marker == 1;
        auto nothing = [] {};
        co_await run_blocking(runtime.blocking_pool(), nothing);
        reached_after = true;
      },
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { outcome = e; }));
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  release = true;
  io.run();
  EXPECT_TRUE(work_done_before_resume);
  EXPECT_FALSE(reached_after);
  EXPECT_TRUE(outcome != nullptr);
}

// Evaluations handed to a worker woken ahead of them, posted without one, and a mix from several
// coroutines at once: each runs exactly once, on a worker, and its coroutine resumes on the
// handler thread with its result (or its exception). A spinner nobody hands a job to ends by
// itself: shutdown returns.
TEST(RunEvaluation, EveryEvaluationRunsOnceOnAWorkerWhetherOrNotOneWasWokenForIt) {
  struct Case {
    const char* name;
    unsigned workers;
    int coroutines;
    int evaluations;  // per coroutine
    bool expect;      // a worker woken before each evaluation
    // ... and let go again before every other one, then woken once more (two spinners may then
    // wait for one job: it runs once all the same)
    bool withdraw = false;
  };
  const Case cases[] = {
      {"woken ahead, one at a time", 2, 1, 50, true},
      {"posted through the pool", 2, 1, 50, false},
      {"woken ahead, several coroutines at once", 3, 4, 50, true},
      {"woken ahead, a single worker", 1, 3, 20, true},
      {"woken, let go and woken again", 3, 2, 50, true, true},
      {"woken, let go and woken again, a single worker", 1, 2, 20, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime runtime(c.workers, 1);
    auto& io = runtime.handler_context();
    const std::thread::id handler_thread = std::this_thread::get_id();
    std::atomic<int> runs{0};
    std::atomic<bool> ran_on_handler_thread{false};
    int sum = 0, resumed_elsewhere = 0, caught = 0;
    auto evaluations = [&](int first) -> asio::awaitable<void> {
      for (int i = first; i < first + c.evaluations; ++i) {
        if (c.expect) runtime.expect_evaluation();
        if (c.withdraw && i % 2 == 0) {
          runtime.withdraw_expected_evaluation();
          runtime.expect_evaluation();
        }
        auto work = [&, i] {
          ++runs;
          if (std::this_thread::get_id() == handler_thread) ran_on_handler_thread = true;
          if (i % 7 == 3) throw std::runtime_error("boom");
          return i;
        };
        try {
          sum += co_await run_evaluation(runtime, work);
        } catch (const std::runtime_error&) {
          ++caught;
        }
        if (std::this_thread::get_id() != handler_thread) ++resumed_elsewhere;
      }
    };
    int expected_sum = 0, expected_caught = 0;
    for (int k = 0; k < c.coroutines; ++k) {
      const int first = k * 1000;
      for (int i = first; i < first + c.evaluations; ++i) {
        if (i % 7 == 3) {
          ++expected_caught;
        } else {
          expected_sum += i;
        }
      }
      asio::co_spawn(io, evaluations(first), asio::detached);
    }
    io.run();
    // Woken once more with nothing to hand over: the spinner gives up by itself (or, let go,
    // at once).
    runtime.expect_evaluation();
    if (c.withdraw) runtime.withdraw_expected_evaluation();
    runtime.shutdown();
    EXPECT_EQ(runs, c.coroutines * c.evaluations);
    EXPECT_EQ(sum, expected_sum);
    EXPECT_EQ(caught, expected_caught);
    EXPECT_EQ(resumed_elsewhere, 0);
    EXPECT_FALSE(ran_on_handler_thread);
  }
}

TEST(Runtime, SpawnedTasksRunOnTheWorkersAndShutdownWaitsForThem) {
  Runtime runtime(1, 2);
  std::atomic<int> done{0};
  Guarded<int> shared(0);
  // The task outlives this statement, so it takes what it needs as parameters: a capturing
  // lambda's closure would be gone before the coroutine runs.
  auto bump = [](Guarded<int>& counter, std::atomic<int>& finished) -> asio::awaitable<void> {
    auto guard = co_await counter.lock();
    ++*guard;
    ++finished;
  };
  for (int i = 0; i < 4; ++i) runtime.spawn(bump(shared, done));
  runtime.shutdown();
  EXPECT_EQ(done.load(), 4);
}

}  // namespace
}  // namespace quilm::runtime
