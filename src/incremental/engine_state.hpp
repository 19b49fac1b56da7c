// The records the engine's files share: memos and their tables, input tables, the LRU of a query,
// the gate between evaluations and writers, and the state of the evaluation running on a thread;
// and the calls between those files. Internal to the incremental library (its face is
// incremental.hpp, over engine.hpp). Read it first, then the file of the concern at hand:
//   storage.cpp       the tables of a storage, its handle and its statistics
//   gate.cpp          the gate: read leases, write requests and write access, a top-level call
//   claims.cpp        memo claims, waits between threads, cancellation and letting go
//   evaluation.cpp    bringing a memo up to date: runs, the early cut-off, the fetch of a query
//   revalidation.cpp  whether a memo still holds without running it
//   dependencies.cpp  a run's dependency and firewall lists, stored in its memo; durabilities
//   cycles.cpp        queries that reach themselves: provisional values and their fixpoint
//   accumulators.cpp  values pushed by queries, and read back below a query
//   lru.cpp           queries whose values are kept only for the recently used keys
//   inputs.cpp        input records and their fields, interned records
//   release.cpp       released records and forgotten values: the memos they empty
// What a running query reads is recorded by inline functions here: every read of a query or an
// input passes through them.
//
// Invariants kept here:
// - The gate: every evaluation holds a read lease (its snapshot's, or one taken for a single
//   top-level call); a writer holds the storage alone. Input tables, the revision and memos that no
//   thread claims change only under write access. Reads outside evaluations take the input mutex,
//   which writers hold while they write.
// - An evaluation that notes its cancellation lets go at once of every memo it holds (runs on its
//   stack, re-validations, provisional members), as its unwinding would, and gives up its lease
//   (a snapshot's once every evaluation under it is cancelled). From then on it touches no memo
//   or input and every framework call throws: the write, and evaluations after it, go ahead while
//   it unwinds.
// - A memo is claimed (`owner` is a thread's token) by the one thread computing or re-validating
//   it; only the claimant writes its fields. `verified_at` equal to the lease's revision means
//   final for that revision: the fields are then immutable until the next write, and any thread
//   reads them without a claim. The claimant stores `verified_at` before it drops the claim.
// - A claimed memo in state Running has a frame on its claimant's stack; one in state Verifying is
//   being re-validated further down that thread's call stack; a claimed memo flagged provisional
//   has an entry in that thread's provisional map naming a cycle head still on its stack, and the
//   head settles (finalises or resets) it, dropping the claim, before its frame goes away.
// - A thread waits for a memo claimed by another only after checking, under the wait mutex, that
//   the claimant does not wait (through others) for a memo this thread holds. When it would, this
//   thread drops everything it holds, waits for that memo and starts its top-level call again; the
//   other thread then meets the cycle on its own stack, where it is iterated. A waiter sets the
//   memo's waited-for bit first; a claimant that finds the bit when it lets go wakes the waiters.
// - A framework exception on its way to the top-level call (Cancelled, CycleError, the depth limit,
//   the internal restarts) is remembered per thread: a query body that swallows it cannot get its
//   result memoised.
// - Cancellation leaves by plain returns wherever it can: the first run or re-validation that
//   catches it gives back an unwound result instead of throwing again, and so does every engine
//   frame above it; only a fetch called from a query body throws, to leave that body. So each query
//   level costs one throw through its body's frames, and re-validation none. What it throws is no
//   std::exception, so a body's handlers for its own errors do not run for it.
// - A memo flagged as accumulating pushed values itself or read a memo that did; memos without the
//   flag are skipped by the accumulated read-back. Members of a cycle get the flag when the cycle
//   settles, from what they read in its last round.
// - A memo's durability is the lowest of what it read in its last run or re-validation (Low for
//   the memos of a cycle); `durable_changed_at` says per durability when an input of it or a higher
//   one last changed, so a memo verified since then holds without a walk over its dependencies.
//   Firewall memos read (directly or below) are listed after a memo's deps and left out of its
//   durability; such a memo holds without the walk once each listed firewall holds unchanged.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "incremental/engine.hpp"

