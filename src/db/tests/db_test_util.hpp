// Helpers of the database tests: a query that wraps another one's body with a run counter.
#pragma once

#include <atomic>

#include "db/database.hpp"

namespace quilm::db::test_support {

// Behaves like Q (same key, value, equality and reads) and counts how often its body ran, so a test
// can tell a re-run from a re-validation.
template <class Q>
struct Counted {
  using Key = typename Q::Key;
  using Value = typename Q::Value;
  using Context = Database;
  static inline std::atomic<int> runs{0};

  static Value compute(const Database& db, Key key) {
    ++runs;
    return Q::compute(db, key);
  }
  static bool equal(const Value& a, const Value& b) {
    if constexpr (requires { Q::equal(a, b); }) {
      return Q::equal(a, b);
    } else {
      return a == b;
    }
  }
};

}  // namespace quilm::db::test_support
