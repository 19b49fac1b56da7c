// Input records: created, set and read field by field (a read inside a query is recorded as a
// dependency); the singleton record; and the tables of interned records.
#include "incremental/engine_state.hpp"

#include <optional>

namespace quilm::inc::detail {

// Checks the field count before taking any lock, so a wrong count leaves storage untouched. Under
// write_inputs it builds the type's table on first use and stores each record's fields flat, at id
// * field_count + f. It then returns the record's number.
std::uint32_t create_input(Storage& storage, const InputDesc& desc, std::vector<ErasedValue> fields,
                           Durability floor) {
  if (fields.size() != desc.field_count) throw InvariantViolation("wrong number of input fields");
  std::uint32_t id = 0;
  write_inputs(storage, [&](StorageState& s) {
    check_type_index(desc.type_index);
    // Tables are indexed by type_index. For example, type_index 3 grows a vector of size 1 to 4,
    // leaving the new slots null until they are filled.
    if (desc.type_index >= s.inputs.size()) s.inputs.resize(std::size_t{desc.type_index} + 1);
    std::unique_ptr<InputTable>& slot = s.inputs[desc.type_index];
    if (!slot) {
      slot = std::make_unique<InputTable>();
      slot->desc = &desc;
    }
    InputTable& t = *slot;
    if (desc.singleton) {
      if (t.count != 0) throw InvariantViolation("a singleton input exists already");
      // Queries may have looked for the singleton and found none.
      s.revision.fetch_add(1);
      // The revision of the singleton's creation. It is noted at High durability, matching the
      // High dependency that find_singleton records on kSingletonField.
      t.singleton_created_at = s.revision.load();
      note_change(s, Durability::High, t.singleton_created_at);
    }
    const Revision now = s.revision.load();
    if (!t.free_ids.empty()) {
      // A released record's number: whatever read the old record saw it change at its release.
      id = t.free_ids.back();
      t.free_ids.pop_back();
      t.released[id] = 0;
      for (std::uint32_t f = 0; f < desc.field_count; ++f) {
        // Reuses the released record's slots in place. For example, id 2 with 3 fields rewrites
        // positions 6, 7 and 8.
        const std::size_t at = std::size_t{id} * desc.field_count + f;
        t.values[at] = std::move(fields[f]);
        t.changed_at[at] = now;
        // The stored durability is the greater of the field's declared one and the caller's floor.
        t.durability[at] = std::max(desc.durabilities[f], floor);
      }
    } else {
      // Appending keeps values, changed_at and durability parallel, with field_count entries per
      // record. The new id is the old count.
      for (std::uint32_t f = 0; f < desc.field_count; ++f) {
        t.values.push_back(std::move(fields[f]));
        t.changed_at.push_back(now);
        t.durability.push_back(std::max(desc.durabilities[f], floor));
      }
      t.released.push_back(0);
      id = t.count++;
    }
    // live is raised on both paths; count is raised only when new slots are appended.
    ++t.live;
  });
  return id;
}

// Every call raises the revision by one. No comparison with the old value is made here.
void set_input(Storage& storage, const InputDesc& desc, std::uint32_t key, std::uint32_t field,
               ErasedValue value) {
  ErasedValue previous;  // released after the locks
  write_inputs(storage, [&](StorageState& s) {
    // The cast is needed because existing_input_table hands back a const table.
    InputTable& t = const_cast<InputTable&>(existing_input_table(s, desc));
    const std::size_t slot = t.slot(key, field);
    // fetch_add returns the old revision, so 7 becomes 8 and now is 8.
    const Revision now = s.revision.fetch_add(1) + 1;
    previous = std::exchange(t.values[slot], std::move(value));
    t.changed_at[slot] = now;
    // Whatever read the old value rests on the durability it was written with.
    note_change(s, std::max(t.durability[slot], desc.durabilities[field]), now);
    // Resets the slot to the declared durability, dropping any floor given at creation.
    t.durability[slot] = desc.durabilities[field];
  });
}

Durability input_durability(const Storage& storage, const InputDesc& desc, std::uint32_t key,
                            std::uint32_t field) {
  // Reads under input_mutex and records no dependency.
  StorageState& s = state_of(storage);
  std::lock_guard<std::mutex> lock(s.input_mutex);
  const InputTable& t = existing_input_table(s, desc);
  return t.durability[t.slot(key, field)];
}

ErasedValue get_input(const Storage& storage, const InputDesc& desc, std::uint32_t key,
                      std::uint32_t field) {
  StorageState& s = state_of(storage);
  EvalState& ev = tl_eval;
  // Inside a query of this storage, the value is read without input_mutex. The read is recorded as
  // a dependency on the type, field and key, at the slot's durability.
  if (ev.storage == &s) {
    check_cancelled(ev);
    const InputTable& t = existing_input_table(s, desc);
    const std::size_t at = t.slot(key, field);
    record_read(ev, Dep{make_slot(desc.type_index, field), key}, false, kNoHead, t.durability[at]);
    return t.values[at];
  }
  // Outside any query, the read takes the lock and records nothing.
  if (ev.active()) throw InvariantViolation("a query read an input of another storage");
  std::lock_guard<std::mutex> lock(s.input_mutex);
  const InputTable& t = existing_input_table(s, desc);
  return t.values[t.slot(key, field)];
}

std::optional<std::uint32_t> find_singleton(const Storage& storage, const InputDesc& desc) {
  StorageState& s = state_of(storage);
  EvalState& ev = tl_eval;
  auto lookup = [&]() -> std::optional<std::uint32_t> {
    const InputTable* t = find_input_table(s, desc.type_index);
    // When present, the singleton is always record 0.
    if (t == nullptr || t->count == 0) return std::nullopt;
    return 0;
  };
  if (ev.storage == &s) {
    check_cancelled(ev);
    record_read(ev, Dep{make_slot(desc.type_index, kSingletonField), 0}, false, kNoHead,
                Durability::High);
    return lookup();
  }
  if (ev.active()) throw InvariantViolation("a query read an input of another storage");
  std::lock_guard<std::mutex> lock(s.input_mutex);
  return lookup();
}

void MentionIndex::add(std::uint64_t key, std::uint32_t id) {
  // Grows before probing once the load would pass one half. For example, 16 entries with used_ at
  // 8 give 9 * 2 = 18 > 16, so the table becomes 32.
  if ((used_ + 1) * 2 > entries_.size()) grow();
  // The link is appended even when the key exists already.
  const auto link = static_cast<std::uint32_t>(links_.size());
  links_.push_back(Link{id, kNone});
  std::size_t at = home(key);
  while (entries_[at].key != kFree && entries_[at].key != key) {
    // Masking with size - 1 relies on the size being a power of two, which grow keeps by starting
    // at 16 and doubling.
    at = (at + 1) & (entries_.size() - 1);
  }
  Entry& entry = entries_[at];
  // Appending at the tail through last makes collect return ids in the order they were added,
  // repeats included.
  if (entry.key == key) {
    links_[entry.last].next = link;
    entry.last = link;
    return;
  }
  entry = Entry{key, link, link};
  ++used_;
}

void MentionIndex::collect(std::uint64_t key, std::vector<std::uint32_t>& out) const {
  // An empty table finds nothing. Results are appended to out without clearing it.
  if (entries_.empty()) return;
  for (std::size_t at = home(key); entries_[at].key != kFree;
       at = (at + 1) & (entries_.size() - 1)) {
    if (entries_[at].key != key) continue;
    for (std::uint32_t l = entries_[at].first; l != kNone; l = links_[l].next) {
      out.push_back(links_[l].id);
    }
    return;
  }
}

void MentionIndex::grow() {
  std::vector<Entry> old(std::max<std::size_t>(16, entries_.size() * 2), Entry{kFree, 0, 0});
  old.swap(entries_);
  // Entries hold indices into links_, so the chains survive rehashing unchanged.
  for (const Entry& e : old) {
    if (e.key == kFree) continue;
    std::size_t at = home(e.key);
    while (entries_[at].key != kFree) at = (at + 1) & (entries_.size() - 1);
    entries_[at] = e;
  }
}

InternTableBase* find_interner(StorageState& state, std::uint32_t type_index) {
  std::atomic<InternTableBase*>* slot = state.interners.find(type_index);
  // The acquire load pairs with the release store in interner, so a table seen here is fully
  // built.
  return slot == nullptr ? nullptr : slot->load(std::memory_order_acquire);
}

InternTableBase& interner(StorageState& state, std::uint32_t type_index,
                          std::unique_ptr<InternTableBase> (*make)()) {
  // The unlocked check is repeated under tables_mutex, so two racing threads build only one table.
  // intern_tables owns the table; the slot keeps a raw pointer.
  if (InternTableBase* table = find_interner(state, type_index)) return *table;
  check_type_index(type_index);
  std::lock_guard<std::mutex> lock(state.tables_mutex);
  std::atomic<InternTableBase*>& slot = state.interners.at(type_index);
  if (InternTableBase* table = slot.load(std::memory_order_acquire)) return *table;
  std::unique_ptr<InternTableBase> table = make();
  table->type_index = type_index;
  slot.store(table.get(), std::memory_order_release);
  state.intern_tables.push_back(std::move(table));
  return *state.intern_tables.back();
}

}  // namespace quilm::inc::detail
