// Lanes on the workers: how many of their jobs run at once, in which order the others come, and
// evaluations awaited through them.
#include "runtime/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quilm::runtime {
namespace {

using namespace std::chrono_literals;

// Each job waits until as many jobs run as the lanes allow (or all have started), so a lane held
// idle shows as a job that never finds company, and one lane too many as more running at once.
TEST(Lanes, AtMostTheirCountRunAtOnceOnMoreWorkersAndTheOthersWaitInOrder) {
  struct Case {
    unsigned workers;
    unsigned lanes;
  };
  const Case cases[] = {{4, 1}, {4, 2}, {2, 2}, {1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.lanes << " lanes");
    Runtime runtime(c.workers, 1);
    Lanes lanes(runtime, c.lanes);
    constexpr int kJobs = 24;
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, most = 0, ended = 0;
    std::vector<int> started;
    for (int i = 0; i < kJobs; ++i) {
      lanes.post([&, i] {
        std::unique_lock<std::mutex> lock(mutex);
        ++running;
        most = std::max(most, running);
        started.push_back(i);
        changed.notify_all();
        const int company = static_cast<int>(std::min(c.lanes, c.workers));
        // A bound for a machine gone wrong, not a timing: company comes at once when it can.
        changed.wait_for(lock, 30s, [&] {
          return running >= company || static_cast<int>(started.size()) == kJobs;
        });
        --running;
        ++ended;
        changed.notify_all();
      });
    }
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return ended == kJobs; }));
    }
    runtime.shutdown();
    EXPECT_EQ(most, static_cast<int>(std::min(c.lanes, c.workers)));
    if (c.lanes == 1) {
      std::vector<int> in_order(kJobs);
      for (int i = 0; i < kJobs; ++i) in_order[i] = i;
      EXPECT_EQ(started, in_order);
    }
  }
}

// Awaited from the handler thread: each result (or exception) comes back to the coroutine that
// asked, on the handler thread, while the lanes keep the rest waiting.
TEST(Lanes, EvaluationsAwaitedThroughThemReturnTheirResultsAndExceptions) {
  Runtime runtime(3, 1);
  Lanes lanes(runtime, 1);
  auto& io = runtime.handler_context();
  int sum = 0, caught = 0, expected_sum = 0;
  for (int i = 0; i < 20; ++i) {
    if (i % 5 == 2) continue;
    expected_sum += i;
  }
  for (int i = 0; i < 20; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          try {
            sum += co_await run_in_lanes(lanes, [i] {
              if (i % 5 == 2) throw std::runtime_error("boom");
              return i;
            });
          } catch (const std::runtime_error&) {
            ++caught;
          }
        },
        asio::detached);
  }
  io.run();
  runtime.shutdown();
  EXPECT_EQ(sum, expected_sum);
  EXPECT_EQ(caught, 4);
}

}  // namespace
}  // namespace quilm::runtime