namespace quilm::inc::detail {

constexpr std::uint32_t kQueryField = 0xFF;
constexpr std::uint32_t kSingletonField = 0xFE;
constexpr std::uint32_t kNoHead = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kMaxTypeIndex = (1u << 24) - 1;
constexpr std::uint32_t kDefaultDepthLimit = 1'000'000;

// In `owner`, besides the claiming thread's token: some thread waits for the memo, so dropping the
// claim must wake the waiters.
constexpr std::uint32_t kWaitedFor = 1u << 31;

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

// A run of a query body that threw: memoised like a value and thrown again by every fetch.
struct FailedRun {
  std::exception_ptr error;
};

// A value, or a failed run; or, when `unwound`, neither: the run was cancelled.
struct Outcome {
  ErasedValue value;
  bool failed = false;
  bool unwound = false;
};

enum class MemoState : std::uint8_t { Empty, Valid, Running, Verifying };
enum : std::uint8_t { kProvisional = 1, kForceExecute = 2, kAccumulates = 4, kFailed = 8 };
// Only in a Result: the evaluation is being cancelled (EvalState::unwinding holds Cancelled), and
// the result names no value.
constexpr std::uint8_t kUnwound = 16;

// One cache line each: neighbouring keys are often evaluated by different threads.
struct alignas(64) Memo {
  std::atomic<Revision> verified_at{0};  // final for that revision
  std::atomic<std::uint32_t> owner{0};   // claiming thread's token (and kWaitedFor), 0: none
  MemoState state = MemoState::Empty;
  std::uint8_t flags = 0;
  Durability durability = Durability::Low;  // the lowest of what it read
  std::uint8_t firewall_count = 0;          // firewall memos it rests on, after its deps
  std::uint32_t dep_count = 0;
  Revision changed_at = 0;
  ErasedValue value;            // a FailedRun when flagged kFailed
  std::unique_ptr<Dep[]> deps;  // first-read order, no duplicates; then the firewalls
  std::unique_ptr<std::vector<PushEntry>> pushes;

  std::span<const Dep> firewalls() const {
    return {deps.get() + dep_count, std::size_t{firewall_count}};
  }
};
static_assert(sizeof(Memo) == 64, "a memo fills one cache line");

// Memos by key: fixed leaves of 256 memos under a growing directory, so a table wastes at most one
// leaf however many keys it has.
class MemoArray {
 public:
  MemoArray() = default;
  MemoArray(const MemoArray&) = delete;
  MemoArray& operator=(const MemoArray&) = delete;
  ~MemoArray() {
    leaves_.for_each([](std::uint32_t, std::atomic<Memo*>& leaf) {
      delete[] leaf.load(std::memory_order_relaxed);
    });
  }

  Memo& at(std::uint32_t key) {
    std::atomic<Memo*>& slot = leaves_.at(key >> kLeafBits);
    Memo* leaf = slot.load(std::memory_order_acquire);
    if (leaf == nullptr) {
      Memo* fresh = new Memo[kLeafSize];
      if (slot.compare_exchange_strong(leaf, fresh, std::memory_order_acq_rel)) {
        leaf = fresh;
      } else {
        delete[] fresh;
      }
    }
    return leaf[key & (kLeafSize - 1)];
  }
  Memo* find(std::uint32_t key) const {
    std::atomic<Memo*>* slot = leaves_.find(key >> kLeafBits);
    if (slot == nullptr) return nullptr;
    Memo* leaf = slot->load(std::memory_order_acquire);
    return leaf == nullptr ? nullptr : leaf + (key & (kLeafSize - 1));
  }
  template <class F>
  void for_each(F f) const {
    leaves_.for_each([&](std::uint32_t, std::atomic<Memo*>& slot) {
      Memo* leaf = slot.load(std::memory_order_acquire);
      if (leaf == nullptr) return;
      for (std::size_t i = 0; i < kLeafSize; ++i) f(leaf[i]);
    });
  }
  std::size_t slots() const {
    std::size_t n = 0;
    leaves_.for_each([&](std::uint32_t, std::atomic<Memo*>& slot) {
      if (slot.load(std::memory_order_acquire) != nullptr) n += kLeafSize;
    });
    return n;
  }

