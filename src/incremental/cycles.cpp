// Queries that reach themselves while they run. The call that closes the cycle gets the head's
// provisional value (its initial value first); the memos computed from it stay provisional, held
// by the thread, until the head's value agrees with what they saw; then they are final, or reset
// when the head gives up and settles on its initial value.
#include "incremental/engine_state.hpp"

namespace quilm::inc::detail {
namespace {

std::string describe_cycle(const EvalState& ev, std::uint32_t head_depth) {
  std::string text = "cycle through queries without an initial value: ";
  for (std::size_t i = head_depth; i < ev.stack.size(); ++i) {
    text += ev.stack[i]->table->ops->name;
    text += " -> ";
  }
  text += ev.stack[head_depth]->table->ops->name;
  return text;
}

// A provisional memo whose cycle settled with the values it was computed from; published later,
// with the cycle's head.
void finalize_member(const EvalState& ev, Memo& m, const ProvisionalInfo& info) {
  const bool failed = (m.flags & kFailed) != 0;
  Outcome fresh{m.value, failed};
  if (info.ops->lru_capacity != 0 && !failed) fresh.value = cell_of(m.value).get();
  if (info.old.value && same_outcome(*info.ops, info.old, fresh)) {
    m.value = info.old.value;
    m.changed_at = info.old_changed_at;
  } else {
    m.changed_at = ev.revision;
  }
  m.flags &= static_cast<std::uint8_t>(~kProvisional);
  m.durability = Durability::Low;
}

}  // namespace

Result cycle_hit(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key, Memo& m) {
  Frame* head = nullptr;
  for (auto it = ev.stack.rbegin(); it != ev.stack.rend(); ++it) {
    if ((*it)->memo == &m) {
      head = *it;
      break;
    }
  }
  if (head == nullptr) throw InvariantViolation("running memo without a frame");
  if (t.ops->initial == nullptr) throw_unwinding(ev, CycleError(describe_cycle(ev, head->depth)));
  head->hit_as_head = true;
  if (!head->provisional.value) {
    // A memo re-run in a later round of an outer cycle starts from its value of the round before.
    head->provisional = (m.flags & kProvisional) ? Outcome{m.value, (m.flags & kFailed) != 0}
                                                 : Outcome{t.ops->initial(ctx, key), false};
  }
  return {&head->provisional.value, head->depth,
          static_cast<std::uint8_t>(head->provisional.failed ? kFailed : 0), Durability::Low};
}

// A provisional memo computed from values its cycle did not settle on: back to what it held before,
// marked to run again when next read, and let go.
void reset_member(StorageState& s, Memo& m, const ProvisionalInfo& info) {
  m.value = info.old.value;
  m.changed_at = info.old_changed_at;
  m.deps.reset();
  m.dep_count = 0;
  m.firewall_count = 0;
  m.pushes.reset();
  m.flags =
      m.value ? static_cast<std::uint8_t>(kForceExecute | (info.old.failed ? kFailed : 0)) : 0;
  m.state = m.value ? MemoState::Valid : MemoState::Empty;
  m.durability = Durability::Low;
  m.verified_at.store(info.old_verified_at, std::memory_order_relaxed);
  unclaim(s, m);
}

// Settles the members of head frame `f`: those computed in its last round are finalised (not yet
// published) and returned when `keep`, every other one is reset.
std::vector<Memo*> settle_members(EvalState& ev, Frame& f, bool keep) {
  std::vector<Memo*> kept;
  for (Memo* m : f.members) {
    auto it = ev.provisional.find(m);
    if (it == ev.provisional.end() || it->second.head_depth != f.depth) continue;
    if (keep && it->second.iteration == f.iteration) {
      finalize_member(ev, *m, it->second);
      kept.push_back(m);
    } else {
      reset_member(*ev.storage, *m, it->second);
    }
    ev.provisional.erase(it);
  }
  f.members.clear();
  return kept;
}

// The run ended on values of a cycle head further down: keep the result as provisional under it,
// still claimed.
Result store_provisional(EvalState& ev, Frame& f, Outcome outcome) {
  Frame& head = *ev.stack[f.min_head];
  Memo& m = *f.memo;
  auto [it, inserted] = ev.provisional.try_emplace(&m);
  if (inserted) {
    it->second = ProvisionalInfo{f.table->ops,     f.min_head,
                                 head.iteration,   f.old,
                                 f.old_changed_at, m.verified_at.load(std::memory_order_relaxed)};
  }
  it->second.head_depth = f.min_head;
  it->second.iteration = head.iteration;
  it->second.logged_at = ev.provisional_log.size();
  ev.provisional_log.push_back(&m);
  // This frame's own members now wait for the outer head; stale ones are dropped.
  for (Memo* member : f.members) {
    auto mit = ev.provisional.find(member);
    if (mit == ev.provisional.end() || mit->second.head_depth != f.depth) continue;
    if (mit->second.iteration == f.iteration) {
      mit->second.head_depth = f.min_head;
      mit->second.iteration = head.iteration;
      head.members.push_back(member);
    } else {
      reset_member(*ev.storage, *member, mit->second);
      ev.provisional.erase(mit);
    }
  }
  f.members.clear();
  store_deps_and_pushes(ev, m, f);
  m.value = f.table->lru && !outcome.failed
                ? make_cell(*f.table, f.key, std::move(outcome.value), true)
                : std::move(outcome.value);
  m.changed_at = ev.revision;
  m.flags = static_cast<std::uint8_t>(kProvisional | (outcome.failed ? kFailed : 0));
  m.durability = Durability::Low;
  m.state = MemoState::Valid;
  head.members.push_back(&m);
  const std::uint32_t head_depth = f.min_head;
  pop_frame(ev, f);
  return {&m.value, head_depth, m.flags, Durability::Low};
}

// An exception leaves the run: the memo keeps what it held before, and the memo is let go unless it
// still waits for an outer cycle head. Every provisional memo whose run ended while this one ran is
// reset, its own members and those of outer heads alike: such a memo may rest on this run's
// provisional value, or on that of a head inside it, which no head will ever check again once the
// exception is caught further up (re-validation restarts there and the outer cycle goes on).
void abandon(EvalState& ev, Frame& f, MemoState prior) {
  if (ev.let_go) {  // its memos were let go of when the cancellation was noted
    f.members.clear();
    pop_frame(ev, f);
    return;
  }
  for (std::size_t i = f.log_start; i < ev.provisional_log.size(); ++i) {
    Memo* m = ev.provisional_log[i];
    auto it = ev.provisional.find(m);
    if (it == ev.provisional.end() || it->second.logged_at != i) continue;
    reset_member(*ev.storage, *m, it->second);
    ev.provisional.erase(it);
  }
  ev.provisional_log.resize(f.log_start);
  f.members.clear();
  Memo& m = *f.memo;
  m.state = prior;
  pop_frame(ev, f);
  if (!(m.flags & kProvisional)) unclaim(*ev.storage, m);
}

}  // namespace quilm::inc::detail
