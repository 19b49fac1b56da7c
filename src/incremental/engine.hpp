// Untyped core of the incremental framework: the shared storage handle, read snapshots and write
// access, the exceptions the framework throws and the type-erased entry points that the typed front
// end (incremental/incremental.hpp) wraps. Code outside this library includes incremental.hpp, not
// this file.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quilm::inc {

// Revisions count input changes; every setter starts a new one. 64 bits so they never wrap.
using Revision = std::uint64_t;

// How rarely an input field changes. A memo is as durable as the least durable input it read,
// directly or through other memos; when only less durable inputs changed since it was verified, it
// holds without a walk over its dependencies. So a query over every file's path is not re-walked
// when a file's text changes.
enum class Durability : std::uint8_t { Low = 0, Medium = 1, High = 2 };
inline constexpr std::size_t kDurabilityLevels = 3;

// Thrown by a framework call inside an evaluation when an input change is waiting for the storage.
// It unwinds the whole evaluation, which leaves every memo as it was, and is caught where the task
// started.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override;
};

// A chain of queries, each calling the next, grew deeper than the storage's depth limit or than the
// evaluating thread's stack can hold. The evaluation unwinds like Cancelled (memos of the
// unfinished queries are left as they were; the finished ones deeper down are kept) and the
// exception reaches the caller, which treats the answer as absent. Query bodies let it pass.
class DepthLimitExceeded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Misuse of the framework by the calling code, never caused by input data: a push outside a query,
// a setter or record creation while a query runs on the same thread, an accumulated read inside a
// query, unknown or released ids, one storage used with two context types.
class InvariantViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A query reached itself again while it ran, and it declares no initial value to iterate from. The
// evaluation unwinds (memos are left as they were) and the exception reaches the caller.
class CycleError : public InvariantViolation {
 public:
  using InvariantViolation::InvariantViolation;
};

// Size of what the framework holds, for benchmarks and memory reports. Values themselves are
// excluded.
struct StorageStats {
  std::size_t inputs = 0;           // live input records (released ones excluded)
  std::size_t memos = 0;            // memos holding a value or an error
  std::size_t memo_slots = 0;       // memo records allocated (tables are dense per key)
  std::size_t dependencies = 0;     // recorded dependency edges
  std::size_t pushes = 0;           // accumulated values held by memos
  std::size_t accumulating = 0;     // memos that pushed, or read one that did, at any depth
  std::size_t framework_bytes = 0;  // memory of memo records, dependency lists and push lists
};

class Storage;
class WriteAccess;
namespace detail {
struct StorageState;
struct ReadLease;
struct WriterEntry;
StorageState& state_of(const Storage& storage);
std::shared_ptr<StorageState> share_state(const Storage& storage);
ReadLease* lease_of(const Storage& storage);  // the snapshot's, or null
void attach_lease(Storage& storage);
}  // namespace detail

// A handle to one storage: inputs, memos, interned records and accumulated values. Copies share the
// storage; a copy of a snapshot (see `snapshot` in incremental.hpp) is the same snapshot. Query
// contexts derive from it.
class Storage {
 public:
  Storage();  // a new, empty storage

  // Another handle to the same storage, usable on another thread; it shares this handle's snapshot
  // when it has one.
  Storage clone() const { return *this; }

  // The current revision; it grows by one with every setter call.
  Revision revision() const;
  // Waits until no evaluation runs (it cancels none); not inside a query, nor on a thread that
  // holds a snapshot.
  StorageStats stats() const;
  // The deepest chain of nested query calls an evaluation may reach (default 1,000,000); the
  // evaluating thread's stack may stop a chain earlier. Deeper calls throw DepthLimitExceeded.
  void set_depth_limit(std::uint32_t calls);

 private:
  friend detail::StorageState& detail::state_of(const Storage&);
  friend std::shared_ptr<detail::StorageState> detail::share_state(const Storage&);
  friend detail::ReadLease* detail::lease_of(const Storage&);
  friend void detail::attach_lease(Storage&);
  std::shared_ptr<detail::StorageState> state_;
  std::shared_ptr<detail::ReadLease> lease_;
};

// Exclusive use of a storage by the thread that took it: while it lives no evaluation runs, and
// setters, `create` and `release` called on this thread write at once. Dropping it lets waiting
// writers, then evaluations, proceed. Use and drop it on the thread that took it; taking a second
// one, or evaluating, on that thread meanwhile is an InvariantViolation.
class WriteAccess {
 public:
  WriteAccess(WriteAccess&& other) noexcept;
  WriteAccess& operator=(WriteAccess&& other) noexcept;
  WriteAccess(const WriteAccess&) = delete;
  WriteAccess& operator=(const WriteAccess&) = delete;
  ~WriteAccess();

