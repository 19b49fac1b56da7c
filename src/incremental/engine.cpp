// The red-green engine: memo records, dependency recording, re-validation, cycle fixpoints, the
// accumulated read-back, and the locking that lets snapshots run on other threads.
//
// Invariants kept here:
// - Memos, input tables and query tables are touched only with the evaluation mutex held; input
// tables
//   are changed only with the input mutex held as well, so reads outside evaluations need only that
//   one.
// - A memo in state Running has a frame on the stack of the thread that holds the evaluation mutex;
//   one in state Verifying is being re-validated further down the same thread's call stack.
// - A memo flagged provisional has an entry in the evaluation's provisional map naming a cycle head
// that
//   is still on the stack; the head settles (finalises or resets) the entry before its frame goes
//   away.
// - A memo flagged as accumulating pushed values itself or read a memo that did; memos without the
//   flag are skipped by the accumulated read-back.
#include "incremental/engine.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <utility>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace quilm::inc {

const char* Cancelled::what() const noexcept {
  return "evaluation cancelled: an input is about to change";
}

namespace detail {
namespace {

constexpr std::uint32_t kQueryField = 0xFF;
constexpr std::uint32_t kSingletonField = 0xFE;
constexpr std::uint32_t kNoHead = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMaxTypeIndex = (1u << 24) - 1;

// One dependency: which table and field (or query) in `slot`, which record or key in `key`.
struct Dep {
  std::uint32_t slot;
  std::uint32_t key;
};

constexpr std::uint32_t make_slot(std::uint32_t type_index, std::uint32_t field) {
  return type_index << 8 | field;
}
constexpr std::uint64_t pack(Dep d) { return std::uint64_t{d.slot} << 32 | d.key; }

struct PushEntry {
  const void* accumulator;
  ErasedValue value;
};

enum class MemoState : std::uint8_t { Empty, Valid, Running, Verifying };
enum : std::uint8_t { kProvisional = 1, kForceExecute = 2, kAccumulates = 4 };

struct Memo {
  ErasedValue value;
  Revision verified_at = 0;
  Revision changed_at = 0;
  std::unique_ptr<Dep[]> deps;  // first-read order, no duplicates
  std::unique_ptr<std::vector<PushEntry>> pushes;
  std::uint32_t dep_count = 0;
  MemoState state = MemoState::Empty;
  std::uint8_t flags = 0;
};

struct QueryTable {
  const QueryOps* ops = nullptr;
  // A deque keeps memos in place while it grows, so frames may hold pointers to them.
  std::deque<Memo> memos;

  Memo& memo(std::uint32_t key) {
    if (key >= memos.size()) memos.resize(std::size_t{key} + 1);
    return memos[key];
  }
};

struct InputTable {
  const InputDesc* desc = nullptr;
  std::uint32_t count = 0;
  std::vector<ErasedValue> values;    // record * field_count + field
  std::vector<Revision> changed_at;   // same layout
  Revision singleton_created_at = 0;  // 0 while no singleton record exists

  std::size_t slot(std::uint32_t key, std::uint32_t field) const {
    if (key >= count || field >= desc->field_count)
      throw InvariantViolation("unknown input record");
    return std::size_t{key} * desc->field_count + field;
  }
};

// Dependencies of one running query, de-duplicated while keeping first-read order. Small lists
// scan; long ones (a query over every file of a workspace) switch to an open-addressing index.
class DepCollector {
 public:
  void clear() {
    items_.clear();
    index_.clear();
  }
  const std::vector<Dep>& items() const { return items_; }

  void add(Dep d) {
    const std::uint64_t k = pack(d);
    if (index_.empty()) {
      for (const Dep& e : items_) {
        if (pack(e) == k) return;
      }
      items_.push_back(d);
      if (items_.size() == kScanLimit) rebuild(kScanLimit * 4);
      return;
    }
    if ((items_.size() + 1) * 2 > index_.size()) rebuild(index_.size() * 2);
    if (insert(k)) items_.push_back(d);
  }

 private:
  static constexpr std::size_t kScanLimit = 16;
  static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();