 private:
  static constexpr unsigned kLeafBits = 8;
  static constexpr std::size_t kLeafSize = std::size_t{1} << kLeafBits;
  StableArray<std::atomic<Memo*>> leaves_;
};

// The value of a memo of an LRU query: held weakly, so that once the LRU (and every other holder)
// let go of it only the memo's revisions and dependencies remain. The memo points to its cell for
// as long as it holds that value, or one equal to it; only the value inside comes and goes, so the
// cell has a lock of its own and is read without claiming the memo.
struct LruCell {
  mutable std::mutex mutex;
  mutable std::weak_ptr<const void> value;
  mutable ErasedValue pinned;  // the value itself while its key is pinned
  std::uint64_t fingerprint = 0;
  bool has_fingerprint = false;
  mutable std::atomic<std::uint64_t> used_at{0};  // the LRU's tick when it last entered the ring

  ErasedValue get() const {
    std::lock_guard<std::mutex> lock(mutex);
    return pinned ? pinned : value.lock();
  }
};

// The recently used values of one LRU query: strong references in use order, oldest first. A
// value used again re-enters only once half the ring has passed since it last entered, so most
// uses take no lock; a value may stand in the ring more than once.
struct Lru {
  std::mutex mutex;
  std::atomic<std::uint32_t> capacity{0};
  std::deque<ErasedValue> ring;
  std::unordered_set<std::uint32_t> pinned;  // keys
  std::atomic<std::uint64_t> tick{0};
};

struct QueryTable {
  const QueryOps* ops = nullptr;
  MemoArray memos;
  std::unique_ptr<Lru> lru;  // for queries with an LRU capacity
};

struct InputTable {
  const InputDesc* desc = nullptr;
  std::uint32_t count = 0;  // records ever made, released ones included
  std::uint32_t live = 0;
  std::vector<ErasedValue> values;     // record * field_count + field
  std::vector<Revision> changed_at;    // same layout
  std::vector<Durability> durability;  // same layout: what the value was written with
  std::vector<std::uint8_t> released;  // per record
  std::vector<std::uint32_t> free_ids;
  Revision singleton_created_at = 0;  // 0 while no singleton record exists

  std::size_t slot(std::uint32_t key, std::uint32_t field) const {
    if (key >= count || field >= desc->field_count || released[key]) {
      throw InvariantViolation(key < count && field < desc->field_count ? "released input record"
                                                                        : "unknown input record");
    }
    return std::size_t{key} * desc->field_count + field;
  }
};

struct WriterEntry {
  std::function<void()> on_ready;
  bool cancelling = true;
  bool queued = false;
  bool ready = false;  // granted the storage, waiting to be taken
  bool taken = false;
};

struct ReadLease {
  explicit ReadLease(std::shared_ptr<StorageState> state) : state(std::move(state)) {}
  ~ReadLease();
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  std::shared_ptr<StorageState> state;
  // Evaluations running under the lease, and how many of them are being cancelled; once all of
  // them are (and a write waits), the lease is given up early: the snapshot evaluates no more.
  std::mutex mutex;
  std::uint32_t evaluating = 0;
  std::uint32_t cancelled = 0;
  bool given_up = false;
};

struct StorageState {
  // The gate between evaluations (read leases) and writers. `gate` counts the read leases, with
  // kWriterPresent set while a writer writes or waits (changed under `gate_mutex`): a lease is
  // taken and given back on it alone while no writer is present, and under the mutex otherwise.
  // Every snapshot took the mutex before, and the workers taking theirs at once queued on it.
  static constexpr std::uint64_t kWriterPresent = std::uint64_t{1} << 63;
  std::atomic<std::uint64_t> gate{0};
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  std::uint32_t gate_sleepers = 0;  // threads waiting in gate_changed
  bool writing = false;
  bool writing_cancels = false;
  std::deque<WriterEntry*> writers;      // requests in creation order
  std::atomic<std::uint32_t> cancel{0};  // cancelling writers queued or writing

