// How many threads the runtime starts: one worker per processor the process may run on, which
// `taskset` or a container's CPU set can make far fewer than the machine's.
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <sched.h>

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

}  // namespace
}  // namespace quilm::runtime
