// Accumulated values: pushed by a running query, kept in its memo, read back over the memos below
// a query; only memos flagged as accumulating are visited.
#include "incremental/engine_state.hpp"

namespace quilm::inc::detail {

// The accumulating flags of a settled cycle: a memo of it is flagged when it pushed or read a
// flagged memo, inside the cycle or outside (those are final).
void flag_accumulating(StorageState& s, const std::vector<Memo*>& cycle) {
  std::unordered_map<const Memo*, std::vector<Memo*>> readers;  // within the cycle
  std::vector<Memo*> flagged;
  for (Memo* m : cycle) readers.try_emplace(m);
  for (Memo* m : cycle) {
    m->flags &= static_cast<std::uint8_t>(~kAccumulates);
    bool accumulates = m->pushes != nullptr;
    for (std::uint32_t i = 0; i < m->dep_count; ++i) {
      const Dep d = m->deps[i];
      if ((d.slot & 0xFF) != kQueryField) continue;
      Memo& read = dep_memo(s, d);
      if (auto it = readers.find(&read); it != readers.end()) {
        it->second.push_back(m);
      } else if (read.flags & kAccumulates) {
        accumulates = true;
      }
    }
    if (accumulates) flagged.push_back(m);
  }
  for (Memo* m : flagged) m->flags |= kAccumulates;
  while (!flagged.empty()) {
    Memo* m = flagged.back();
    flagged.pop_back();
    for (Memo* reader : readers[m]) {
      if (reader->flags & kAccumulates) continue;
      reader->flags |= kAccumulates;
      flagged.push_back(reader);
    }
  }
}

void collect_accumulated(const Storage& context, const QueryOps& ops, std::uint32_t key,
                         const void* accumulator, std::vector<ErasedValue>& out) {
  StorageState& s = state_of(context);
  EvalState& ev = tl_eval;
  if (ev.active()) throw InvariantViolation("accumulated values are read outside queries only");
  TopLevel top(context, s);
  check_context(s, ops);
  QueryTable& root_table = query_table(s, ops);
  Memo& root = root_table.memos.at(key);
  std::vector<ErasedValue> found;
  with_restarts(ev, [&] {
    found.clear();
    const Result r = bring_up_to_date(ev, context, root_table, key, root, false);
    if (r.flags & kUnwound) std::rethrow_exception(ev.unwinding);
    if (r.flags & kFailed) rethrow_failure(*r.value);
    std::unordered_set<const Memo*> visited;
    struct Pending {
      const Memo* memo;
      std::uint32_t next_dep;
    };
    std::vector<Pending> stack;
    auto visit = [&](const Memo& m) {
      if (!(m.flags & kAccumulates) || !visited.insert(&m).second) return;
      if (m.pushes) {
        for (const PushEntry& e : *m.pushes) {
          if (e.accumulator == accumulator) found.push_back(e.value);
        }
      }
      stack.push_back({&m, 0});
    };
    visit(root);
    while (!stack.empty()) {
      Pending& top_item = stack.back();
      if (top_item.next_dep == top_item.memo->dep_count) {
        stack.pop_back();
        continue;
      }
      const Dep d = top_item.memo->deps[top_item.next_dep++];
      if ((d.slot & 0xFF) != kQueryField) continue;
      check_cancelled(ev);
      QueryTable& t = existing_query_table(s, d.slot >> 8);
      Memo& m = t.memos.at(d.key);
      // Normally already verified in this revision; a memo reset by an unsettled cycle runs here.
      if (bring_up_to_date(ev, context, t, d.key, m, false).flags & kUnwound)
        std::rethrow_exception(ev.unwinding);
      visit(m);
    }
  });
  out.insert(out.end(), std::make_move_iterator(found.begin()),
             std::make_move_iterator(found.end()));
}

void push_accumulated(const void* accumulator, ErasedValue value) {
  EvalState& ev = tl_eval;
  if (!ev.active() || ev.stack.empty()) {
    throw InvariantViolation("accumulated values can only be pushed while a query runs");
  }
  check_cancelled(ev);
  ev.stack.back()->pushes.push_back(PushEntry{accumulator, std::move(value)});
}

}  // namespace quilm::inc::detail
