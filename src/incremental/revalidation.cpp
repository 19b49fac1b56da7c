// Re-validation: whether a memo from an earlier revision still holds, by bringing each of its
// dependencies up to date in the order it read them and stopping at the first that changed; a
// memo none of whose inputs as durable as it changed holds at once, or once its firewalls do.
#include "incremental/engine_state.hpp"

#include <optional>

namespace quilm::inc::detail {
namespace {

// The query memo `d` brought up to date, when its value is final and unchanged since
// `verified_at`; none otherwise; an unwound result when the evaluation is being cancelled.
std::optional<Result> unchanged_dep(EvalState& ev, const Storage& ctx, Dep d,
                                    Revision verified_at) {
  QueryTable& t = existing_query_table(*ev.storage, d.slot >> 8);
  Memo& m = t.memos.at(d.key);
  // A dependency running on this thread right now is on a cycle with the caller: only running
  // the caller meets the cycle where it can be iterated.
  if (owner_of(m) == ev.token && m.state == MemoState::Running) return std::nullopt;
  const Result r = bring_up_to_date(ev, ctx, t, d.key, m, true);
  if (r.flags & kUnwound) return r;
  if (r.value == nullptr || r.head_depth != kNoHead || m.changed_at > verified_at) {
    return std::nullopt;
  }
  return r;
}

}  // namespace

// Whether the claimed memo `m` still holds: every dependency unchanged since it was verified; or
// Unwound when the evaluation is being cancelled. Lets go of `m` when it is unwound or an exception
// leaves.
Verdict verify(EvalState& ev, const Storage& ctx, Memo& m) {
  StorageState& s = *ev.storage;
  m.state = MemoState::Verifying;
  ev.verifying.push_back(&m);
  struct Listed {
    EvalState& ev;
    ~Listed() { ev.verifying.pop_back(); }
  } listed{ev};
  const Revision verified_at = m.verified_at.load(std::memory_order_relaxed);
  bool accumulates = m.pushes != nullptr;
  Durability durability = Durability::High;
  std::vector<Dep> firewalls;
  bool valid = true;
  bool unwound = false;
  try {
    if (cancel_requested(ev)) note_cancelled(ev);
    unwound = ev.cancelling;
    // Nothing as durable as the memo changed: it holds when its firewalls do, each re-validated
    // once per revision, without a walk over its own dependencies.
    if (!unwound && m.firewall_count > 0 && unchanged_since(s, m.durability, verified_at)) {
      bool held = true;
      for (const Dep d : m.firewalls()) {
        const std::optional<Result> r = unchanged_dep(ev, ctx, d, verified_at);
        unwound = r && (r->flags & kUnwound);
        held = !unwound && r && ((m.flags & kAccumulates) != 0 || (r->flags & kAccumulates) == 0);
        if (!held) break;
      }
      if (held) {
        m.state = MemoState::Valid;
        return Verdict::Holds;
      }
    }
    // `unwound` first: a memo let go of is not read again.
    for (std::uint32_t i = 0; !unwound && valid && i < m.dep_count; ++i) {
      const Dep d = m.deps[i];
      if ((d.slot & 0xFF) != kQueryField) {
        valid = input_changed_at(s, d) <= verified_at;
        durability = std::min(durability, input_durability(s, d));
        continue;
      }
      const std::optional<Result> r = unchanged_dep(ev, ctx, d, verified_at);
      unwound = r && (r->flags & kUnwound);
      valid = r.has_value() && !unwound;
      if (!valid) break;
      if (r->flags & kAccumulates) accumulates = true;
      fold_query_read(*existing_query_table(s, d.slot >> 8).ops, d, dep_memo(s, d), *r, durability,
                      firewalls, 0);
    }
  } catch (const RestartVerification& restart) {
    if (ev.let_go) throw CancelUnwind{};
    m.state = MemoState::Valid;
    if (restart.memo != &m) {
      unclaim(s, m);
      throw;
    }
    ev.unwinding = nullptr;
    return Verdict::Stale;
  } catch (...) {
    if (!ev.let_go) {
      m.state = MemoState::Valid;
      unclaim(s, m);
    }
    if (ev.cancelling) return Verdict::Unwound;  // plain returns from here
    throw;
  }
  if (unwound) {
    if (!ev.let_go) {  // (it always is: `unwound` follows a cancellation)
      m.state = MemoState::Valid;
      unclaim(s, m);
    }
    return Verdict::Unwound;
  }
  m.state = MemoState::Valid;
  if (valid) {
    m.flags = accumulates ? static_cast<std::uint8_t>(m.flags | kAccumulates)
                          : static_cast<std::uint8_t>(m.flags & ~kAccumulates);
    store_firewalls(m, firewalls, durability);
    m.durability = durability;
  }
  return valid ? Verdict::Holds : Verdict::Stale;
}

}  // namespace quilm::inc::detail
