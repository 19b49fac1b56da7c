// The red-green engine: memo records, dependency recording, re-validation, cycle fixpoints,
// memoised errors, the accumulated read-back, the depth limit, the release of records, and the
// synchronisation that lets several threads evaluate one storage at once.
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
#include "incremental/engine.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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
constexpr std::uint32_t kDefaultDepthLimit = 1'000'000;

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
  bool claims_memo = false;  // a run of the memo (not a recomputation of a final value)
  MemoState prior = MemoState::Empty;        // the memo's state before the run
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

struct ReadyCallback {
  std::function<void()> call;
  void operator()() {
    if (call) call();
  }
};

}  // namespace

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
  // The gate between evaluations (read leases) and writers.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  std::uint32_t readers = 0;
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

namespace {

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

thread_local EvalState tl_eval;

std::uint32_t thread_token() {
  static std::atomic<std::uint32_t> next{1};
  thread_local const std::uint32_t token = next.fetch_add(1);
  return token;
}

// The lowest frame address an evaluation may reach on this thread: a sixteenth of the stack (at
// least 256 KiB) stays for query bodies' own work. None when the stack is unknown.
const char* stack_floor_of_this_thread() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* low = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || low == nullptr || size == 0) return nullptr;
  const std::size_t reserve = std::min(size / 2, std::max<std::size_t>(256 * 1024, size / 16));
  return static_cast<const char*>(low) + reserve;
}

template <class E>
[[noreturn]] void throw_unwinding(EvalState& ev, E exception) {
  if (ev.cancelling) throw CancelUnwind{};  // once cancelled, it only unwinds
  ev.unwinding = std::make_exception_ptr(exception);
  throw exception;
}

void let_go_of_everything(EvalState& ev);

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

[[noreturn]] void throw_cancelled(EvalState& ev) {
  note_cancelled(ev);
  throw CancelUnwind{};
}

bool cancel_requested(const EvalState& ev) {
  return ev.storage->cancel.load(std::memory_order_relaxed) != 0;
}

// Also after the write that cancelled the evaluation is done: an unwinding evaluation reads on.
void check_cancelled(EvalState& ev) {
  if (ev.cancelling || cancel_requested(ev)) throw_cancelled(ev);
}

constexpr Result kUnwoundResult{nullptr, kNoHead, kUnwound};

// ---- the gate ----

// Waits on the gate until `ready()`; the gate mutex is held.
template <class F>
void sleep_at_gate(StorageState& s, std::unique_lock<std::mutex>& lock, F ready) {
  ++s.gate_sleepers;
  s.gate_changed.wait(lock, ready);
  --s.gate_sleepers;
}

void wake_gate_sleepers(StorageState& s) {
  if (s.gate_sleepers != 0) s.gate_changed.notify_all();
}

// The first queued writer gets the storage once no evaluation holds it; its callback is returned,
// to be run after the gate mutex is released.
ReadyCallback grant_next_writer(StorageState& s) {
  if (s.writing || s.readers != 0 || s.writers.empty()) return {};
  WriterEntry& next = *s.writers.front();
  if (next.ready) return {};
  next.ready = true;
  wake_gate_sleepers(s);
  return ReadyCallback{std::move(next.on_ready)};
}

void wake_memo_waiters(StorageState& s) {
  { std::lock_guard<std::mutex> lock(s.wait_mutex); }
  s.memo_released.notify_all();
}

void begin_read(StorageState& s, bool wait) {
  std::unique_lock<std::mutex> lock(s.gate_mutex);
  if (s.writing || !s.writers.empty()) {
    if (!wait) throw Cancelled();
    sleep_at_gate(s, lock, [&] { return !s.writing && s.writers.empty(); });
  }
  ++s.readers;
}

void end_read(StorageState& s) {
  ReadyCallback ready;
  {
    std::lock_guard<std::mutex> lock(s.gate_mutex);
    --s.readers;
    ready = grant_next_writer(s);
  }
  ready();
}