 private:
  friend class WriteRequest;
  friend WriteAccess acquire_write(Storage& storage);
  explicit WriteAccess(std::shared_ptr<detail::StorageState> state);
  void end();
  std::shared_ptr<detail::StorageState> state_;
};

// A wish to write, for callers that must not block (the handler thread). Created, it raises the
// cancellation flag (running evaluations unwind at their next framework call) and keeps new
// snapshots and evaluations from starting. `on_ready` runs once, when no evaluation holds the
// storage and earlier requests are done: at once on the creating thread, or later on the thread
// whose evaluation let go of it last (a cancelled one lets go before it unwinds); it must only
// schedule work (post to an executor), since that thread may hold no lock of the caller. Then `take()` gives the access. Dropping a request that
// was not taken withdraws it. Requests are granted in creation order.
class WriteRequest {
 public:
  WriteRequest(Storage& storage, std::function<void()> on_ready);
  ~WriteRequest();
  WriteRequest(const WriteRequest&) = delete;
  WriteRequest& operator=(const WriteRequest&) = delete;

  // Whether `on_ready` has run.
  bool ready() const;
  // Exclusive access for the calling thread; InvariantViolation before `on_ready` ran or when taken
  // twice.
  WriteAccess take();

 private:
  friend class Storage;
  friend WriteAccess acquire_write(Storage& storage);
  // A request that does not cancel running evaluations: it waits for them to end.
  WriteRequest(const Storage& storage, std::function<void()> on_ready, bool cancelling);
  // Blocks until `on_ready` would run.
  void wait_ready();

  std::shared_ptr<detail::StorageState> state_;
  std::unique_ptr<detail::WriterEntry> entry_;
};

// Blocks the calling thread until the storage is free (after cancelling running evaluations), then
// gives it exclusive access. For threads that do not run the work evaluations wait for.
WriteAccess acquire_write(Storage& storage);

// Cancels every evaluation of the storage for good, those running and those to come: each unwinds
// with Cancelled at its next framework call. Writes still proceed. For a process that is ending and
// wants no more answers.
void stop_evaluations(Storage& storage);

namespace detail {

using ErasedValue = std::shared_ptr<const void>;

// Dense per-process index of a declaration type (query, input, interned record). The counter only
// ever hands out new numbers; tables of every storage are indexed by them so a lookup costs no
// hashing.
std::uint32_t next_type_index();
template <class T>
std::uint32_t type_index_of() {
  static const std::uint32_t index = next_type_index();
  return index;
}

// What the engine needs of one query type, filled by the typed front end.
struct QueryOps {
  std::uint32_t type_index;
  std::uint32_t key_type_index;  // of the declaration whose records key the query
  std::string_view name;
  ErasedValue (*compute)(const Storage& context, std::uint32_t key);
  bool (*equal)(const void* a, const void* b);
  ErasedValue (*initial)(const Storage& context, std::uint32_t key);  // null: no cycle iteration
  std::uint32_t max_iterations;
  const void* context_tag;  // identifies the context type the query's body expects
  bool durability_firewall = false;
  // Values kept only for the most recently used keys (and pinned ones); 0: kept for good.
  std::uint32_t lru_capacity = 0;
  // Optional: a digest of a value, so a value recomputed after eviction is still compared with the
  // one dependants saw (early cut-off) though that value is gone.
  std::uint64_t (*fingerprint)(const void* value) = nullptr;
};

struct InputDesc {
  std::uint32_t type_index;
  std::uint32_t field_count;
  bool singleton;
  const Durability* durabilities;  // one per field
};

// One interned declaration's table; `mentioning` lists the ids of its records that hold the record
// `index` of declaration `type_index` in one of their fields.
struct InternTableBase {
  virtual ~InternTableBase() = default;
  virtual void mentioning(std::uint32_t type_index, std::uint32_t index,
                          std::vector<std::uint32_t>& out) = 0;
  std::uint32_t type_index = 0;  // of its declaration
};

// Which records (by id) of one interned declaration name a given record in a field, keyed by
// (declaration type index << 32 | record index): a flat table with one entry per key, whose ids are
// chained in one shared array in the order they were noted. Many records may name one record (every
// key of a file names that file), so a key's ids never share its probe sequence: noting a mention
// costs the same however many came before it. Not synchronised.
class MentionIndex {
 public:
  void add(std::uint64_t key, std::uint32_t id);
  // Appends the ids noted under `key`, oldest first.
  void collect(std::uint64_t key, std::vector<std::uint32_t>& out) const;

 private:
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  struct Entry {
    std::uint64_t key;
    std::uint32_t first;  // into links_
    std::uint32_t last;
  };
  struct Link {
    std::uint32_t id;
    std::uint32_t next;  // kNone: the key's last
  };
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};
  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (entries_.size() - 1);
  }
  void grow();

  std::vector<Entry> entries_;  // open addressing, at most half full; kFree keys are free
  std::size_t used_ = 0;        // keys
  std::vector<Link> links_;
};

