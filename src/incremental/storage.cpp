// A storage's tables of query memos, found by a declaration's dense type index; the handle that
// shares them; what they hold, in numbers.
#include "incremental/engine_state.hpp"

#include <optional>

namespace quilm::inc::detail {

void check_type_index(std::uint32_t type_index) {
  if (type_index > kMaxTypeIndex) throw InvariantViolation("too many declaration types");
}

// Takes the lock only when the table is missing: it re-reads the slot under `tables_mutex`, since
// another thread may have created the table in between. The release store pairs with the acquire
// loads, so a reader that skips the lock sees a fully built table. `s.tables` owns each table, and
// the slot holds only a raw pointer to it.
QueryTable& query_table(StorageState& s, const QueryOps& ops) {
  if (std::atomic<QueryTable*>* slot = s.queries.find(ops.type_index)) {
    if (QueryTable* t = slot->load(std::memory_order_acquire)) return *t;
  }
  check_type_index(ops.type_index);
  std::lock_guard<std::mutex> lock(s.tables_mutex);
  std::atomic<QueryTable*>& slot = s.queries.at(ops.type_index);
  if (QueryTable* t = slot.load(std::memory_order_acquire)) return *t;
  auto table = std::make_unique<QueryTable>();
  table->ops = &ops;
  // A capacity of zero means the table has no LRU.
  if (ops.lru_capacity != 0) {
    table->lru = std::make_unique<Lru>();
    table->lru->capacity.store(ops.lru_capacity, std::memory_order_relaxed);
  }
  slot.store(table.get(), std::memory_order_release);
  s.tables.push_back(std::move(table));
  return *s.tables.back();
}

// The first query to arrive claims the storage's context tag. Every later query must carry the
// same tag.
void check_context(StorageState& s, const QueryOps& ops) {
  const void* tag = s.context_tag.load(std::memory_order_acquire);
  if (tag == ops.context_tag) return;
  // When the compare-exchange fails, it writes the winning thread's tag into `tag`, so the next
  // check compares against that tag.
  if (tag == nullptr && s.context_tag.compare_exchange_strong(tag, ops.context_tag)) return;
  if (tag != ops.context_tag) {
    throw InvariantViolation("queries of one storage must share one context type");
  }
}

// The counter is shared by the whole process, so each call returns a new index, counting up from
// 0.
std::uint32_t next_type_index() {
  static std::atomic<std::uint32_t> next{0};
  return next.fetch_add(1);
}

StorageState& state_of(const Storage& storage) { return *storage.state_; }

std::shared_ptr<StorageState> share_state(const Storage& storage) { return storage.state_; }

ReadLease* lease_of(const Storage& storage) { return storage.lease_.get(); }

}  // namespace quilm::inc::detail

namespace quilm::inc {

const char* Cancelled::what() const noexcept {
  return "evaluation cancelled: an input is about to change";
}

Storage::Storage() : state_(std::make_shared<detail::StorageState>()) {}

Revision Storage::revision() const { return state_->revision.load(std::memory_order_acquire); }

void Storage::set_depth_limit(std::uint32_t calls) {
  // A limit of 0 is stored as 1.
  state_->depth_limit.store(std::max<std::uint32_t>(calls, 1), std::memory_order_relaxed);
}

StorageStats Storage::stats() const {
  detail::StorageState& s = *state_;
  // A query running on this storage cannot read stats, since the exclusive access below would wait
  // for its own evaluation.
  if (detail::tl_eval.storage == &s) {
    throw InvariantViolation("stats are read outside queries only");
  }
  // Exclusive without cancelling: running evaluations end first.
  std::optional<WriteAccess> access;
  // A thread that already holds write access reuses it. Otherwise the access stays in the optional
  // until the return, so the counts are read while no evaluation runs.
  if (detail::tl_eval.write_access != &s) {
    WriteRequest request(*this, nullptr, false);
    request.wait_ready();
    access.emplace(request.take());
  }
  StorageStats st;
  for (const auto& t : s.inputs) {
    if (t) st.inputs += t->live;
  }
  for (const auto& t : s.tables) {
    st.memo_slots += t->memos.slots();
    // `framework_bytes` counts slots, dependencies and push vectors, not the values they hold.
    st.framework_bytes += t->memos.slots() * sizeof(detail::Memo);
    t->memos.for_each([&](const detail::Memo& m) {
      // `memos` skips empty memos, but `dependencies` adds up the `dep_count` of every slot.
      if (m.state != detail::MemoState::Empty) ++st.memos;
      if (m.flags & detail::kAccumulates) ++st.accumulating;
      st.dependencies += m.dep_count;
      st.framework_bytes += m.dep_count * sizeof(detail::Dep);
      if (m.pushes) {
        st.pushes += m.pushes->size();
        st.framework_bytes += sizeof(std::vector<detail::PushEntry>) +
                              m.pushes->capacity() * sizeof(detail::PushEntry);
      }
    });
  }
  return st;
}

}  // namespace quilm::inc