  // Threads waiting for memos that other threads claimed.
  std::mutex wait_mutex;
  std::condition_variable memo_released;
  std::atomic<std::uint32_t> memo_waiters{0};        // threads in wait_for_owner
  std::unordered_map<std::uint32_t, Memo*> waiting;  // thread token -> memo it waits for

  std::mutex input_mutex;
  std::atomic<Revision> revision{1};
  // Per durability: the last revision in which an input of that durability or a higher one
  // changed. Written under write access only.
  std::array<std::atomic<Revision>, kDurabilityLevels> durable_changed_at{};
  std::atomic<const void*> context_tag{nullptr};
  std::atomic<std::uint32_t> depth_limit{kDefaultDepthLimit};

  StableArray<std::atomic<QueryTable*>> queries;  // by type index
  std::mutex tables_mutex;                        // creation of query tables
  std::vector<std::unique_ptr<QueryTable>> tables;
  std::vector<std::unique_ptr<InputTable>> inputs;              // by type index
  StableArray<std::atomic<InternTableBase*>> interners;         // by type index
  std::vector<std::unique_ptr<InternTableBase>> intern_tables;  // owns them, under tables_mutex
};

// ---- the evaluation running on a thread ----

// De-duplication of a run's dependency list. While the list is short it is scanned, and only
// when the bit that the new entry's hash picks of a 64-bit filter is set: most reads are of
// something new, which then skips the scan. A long list (a query over every file of a workspace)
// gets an open-addressing index.
class DepIndex {
 public:
  static constexpr std::size_t kScanLimit = 16;

  bool indexed() const { return !slots_.empty(); }
  void clear() {
    filter_ = 0;
    slots_.clear();
  }
  // Whether the short list may hold `k`; notes it as held from now on.
  bool note(std::uint64_t k) {
    const std::uint64_t bit = std::uint64_t{1} << (mix(k) >> 58);
    const bool maybe = (filter_ & bit) != 0;
    filter_ |= bit;
    return maybe;
  }
  // Indexes `items`, a list that has just grown too long to scan.
  void start(std::span<const Dep> items) { rebuild(items, kScanLimit * 4); }
  // Makes room for one more entry, re-indexing `items` when the table would be over half full.
  void reserve_one(std::span<const Dep> items) {
    if ((items.size() + 1) * 2 > slots_.size()) rebuild(items, slots_.size() * 2);
  }
  // Adds `k`; false when it was there already.
  bool insert(std::uint64_t k) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t h = static_cast<std::size_t>(mix(k) >> 20) & mask;
    while (slots_[h] != kEmpty) {
      if (slots_[h] == k) return false;
      h = (h + 1) & mask;
    }
    slots_[h] = k;
    return true;
  }

 private:
  static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();
  static std::uint64_t mix(std::uint64_t k) { return k * 0x9E3779B97F4A7C15ull; }

  void rebuild(std::span<const Dep> items, std::size_t size) {
    slots_.assign(size, kEmpty);
    for (const Dep& e : items) insert(pack(e));
  }