// An array that grows without moving its elements, so other threads keep their references while
// it grows: chunk c holds 64 << c elements and is created on first use.
template <class T>
class StableArray {
 public:
  StableArray() = default;
  StableArray(const StableArray&) = delete;
  StableArray& operator=(const StableArray&) = delete;
  ~StableArray() {
    for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
  }

  T& at(std::uint32_t index) {
    const auto [chunk, offset] = locate(index);
    T* elements = chunks_[chunk].load(std::memory_order_acquire);
    if (elements == nullptr) elements = allocate(chunk);
    return elements[offset];
  }
  T* find(std::uint32_t index) const {
    const auto [chunk, offset] = locate(index);
    T* elements = chunks_[chunk].load(std::memory_order_acquire);
    return elements == nullptr ? nullptr : elements + offset;
  }
  template <class F>
  void for_each(F f) const {
    for (unsigned c = 0; c < kChunks; ++c) {
      T* elements = chunks_[c].load(std::memory_order_acquire);
      if (elements == nullptr) continue;
      const std::uint64_t first = (std::uint64_t{1} << (c + kFirstBits)) - (1u << kFirstBits);
      for (std::size_t i = 0; i < chunk_size(c); ++i) {
        f(static_cast<std::uint32_t>(first + i), elements[i]);
      }
    }
  }

 private:
  static constexpr unsigned kFirstBits = 6;
  static constexpr unsigned kChunks = 33 - kFirstBits;  // indices up to 2^32 - 1

  static std::pair<unsigned, std::size_t> locate(std::uint32_t index) {
    const std::uint64_t v = std::uint64_t{index} + (1u << kFirstBits);
    const unsigned top = static_cast<unsigned>(std::bit_width(v)) - 1;
    return {top - kFirstBits, static_cast<std::size_t>(v - (std::uint64_t{1} << top))};
  }
  static std::size_t chunk_size(unsigned chunk) { return std::size_t{1} << (chunk + kFirstBits); }

  T* allocate(unsigned chunk) {
    T* fresh = new T[chunk_size(chunk)]();
    T* expected = nullptr;
    if (chunks_[chunk].compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      return fresh;
    }
    delete[] fresh;
    return expected;
  }

  std::atomic<T*> chunks_[kChunks] = {};
};

ErasedValue fetch(const Storage& context, const QueryOps& ops, std::uint32_t key);
void pin_value(Storage& storage, const QueryOps& ops, std::uint32_t key, bool pinned);
void drop_value(Storage& storage, const QueryOps& ops, std::uint32_t key);
void forget_value(Storage& storage, const QueryOps& ops, std::uint32_t key,
                  std::vector<ErasedValue>& dropped);
void forget_values_where(Storage& storage, const QueryOps& ops,
                         const std::function<bool(const void* value)>& holds,
                         std::vector<ErasedValue>& dropped);
ErasedValue peek_value(Storage& storage, const QueryOps& ops, std::uint32_t key);
void evict_lru_values(Storage& storage, const QueryOps& ops, std::vector<ErasedValue>& dropped);
void set_lru_capacity(Storage& storage, const QueryOps& ops, std::uint32_t capacity);
std::size_t live_lru_values(const Storage& storage, const QueryOps& ops);
void collect_accumulated(const Storage& context, const QueryOps& ops, std::uint32_t key,
                         const void* accumulator, std::vector<ErasedValue>& out);
void push_accumulated(const void* accumulator, ErasedValue value);

std::uint32_t create_input(Storage& storage, const InputDesc& desc, std::vector<ErasedValue> fields,
                           Durability floor);
void set_input(Storage& storage, const InputDesc& desc, std::uint32_t key, std::uint32_t field,
               ErasedValue value);
Durability input_durability(const Storage& storage, const InputDesc& desc, std::uint32_t key,
                            std::uint32_t field);
void release_input(Storage& storage, const InputDesc& desc, std::uint32_t key);
ErasedValue get_input(const Storage& storage, const InputDesc& desc, std::uint32_t key,
                      std::uint32_t field);
std::optional<std::uint32_t> find_singleton(const Storage& storage, const InputDesc& desc);

// Interning: the typed table of a declaration, made by `make` on first use; none before that.
// Inside an evaluation interning is a framework call and so a cancellation point.
InternTableBase& interner(StorageState& state, std::uint32_t type_index,
                          std::unique_ptr<InternTableBase> (*make)());
InternTableBase* find_interner(StorageState& state, std::uint32_t type_index);
void check_cancelled_if_evaluating(StorageState& state);
// The same, and on a snapshot outside queries what a top-level call on it would do.
void check_cancelled_at(const Storage& context);

}  // namespace detail
}  // namespace quilm::inc