  bool insert(std::uint64_t k) {
    const std::size_t mask = index_.size() - 1;
    std::size_t h = static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (index_[h] != kEmpty) {
      if (index_[h] == k) return false;
      h = (h + 1) & mask;
    }
    index_[h] = k;
    return true;
  }
  void rebuild(std::size_t size) {
    index_.assign(size, kEmpty);
    for (const Dep& e : items_) insert(pack(e));
  }

  std::vector<Dep> items_;
  std::vector<std::uint64_t> index_;
};

struct Frame {
  QueryTable* table = nullptr;
  std::uint32_t key = 0;
  Memo* memo = nullptr;
  std::uint32_t depth = 0;
  std::uint32_t min_head =
      kNoHead;                  // lowest stack depth of a cycle head this run's result rests on
  std::uint32_t iteration = 0;  // rounds run as a cycle head
  bool hit_as_head = false;     // some call reached this query while it ran
  bool inner_changed = false;   // an inner head of this cycle ended unlike what its callers saw
  bool reads_accumulating = false;
  ErasedValue provisional;  // what calls that reach this running query receive
  ErasedValue old_value;    // what dependants saw before this run (early cut-off)
  Revision old_changed_at = 0;
  DepCollector* deps = nullptr;
  std::vector<PushEntry> pushes;
  std::vector<Memo*> members;  // memos left provisional with this frame as their cycle head
};

// A memo computed from provisional values, with what it held before its cycle started.
struct ProvisionalInfo {
  const QueryOps* ops;
  std::uint32_t head_depth;
  std::uint32_t iteration;
  ErasedValue old_value;
  Revision old_changed_at;
  Revision old_verified_at;
};

// Raised when re-validation meets a memo that is itself being re-validated further down (the old
// dependency graph has a cycle): that memo gives up re-validating and runs instead.
struct RestartVerification {
  const Memo* memo;
};

struct Result {
  const ErasedValue* value;
  std::uint32_t head_depth;  // kNoHead: final
};

}  // namespace

struct StorageState {
  std::mutex eval_mutex;
  std::mutex input_mutex;
  std::mutex intern_mutex;
  std::atomic<std::uint32_t> pending_writes{0};
  Revision revision = 1;
  const void* context_tag = nullptr;
  std::vector<std::unique_ptr<QueryTable>> queries;  // by type index
  std::vector<std::unique_ptr<InputTable>> inputs;   // by type index
  std::vector<std::unique_ptr<InternTableBase>> interners;
};

namespace {

// State of the evaluation running on this thread, if any. Kept per thread and reused, so a fetch
// that finds its memo valid allocates nothing.
struct EvalState {
  StorageState* storage = nullptr;
  std::vector<Frame*> stack;
  std::unordered_map<Memo*, ProvisionalInfo> provisional;
  std::vector<std::unique_ptr<DepCollector>> spare;

