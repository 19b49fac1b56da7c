// A counting query context and toy inputs shared by the incremental framework's tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "base/tests/sanitizers.hpp"
#include "incremental/incremental.hpp"

namespace quilm::inc::testing {

using test_support::kSanitized;
using test_support::kThreadSanitizer;

// Counts how often each toy query body ran; snapshots share the counts.
class RunCounter {
 public:
  void ran(const std::string& query) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++runs_[query];
  }
  int runs(const std::string& query) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = runs_.find(query);
    return it == runs_.end() ? 0 : it->second;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> runs_;
};

struct ToyDb : Storage {
  std::shared_ptr<RunCounter> counter = std::make_shared<RunCounter>();

  void ran(const std::string& query) const { counter->ran(query); }
  int runs(const std::string& query) const { return counter->runs(query); }
};

// An item with a name and a number: enough to show per-field tracking.
struct ItemInput {
  using Fields = std::tuple<std::string, int>;
  enum : std::size_t { name, number };
};
using Item = InputId<ItemInput>;

// What toy queries keyed by an item declare in common.
template <class V, class C = ToyDb>
struct ItemQuery {
  using Key = Item;
  using Value = V;
  using Context = C;
};

// Notes pushed by toy queries.
struct NoteAcc {
  using Value = std::string;
};

}  // namespace quilm::inc::testing