  std::uint64_t filter_ = 0;
  std::vector<std::uint64_t> slots_;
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
  bool inner_changed =
      false;  // a head of this run's inner cycles ended unlike what its callers saw
  bool reads_accumulating = false;
  bool claims_memo = false;            // a run of the memo (not a recomputation of a final value)
  MemoState prior = MemoState::Empty;  // the memo's state before the run
  Durability durability = Durability::High;  // the lowest read so far
  Outcome provisional;                       // what calls that reach this running query receive
  Outcome old;                               // what dependants saw before this run (early cut-off)
  Revision old_changed_at = 0;
  std::size_t log_start = 0;  // length of the thread's provisional log when this run started
  // What it read, de-duplicated in first-read order, and the firewall memos it rests on: the tops
  // of the thread's dependency and firewall stacks from these places on.
  std::size_t deps_from = 0;
  std::size_t firewalls_from = 0;
  DepIndex dep_index;  // over its dependencies once they are many
  std::vector<PushEntry> pushes;
  std::vector<Memo*> members;  // memos left provisional with this frame as their cycle head
};

// A memo computed from provisional values, with what it held before its cycle started.
struct ProvisionalInfo {
  const QueryOps* ops;
  std::uint32_t head_depth;
  std::uint32_t iteration;
  Outcome old;
  Revision old_changed_at;
  Revision old_verified_at;
  std::size_t logged_at = 0;  // its place in the thread's provisional log
};

// Carries a cancellation out of a body and up to the run that called it: it is no std::exception,
// so a body's own handlers for its errors do not take it. The top-level call turns it into
// Cancelled.
struct CancelUnwind {};

// Raised when re-validation meets a memo that is itself being re-validated further down (the old
// dependency graph has a cycle): that memo gives up re-validating and runs instead.
struct RestartVerification {
  const Memo* memo;
};

// Raised when waiting for `memo` would close a cycle of threads waiting for each other: the thread
// drops what it holds, waits until `owner` lets go of the memo and starts its top-level call again.
struct WaitCycle {
  Memo* memo;
  std::uint32_t owner;
};

struct Result {
  const ErasedValue* value;  // null: a memo found empty while re-validating (it counts as changed)
  std::uint32_t head_depth;  // kNoHead: final
  std::uint8_t flags;
  Durability durability = Durability::Low;
};
// State of the evaluation running on this thread, if any. Kept per thread and reused, so a fetch
// that finds its memo valid allocates nothing.
struct EvalState {
  StorageState* storage = nullptr;
  Revision revision = 0;
  std::uint32_t token = 0;
  std::uint32_t nesting = 0;
  std::uint32_t depth_limit = 0;
  bool stack_known = false;
  const char* stack_floor = nullptr;  // frames below it would eat the thread's stack reserve
  std::vector<Frame*> stack;
  std::unordered_map<Memo*, ProvisionalInfo> provisional;
  // Provisional memos in the order their runs ended (an entry is current when its info's
  // `logged_at` names it): what ended while a frame ran is a suffix from that frame's `log_start`.
  std::vector<Memo*> provisional_log;
  // The dependencies and firewalls of the running queries, each run's own on top while it runs
  // (a query it calls has ended, and taken its own off, before it reads again): one buffer
  // serves every run instead of a list grown for each.
  std::vector<Dep> deps;
  std::vector<Dep> firewalls;
  // Query tables by type index, as found during the top-level call (its storage's; each passed
  // the context check when found).
  std::vector<QueryTable*> tables;
  std::exception_ptr unwinding;  // a framework exception on its way to the top-level call
  bool cancelling = false;       // and that exception is Cancelled, carried out by plain returns
  // Set with `cancelling`: every memo the thread held was let go and its lease given up, so from
  // then on it touches no memo, and every framework call throws at once.
  bool let_go = false;
  std::vector<Memo*> verifying;  // memos being re-validated on this thread, innermost last
  ReadLease* lease = nullptr;    // the snapshot's lease the evaluation runs under
  bool counted = false;          // the evaluation counts as cancelled on that lease
  bool own_lease = false;        // a lease taken for this top-level call alone, still held
  StorageState* write_access = nullptr;

  bool active() const { return storage != nullptr; }
};

