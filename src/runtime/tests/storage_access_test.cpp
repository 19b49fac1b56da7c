// Evaluations on large-stack workers over snapshots, and writes awaited by the handler thread
// without blocking it while evaluations unwind.
#include "runtime/storage_access.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <tuple>

#include "incremental/incremental.hpp"

namespace quilm::runtime {
namespace {

using namespace std::chrono_literals;

struct ValueInput {
  using Fields = std::tuple<int, bool>;  // the value, whether Spin keeps spinning
  enum : std::size_t { value, spin };
};
using Cell = inc::InputId<ValueInput>;

struct SpinDb : inc::Storage {
  std::shared_ptr<std::atomic<bool>> spinning = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> let_go = std::make_shared<std::atomic<bool>>(false);
};

// While `spin` is set: spins without framework calls until `let_go` (or five seconds), then reads
// its input again, which is where a pending write cancels it.
struct Spin {
  using Key = Cell;
  using Value = int;
  using Context = SpinDb;
  static int compute(const SpinDb& db, Key key) {
    while (*inc::get<ValueInput::spin>(db, key)) {
      db.spinning->store(true);
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!db.let_go->load() && std::chrono::steady_clock::now() < deadline) {
      }
    }
    return *inc::get<ValueInput::value>(db, key);
  }
};

struct LinkArgs {
  using Fields = std::tuple<Cell, int>;
};

// Link n reads link n - 1.
struct Depth {
  using Key = inc::InternedId<LinkArgs>;
  using Value = int;
  using Context = SpinDb;
  static int compute(const SpinDb& db, Key link) {
    const auto& [value, n] = inc::lookup(db, link);
    if (n == 0) return *inc::get<ValueInput::value>(db, value);
    return *inc::fetch<Depth>(db, inc::intern<LinkArgs>(db, value, n - 1)) + 1;
  }
};

// `work(snapshot)` as the server evaluates: on a worker through run_evaluation, over a snapshot
// taken there.
template <class F>
asio::awaitable<int> on_a_snapshot(Runtime& runtime, const SpinDb& db, F work) {
  auto on_worker = [handle = db, work = std::move(work)] {
    const SpinDb snapshot = inc::snapshot(handle);
    return work(snapshot);
  };
  co_return co_await run_evaluation(runtime, std::move(on_worker));
}

// The handler thread awaits a write while an evaluation spins on a worker: only another coroutine
// on the handler thread lets the evaluation reach its next framework call, so the write completes
// only if the handler thread stays free while it waits. The next evaluation sees the write.
TEST(StorageAccess, WritesWaitForEvaluationsWithoutBlockingTheHandlerThread) {
  Runtime runtime(2, 1);
  asio::io_context& io = runtime.handler_context();
  SpinDb db;
  const Cell key = inc::create<ValueInput>(db, 1, true);
  bool write_waiting = false;
  bool let_go_by_handler_thread = false;
  bool cancelled = false;
  int after = 0;
  std::thread::id evaluated_on;
  auto watcher = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(io);
    while (!write_waiting) {
      timer.expires_after(1ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    let_go_by_handler_thread = true;
    db.let_go->store(true);
  };
  auto spinning = [&]() -> asio::awaitable<void> {
    try {
      co_await on_a_snapshot(runtime, db, [&](const SpinDb& snapshot) {
        evaluated_on = std::this_thread::get_id();
        return *inc::fetch<Spin>(snapshot, key);
      });
    } catch (const inc::Cancelled&) {
      cancelled = true;
    }
  };
  auto handler = [&]() -> asio::awaitable<void> {
    asio::co_spawn(io, spinning(), asio::detached);
    while (!db.spinning->load()) {
      asio::steady_timer wait(io, 1ms);
      co_await wait.async_wait(asio::use_awaitable);
    }
    asio::co_spawn(io, watcher(), asio::detached);
    write_waiting = true;
    {
      inc::WriteAccess access = co_await write_access(db);
      EXPECT_TRUE(let_go_by_handler_thread);  // before the write could be granted
      inc::set<ValueInput::spin>(db, key, false);
      inc::set<ValueInput::value>(db, key, 2);
    }
    after = co_await on_a_snapshot(runtime, db, [&](const SpinDb& snapshot) {
      return *inc::fetch<Spin>(snapshot, key);
    });
  };
  asio::co_spawn(io, handler(), asio::detached);
  io.run();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(after, 2);
  EXPECT_NE(evaluated_on, std::this_thread::get_id());
}

// ThreadSanitizer's shadow call stack holds about 16,000 nested queries.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kDeep = 10'000;
#else
constexpr int kDeep = 100'000;
#endif
#else
constexpr int kDeep = 100'000;
#endif

// Worker threads have stacks for chains far deeper than an ordinary thread holds.
TEST(StorageAccess, WorkersEvaluateDeepChains) {
  Runtime runtime(1, 1);
  asio::io_context& io = runtime.handler_context();
  SpinDb db;
  const Cell key = inc::create<ValueInput>(db, 5, false);
  int value = 0;
  auto handler = [&]() -> asio::awaitable<void> {
    value = co_await on_a_snapshot(runtime, db, [&](const SpinDb& snapshot) {
      return *inc::fetch<Depth>(snapshot, inc::intern<LinkArgs>(snapshot, key, kDeep));
    });
  };
  asio::co_spawn(io, handler(), asio::detached);
  io.run();
  EXPECT_EQ(value, kDeep + 5);
}

}  // namespace
}  // namespace quilm::runtime