void enqueue_writer(StorageState& s, WriterEntry& entry) {
  ReadyCallback ready;
  {
    std::lock_guard<std::mutex> lock(s.gate_mutex);
    s.writers.push_back(&entry);
    entry.queued = true;
    if (entry.cancelling) {
      s.cancel.fetch_add(1, std::memory_order_seq_cst);
      if (s.memo_waiters.load(std::memory_order_seq_cst) != 0) wake_memo_waiters(s);
    }
    ready = grant_next_writer(s);
  }
  ready();
}

void withdraw_writer(StorageState& s, WriterEntry& entry) {
  ReadyCallback ready;
  {
    std::lock_guard<std::mutex> lock(s.gate_mutex);
    if (!entry.queued) return;
    s.writers.erase(std::find(s.writers.begin(), s.writers.end(), &entry));
    entry.queued = false;
    if (entry.cancelling) s.cancel.fetch_sub(1);
    ready = grant_next_writer(s);
    wake_gate_sleepers(s);
  }
  ready();
}

void take_writer(StorageState& s, WriterEntry& entry) {
  EvalState& ev = tl_eval;
  if (ev.write_access != nullptr) {
    throw InvariantViolation("this thread holds write access already");
  }
  if (ev.storage == &s) throw InvariantViolation("inputs cannot change while a query runs here");
  std::lock_guard<std::mutex> lock(s.gate_mutex);
  if (!entry.ready || entry.taken) throw InvariantViolation("write request not granted");
  s.writers.pop_front();
  entry.queued = false;
  entry.taken = true;
  s.writing = true;
  s.writing_cancels = entry.cancelling;
  ev.write_access = &s;
}

void end_write(StorageState& s) {
  if (tl_eval.write_access == &s) tl_eval.write_access = nullptr;
  ReadyCallback ready;
  {
    std::lock_guard<std::mutex> lock(s.gate_mutex);
    s.writing = false;
    if (s.writing_cancels) s.cancel.fetch_sub(1);
    ready = grant_next_writer(s);
    wake_gate_sleepers(s);
  }
  ready();
}

void wait_until_granted(StorageState& s, WriterEntry& entry) {
  std::unique_lock<std::mutex> lock(s.gate_mutex);
  sleep_at_gate(s, lock, [&] { return entry.ready; });
}