inline thread_local EvalState tl_eval;

inline std::uint32_t thread_token() {
  static std::atomic<std::uint32_t> next{1};
  thread_local const std::uint32_t token = next.fetch_add(1);
  return token;
}

template <class E>
[[noreturn]] void throw_unwinding(EvalState& ev, E exception) {
  if (ev.cancelling) throw CancelUnwind{};  // once cancelled, it only unwinds
  ev.unwinding = std::make_exception_ptr(exception);
  throw exception;
}

// Notes that the evaluation is being cancelled, for the frames that leave by plain returns (in
// claims.cpp).
void note_cancelled(EvalState& ev);

[[noreturn]] inline void throw_cancelled(EvalState& ev) {
  note_cancelled(ev);
  throw CancelUnwind{};
}

inline bool cancel_requested(const EvalState& ev) {
  return ev.storage->cancel.load(std::memory_order_relaxed) != 0;
}

// Also after the write that cancelled the evaluation is done: an unwinding evaluation reads on.
inline void check_cancelled(EvalState& ev) {
  if (ev.cancelling || cancel_requested(ev)) throw_cancelled(ev);
}

constexpr Result kUnwoundResult{nullptr, kNoHead, kUnwound};

[[noreturn]] inline void rethrow_failure(const ErasedValue& value) {
  std::rethrow_exception(static_cast<const FailedRun*>(value.get())->error);
}

inline Result final_result(const Memo& m) { return {&m.value, kNoHead, m.flags, m.durability}; }

inline std::uint32_t owner_of(const Memo& m) {
  return m.owner.load(std::memory_order_seq_cst) & ~kWaitedFor;
}

inline const LruCell& cell_of(const ErasedValue& value) {
  return *static_cast<const LruCell*>(value.get());
}

// ---- tables ----

void check_type_index(std::uint32_t type_index);
QueryTable& query_table(StorageState& s, const QueryOps& ops);
void check_context(StorageState& s, const QueryOps& ops);

// The table of `ops` for a call inside the evaluation: found once per top-level call, after the
// context check.
inline QueryTable& evaluation_table(EvalState& ev, const QueryOps& ops) {
  if (ops.type_index < ev.tables.size()) {
    if (QueryTable* t = ev.tables[ops.type_index]) return *t;
  }
  check_context(*ev.storage, ops);
  QueryTable& t = query_table(*ev.storage, ops);
  if (ops.type_index >= ev.tables.size()) ev.tables.resize(std::size_t{ops.type_index} + 1);
  ev.tables[ops.type_index] = &t;
  return t;
}

inline QueryTable& existing_query_table(StorageState& s, std::uint32_t type_index) {
  return *s.queries.find(type_index)->load(std::memory_order_acquire);
}

inline InputTable* find_input_table(StorageState& s, std::uint32_t type_index) {
  return type_index < s.inputs.size() ? s.inputs[type_index].get() : nullptr;
}

inline const InputTable& existing_input_table(StorageState& s, const InputDesc& desc) {
  const InputTable* t = find_input_table(s, desc.type_index);
  if (t == nullptr) throw InvariantViolation("unknown input record");
  return *t;
}

inline Memo& dep_memo(StorageState& s, Dep d) {
  return existing_query_table(s, d.slot >> 8).memos.at(d.key);
}

// ---- recording what a run reads ----

inline std::span<const Dep> deps_of(const EvalState& ev, const Frame& f) {
  return {ev.deps.data() + f.deps_from, ev.deps.size() - f.deps_from};
}

inline std::span<const Dep> firewalls_of(const EvalState& ev, const Frame& f) {
  return {ev.firewalls.data() + f.firewalls_from, ev.firewalls.size() - f.firewalls_from};
}

