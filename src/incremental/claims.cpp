// Memo claims: the one thread computing or re-validating a memo holds it, others wait for it, and
// a wait that would close a cycle of threads waiting for each other is broken by starting again.
// Also what a thread does when a write cancels its evaluation: it lets go of everything at once.
#include "incremental/engine_state.hpp"

namespace quilm::inc::detail {
namespace {

// Whether thread `owner` waits, directly or through other threads, for a memo that `self` holds.
bool closes_wait_cycle(const StorageState& s, std::uint32_t self, std::uint32_t owner) {
  std::uint32_t thread = owner;
  for (std::size_t steps = 0; steps <= s.waiting.size(); ++steps) {
    if (thread == self) return true;
    auto it = s.waiting.find(thread);
    if (it == s.waiting.end()) return false;
    thread = owner_of(*it->second);
    if (thread == 0) return false;
  }
  return false;
}

// Waits until `owner` no longer holds `m`.
void wait_for_owner(EvalState& ev, Memo& m, std::uint32_t owner) {
  if (!wait_for_owner_unless_cancelled(ev, m, owner)) throw_cancelled(ev);
}

}  // namespace

void wake_memo_waiters(StorageState& s) {
  { std::lock_guard<std::mutex> lock(s.wait_mutex); }
  s.memo_released.notify_all();
}

void unclaim(StorageState& s, Memo& m) {
  if (m.owner.exchange(0, std::memory_order_seq_cst) & kWaitedFor) wake_memo_waiters(s);
}

// Waits until `owner` no longer holds `m`; false when a write cancels the evaluation first.
bool wait_for_owner_unless_cancelled(EvalState& ev, Memo& m, std::uint32_t owner) {
  StorageState& s = *ev.storage;
  std::unique_lock<std::mutex> lock(s.wait_mutex);
  s.memo_waiters.fetch_add(1, std::memory_order_seq_cst);
  struct Leave {
    StorageState& s;
    std::uint32_t token;
    ~Leave() {
      s.waiting.erase(token);
      s.memo_waiters.fetch_sub(1, std::memory_order_seq_cst);
    }
  } leave{s, ev.token};
  for (;;) {
    std::uint32_t current = m.owner.load(std::memory_order_seq_cst);
    if ((current & ~kWaitedFor) != owner) return true;
    // Noted after the wait mutex is released: letting go of memos wakes their waiters.
    if (s.cancel.load(std::memory_order_seq_cst) != 0) return false;
    if (!ev.stack.empty() || ev.nesting != 0) {
      if (closes_wait_cycle(s, ev.token, owner)) throw_unwinding(ev, WaitCycle{&m, owner});
    }
    // Flagged under the wait mutex, so the owner's wake-up cannot slip in before the wait.
    if (!(current & kWaitedFor) && !m.owner.compare_exchange_strong(current, current | kWaitedFor,
                                                                    std::memory_order_seq_cst)) {
      continue;
    }
    s.waiting[ev.token] = &m;
    s.memo_released.wait(lock);
    s.waiting.erase(ev.token);
  }
}

// Claims `m` for this thread, waiting while another thread holds it; false when it turned final
// meanwhile.
bool claim(EvalState& ev, Memo& m) {
  for (;;) {
    std::uint32_t owner = 0;
    if (m.owner.compare_exchange_strong(owner, ev.token, std::memory_order_seq_cst)) {
      if (m.verified_at.load(std::memory_order_acquire) != ev.revision) return true;
      unclaim(*ev.storage, m);
      return false;
    }
    wait_for_owner(ev, m, owner & ~kWaitedFor);
    if (m.verified_at.load(std::memory_order_acquire) == ev.revision) return false;
  }
}

// Notes that the evaluation is being cancelled, for the frames that leave by plain returns. A
// pending write need not wait for the unwinding: the thread lets go at once of every memo it
// holds, as the unwinding would, and gives up its lease, touching neither again.
void note_cancelled(EvalState& ev) {
  if (!ev.cancelling) {
    ev.unwinding = std::make_exception_ptr(Cancelled());
    ev.cancelling = true;
    let_go_of_everything(ev);
  }
}

// What the unwinding of a cancelled evaluation would do to memos, done at once, top of the stack
// first: every run is abandoned and every re-validation let go. Then the evaluation gives up its
// lease (the snapshot's once none of its evaluations reads on), so that a waiting write need not
// wait for the unwinding, and a reader after it finds no memo still held.
void let_go_of_everything(EvalState& ev) {
  StorageState& s = *ev.storage;
  for (auto it = ev.stack.rbegin(); it != ev.stack.rend(); ++it) {
    Frame& f = **it;
    if (!f.claims_memo) continue;
    for (std::size_t i = f.log_start; i < ev.provisional_log.size(); ++i) {
      Memo* m = ev.provisional_log[i];
      auto found = ev.provisional.find(m);
      if (found == ev.provisional.end() || found->second.logged_at != i) continue;
      reset_member(s, *m, found->second);
      ev.provisional.erase(found);
    }
    ev.provisional_log.resize(std::min(ev.provisional_log.size(), f.log_start));
    Memo& m = *f.memo;
    m.state = f.prior;
    if (!(m.flags & kProvisional)) unclaim(s, m);
  }
  for (const auto& [m, info] : ev.provisional) reset_member(s, *m, info);  // none, normally
  ev.provisional.clear();
  ev.provisional_log.clear();
  for (auto it = ev.verifying.rbegin(); it != ev.verifying.rend(); ++it) {
    (*it)->state = MemoState::Valid;
    unclaim(s, **it);
  }
  ev.let_go = true;
  bool end = false;
  if (ev.lease != nullptr) {
    std::lock_guard<std::mutex> lock(ev.lease->mutex);
    ++ev.lease->cancelled;
    ev.counted = true;
    end = give_up_lease_if_idle(s, *ev.lease);
  } else {
    end = std::exchange(ev.own_lease, false);
  }
  if (end) end_read(s);
}

void check_cancelled_if_evaluating(StorageState& state) {
  if (tl_eval.storage == &state) check_cancelled(tl_eval);
}

void check_cancelled_at(const Storage& context) {
  StorageState& s = state_of(context);
  EvalState& ev = tl_eval;
  if (ev.storage == &s) {
    check_cancelled(ev);
  } else if (!ev.active() && lease_of(context) != nullptr &&
             s.cancel.load(std::memory_order_relaxed) != 0) {
    throw Cancelled();
  }
}

}  // namespace quilm::inc::detail
