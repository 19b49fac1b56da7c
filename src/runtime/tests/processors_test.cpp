// How many threads the runtime starts: one worker per processor the process may run on, which
// `taskset` or a container's CPU set can make far fewer than the machine's; and how much stack
// they reserve when the address space is limited.
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <optional>
#include <vector>

namespace quilm::runtime {
namespace {

TEST(UsableProcessors, CountTheProcessorsTheMaskAllows) {
  struct Case {
    std::vector<int> cpus;
    unsigned expected;
  };
  const Case cases[] = {
      {{0}, 1},
      {{0, 3, 5}, 3},
      {{2, 3}, 2},
      {{7, 63, 64, 1000}, 4},
      {{}, 1},  // an empty mask never asks for no threads
  };
  for (const Case& c : cases) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu : c.cpus) CPU_SET(cpu, &mask);
    EXPECT_EQ(processors_in(mask), c.expected) << c.cpus.size() << " processors set";
  }
}

// The calling thread's mask is what counts: restricted to one of its processors, the process
// starts one worker, whatever the machine has online.
TEST(UsableProcessors, RuntimeStartsOneWorkerPerProcessorOfTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned usable = usable_processors();
  unsigned workers = 0;
  {
    Runtime runtime;
    workers = runtime.worker_count();
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(usable, 1u);
  EXPECT_EQ(workers, 1u);
  EXPECT_EQ(usable_processors(), processors_in(saved));
}

TEST(WorkerStacks, LeaveALimitedAddressSpaceMostlyToTheHeap) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  constexpr std::size_t GiB = std::size_t{1} << 30;
  struct Case {
    unsigned workers;
    std::optional<std::size_t> limit;
    std::size_t expected;
  };
  const Case cases[] = {
      {8, std::nullopt, kWorkerStackBytes},  // unlimited: the full reservation
      {6, 64 * GiB, kWorkerStackBytes},      // a limit far above the stacks changes nothing
      {6, 6 * GiB, 256 * MiB},               // a quarter of the limit, shared
      {0, 4 * GiB, GiB},                     // no workers asked for counts as one
      {64, 1 * GiB, 0},                      // a share below a default stack: the default
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worker_stack_bytes(c.workers, c.limit), c.expected)
        << c.workers << " workers, limit " << c.limit.value_or(0);
  }
}

}  // namespace
}  // namespace quilm::runtime