// Adds `d` to the dependencies of `f`, the running query on top, unless it is there.
inline void add_dep(EvalState& ev, Frame& f, Dep d) {
  const std::uint64_t k = pack(d);
  if (!f.dep_index.indexed()) {
    if (f.dep_index.note(k)) {
      for (const Dep& e : deps_of(ev, f)) {
        if (pack(e) == k) return;
      }
    }
    ev.deps.push_back(d);
    if (ev.deps.size() - f.deps_from == DepIndex::kScanLimit) f.dep_index.start(deps_of(ev, f));
    return;
  }
  f.dep_index.reserve_one(deps_of(ev, f));
  if (f.dep_index.insert(k)) ev.deps.push_back(d);
}

// Adds the firewall `d` to `firewalls` unless it is there from `from` on.
inline void add_firewall(std::vector<Dep>& firewalls, std::size_t from, Dep d) {
  for (std::size_t i = from; i < firewalls.size(); ++i) {
    if (firewalls[i].slot == d.slot && firewalls[i].key == d.key) return;
  }
  firewalls.push_back(d);
}

// What a read of the query memo `d` (`memo`, of a table with `ops`) gives the reader's durability
// and firewalls (those of `firewalls` from `from` on): a firewall counts as High and is listed
// itself; another memo passes on its own.
inline void fold_query_read(const QueryOps& ops, Dep d, const Memo& memo, const Result& r,
                            Durability& durability, std::vector<Dep>& firewalls, std::size_t from) {
  if (ops.durability_firewall && r.head_depth == kNoHead) {
    add_firewall(firewalls, from, d);
    return;
  }
  durability = std::min(durability, r.head_depth == kNoHead ? r.durability : Durability::Low);
  if (r.head_depth != kNoHead) return;
  for (const Dep& firewall : memo.firewalls()) add_firewall(firewalls, from, firewall);
}

inline void record_read(EvalState& ev, Dep d, bool accumulating, std::uint32_t head_depth,
                        Durability durability) {
  if (ev.stack.empty()) return;
  Frame& top = *ev.stack.back();
  add_dep(ev, top, d);
  if (accumulating) top.reads_accumulating = true;
  top.min_head = std::min(top.min_head, head_depth);
  top.durability = std::min(top.durability, durability);
}

inline void record_query_read(EvalState& ev, const QueryOps& ops, Dep d, const Memo& memo,
                              const Result& r) {
  if (ev.stack.empty()) return;
  Frame& top = *ev.stack.back();
  add_dep(ev, top, d);
  if ((r.flags & kAccumulates) != 0 || r.head_depth != kNoHead) top.reads_accumulating = true;
  top.min_head = std::min(top.min_head, r.head_depth);
  if (!ops.durability_firewall && r.head_depth == kNoHead && memo.firewall_count == 0) {
    top.durability = std::min(top.durability, r.durability);  // the common read: no firewalls
    return;
  }
  fold_query_read(ops, d, memo, r, top.durability, ev.firewalls, top.firewalls_from);
}

// Whether no input as durable as `d` or more changed after `verified_at`.
inline bool unchanged_since(const StorageState& s, Durability d, Revision verified_at) {
  return s.durable_changed_at[static_cast<std::size_t>(d)].load(std::memory_order_relaxed) <=
         verified_at;
}

// ---- calls between the engine's files ----

// gate.cpp
void begin_read(StorageState& s, bool wait);
void end_read(StorageState& s);
void enqueue_writer(StorageState& s, WriterEntry& entry);
void withdraw_writer(StorageState& s, WriterEntry& entry);
void take_writer(StorageState& s, WriterEntry& entry);
void end_write(StorageState& s);
void wait_until_granted(StorageState& s, WriterEntry& entry);
void check_may_wait_for_write(StorageState& s);
bool give_up_lease_if_idle(const StorageState& s, ReadLease& lease);

// claims.cpp
void wake_memo_waiters(StorageState& s);
void unclaim(StorageState& s, Memo& m);
bool wait_for_owner_unless_cancelled(EvalState& ev, Memo& m, std::uint32_t owner);
bool claim(EvalState& ev, Memo& m);
void let_go_of_everything(EvalState& ev);