void check_may_wait_for_write(StorageState& s) {
  const EvalState& ev = tl_eval;
  if (ev.storage == &s) {
    throw InvariantViolation("inputs cannot change while a query runs on this thread");
  }
  if (ev.write_access != nullptr)
    throw InvariantViolation("this thread holds write access already");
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

// ---- memo claims ----

// In `owner`, besides the claiming thread's token: some thread waits for the memo, so dropping the
// claim must wake the waiters.
constexpr std::uint32_t kWaitedFor = 1u << 31;

std::uint32_t owner_of(const Memo& m) {
  return m.owner.load(std::memory_order_seq_cst) & ~kWaitedFor;
}

void unclaim(StorageState& s, Memo& m) {
  if (m.owner.exchange(0, std::memory_order_seq_cst) & kWaitedFor) wake_memo_waiters(s);
}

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

// Waits until `owner` no longer holds `m`.
void wait_for_owner(EvalState& ev, Memo& m, std::uint32_t owner) {
  if (!wait_for_owner_unless_cancelled(ev, m, owner)) throw_cancelled(ev);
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

// ---- tables ----

void check_type_index(std::uint32_t type_index) {
  if (type_index > kMaxTypeIndex) throw InvariantViolation("too many declaration types");
}

QueryTable& query_table(StorageState& s, const QueryOps& ops) {
  if (std::atomic<QueryTable*>* slot = s.queries.find(ops.type_index)) {
    if (QueryTable* t = slot->load(std::memory_order_acquire)) return *t;
  }
  check_type_index(ops.type_index);
  std::lock_guard<std::mutex> lock(s.tables_mutex);
  std::atomic<QueryTable*>& slot = s.queries.at(ops.type_index);
  if (QueryTable* t = slot.load(std::memory_order_acquire)) return *t;
  auto table = std::make_unique<QueryTable>();
  table->ops = &ops;
  if (ops.lru_capacity != 0) {
    table->lru = std::make_unique<Lru>();
    table->lru->capacity.store(ops.lru_capacity, std::memory_order_relaxed);
  }
  slot.store(table.get(), std::memory_order_release);
  s.tables.push_back(std::move(table));
  return *s.tables.back();
}

void check_context(StorageState& s, const QueryOps& ops) {
  const void* tag = s.context_tag.load(std::memory_order_acquire);
  if (tag == ops.context_tag) return;
  if (tag == nullptr && s.context_tag.compare_exchange_strong(tag, ops.context_tag)) return;
  if (tag != ops.context_tag) {
    throw InvariantViolation("queries of one storage must share one context type");
  }
}

// The table of `ops` for a call inside the evaluation: found once per top-level call, after the
// context check.
QueryTable& evaluation_table(EvalState& ev, const QueryOps& ops) {
  if (ops.type_index < ev.tables.size()) {
    if (QueryTable* t = ev.tables[ops.type_index]) return *t;
  }
  check_context(*ev.storage, ops);
  QueryTable& t = query_table(*ev.storage, ops);
  if (ops.type_index >= ev.tables.size()) ev.tables.resize(std::size_t{ops.type_index} + 1);
  ev.tables[ops.type_index] = &t;
  return t;
}

QueryTable& existing_query_table(StorageState& s, std::uint32_t type_index) {
  return *s.queries.find(type_index)->load(std::memory_order_acquire);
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
  return t->changed_at[std::size_t{d.key} * t->desc->field_count + field];
}

std::span<const Dep> deps_of(const EvalState& ev, const Frame& f) {
  return {ev.deps.data() + f.deps_from, ev.deps.size() - f.deps_from};
}

std::span<const Dep> firewalls_of(const EvalState& ev, const Frame& f) {
  return {ev.firewalls.data() + f.firewalls_from, ev.firewalls.size() - f.firewalls_from};
}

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

// Adds `d` to the dependencies of `f`, the running query on top, unless it is there.
void add_dep(EvalState& ev, Frame& f, Dep d) {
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
void add_firewall(std::vector<Dep>& firewalls, std::size_t from, Dep d) {
  for (std::size_t i = from; i < firewalls.size(); ++i) {
    if (firewalls[i].slot == d.slot && firewalls[i].key == d.key) return;
  }
  firewalls.push_back(d);
}

// What a read of the query memo `d` (`memo`, of a table with `ops`) gives the reader's durability
// and firewalls (those of `firewalls` from `from` on): a firewall counts as High and is listed
// itself; another memo passes on its own.
void fold_query_read(const QueryOps& ops, Dep d, const Memo& memo, const Result& r,
                     Durability& durability, std::vector<Dep>& firewalls, std::size_t from) {
  if (ops.durability_firewall && r.head_depth == kNoHead) {
    add_firewall(firewalls, from, d);
    return;
  }
  durability = std::min(durability, r.head_depth == kNoHead ? r.durability : Durability::Low);
  if (r.head_depth != kNoHead) return;
  for (const Dep& firewall : memo.firewalls()) add_firewall(firewalls, from, firewall);
}

void record_read(EvalState& ev, Dep d, bool accumulating, std::uint32_t head_depth,
                 Durability durability) {
  if (ev.stack.empty()) return;
  Frame& top = *ev.stack.back();
  add_dep(ev, top, d);
  if (accumulating) top.reads_accumulating = true;
  top.min_head = std::min(top.min_head, head_depth);
  top.durability = std::min(top.durability, durability);
}

void record_query_read(EvalState& ev, const QueryOps& ops, Dep d, const Memo& memo,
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

// Whether no input as durable as `d` or more changed after `verified_at`.
bool unchanged_since(const StorageState& s, Durability d, Revision verified_at) {
  return s.durable_changed_at[static_cast<std::size_t>(d)].load(std::memory_order_relaxed) <=
         verified_at;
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

const LruCell& cell_of(const ErasedValue& value) { return *static_cast<const LruCell*>(value.get()); }

// Whether the value in `cell` equals `fresh` (a plain value): compared when the cell still holds
// it, else by fingerprint; without either, not equal.
bool cell_holds_equal(const QueryOps& ops, const LruCell& cell, const ErasedValue& fresh) {
  if (const ErasedValue held = cell.get()) return held == fresh || ops.equal(held.get(), fresh.get());
  return cell.has_fingerprint && ops.fingerprint != nullptr &&
         ops.fingerprint(fresh.get()) == cell.fingerprint;
}

// Whether `b` gives what `a` did. Of an LRU query, `a` (when it did not fail) holds a cell and `b`
// a plain value.
bool same_outcome(const QueryOps& ops, const Outcome& a, const Outcome& b) {
  if (a.failed || b.failed) return a.failed == b.failed && a.value == b.value;
  if (ops.lru_capacity != 0) return cell_holds_equal(ops, cell_of(a.value), b.value);
  return ops.equal(a.value.get(), b.value.get());
}

// ---- LRU values ----

bool is_pinned(Lru& lru, std::uint32_t key) {
  std::lock_guard<std::mutex> lock(lru.mutex);
  return lru.pinned.contains(key);
}

// Puts `value` at the young end of the ring; the oldest ones beyond the capacity leave it (and
// are destroyed after the lock).
void enter_ring(Lru& lru, const LruCell& cell, ErasedValue value) {
  std::vector<ErasedValue> dropped;
  std::lock_guard<std::mutex> lock(lru.mutex);
  lru.ring.push_back(std::move(value));
  cell.used_at.store(lru.tick.fetch_add(1, std::memory_order_relaxed) + 1,
                     std::memory_order_relaxed);
  while (lru.ring.size() > lru.capacity.load(std::memory_order_relaxed)) {
    dropped.push_back(std::move(lru.ring.front()));
    lru.ring.pop_front();
  }
}

// A use of `value`: it enters the ring again once half the ring has passed since it last did.
void touch(Lru& lru, const LruCell& cell, const ErasedValue& value) {
  const std::uint64_t now = lru.tick.load(std::memory_order_relaxed);
  const std::uint64_t capacity = lru.capacity.load(std::memory_order_relaxed);
  if (now - cell.used_at.load(std::memory_order_relaxed) > capacity / 2) {
    enter_ring(lru, cell, value);
  }
}

// A new cell for a fresh value of `t`'s query for `key`, held for good when `hold` (a provisional
// value: its cycle compares it later) or when the key is pinned.
ErasedValue make_cell(QueryTable& t, std::uint32_t key, ErasedValue value, bool hold) {
  auto cell = std::make_shared<LruCell>();
  cell->value = value;
  if (t.ops->fingerprint != nullptr) {
    cell->fingerprint = t.ops->fingerprint(value.get());
    cell->has_fingerprint = true;
  }
  if (hold || is_pinned(*t.lru, key)) cell->pinned = value;
  enter_ring(*t.lru, *cell, std::move(value));
  return cell;
}

// The value held by `cell` (of `t`'s query for `key`), which stands for one equal to `fresh`:
// `fresh` itself when the cell's value is gone.
ErasedValue refill(QueryTable& t, std::uint32_t key, const LruCell& cell,
                   const ErasedValue& fresh) {
  const bool pinned = is_pinned(*t.lru, key);
  ErasedValue held;
  {
    std::lock_guard<std::mutex> lock(cell.mutex);
    held = cell.pinned ? cell.pinned : cell.value.lock();
    if (!held) {
      cell.value = fresh;
      held = fresh;
    }
    if (pinned) cell.pinned = held;
  }
  enter_ring(*t.lru, cell, held);
  return held;
}

[[noreturn]] void rethrow_failure(const ErasedValue& value) {
  std::rethrow_exception(static_cast<const FailedRun*>(value.get())->error);
}

Result final_result(const Memo& m) { return {&m.value, kNoHead, m.flags, m.durability}; }

// ---- memo updates ----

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

Memo& dep_memo(StorageState& s, Dep d) {
  return existing_query_table(s, d.slot >> 8).memos.at(d.key);
}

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

void publish(EvalState& ev, Memo& m) {
  m.state = MemoState::Valid;
  m.verified_at.store(ev.revision, std::memory_order_release);
  unclaim(*ev.storage, m);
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

void pop_frame(EvalState& ev, Frame& f) {
  ev.stack.pop_back();
  clear_deps(ev, f);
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

// Gives up the lease of a snapshot all of whose running evaluations are being cancelled while a
// write waits; the lease mutex is held. Returns whether the caller is to end the read.
bool give_up_lease_if_idle(const StorageState& s, ReadLease& lease) {
  if (lease.given_up || lease.cancelled != lease.evaluating ||
      s.cancel.load(std::memory_order_seq_cst) == 0) {
    return false;
  }
  lease.given_up = true;
  return true;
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

Result bring_up_to_date(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key,
                        Memo& m, bool verifying);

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

enum class Verdict { Holds, Stale, Unwound };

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
ErasedValue lru_value(EvalState& ev, const Storage& ctx, QueryTable& t, std::uint32_t key,
                      Memo& m, ErasedValue stored) {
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

// Holds the evaluation of one top-level call on this thread: under the handle's snapshot, or under
// a lease taken for the call (Cancelled at once when a write is waiting, or when the snapshot gave
// up its lease to one).
class TopLevel {
 public:
  TopLevel(const Storage& context, StorageState& s) : s_(s) {
    EvalState& ev = tl_eval;
    if (ev.write_access == &s) {
      throw InvariantViolation("queries cannot run while this thread holds write access");
    }
    if (ReadLease* lease = lease_of(context)) {
      std::lock_guard<std::mutex> lock(lease->mutex);
      if (lease->given_up || s.cancel.load(std::memory_order_seq_cst) != 0) throw Cancelled();
      ++lease->evaluating;
      ev.lease = lease;
    } else {
      begin_read(s, false);
      ev.own_lease = true;
    }
    ev.storage = &s;
    ev.revision = s.revision.load(std::memory_order_acquire);
    ev.token = thread_token();
    ev.depth_limit = s.depth_limit.load(std::memory_order_relaxed);
    if (!ev.stack_known) {
      ev.stack_floor = stack_floor_of_this_thread();
      ev.stack_known = true;
    }
  }
  ~TopLevel() {
    EvalState& ev = tl_eval;
    ev.storage = nullptr;
    ev.stack.clear();
    ev.deps.clear();
    ev.firewalls.clear();
    ev.tables.clear();
    ev.provisional.clear();
    ev.provisional_log.clear();
    ev.verifying.clear();
    ev.unwinding = nullptr;
    ev.cancelling = false;
    ev.let_go = false;
    ev.nesting = 0;
    bool end = std::exchange(ev.own_lease, false);
    if (ReadLease* lease = std::exchange(ev.lease, nullptr)) {
      std::lock_guard<std::mutex> lock(lease->mutex);
      --lease->evaluating;
      if (std::exchange(ev.counted, false)) --lease->cancelled;
      // The others still running under it may all be cancelled.
      end = lease->evaluating != 0 && give_up_lease_if_idle(s_, *lease);
    }
    if (end) end_read(s_);
  }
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

}  // namespace

// ---- entry points ----

ReadLease::~ReadLease() {
  bool end = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    end = !given_up;
  }
  if (end) end_read(*state);
}

std::uint32_t next_type_index() {
  static std::atomic<std::uint32_t> next{0};
  return next.fetch_add(1);
}

StorageState& state_of(const Storage& storage) { return *storage.state_; }

std::shared_ptr<StorageState> share_state(const Storage& storage) { return storage.state_; }

ReadLease* lease_of(const Storage& storage) { return storage.lease_.get(); }

void attach_lease(Storage& storage) {
  if (storage.lease_) return;
  StorageState& s = *storage.state_;
  if (tl_eval.storage == &s) throw InvariantViolation("snapshots are taken outside queries only");
  if (tl_eval.write_access == &s) {
    throw InvariantViolation("a snapshot cannot be taken while this thread holds write access");
  }
  begin_read(s, true);
  storage.lease_ = std::make_shared<ReadLease>(storage.state_);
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

namespace {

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

Lru& lru_of(StorageState& s, const QueryOps& ops) {
  if (ops.lru_capacity == 0) throw InvariantViolation("the query keeps no LRU");
  return *query_table(s, ops).lru;
}

}  // namespace

void pin_value(Storage& storage, const QueryOps& ops, std::uint32_t key, bool pinned) {
  ErasedValue unpinned;
  exclusively(storage, [&](StorageState& s) {
    QueryTable& t = query_table(s, ops);
    Lru& lru = lru_of(s, ops);
    {
      std::lock_guard<std::mutex> lock(lru.mutex);
      if (pinned) {
        lru.pinned.insert(key);
      } else {
        lru.pinned.erase(key);
      }
    }
    Memo* m = t.memos.find(key);
    if (m == nullptr || m->state == MemoState::Empty || (m->flags & (kFailed | kProvisional))) {
      return;
    }
    const LruCell& cell = cell_of(m->value);
    {
      std::lock_guard<std::mutex> lock(cell.mutex);
      if (pinned) {
        if (!cell.pinned) cell.pinned = cell.value.lock();
      } else {
        unpinned = std::move(cell.pinned);
        cell.pinned = nullptr;
      }
    }
    // Unpinned, it is as recent as can be.
    if (unpinned) enter_ring(lru, cell, std::move(unpinned));
  });
}

void drop_value(Storage& storage, const QueryOps& ops, std::uint32_t key) {
  // Destroyed after the locks: a file's tree takes a while to free.
  std::vector<ErasedValue> dropped;
  exclusively(storage, [&](StorageState& s) {
    QueryTable& t = query_table(s, ops);
    if (!t.lru) return;
    Memo* m = t.memos.find(key);
    if (m == nullptr || m->state == MemoState::Empty || (m->flags & (kFailed | kProvisional))) {
      return;
    }
    const LruCell& cell = cell_of(m->value);
    // Without a fingerprint the next value could be compared with nothing: it is kept.
    if (!cell.has_fingerprint) return;
    ErasedValue held;
    {
      std::lock_guard<std::mutex> lock(cell.mutex);
      held = cell.value.lock();
      dropped.push_back(std::move(cell.pinned));
      cell.pinned = nullptr;
    }
    if (!held) return;
    Lru& lru = lru_of(s, ops);
    std::lock_guard<std::mutex> lock(lru.mutex);
    for (auto it = lru.ring.begin(); it != lru.ring.end();) {
      if (*it == held) {
        dropped.push_back(std::move(*it));
        it = lru.ring.erase(it);
      } else {
        ++it;
      }
    }
    dropped.push_back(std::move(held));
  });
}

void set_lru_capacity(Storage& storage, const QueryOps& ops, std::uint32_t capacity) {
  std::vector<ErasedValue> dropped;  // destroyed after the lock
  exclusively(storage, [&](StorageState& s) {
    Lru& lru = lru_of(s, ops);
    std::lock_guard<std::mutex> lock(lru.mutex);
    lru.capacity.store(std::max<std::uint32_t>(capacity, 1), std::memory_order_relaxed);
    while (lru.ring.size() > lru.capacity.load(std::memory_order_relaxed)) {
      dropped.push_back(std::move(lru.ring.front()));
      lru.ring.pop_front();
    }
  });
}

void evict_lru_values(Storage& storage, const QueryOps& ops, std::vector<ErasedValue>& dropped) {
  exclusively(storage, [&](StorageState& s) {
    Lru& lru = lru_of(s, ops);
    std::lock_guard<std::mutex> lock(lru.mutex);
    for (ErasedValue& value : lru.ring) dropped.push_back(std::move(value));
    lru.ring.clear();
  });
}

std::size_t live_lru_values(const Storage& storage, const QueryOps& ops) {
  Storage handle = storage;
  std::size_t live = 0;
  exclusively(handle, [&](StorageState& s) {
    QueryTable& t = query_table(s, ops);
    t.memos.for_each([&](const Memo& m) {
      if (m.state == MemoState::Empty || (m.flags & kFailed) || !t.lru) return;
      if (cell_of(m.value).get()) ++live;
    });
  });
  return live;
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

std::uint32_t create_input(Storage& storage, const InputDesc& desc, std::vector<ErasedValue> fields,
                           Durability floor) {
  if (fields.size() != desc.field_count) throw InvariantViolation("wrong number of input fields");
  std::uint32_t id = 0;
  write_inputs(storage, [&](StorageState& s) {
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
      s.revision.fetch_add(1);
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
        const std::size_t at = std::size_t{id} * desc.field_count + f;
        t.values[at] = std::move(fields[f]);
        t.changed_at[at] = now;
        t.durability[at] = std::max(desc.durabilities[f], floor);
      }
    } else {
      for (std::uint32_t f = 0; f < desc.field_count; ++f) {
        t.values.push_back(std::move(fields[f]));
        t.changed_at.push_back(now);
        t.durability.push_back(std::max(desc.durabilities[f], floor));
      }
      t.released.push_back(0);
      id = t.count++;
    }
    ++t.live;
  });
  return id;
}

void set_input(Storage& storage, const InputDesc& desc, std::uint32_t key, std::uint32_t field,
               ErasedValue value) {
  ErasedValue previous;  // released after the locks
  write_inputs(storage, [&](StorageState& s) {
    InputTable& t = const_cast<InputTable&>(existing_input_table(s, desc));
    const std::size_t slot = t.slot(key, field);
    const Revision now = s.revision.fetch_add(1) + 1;
    previous = std::exchange(t.values[slot], std::move(value));
    t.changed_at[slot] = now;
    // Whatever read the old value rests on the durability it was written with.
    note_change(s, std::max(t.durability[slot], desc.durabilities[field]), now);
    t.durability[slot] = desc.durabilities[field];
  });
}

Durability input_durability(const Storage& storage, const InputDesc& desc, std::uint32_t key,
                            std::uint32_t field) {
  StorageState& s = state_of(storage);
  std::lock_guard<std::mutex> lock(s.input_mutex);
  const InputTable& t = existing_input_table(s, desc);
  return t.durability[t.slot(key, field)];
}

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

ErasedValue get_input(const Storage& storage, const InputDesc& desc, std::uint32_t key,
                      std::uint32_t field) {
  StorageState& s = state_of(storage);
  EvalState& ev = tl_eval;
  if (ev.storage == &s) {
    check_cancelled(ev);
    const InputTable& t = existing_input_table(s, desc);
    const std::size_t at = t.slot(key, field);
    record_read(ev, Dep{make_slot(desc.type_index, field), key}, false, kNoHead, t.durability[at]);
    return t.values[at];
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
  if ((used_ + 1) * 2 > entries_.size()) grow();
  const auto link = static_cast<std::uint32_t>(links_.size());
  links_.push_back(Link{id, kNone});
  std::size_t at = home(key);
  while (entries_[at].key != kFree && entries_[at].key != key) {
    at = (at + 1) & (entries_.size() - 1);
  }
  Entry& entry = entries_[at];
  if (entry.key == key) {
    links_[entry.last].next = link;
    entry.last = link;
    return;
  }
  entry = Entry{key, link, link};
  ++used_;
}

void MentionIndex::collect(std::uint64_t key, std::vector<std::uint32_t>& out) const {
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
  for (const Entry& e : old) {
    if (e.key == kFree) continue;
    std::size_t at = home(e.key);
    while (entries_[at].key != kFree) at = (at + 1) & (entries_.size() - 1);
    entries_[at] = e;
  }
}

InternTableBase* find_interner(StorageState& state, std::uint32_t type_index) {
  std::atomic<InternTableBase*>* slot = state.interners.find(type_index);
  return slot == nullptr ? nullptr : slot->load(std::memory_order_acquire);
}

InternTableBase& interner(StorageState& state, std::uint32_t type_index,
                          std::unique_ptr<InternTableBase> (*make)()) {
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

}  // namespace detail

// ---- Storage, write access ----

Storage::Storage() : state_(std::make_shared<detail::StorageState>()) {}

Revision Storage::revision() const { return state_->revision.load(std::memory_order_acquire); }

void Storage::set_depth_limit(std::uint32_t calls) {
  state_->depth_limit.store(std::max<std::uint32_t>(calls, 1), std::memory_order_relaxed);
}

StorageStats Storage::stats() const {
  detail::StorageState& s = *state_;
  if (detail::tl_eval.storage == &s) {
    throw InvariantViolation("stats are read outside queries only");
  }
  // Exclusive without cancelling: running evaluations end first.
  std::optional<WriteAccess> access;
  if (detail::tl_eval.write_access != &s) {
    WriteRequest request(*this, nullptr, false);
    request.wait_ready();
    access.emplace(request.take());
  }
  StorageStats st;
  for (const auto& t : s.inputs) {
    if (t) st.inputs += t->live;
  }
  for (const auto& t : s.tables) {
    st.memo_slots += t->memos.slots();
    st.framework_bytes += t->memos.slots() * sizeof(detail::Memo);
    t->memos.for_each([&](const detail::Memo& m) {
      if (m.state != detail::MemoState::Empty) ++st.memos;
      if (m.flags & detail::kAccumulates) ++st.accumulating;
      st.dependencies += m.dep_count;
      st.framework_bytes += m.dep_count * sizeof(detail::Dep);
      if (m.pushes) {
        st.pushes += m.pushes->size();
        st.framework_bytes += sizeof(std::vector<detail::PushEntry>) +
                              m.pushes->capacity() * sizeof(detail::PushEntry);
      }
    });
  }
  return st;
}

WriteAccess::WriteAccess(std::shared_ptr<detail::StorageState> state) : state_(std::move(state)) {}

WriteAccess::WriteAccess(WriteAccess&& other) noexcept : state_(std::move(other.state_)) {}

WriteAccess& WriteAccess::operator=(WriteAccess&& other) noexcept {
  if (this != &other) {
    end();
    state_ = std::move(other.state_);
  }
  return *this;
}

WriteAccess::~WriteAccess() { end(); }

void WriteAccess::end() {
  if (!state_) return;
  detail::end_write(*state_);
  state_.reset();
}

WriteRequest::WriteRequest(Storage& storage, std::function<void()> on_ready)
    : WriteRequest(storage, std::move(on_ready), true) {}

WriteRequest::WriteRequest(const Storage& storage, std::function<void()> on_ready, bool cancelling)
    : state_(detail::share_state(storage)), entry_(std::make_unique<detail::WriterEntry>()) {
  detail::check_may_wait_for_write(*state_);
  entry_->on_ready = std::move(on_ready);
  entry_->cancelling = cancelling;
  detail::enqueue_writer(*state_, *entry_);
}

WriteRequest::~WriteRequest() { detail::withdraw_writer(*state_, *entry_); }

bool WriteRequest::ready() const {
  std::lock_guard<std::mutex> lock(state_->gate_mutex);
  return entry_->ready;
}

WriteAccess WriteRequest::take() {
  detail::take_writer(*state_, *entry_);
  return WriteAccess(state_);
}

void WriteRequest::wait_ready() { detail::wait_until_granted(*state_, *entry_); }

void stop_evaluations(Storage& storage) {
  detail::StorageState& s = detail::state_of(storage);
  // One count that no writer takes back; waiters for memos wake up to see it.
  s.cancel.fetch_add(1, std::memory_order_seq_cst);
  if (s.memo_waiters.load(std::memory_order_seq_cst) != 0) detail::wake_memo_waiters(s);
}

WriteAccess acquire_write(Storage& storage) {
  detail::StorageState& s = detail::state_of(storage);
  detail::check_may_wait_for_write(s);
  {
    // Nothing holds the storage and nobody waits: take it without queueing.
    std::lock_guard<std::mutex> lock(s.gate_mutex);
    if (!s.writing && s.readers == 0 && s.writers.empty()) {
      s.writing = true;
      s.writing_cancels = false;
      detail::tl_eval.write_access = &s;
      return WriteAccess(detail::share_state(storage));
    }
  }
  WriteRequest request(storage, nullptr);
  request.wait_ready();
  return request.take();
}

}  // namespace quilm::inc