  bool active() const { return storage != nullptr; }
};

thread_local EvalState tl_eval;

void check_cancelled(const StorageState& s) {
  if (s.pending_writes.load(std::memory_order_relaxed) != 0) throw Cancelled();
}

// Holds the evaluation mutex for one top-level call and marks this thread as evaluating.
class TopLevelEvaluation {
 public:
  explicit TopLevelEvaluation(StorageState& s) {
    check_cancelled(s);
    lock_ = std::unique_lock<std::mutex>(s.eval_mutex);
    check_cancelled(s);
    tl_eval.storage = &s;
  }
  ~TopLevelEvaluation() {
    tl_eval.storage = nullptr;
    tl_eval.stack.clear();
    tl_eval.provisional.clear();
  }
  TopLevelEvaluation(const TopLevelEvaluation&) = delete;
  TopLevelEvaluation& operator=(const TopLevelEvaluation&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// Exclusive access for a change of inputs: raise the pending flag so evaluations elsewhere unwind,
// take both mutexes, and lower the flag before releasing them so a waiting evaluation may proceed.
class WriteAccess {
 public:
  explicit WriteAccess(StorageState& s) : s_(s) {
    if (tl_eval.storage == &s) {
      throw InvariantViolation("inputs cannot change while a query runs on this thread");
    }
    s.pending_writes.fetch_add(1);
    try {
      eval_ = std::unique_lock<std::mutex>(s.eval_mutex);
      input_ = std::unique_lock<std::mutex>(s.input_mutex);
    } catch (...) {
      s.pending_writes.fetch_sub(1);
      throw;
    }
  }
  ~WriteAccess() {
    s_.pending_writes.fetch_sub(1);
    input_.unlock();
    eval_.unlock();
  }
  WriteAccess(const WriteAccess&) = delete;
  WriteAccess& operator=(const WriteAccess&) = delete;

 private:
  StorageState& s_;
  std::unique_lock<std::mutex> eval_;
  std::unique_lock<std::mutex> input_;
};

void check_type_index(std::uint32_t type_index) {
  if (type_index > kMaxTypeIndex) throw InvariantViolation("too many declaration types");
}

QueryTable& query_table(StorageState& s, const QueryOps& ops) {
  if (ops.type_index < s.queries.size() && s.queries[ops.type_index]) {
    return *s.queries[ops.type_index];
  }
  check_type_index(ops.type_index);
  if (ops.type_index >= s.queries.size()) s.queries.resize(std::size_t{ops.type_index} + 1);
  s.queries[ops.type_index] = std::make_unique<QueryTable>();
  s.queries[ops.type_index]->ops = &ops;
  return *s.queries[ops.type_index];
}

void check_context(StorageState& s, const QueryOps& ops) {
  if (s.context_tag == ops.context_tag) return;
  if (s.context_tag != nullptr) {
    throw InvariantViolation("queries of one storage must share one context type");
  }
  s.context_tag = ops.context_tag;
}

InputTable* find_input_table(StorageState& s, std::uint32_t type_index) {
  return type_index < s.inputs.size() ? s.inputs[type_index].get() : nullptr;
}

const InputTable& existing_input_table(StorageState& s, const InputDesc& desc) {
  const InputTable* t = find_input_table(s, desc.type_index);
  if (t == nullptr) throw InvariantViolation("unknown input record");
  return *t;
}

Revision input_changed_at(StorageState& s, Dep d) {
  const InputTable* t = find_input_table(s, d.slot >> 8);
  const std::uint32_t field = d.slot & 0xFF;
  if (field == kSingletonField) return t != nullptr ? t->singleton_created_at : 0;
  return t->changed_at[t->slot(d.key, field)];
}

DepCollector* acquire_collector(EvalState& ev) {
  if (ev.spare.empty()) return new DepCollector();
  DepCollector* c = ev.spare.back().release();
  ev.spare.pop_back();
  return c;
}

void release_collector(EvalState& ev, DepCollector* c) {
  c->clear();
  ev.spare.emplace_back(c);
}

void record_read(EvalState& ev, Dep d, bool accumulating, std::uint32_t head_depth) {
  if (ev.stack.empty()) return;
  Frame& top = *ev.stack.back();
  top.deps->add(d);
  // A provisional value may still change its pushes, so its readers count as accumulating.
  if (accumulating || head_depth != kNoHead) top.reads_accumulating = true;
  top.min_head = std::min(top.min_head, head_depth);
}

std::string describe_cycle(const EvalState& ev, std::uint32_t head_depth) {
  std::string text = "cycle through queries without an initial value: ";
  for (std::size_t i = head_depth; i < ev.stack.size(); ++i) {
    text += ev.stack[i]->table->ops->name;
    text += " -> ";
  }
  text += ev.stack[head_depth]->table->ops->name;
  return text;
}

// ---- memo updates ----

void store_deps_and_pushes(Memo& m, Frame& f) {
  const std::vector<Dep>& items = f.deps->items();
  std::unique_ptr<Dep[]> deps;
  if (!items.empty()) {
    deps = std::make_unique_for_overwrite<Dep[]>(items.size());
    std::copy(items.begin(), items.end(), deps.get());
  }
  std::unique_ptr<std::vector<PushEntry>> pushes;
  if (!f.pushes.empty()) pushes = std::make_unique<std::vector<PushEntry>>(std::move(f.pushes));
  m.deps = std::move(deps);
  m.dep_count = static_cast<std::uint32_t>(items.size());
  m.pushes = std::move(pushes);
}

// A provisional memo whose cycle settled with the values it was computed from.
void finalize_member(StorageState& s, Memo& m, const ProvisionalInfo& info) {
  if (info.old_value && info.ops->equal(info.old_value.get(), m.value.get())) {
    m.value = info.old_value;
    m.changed_at = info.old_changed_at;
  } else {
    m.changed_at = s.revision;
  }
  m.flags &= static_cast<std::uint8_t>(~kProvisional);
  m.verified_at = s.revision;
}

// A provisional memo computed from values its cycle did not settle on: back to what it held before,
// marked to run again when next read.
void reset_member(Memo& m, const ProvisionalInfo& info) {
  m.value = info.old_value;
  m.changed_at = info.old_changed_at;
  m.verified_at = info.old_verified_at;
  m.deps.reset();
  m.dep_count = 0;
  m.pushes.reset();
  m.flags = m.value ? kForceExecute : 0;
  m.state = m.value ? MemoState::Valid : MemoState::Empty;
}

// Settles the members of head frame `f`: those computed in its last round are final when `keep`,
// every other one is reset.
void settle_members(EvalState& ev, Frame& f, bool keep) {
  for (Memo* m : f.members) {
    auto it = ev.provisional.find(m);
    if (it == ev.provisional.end() || it->second.head_depth != f.depth) continue;
    if (keep && it->second.iteration == f.iteration) {
      finalize_member(*ev.storage, *m, it->second);
    } else {
      reset_member(*m, it->second);
    }
    ev.provisional.erase(it);
  }
  f.members.clear();
}

void pop_frame(EvalState& ev, Frame& f) {
  ev.stack.pop_back();
  release_collector(ev, f.deps);
  f.deps = nullptr;
}

// The run ended on values of a cycle head further down: keep the result as provisional under it.
Result store_provisional(EvalState& ev, Frame& f, ErasedValue value) {
  StorageState& s = *ev.storage;
  Frame& head = *ev.stack[f.min_head];
  Memo& m = *f.memo;
  auto [it, inserted] = ev.provisional.try_emplace(&m);
  if (inserted) {
    it->second = ProvisionalInfo{f.table->ops, f.min_head,       head.iteration,
                                 f.old_value,  f.old_changed_at, m.verified_at};
  }
  it->second.head_depth = f.min_head;
  it->second.iteration = head.iteration;
  // This frame's own members now wait for the outer head; stale ones are dropped.
  for (Memo* member : f.members) {
    auto mit = ev.provisional.find(member);
    if (mit == ev.provisional.end() || mit->second.head_depth != f.depth) continue;
    if (mit->second.iteration == f.iteration) {
      mit->second.head_depth = f.min_head;
      mit->second.iteration = head.iteration;
      head.members.push_back(member);
    } else {
      reset_member(*member, mit->second);
      ev.provisional.erase(mit);
    }
  }
  f.members.clear();
  store_deps_and_pushes(m, f);
  m.value = std::move(value);
  m.changed_at = s.revision;
  m.verified_at = s.revision;
  m.flags = kProvisional | kAccumulates;
  m.state = MemoState::Valid;
  head.members.push_back(&m);
  const std::uint32_t head_depth = f.min_head;
  pop_frame(ev, f);
  return {&m.value, head_depth};
}

Result store_final(EvalState& ev, Frame& f, ErasedValue value) {
  StorageState& s = *ev.storage;
  Memo& m = *f.memo;
  store_deps_and_pushes(m, f);
  if (f.old_value && f.table->ops->equal(f.old_value.get(), value.get())) {
    m.value = f.old_value;  // early cut-off: dependants keep seeing an unchanged value
    m.changed_at = f.old_changed_at;
  } else {
    m.value = std::move(value);
    m.changed_at = s.revision;
  }
  m.verified_at = s.revision;
  m.flags = (m.pushes || f.reads_accumulating) ? kAccumulates : 0;
  m.state = MemoState::Valid;
  ev.provisional.erase(&m);
  pop_frame(ev, f);
  return {&m.value, kNoHead};
}

// An exception leaves the run: the memo keeps what it held before, members waiting on it are reset.
void abandon(EvalState& ev, Frame& f, MemoState prior) {
  for (Memo* m : f.members) {
    auto it = ev.provisional.find(m);
    if (it == ev.provisional.end() || it->second.head_depth != f.depth) continue;
    reset_member(*m, it->second);
    ev.provisional.erase(it);
  }
  f.members.clear();
  f.memo->state = prior;
  pop_frame(ev, f);
}

Result bring_up_to_date(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key,
                        Memo& m);

// ---- the algorithm ----

Result cycle_hit(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key, Memo& m) {
  Frame* head = nullptr;
  for (auto it = ev.stack.rbegin(); it != ev.stack.rend(); ++it) {
    if ((*it)->memo == &m) {
      head = *it;
      break;
    }
  }
  if (head == nullptr) throw InvariantViolation("running memo without a frame");
  if (t.ops->initial == nullptr) throw CycleError(describe_cycle(ev, head->depth));
  head->hit_as_head = true;
  if (!head->provisional) {
    // A memo re-run in a later round of an outer cycle starts from its value of the round before.
    head->provisional = (m.flags & kProvisional) ? m.value : t.ops->initial(ctx, key);
  }
  return {&head->provisional, head->depth};
}

Result execute(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key, Memo& m) {
  Frame f;
  f.table = &t;
  f.key = key;
  f.memo = &m;
  f.depth = static_cast<std::uint32_t>(ev.stack.size());
  if (auto it = ev.provisional.find(&m); it != ev.provisional.end()) {
    f.old_value = it->second.old_value;
    f.old_changed_at = it->second.old_changed_at;
  } else if (m.state == MemoState::Valid) {
    f.old_value = m.value;
    f.old_changed_at = m.changed_at;
  }
  const MemoState prior = m.state;
  f.deps = acquire_collector(ev);
  m.state = MemoState::Running;
  ev.stack.push_back(&f);
  try {
    for (;;) {
      ErasedValue value = t.ops->compute(ctx, key);
      if (!value) throw InvariantViolation("a query returned no value");
      if (f.min_head < f.depth) {
        if (f.hit_as_head && !t.ops->equal(f.provisional.get(), value.get())) {
          ev.stack[f.min_head]->inner_changed = true;
        }
        return store_provisional(ev, f, std::move(value));
      }
      bool keep_members = true;
      if (f.min_head == f.depth &&
          (f.inner_changed || !t.ops->equal(f.provisional.get(), value.get()))) {
        if (f.iteration + 1 < t.ops->max_iterations) {
          f.provisional = std::move(value);
          ++f.iteration;
          f.deps->clear();
          f.pushes.clear();
          f.min_head = kNoHead;
          f.inner_changed = false;
          f.reads_accumulating = false;
          continue;
        }
        // No agreement within the cap: settle on the initial value.
        value = t.ops->initial(ctx, key);
        keep_members = false;
      }
      settle_members(ev, f, keep_members);
      return store_final(ev, f, std::move(value));
    }
  } catch (...) {
    abandon(ev, f, prior);
    throw;
  }
}

bool verify(EvalState& ev, const Storage& ctx, Memo& m) {
  StorageState& s = *ev.storage;
  check_cancelled(s);
  m.state = MemoState::Verifying;
  bool accumulates = m.pushes != nullptr;
  bool valid = true;
  try {
    for (std::uint32_t i = 0; i < m.dep_count && valid; ++i) {
      const Dep d = m.deps[i];
      if ((d.slot & 0xFF) != kQueryField) {
        valid = input_changed_at(s, d) <= m.verified_at;
        continue;
      }
      QueryTable& t2 = *s.queries[d.slot >> 8];
      Memo& m2 = t2.memos[d.key];
      // A dependency running right now is on a cycle with the caller: only running this memo meets
      // the cycle where it can be iterated.
      if (m2.state == MemoState::Running) {
        valid = false;
        break;
      }
      const Result r = bring_up_to_date(ev, ctx, t2, d.key, m2);
      valid = r.head_depth == kNoHead && m2.changed_at <= m.verified_at;
      if (m2.flags & kAccumulates) accumulates = true;
    }
  } catch (const RestartVerification& restart) {
    m.state = MemoState::Valid;
    if (restart.memo != &m) throw;
    return false;
  } catch (...) {
    m.state = MemoState::Valid;
    throw;
  }
  m.state = MemoState::Valid;
  if (valid) {
    m.flags = accumulates ? static_cast<std::uint8_t>(m.flags | kAccumulates)
                          : static_cast<std::uint8_t>(m.flags & ~kAccumulates);
  }
  return valid;
}

Result bring_up_to_date(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key,
                        Memo& m) {
  switch (m.state) {
    case MemoState::Running:
      return cycle_hit(ev, ctx, t, key, m);
    case MemoState::Verifying:
      throw RestartVerification{&m};
    case MemoState::Valid:
      if (m.flags & kProvisional) {
        const ProvisionalInfo& info = ev.provisional.at(&m);
        if (info.iteration == ev.stack[info.head_depth]->iteration)
          return {&m.value, info.head_depth};
        return execute(ev, ctx, t, key, m);
      }
      if (!(m.flags & kForceExecute)) {
        if (m.verified_at == ev.storage->revision) return {&m.value, kNoHead};
        if (verify(ev, ctx, m)) {
          m.verified_at = ev.storage->revision;
          return {&m.value, kNoHead};
        }
      }
      return execute(ev, ctx, t, key, m);
    case MemoState::Empty:
      break;
  }
  return execute(ev, ctx, t, key, m);
}

}  // namespace

// ---- entry points ----

std::uint32_t next_type_index() {
  static std::atomic<std::uint32_t> next{0};
  return next.fetch_add(1);
}

StorageState& state_of(const Storage& storage) { return *storage.state_; }

ErasedValue fetch(const Storage& context, const QueryOps& ops, std::uint32_t key) {
  StorageState& s = state_of(context);
  EvalState& ev = tl_eval;
  if (!ev.active()) {
    TopLevelEvaluation top(s);
    check_context(s, ops);
    QueryTable& t = query_table(s, ops);
    return *bring_up_to_date(ev, context, t, key, t.memo(key)).value;
  }
  if (ev.storage != &s) throw InvariantViolation("a query called into another storage");
  check_cancelled(s);
  check_context(s, ops);
  QueryTable& t = query_table(s, ops);
  Memo& m = t.memo(key);
  const Result r = bring_up_to_date(ev, context, t, key, m);
  record_read(ev, Dep{make_slot(ops.type_index, kQueryField), key}, (m.flags & kAccumulates) != 0,
              r.head_depth);
  return *r.value;
}

void collect_accumulated(const Storage& context, const QueryOps& ops, std::uint32_t key,
                         const void* accumulator, std::vector<ErasedValue>& out) {
  StorageState& s = state_of(context);
  EvalState& ev = tl_eval;
  if (ev.active()) throw InvariantViolation("accumulated values are read outside queries only");
  TopLevelEvaluation top(s);
  check_context(s, ops);
  QueryTable& root_table = query_table(s, ops);
  Memo& root = root_table.memo(key);
  bring_up_to_date(ev, context, root_table, key, root);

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
        if (e.accumulator == accumulator) out.push_back(e.value);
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
    check_cancelled(s);
    QueryTable& t = *s.queries[d.slot >> 8];
    Memo& m = t.memos[d.key];
    // Normally already verified in this revision; a memo reset by an unsettled cycle runs here.
    bring_up_to_date(ev, context, t, d.key, m);
    visit(m);
  }
}

void push_accumulated(const void* accumulator, ErasedValue value) {
  EvalState& ev = tl_eval;
  if (!ev.active() || ev.stack.empty()) {
    throw InvariantViolation("accumulated values can only be pushed while a query runs");
  }
  check_cancelled(*ev.storage);
  ev.stack.back()->pushes.push_back(PushEntry{accumulator, std::move(value)});
}

std::uint32_t create_input(Storage& storage, const InputDesc& desc,
                           std::vector<ErasedValue> fields) {
  StorageState& s = state_of(storage);
  if (fields.size() != desc.field_count) throw InvariantViolation("wrong number of input fields");
  WriteAccess write(s);
  check_type_index(desc.type_index);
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
    ++s.revision;
    t.singleton_created_at = s.revision;
  }
  for (ErasedValue& v : fields) {
    t.values.push_back(std::move(v));
    t.changed_at.push_back(s.revision);
  }
  return t.count++;
}

void set_input(Storage& storage, const InputDesc& desc, std::uint32_t key, std::uint32_t field,
               ErasedValue value) {
  StorageState& s = state_of(storage);
  ErasedValue previous;  // released after the locks
  WriteAccess write(s);
  InputTable& t = const_cast<InputTable&>(existing_input_table(s, desc));
  const std::size_t slot = t.slot(key, field);
  ++s.revision;
  previous = std::exchange(t.values[slot], std::move(value));
  t.changed_at[slot] = s.revision;
}

ErasedValue get_input(const Storage& storage, const InputDesc& desc, std::uint32_t key,
                      std::uint32_t field) {
  StorageState& s = state_of(storage);
  EvalState& ev = tl_eval;
  if (ev.storage == &s) {
    check_cancelled(s);
    const InputTable& t = existing_input_table(s, desc);
    const ErasedValue& v = t.values[t.slot(key, field)];
    record_read(ev, Dep{make_slot(desc.type_index, field), key}, false, kNoHead);
    return v;
  }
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
    if (t == nullptr || t->count == 0) return std::nullopt;
    return 0;
  };
  if (ev.storage == &s) {
    check_cancelled(s);
    record_read(ev, Dep{make_slot(desc.type_index, kSingletonField), 0}, false, kNoHead);
    return lookup();
  }
  if (ev.active()) throw InvariantViolation("a query read an input of another storage");
  std::lock_guard<std::mutex> lock(s.input_mutex);
  return lookup();
}

