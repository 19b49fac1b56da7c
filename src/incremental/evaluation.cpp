// Bringing a memo up to date for the evaluation's revision: it holds when nothing it read changed
// (revalidation.cpp decides), otherwise its body runs; a value equal to the old one keeps the old
// one and its revision (the early cut-off). The fetch of a query, from a body or from outside.
#include "incremental/engine_state.hpp"

#include <new>
#include <optional>

namespace quilm::inc::detail {
namespace {

// Counts one level of nested query calls; refuses one that would go past the storage's limit or
// into the thread's stack reserve.
class Nesting {
 public:
  Nesting(EvalState& ev, const QueryOps& ops) : ev_(ev) {
    if (ev.nesting >= ev.depth_limit) {
      throw_unwinding(
          ev, DepthLimitExceeded("query chain deeper than " + std::to_string(ev.depth_limit) +
                                 " calls, at " + std::string(ops.name)));
    }
    const auto* here = static_cast<const char*>(__builtin_frame_address(0));
    if (ev.stack_floor != nullptr && here < ev.stack_floor) {
      throw_unwinding(ev, DepthLimitExceeded("query chain too deep for this thread's stack (" +
                                             std::to_string(ev.nesting) + " calls), at " +
                                             std::string(ops.name)));
    }
    ++ev.nesting;
  }
  ~Nesting() { --ev_.nesting; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

 private:
  EvalState& ev_;
};

void publish(EvalState& ev, Memo& m) {
  m.state = MemoState::Valid;
  m.verified_at.store(ev.revision, std::memory_order_release);
  unclaim(*ev.storage, m);
}

// The run is final: store it, settle the flags of the cycle it headed (if any) and publish.
Result store_final(EvalState& ev, Frame& f, Outcome outcome, const std::vector<Memo*>& kept) {
  Memo& m = *f.memo;
  store_deps_and_pushes(ev, m, f);
  bool failed = outcome.failed;
  if (f.old.value && same_outcome(*f.table->ops, f.old, outcome)) {
    m.value = f.old.value;  // early cut-off: dependants keep seeing an unchanged value
    m.changed_at = f.old_changed_at;
    failed = f.old.failed;
    if (f.table->lru && !failed) refill(*f.table, f.key, cell_of(m.value), outcome.value);
  } else if (f.table->lru && !outcome.failed) {
    m.value = make_cell(*f.table, f.key, std::move(outcome.value), false);
    m.changed_at = ev.revision;
  } else {
    m.value = std::move(outcome.value);
    m.changed_at = ev.revision;
  }
  m.flags = static_cast<std::uint8_t>((m.pushes || f.reads_accumulating ? kAccumulates : 0) |
                                      (failed ? kFailed : 0));
  // A cycle's fixpoint rests on every member's reads: never taken as holding without a walk.
  m.durability = f.hit_as_head ? Durability::Low : f.durability;
  if (!ev.provisional.empty()) ev.provisional.erase(&m);
  pop_frame(ev, f);
  if (f.hit_as_head) {
    std::vector<Memo*> cycle = kept;
    cycle.push_back(&m);
    flag_accumulating(*ev.storage, cycle);
    for (Memo* member : kept) publish(ev, *member);
  }
  publish(ev, m);
  return final_result(m);
}

bool is_framework_error() {
  try {
    throw;
  } catch (const InvariantViolation&) {
    return true;
  } catch (const Cancelled&) {
    return true;
  } catch (const DepthLimitExceeded&) {
    return true;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

// One run of the body. An error of the body becomes a failed outcome; framework exceptions pass,
// also when the body tried to swallow them.
Outcome run_body(EvalState& ev, const Storage& ctx, const QueryTable& t, std::uint32_t key) {
  try {
    ErasedValue value = t.ops->compute(ctx, key);
    if (ev.cancelling) return Outcome{nullptr, false, true};
    if (ev.unwinding) std::rethrow_exception(ev.unwinding);
    if (!value) throw InvariantViolation("a query returned no value");
    return Outcome{std::move(value), false};
  } catch (...) {
    // Cancellation goes on by plain returns from here.
    if (ev.cancelling) return Outcome{nullptr, false, true};
    if (ev.unwinding) std::rethrow_exception(ev.unwinding);
    if (is_framework_error()) throw;
    return Outcome{std::make_shared<const FailedRun>(FailedRun{std::current_exception()}), true};
  }
}

// `m` is held by this thread: a query on its stack, one being re-validated below, or a provisional
// member of a cycle whose head is on its stack.
Result reenter(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key, Memo& m) {
  switch (m.state) {
    case MemoState::Running:
      return cycle_hit(ev, ctx, t, key, m);
    case MemoState::Verifying:
      throw_unwinding(ev, RestartVerification{&m});
    default:
      break;
  }
  if (!(m.flags & kProvisional)) throw InvariantViolation("memo held without a reason");
  const ProvisionalInfo& info = ev.provisional.at(&m);
  if (info.iteration == ev.stack[info.head_depth]->iteration) {
    return {&m.value, info.head_depth, m.flags, Durability::Low};
  }
  return execute(ev, ctx, t, key, m);
}

// Runs the body of the final memo `m` once more, for its value alone: the memo, its dependencies
// and pushes stay as they are (the body gives the same value for the same reads).
Outcome recompute(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key, Memo& m) {
  const Nesting nesting(ev, *t.ops);
  Frame f;
  f.table = &t;
  f.key = key;
  f.memo = &m;
  f.depth = static_cast<std::uint32_t>(ev.stack.size());
  f.log_start = ev.provisional_log.size();
  open_deps(ev, f);
  ev.stack.push_back(&f);
  Outcome outcome;
  try {
    outcome = run_body(ev, ctx, t, key);
  } catch (...) {
    pop_frame(ev, f);
    throw;
  }
  pop_frame(ev, f);
  return outcome;
}

// The value behind `stored`, the cell of `m` (an LRU memo final for this revision): computed again
// when the LRU evicted it.
ErasedValue lru_value(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key, Memo& m,
                      ErasedValue stored) {
  const LruCell& cell = cell_of(stored);
  if (ErasedValue value = cell.get()) {
    touch(*t.lru, cell, value);
    return value;
  }
  const Outcome outcome = recompute(ev, ctx, t, key, m);
  if (outcome.unwound) throw CancelUnwind{};
  if (outcome.failed) rethrow_failure(outcome.value);
  return refill(t, key, cell, outcome.value);
}

}  // namespace

// Whether `b` gives what `a` did. Of an LRU query, `a` (when it did not fail) holds a cell and `b`
// a plain value.
bool same_outcome(const QueryOps& ops, const Outcome& a, const Outcome& b) {
  if (a.failed || b.failed) return a.failed == b.failed && a.value == b.value;
  if (ops.lru_capacity != 0) return cell_holds_equal(ops, cell_of(a.value), b.value);
  return ops.equal(a.value.get(), b.value.get());
}

void pop_frame(EvalState& ev, Frame& f) {
  ev.stack.pop_back();
  clear_deps(ev, f);
}

Result execute(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key, Memo& m) {
  Frame f;
  f.table = &t;
  f.key = key;
  f.memo = &m;
  f.depth = static_cast<std::uint32_t>(ev.stack.size());
  auto it = ev.provisional.empty() ? ev.provisional.end() : ev.provisional.find(&m);
  if (it != ev.provisional.end()) {
    f.old = it->second.old;
    f.old_changed_at = it->second.old_changed_at;
  } else if (m.state == MemoState::Valid) {
    f.old = Outcome{m.value, (m.flags & kFailed) != 0};
    f.old_changed_at = m.changed_at;
  }
  const MemoState prior = m.state;
  f.claims_memo = true;
  f.prior = prior;
  f.log_start = ev.provisional_log.size();
  open_deps(ev, f);
  m.state = MemoState::Running;
  ev.stack.push_back(&f);
  try {
    for (;;) {
      Outcome outcome = run_body(ev, ctx, t, key);
      if (outcome.unwound) {
        abandon(ev, f, prior);
        return kUnwoundResult;
      }
      if (f.min_head < f.depth) {
        // An outer head must run again when this run's own cycle, or one inside it, has not
        // settled on what its callers saw.
        if (f.inner_changed || (f.hit_as_head && !same_outcome(*t.ops, f.provisional, outcome))) {
          ev.stack[f.min_head]->inner_changed = true;
        }
        return store_provisional(ev, f, std::move(outcome));
      }
      bool keep_members = true;
      if (f.min_head == f.depth &&
          (f.inner_changed || !same_outcome(*t.ops, f.provisional, outcome))) {
        if (f.iteration + 1 < t.ops->max_iterations) {
          f.provisional = std::move(outcome);
          ++f.iteration;
          clear_deps(ev, f);
          f.pushes.clear();
          f.min_head = kNoHead;
          f.inner_changed = false;
          f.reads_accumulating = false;
          f.durability = Durability::High;
          continue;
        }
        // No agreement within the cap: settle on the initial value.
        outcome = Outcome{t.ops->initial(ctx, key), false};
        keep_members = false;
      }
      const std::vector<Memo*> kept = settle_members(ev, f, keep_members);
      return store_final(ev, f, std::move(outcome), kept);
    }
  } catch (...) {
    abandon(ev, f, prior);
    throw;
  }
}

// Brings `m` up to date for the evaluation's revision. When `verifying`, a memo found empty (it
// was released, or reset without a value) is reported as changed instead of being computed.
Result bring_up_to_date(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key,
                        Memo& m, bool verifying) {
  if (m.verified_at.load(std::memory_order_acquire) == ev.revision) return final_result(m);
  const Nesting nesting(ev, *t.ops);
  if (owner_of(m) == ev.token) return reenter(ev, ctx, t, key, m);
  if (!claim(ev, m)) return final_result(m);
  if (m.state == MemoState::Empty && verifying) {
    unclaim(*ev.storage, m);
    return {nullptr, kNoHead, 0};
  }
  if (m.state == MemoState::Valid && !(m.flags & (kForceExecute | kProvisional)) &&
      m.firewall_count == 0 &&
      unchanged_since(*ev.storage, m.durability, m.verified_at.load(std::memory_order_relaxed))) {
    publish(ev, m);  // nothing it could have read changed
    return final_result(m);
  }
  if (m.state == MemoState::Valid && !(m.flags & kForceExecute)) {
    switch (verify(ev, ctx, m)) {
      case Verdict::Holds:
        publish(ev, m);
        return final_result(m);
      case Verdict::Unwound:
        return kUnwoundResult;
      case Verdict::Stale:
        break;
    }
  }
  return execute(ev, ctx, t, key, m);
}

ErasedValue fetch(const Storage& context, const QueryOps& ops, std::uint32_t key) {
  StorageState& s = state_of(context);
  EvalState& ev = tl_eval;
  if (!ev.active()) {
    TopLevel top(context, s);
    check_context(s, ops);
    QueryTable& t = query_table(s, ops);
    Memo& m = t.memos.at(key);
    const Result r =
        with_restarts(ev, [&] { return bring_up_to_date(ev, context, t, key, m, false); });
    if (r.flags & kUnwound) std::rethrow_exception(ev.unwinding);
    if (r.flags & kFailed) rethrow_failure(*r.value);
    if (t.lru) {
      const ErasedValue stored = *r.value;
      return with_restarts(ev, [&] { return lru_value(ev, context, t, key, m, stored); });
    }
    return *r.value;
  }
  if (ev.storage != &s) throw InvariantViolation("a query called into another storage");
  check_cancelled(ev);
  QueryTable& t = evaluation_table(ev, ops);
  Memo& m = t.memos.at(key);
  // Most reads find the memo final for this revision: no call down for those.
  const Result r = m.verified_at.load(std::memory_order_acquire) == ev.revision
                       ? final_result(m)
                       : bring_up_to_date(ev, context, t, key, m, false);
  // Leaves the calling body; its run gives back an unwound result.
  if (r.flags & kUnwound) throw CancelUnwind{};
  record_query_read(ev, ops, Dep{make_slot(ops.type_index, kQueryField), key}, m, r);
  if (r.flags & kFailed) rethrow_failure(*r.value);
  if (t.lru) return lru_value(ev, context, t, key, m, *r.value);
  return *r.value;
}

}  // namespace quilm::inc::detail
