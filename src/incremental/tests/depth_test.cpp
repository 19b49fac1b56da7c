// Deep chains of queries: stopped with DepthLimitExceeded at the storage's limit or before the
// thread's stack runs out, never a crash; evaluated whole on a thread with a large stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "incremental/incremental.hpp"
#include "toy_db.hpp"

namespace quilm::inc::testing {
namespace {

// Runs `work` on a new thread with a stack of `bytes` (reserved, touched only as far as used).
void run_with_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  std::function<void()> copy = work;
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  (*static_cast<std::function<void()>*>(arg))();
                  return nullptr;
                },
                &copy),
            0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

struct ChainInput {
  using Fields = std::tuple<int>;  // the value at the bottom of the chain
};
using Chain = InputId<ChainInput>;

struct LinkArgs {
  using Fields = std::tuple<Chain, int>;
};
using DepthLink = InternedId<LinkArgs>;

// DepthLink n reads link n - 1; link 0 reads the chain's value.
struct ChainValue {
  using Key = DepthLink;
  using Value = int;
  static constexpr std::string_view name = "chain_value";
  static Value compute(const Storage& db, DepthLink link) {
    const auto& [chain, n] = lookup(db, link);
    if (n == 0) return *get<0>(db, chain);
    return *fetch<ChainValue>(db, intern<LinkArgs>(db, chain, n - 1)) + 1;
  }
};

// Catches everything its callee throws, the depth limit included, and answers -1.
struct Swallowing {
  using Key = DepthLink;
  using Value = int;
  static Value compute(const Storage& db, DepthLink link) {
    try {
      return *fetch<ChainValue>(db, link);
    } catch (...) {
      return -1;
    }
  }
};

// Under ThreadSanitizer a chain deep enough to leave an ordinary stack, and short enough for its
// shadow call stack.
constexpr int kDeep = kThreadSanitizer ? 8'000 : 100'000;

TEST(Depth, ChainOfAHundredThousandQueries) {
  Storage db;
  const Chain chain = create<ChainInput>(db, 7);
  const DepthLink top = intern<LinkArgs>(db, chain, kDeep - 1);
  // The test's own thread has an ordinary stack: the chain stops with the depth error.
  try {
    fetch<ChainValue>(db, top);
    FAIL() << "expected DepthLimitExceeded";
  } catch (const DepthLimitExceeded& e) {
    EXPECT_NE(std::string(e.what()).find("too deep for this thread's stack"), std::string::npos)
        << e.what();
  }
  // A body that swallows the error gets no memo: the fetch fails the same way.
  EXPECT_THROW(fetch<Swallowing>(db, top), DepthLimitExceeded);
  // On a thread with a large stack the whole chain runs, and after an edit at its bottom it is
  // re-validated and run again there.
  run_with_stack(std::size_t{1} << 30, [&] {
    EXPECT_EQ(*fetch<ChainValue>(db, top), 7 + kDeep - 1);
    set<0>(db, chain, 8);
    EXPECT_EQ(*fetch<ChainValue>(db, top), 8 + kDeep - 1);
  });
}

TEST(Depth, LimitOfTheStorage) {
  Storage db;
  db.set_depth_limit(1000);
  const Chain chain = create<ChainInput>(db, 0);
  try {
    fetch<ChainValue>(db, intern<LinkArgs>(db, chain, 1500));
    FAIL() << "expected DepthLimitExceeded";
  } catch (const DepthLimitExceeded& e) {
    EXPECT_STREQ(e.what(), "query chain deeper than 1000 calls, at chain_value");
  }
  // What lies below the limit was computed and kept.
  EXPECT_EQ(*fetch<ChainValue>(db, intern<LinkArgs>(db, chain, 999)), 999);
  EXPECT_EQ(*fetch<ChainValue>(db, intern<LinkArgs>(db, chain, 1500)), 1500);
}

}  // namespace
}  // namespace quilm::inc::testing