// dependencies.cpp
void open_deps(EvalState& ev, Frame& f);
void clear_deps(EvalState& ev, Frame& f);
Revision input_changed_at(StorageState& s, Dep d);
Durability input_durability(StorageState& s, Dep d);
void note_change(StorageState& s, Durability d, Revision now);
void store_firewalls(Memo& m, std::vector<Dep>& firewalls, Durability& durability);
void store_deps_and_pushes(const EvalState& ev, Memo& m, Frame& f);

// evaluation.cpp
bool same_outcome(const QueryOps& ops, const Outcome& a, const Outcome& b);
void pop_frame(EvalState& ev, Frame& f);
Result execute(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key, Memo& m);
Result bring_up_to_date(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key,
                        Memo& m, bool verifying);

// revalidation.cpp
enum class Verdict { Holds, Stale, Unwound };
Verdict verify(EvalState& ev, const Storage& ctx, Memo& m);

// cycles.cpp
Result cycle_hit(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key, Memo& m);
void reset_member(StorageState& s, Memo& m, const ProvisionalInfo& info);
std::vector<Memo*> settle_members(EvalState& ev, Frame& f, bool keep);
Result store_provisional(EvalState& ev, Frame& f, Outcome outcome);
void abandon(EvalState& ev, Frame& f, MemoState prior);

// accumulators.cpp
void flag_accumulating(StorageState& s, const std::vector<Memo*>& cycle);

// lru.cpp
bool cell_holds_equal(const QueryOps& ops, const LruCell& cell, const ErasedValue& fresh);
void touch(Lru& lru, const LruCell& cell, const ErasedValue& value);
ErasedValue make_cell(QueryTable& t, std::uint32_t key, ErasedValue value, bool hold);
ErasedValue refill(QueryTable& t, std::uint32_t key, const LruCell& cell, const ErasedValue& fresh);

// Holds the evaluation of one top-level call on this thread: under the handle's snapshot, or under
// a lease taken for the call (Cancelled at once when a write is waiting, or when the snapshot gave
// up its lease to one). Defined in gate.cpp.
class TopLevel {
 public:
  TopLevel(const Storage& context, StorageState& s);
  ~TopLevel();
  TopLevel(const TopLevel&) = delete;
  TopLevel& operator=(const TopLevel&) = delete;

 private:
  StorageState& s_;
};

// Runs `call` and starts it again whenever it had to let go of everything to break a cycle of
// threads waiting for each other.
template <class F>
auto with_restarts(EvalState& ev, F call) {
  for (;;) {
    try {
      return call();
    } catch (const WaitCycle& cycle) {
      ev.unwinding = nullptr;
      ev.cancelling = false;
      if (!wait_for_owner_unless_cancelled(ev, *cycle.memo, cycle.owner)) {
        note_cancelled(ev);
        throw Cancelled();
      }
    } catch (const CancelUnwind&) {
      throw Cancelled();
    }
  }
}

// Runs `write` with the storage to itself: under this thread's write access when it holds one,
// otherwise under access taken (and waited for) for this call alone.
template <class F>
void write_inputs(Storage& storage, F write) {
  StorageState& s = state_of(storage);
  if (tl_eval.write_access == &s) {
    std::lock_guard<std::mutex> lock(s.input_mutex);
    write(s);
    return;
  }
  WriteAccess access = acquire_write(storage);
  std::lock_guard<std::mutex> lock(s.input_mutex);
  write(s);
}

// Runs `f` with the storage to itself: under this thread's write access when it holds one.
template <class F>
void exclusively(Storage& storage, F f) {
  StorageState& s = state_of(storage);
  if (tl_eval.write_access == &s) {
    f(s);
    return;
  }
  WriteAccess access = acquire_write(storage);
  f(s);
}

}  // namespace quilm::inc::detail