std::unique_lock<std::mutex> lock_interners(StorageState& state) {
  return std::unique_lock<std::mutex>(state.intern_mutex);
}

std::unique_ptr<InternTableBase>& interner_slot(StorageState& state, std::uint32_t type_index) {
  check_type_index(type_index);
  if (type_index >= state.interners.size()) state.interners.resize(std::size_t{type_index} + 1);
  return state.interners[type_index];
}

void check_cancelled_if_evaluating(StorageState& state) {
  if (tl_eval.storage == &state) check_cancelled(state);
}

}  // namespace detail

// ---- Storage ----

Storage::Storage() : state_(std::make_shared<detail::StorageState>()) {}

Revision Storage::revision() const {
  detail::StorageState& s = *state_;
  std::lock_guard<std::mutex> lock(s.input_mutex);
  return s.revision;
}

StorageStats Storage::stats() const {
  detail::StorageState& s = *state_;
  if (detail::tl_eval.storage == &s)
    throw InvariantViolation("stats are read outside queries only");
  std::lock_guard<std::mutex> lock(s.eval_mutex);
  StorageStats st;
  for (const auto& t : s.inputs) {
    if (t) st.inputs += t->count;
  }
  for (const auto& t : s.queries) {
    if (!t) continue;
    st.memo_slots += t->memos.size();
    st.framework_bytes += t->memos.size() * sizeof(detail::Memo);
    for (const detail::Memo& m : t->memos) {
      if (m.state != detail::MemoState::Empty) ++st.memos;
      st.dependencies += m.dep_count;
      st.framework_bytes += m.dep_count * sizeof(detail::Dep);
      if (m.pushes) {
        st.pushes += m.pushes->size();
        st.framework_bytes += sizeof(std::vector<detail::PushEntry>) +
                              m.pushes->capacity() * sizeof(detail::PushEntry);
      }
    }
  }
  return st;
}

}  // namespace quilm::inc
