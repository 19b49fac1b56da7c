// Queries that keep values only for the recently used keys: a memo holds its value weakly in a
// cell, a ring holds the recent ones; an evicted value is computed again when read, and compared by
// fingerprint with the one its readers saw.
#include "incremental/engine_state.hpp"

namespace quilm::inc::detail {
namespace {

bool is_pinned(Lru& lru, std::uint32_t key) {
  std::lock_guard<std::mutex> lock(lru.mutex);
  return lru.pinned.contains(key);
}

// Puts `value` at the young end of the ring; the oldest ones beyond the capacity leave it (and
// are destroyed after the lock).
void enter_ring(Lru& lru, const LruCell& cell, ErasedValue value) {
  std::vector<ErasedValue> dropped;
  std::lock_guard<std::mutex> lock(lru.mutex);
  lru.ring.push_back(std::move(value));
  cell.used_at.store(lru.tick.fetch_add(1, std::memory_order_relaxed) + 1,
                     std::memory_order_relaxed);
  while (lru.ring.size() > lru.capacity.load(std::memory_order_relaxed)) {
    dropped.push_back(std::move(lru.ring.front()));
    lru.ring.pop_front();
  }
}

Lru& lru_of(StorageState& s, const QueryOps& ops) {
  if (ops.lru_capacity == 0) throw InvariantViolation("the query keeps no LRU");
  return *query_table(s, ops).lru;
}

}  // namespace

// Whether the value in `cell` equals `fresh` (a plain value): compared when the cell still holds
// it, else by fingerprint; without either, not equal.
bool cell_holds_equal(const QueryOps& ops, const LruCell& cell, const ErasedValue& fresh) {
  if (const ErasedValue held = cell.get())
    return held == fresh || ops.equal(held.get(), fresh.get());
  return cell.has_fingerprint && ops.fingerprint != nullptr &&
         ops.fingerprint(fresh.get()) == cell.fingerprint;
}

// A use of `value`: it enters the ring again once half the ring has passed since it last did.
void touch(Lru& lru, const LruCell& cell, const ErasedValue& value) {
  const std::uint64_t now = lru.tick.load(std::memory_order_relaxed);
  const std::uint64_t capacity = lru.capacity.load(std::memory_order_relaxed);
  if (now - cell.used_at.load(std::memory_order_relaxed) > capacity / 2) {
    enter_ring(lru, cell, value);
  }
}

// A new cell for a fresh value of `t`'s query for `key`, held for good when `hold` (a provisional
// value: its cycle compares it later) or when the key is pinned.
ErasedValue make_cell(QueryTable& t, std::uint32_t key, ErasedValue value, bool hold) {
  auto cell = std::make_shared<LruCell>();
  cell->value = value;
  if (t.ops->fingerprint != nullptr) {
    cell->fingerprint = t.ops->fingerprint(value.get());
    cell->has_fingerprint = true;
  }
  if (hold || is_pinned(*t.lru, key)) cell->pinned = value;
  enter_ring(*t.lru, *cell, std::move(value));
  return cell;
}

// The value held by `cell` (of `t`'s query for `key`), which stands for one equal to `fresh`:
// `fresh` itself when the cell's value is gone.
ErasedValue refill(QueryTable& t, std::uint32_t key, const LruCell& cell,
                   const ErasedValue& fresh) {
  const bool pinned = is_pinned(*t.lru, key);
  ErasedValue held;
  {
    std::lock_guard<std::mutex> lock(cell.mutex);
    held = cell.pinned ? cell.pinned : cell.value.lock();
    if (!held) {
      cell.value = fresh;
      held = fresh;
    }
    if (pinned) cell.pinned = held;
  }
  enter_ring(*t.lru, cell, held);
  return held;
}

void pin_value(Storage& storage, const QueryOps& ops, std::uint32_t key, bool pinned) {
  ErasedValue unpinned;
  exclusively(storage, [&](StorageState& s) {
    QueryTable& t = query_table(s, ops);
    Lru& lru = lru_of(s, ops);
    {
      std::lock_guard<std::mutex> lock(lru.mutex);
      if (pinned) {
        lru.pinned.insert(key);
      } else {
        lru.pinned.erase(key);
      }
    }
    Memo* m = t.memos.find(key);
    if (m == nullptr || m->state == MemoState::Empty || (m->flags & (kFailed | kProvisional))) {
      return;
    }
    const LruCell& cell = cell_of(m->value);
    {
      std::lock_guard<std::mutex> lock(cell.mutex);
      if (pinned) {
        if (!cell.pinned) cell.pinned = cell.value.lock();
      } else {
        unpinned = std::move(cell.pinned);
        cell.pinned = nullptr;
      }
    }
    // Unpinned, it is as recent as can be.
    if (unpinned) enter_ring(lru, cell, std::move(unpinned));
  });
}

void drop_value(Storage& storage, const QueryOps& ops, std::uint32_t key) {
  // Destroyed after the locks: a file's tree takes a while to free.
  std::vector<ErasedValue> dropped;
  exclusively(storage, [&](StorageState& s) {
    QueryTable& t = query_table(s, ops);
    if (!t.lru) return;
    Memo* m = t.memos.find(key);
    if (m == nullptr || m->state == MemoState::Empty || (m->flags & (kFailed | kProvisional))) {
      return;
    }
    const LruCell& cell = cell_of(m->value);
    // Without a fingerprint the next value could be compared with nothing: it is kept.
    if (!cell.has_fingerprint) return;
    ErasedValue held;
    {
      std::lock_guard<std::mutex> lock(cell.mutex);
      held = cell.value.lock();
      dropped.push_back(std::move(cell.pinned));
      cell.pinned = nullptr;
    }
    if (!held) return;
    Lru& lru = lru_of(s, ops);
    std::lock_guard<std::mutex> lock(lru.mutex);
    for (auto it = lru.ring.begin(); it != lru.ring.end();) {
      if (*it == held) {
        dropped.push_back(std::move(*it));
        it = lru.ring.erase(it);
      } else {
        ++it;
      }
    }
    dropped.push_back(std::move(held));
  });
}

void set_lru_capacity(Storage& storage, const QueryOps& ops, std::uint32_t capacity) {
  std::vector<ErasedValue> dropped;  // destroyed after the lock
  exclusively(storage, [&](StorageState& s) {
    Lru& lru = lru_of(s, ops);
    std::lock_guard<std::mutex> lock(lru.mutex);
    lru.capacity.store(std::max<std::uint32_t>(capacity, 1), std::memory_order_relaxed);
    while (lru.ring.size() > lru.capacity.load(std::memory_order_relaxed)) {
      dropped.push_back(std::move(lru.ring.front()));
      lru.ring.pop_front();
    }
  });
}

void evict_lru_values(Storage& storage, const QueryOps& ops, std::vector<ErasedValue>& dropped) {
  exclusively(storage, [&](StorageState& s) {
    Lru& lru = lru_of(s, ops);
    std::lock_guard<std::mutex> lock(lru.mutex);
    for (ErasedValue& value : lru.ring) dropped.push_back(std::move(value));
    lru.ring.clear();
  });
}

std::size_t live_lru_values(const Storage& storage, const QueryOps& ops) {
  Storage handle = storage;
  std::size_t live = 0;
  exclusively(handle, [&](StorageState& s) {
    QueryTable& t = query_table(s, ops);
    t.memos.for_each([&](const Memo& m) {
      if (m.state == MemoState::Empty || (m.flags & kFailed) || !t.lru) return;
      if (cell_of(m.value).get()) ++live;
    });
  });
  return live;
}

}  // namespace quilm::inc::detail
