// The dependency lists of a run: started and emptied with it, then stored in its memo with the
// firewall memos it rests on; and the durabilities that let a memo hold without a walk over them.
// Recording each read is inline in engine_state.hpp.
#include "incremental/engine_state.hpp"

namespace quilm::inc::detail {

// Starts the (empty) lists of the run `f`, now the top of the thread's stack.
void open_deps(EvalState& ev, Frame& f) {
  f.deps_from = ev.deps.size();
  f.firewalls_from = ev.firewalls.size();
  f.dep_index.clear();
}

// Empties the lists of the run `f`; no run above it is left.
void clear_deps(EvalState& ev, Frame& f) {
  ev.deps.resize(f.deps_from);
  ev.firewalls.resize(f.firewalls_from);
  f.dep_index.clear();
}

Revision input_changed_at(StorageState& s, Dep d) {
  const InputTable* t = find_input_table(s, d.slot >> 8);
  const std::uint32_t field = d.slot & 0xFF;
  if (field == kSingletonField) return t != nullptr ? t->singleton_created_at : 0;
  return t->changed_at[std::size_t{d.key} * t->desc->field_count + field];
}

Durability input_durability(StorageState& s, Dep d) {
  const std::uint32_t field = d.slot & 0xFF;
  if (field == kSingletonField) return Durability::High;
  const InputTable& t = *find_input_table(s, d.slot >> 8);
  return t.durability[std::size_t{d.key} * t.desc->field_count + field];
}

// A change of an input of durability `d` at revision `now`.
void note_change(StorageState& s, Durability d, Revision now) {
  for (std::size_t level = 0; level <= static_cast<std::size_t>(d); ++level) {
    s.durable_changed_at[level].store(now, std::memory_order_relaxed);
  }
}

// More firewalls than a memo lists: it rests on what they read, as Low.
constexpr std::size_t kMaxFirewalls = 255;

// Replaces the firewalls listed after the memo's deps (re-validation may reach other ones).
void store_firewalls(Memo& m, std::vector<Dep>& firewalls, Durability& durability) {
  if (firewalls.size() > kMaxFirewalls) {
    firewalls.clear();
    durability = Durability::Low;
  }
  const std::span<const Dep> old = m.firewalls();
  if (std::equal(old.begin(), old.end(), firewalls.begin(), firewalls.end(),
                 [](Dep a, Dep b) { return a.slot == b.slot && a.key == b.key; })) {
    return;
  }
  std::unique_ptr<Dep[]> deps;
  if (m.dep_count > 0 || !firewalls.empty()) {
    deps = std::make_unique_for_overwrite<Dep[]>(m.dep_count + firewalls.size());
    std::copy(m.deps.get(), m.deps.get() + m.dep_count, deps.get());
    std::copy(firewalls.begin(), firewalls.end(), deps.get() + m.dep_count);
  }
  m.deps = std::move(deps);
  m.firewall_count = static_cast<std::uint8_t>(firewalls.size());
}

void store_deps_and_pushes(const EvalState& ev, Memo& m, Frame& f) {
  const std::span<const Dep> items = deps_of(ev, f);
  std::span<const Dep> firewalls = firewalls_of(ev, f);
  if (firewalls.size() > kMaxFirewalls) {
    firewalls = {};
    f.durability = Durability::Low;
  }
  std::unique_ptr<Dep[]> deps;
  if (!items.empty() || !firewalls.empty()) {
    deps = std::make_unique_for_overwrite<Dep[]>(items.size() + firewalls.size());
    std::copy(items.begin(), items.end(), deps.get());
    std::copy(firewalls.begin(), firewalls.end(), deps.get() + items.size());
  }
  m.firewall_count = static_cast<std::uint8_t>(firewalls.size());
  std::unique_ptr<std::vector<PushEntry>> pushes;
  if (!f.pushes.empty()) pushes = std::make_unique<std::vector<PushEntry>>(std::move(f.pushes));
  m.deps = std::move(deps);
  m.dep_count = static_cast<std::uint32_t>(items.size());
  m.pushes = std::move(pushes);
}

}  // namespace quilm::inc::detail
