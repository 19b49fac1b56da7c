// Released records and forgotten values: a released input record empties the memos keyed by it
// and by interned records that name it; a value can also be forgotten, or peeked at, alone.
#include "incremental/engine_state.hpp"

namespace quilm::inc::detail {
namespace {

// Empties `m`: its value (and what it pushed) goes to `dropped`, and it counts as changed at `now`
// for whoever read it.
void empty_memo(Memo& m, Revision now, std::vector<ErasedValue>& dropped) {
  dropped.push_back(std::move(m.value));
  if (m.pushes) {
    for (PushEntry& e : *m.pushes) dropped.push_back(std::move(e.value));
  }
  m.deps.reset();
  m.dep_count = 0;
  m.firewall_count = 0;
  m.pushes.reset();
  m.flags = 0;
  m.durability = Durability::Low;
  m.state = MemoState::Empty;
  m.changed_at = now;
  m.verified_at.store(0, std::memory_order_relaxed);
}

// Empties every memo keyed by record `key` of declaration `type_index`, and by interned records
// that hold it (at any depth of interning).
void forget_memos_of(StorageState& s, std::uint32_t type_index, std::uint32_t key,
                     std::vector<ErasedValue>& dropped) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> work{{type_index, key}};
  std::unordered_set<std::uint64_t> seen{std::uint64_t{type_index} << 32 | key};
  std::vector<std::uint32_t> ids;
  const Revision now = s.revision.load();
  while (!work.empty()) {
    const auto [type, index] = work.back();
    work.pop_back();
    for (const std::unique_ptr<QueryTable>& t : s.tables) {
      if (t->ops->key_type_index != type) continue;
      if (t->lru) t->lru->pinned.erase(index);  // the id goes to another record
      Memo* m = t->memos.find(index);
      if (m == nullptr || m->state == MemoState::Empty) continue;
      empty_memo(*m, now, dropped);
    }
    for (const std::unique_ptr<InternTableBase>& table : s.intern_tables) {
      ids.clear();
      table->mentioning(type, index, ids);
      const std::uint32_t j = table->type_index;
      for (std::uint32_t id : ids) {
        if (seen.insert(std::uint64_t{j} << 32 | id).second) work.emplace_back(j, id);
      }
    }
  }
}

}  // namespace

void forget_value(Storage& storage, const QueryOps& ops, std::uint32_t key,
                  std::vector<ErasedValue>& dropped) {
  exclusively(storage, [&](StorageState& s) {
    QueryTable& t = query_table(s, ops);
    Memo* m = t.memos.find(key);
    if (m == nullptr || m->state == MemoState::Empty) return;
    // Counts as changed at the next revision: the write that follows starts it, and readers
    // verified at this one still saw the old value.
    empty_memo(*m, s.revision.load() + 1, dropped);
  });
}

void forget_values_where(Storage& storage, const QueryOps& ops,
                         const std::function<bool(const void* value)>& holds,
                         std::vector<ErasedValue>& dropped) {
  exclusively(storage, [&](StorageState& s) {
    QueryTable& t = query_table(s, ops);
    if (t.lru) throw InvariantViolation("an LRU query's values are evicted, not forgotten");
    const Revision next = s.revision.load() + 1;
    t.memos.for_each([&](Memo& m) {
      if (m.state != MemoState::Valid || (m.flags & (kFailed | kProvisional))) return;
      if (holds(m.value.get())) empty_memo(m, next, dropped);
    });
  });
}

ErasedValue peek_value(Storage& storage, const QueryOps& ops, std::uint32_t key) {
  ErasedValue value;
  exclusively(storage, [&](StorageState& s) {
    QueryTable& t = query_table(s, ops);
    if (t.lru) throw InvariantViolation("an LRU query's values are fetched, not peeked at");
    const Memo* m = t.memos.find(key);
    if (m != nullptr && m->state == MemoState::Valid && !(m->flags & (kFailed | kProvisional)))
      value = m->value;
  });
  return value;
}

void release_input(Storage& storage, const InputDesc& desc, std::uint32_t key) {
  if (desc.singleton) throw InvariantViolation("a singleton record cannot be released");
  std::vector<ErasedValue> dropped;  // released after the locks
  write_inputs(storage, [&](StorageState& s) {
    InputTable& t = const_cast<InputTable&>(existing_input_table(s, desc));
    t.slot(key, 0);  // throws for unknown and released records
    const Revision now = s.revision.fetch_add(1) + 1;
    for (std::uint32_t f = 0; f < desc.field_count; ++f) {
      const std::size_t at = std::size_t{key} * desc.field_count + f;
      dropped.push_back(std::move(t.values[at]));
      t.changed_at[at] = now;
    }
    t.released[key] = 1;
    t.free_ids.push_back(key);
    --t.live;
    note_change(s, Durability::High, now);
    std::lock_guard<std::mutex> tables(s.tables_mutex);
    forget_memos_of(s, desc.type_index, key, dropped);
  });
}

}  // namespace quilm::inc::detail
