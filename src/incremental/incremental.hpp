// Incremental computation framework: input records with tracked fields, memoised tracked queries
// with early cut-off and re-validation, memoised errors, accumulators, interned argument records,
// cycle fixpoints, the release of records, and snapshots that several threads evaluate at once.
// Generic: it knows nothing of what it computes.
//
// Declaring things (all declarations are plain structs; only their members matter):
//
//   Input record: a tuple of fields, addressed by index; an unscoped enum names them.
//     struct FileInput {
//       using Fields = std::tuple<std::string, std::string>;
//       enum : std::size_t { path, text };
//       static constexpr bool singleton = false;  // optional; true allows one record at most
//       // Optional, one per field (default Low): how rarely each changes (see Durability).
//       static constexpr inc::Durability durabilities[] = {inc::Durability::High,
//                                                          inc::Durability::Low};
//     };
//     using File = inc::InputId<FileInput>;
//     File f = inc::create<FileInput>(storage, "a.sql", "select 1");  // starts no revision
//     auto t = inc::get<FileInput::text>(db, f);       // shared_ptr<const std::string>; tracked
//     inc::set<FileInput::text>(storage, f, "select 2");  // always starts a new revision
//     inc::release(storage, f);                         // drops it and its memos; new revision
//     std::optional<Ws> w = inc::singleton<WorkspaceInput>(db);  // tracked; creating it starts one
//
//   Interned record: equal tuples get the same small dense id, for good; reading one is not
//   tracked.
//     struct PairArgs { using Fields = std::tuple<File, std::string>; };
//     using PairKey = inc::InternedId<PairArgs>;
//     PairKey k = inc::intern<PairArgs>(db, f, "x");
//     const auto& [file, name] = inc::lookup(db, k);
//
//   Query: memoised per key (an InputId or an InternedId); the body reads inputs and calls queries
//   through the context it receives, directly or from plain helper functions (the active query is
//   thread-local, so those reads are recorded too).
//     struct Length {
//       using Key = File;
//       using Value = std::size_t;                 // compared with == for early cut-off
//       using Context = Db;                        // optional, default inc::Storage; Db derives
//                                                  // from inc::Storage; one type per storage
//       static constexpr std::string_view name = "length";        // optional, for messages
//       static Value compute(const Db& db, File f);  // or return std::shared_ptr<const Value>
//       static Value cycle_initial(const Db&, File);  // optional: iterate cycles from this value
//       static constexpr std::uint32_t max_cycle_iterations = 32;  // optional
//       static bool equal(const Value&, const Value&);  // optional, replaces ==
//     };
//     std::shared_ptr<const std::size_t> n = inc::fetch<Length>(db, f);
//
//   Errors: an exception thrown by a body is memoised like a value, with the dependencies read
//   before it: every fetch of that memo throws it again (after recording the read), until one of
//   those dependencies changes. So a caller that catches it depends on what caused it and runs
//   again when that is fixed. Two errors never count as equal for early cut-off. Framework
//   exceptions are not memoised: Cancelled, DepthLimitExceeded, InvariantViolation (CycleError
//   included), std::bad_alloc and the engine's internal ones unwind the whole evaluation, which
//   leaves every unfinished memo as it was. A body must let them pass; one that swallows them gets
//   its result thrown away and the exception thrown on.
//
//   Accumulator: a query (or a helper it calls) pushes values while it runs; they are read back per
//   (query, key) outside queries: the query is brought up to date, then the queries it read are
//   visited depth first in the order each was first read, each once, each contributing its own
//   pushes in push order. Pushes are kept while a query is only re-validated and replaced when it
//   runs again. Each memo knows whether it, or anything it read at any depth, pushed: the read-back
//   visits only those, so its cost follows the memos that pushed, not the dependency graph. A
//   failed query keeps what it pushed before it threw; reading back a failed query throws its
//   error.
//     struct DiagnosticAcc { using Value = Diagnostic; };
//     inc::push<DiagnosticAcc>(Diagnostic{...});
//     auto list = inc::accumulated<CheckFile, DiagnosticAcc>(db, key);  // shared_ptr<const>s
//
// Cycles: when a query reaches itself while it runs, the outermost query of the cycle is its head:
// the inner call gets the head's initial value, and the head runs again with its newest value until
// one run returns what the inner calls saw and every inner cycle head did the same (every other
// query of the cycle is recomputed in each round). After `max_cycle_iterations` runs without
// agreement the head settles on its initial value and the other queries of the cycle are recomputed
// from it when next read. A query without `cycle_initial` that is reached again while it runs
// throws CycleError. Which member a cycle is entered at depends on what is asked first (and on
// which thread gets there first), and in later revisions on which member re-validation reaches
// first, so declare `cycle_initial` on every query that can take part in a cycle; monotone queries
// starting from the least value reach the same fixpoint from every member. Memos of a cycle are
// run again, not re-validated, in later revisions when something reaches them.
//
// Depth: a chain of nested query calls deeper than the storage's depth limit (1,000,000 unless set
// with `set_depth_limit`), or one that would eat into the last sixteenth of the thread's stack,
// throws DepthLimitExceeded; the caller treats the answer as absent. Run deep evaluations on
// threads with large stacks (the runtime's worker threads reserve 1 GiB each).
//
// Durability: an input field declared Medium or High changes rarely (a file's path, the list of
// files). Each memo keeps the lowest durability it read, through the memos it read too; when no
// input of that durability or higher changed since the memo was last verified, it holds at once,
// without walking its dependencies. Memos of a cycle count as Low. Releasing a record counts as a
// change of every durability. A record may be created with a floor (`create_durable`): its fields
// are that durable until they are set, and setting one counts as a change at the higher of the two
// durabilities.
//
// Durability firewall: a query that rests on many less durable fields yet seldom changes (an index
// over every file) may declare `static constexpr bool durability_firewall = true;`. Its readers
// take it as High and list it instead (as do their readers, through them); after a change a reader
// holds, without a walk over its dependencies, when nothing as durable as the rest of what it read
// changed and each firewall it lists holds with an unchanged value. The firewall itself is
// re-validated as usual, once per revision. A memo lists at most 255 firewalls (more: Low).
//
// LRU: a query whose values are large and cheap to compute again (a file's syntax tree) may declare
// `static constexpr std::uint32_t lru_capacity = N;`. Its memos then keep their revisions and
// dependencies for good but their values only while one of the N most recently used ones, or while
// pinned (`pin`), or while someone holds them. A fetch of an evicted value runs the body again,
// without touching the memo: dependants stay valid. When its inputs changed, the new value is
// compared with the old one if it is still held, or else through `static std::uint64_t
// fingerprint(const Value&)` when the query declares it (equal digests count as equal values);
// with neither, it counts as changed. Such a query cannot head a cycle (no `cycle_initial`), and
// its body must give the same value for the same reads.
//
// Memo tables are arrays indexed by the key's id: keys are the dense ids of input and interned
// records. Released input ids are given to later records of the same declaration.
//
// Threads, snapshots and writes. The storage is shared by every copy of a handle (or of a context
// deriving from Storage). Evaluations (fetch, accumulated) may run on any number of threads at
// once: a memo is computed by one thread while the others that need it wait for it and take its
// result. Threads that would wait for each other in a cycle are detected: one of them drops what
// it holds (its unfinished runs are lost), waits, and starts its call again, so the other meets the
// cycle on its own stack.
// - Every evaluation holds the storage at one revision: a snapshot (`inc::snapshot`) holds it for
//   its whole life, so all its calls see one revision; a call on a handle that is no snapshot holds
//   it for that call alone (and throws Cancelled at once when a write is waiting).
// - A write (set, create, release) needs the storage to itself. It raises the cancellation flag:
//   every evaluation throws Cancelled at its next framework call (fetch, get, singleton, intern,
//   push, or while it waits for another thread), catch it where the task started and drop the
//   snapshot. Then, once no evaluation holds the storage, it writes. An evaluation stops holding it
//   as soon as it meets the flag, before it unwinds; a snapshot, once every evaluation running on
//   it has met the flag (an idle one, once dropped). A snapshot that let go evaluates no more.
//   On its way out of query bodies the cancellation is no std::exception: a body's handlers for
//   its own errors do not run for it (a `catch (...)` does, and must let it pass). A setter called on a thread
//   that holds a WriteAccess writes at once; otherwise it blocks its thread until it can write.
// - Threads that must never block (a server's handler thread) use a WriteRequest: it raises the
//   flag at once and calls back when the storage is free; the caller then takes a WriteAccess and
//   runs its setters. `runtime/storage_access.hpp` wraps this for coroutines.
// - Rule for a server: evaluations run on worker threads only, each over a snapshot taken there;
//   the thread that sets inputs never evaluates and never takes snapshots, so no thread ever waits
//   for itself. A thread holding a snapshot must not call a blocking setter.
// Reads outside queries (get, lookup, intern, revision) never wait for evaluations to end.
//
// Untracked reads (files on disk, configuration) are allowed in query bodies; their changes are
// seen only when a tracked read makes the query run again.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "incremental/engine.hpp"

namespace quilm::inc {

namespace detail {
struct InputKind;
struct InternedKind;
}  // namespace detail

// Identifier of one record of declaration `Decl`: small, copyable, compared by value. `Kind` keeps
// input records and interned records apart.
template <class Decl, class Kind>
class Id {
 public:
  using Declaration = Decl;
  static constexpr Id from_index(std::uint32_t index) { return Id(index); }
  constexpr std::uint32_t index() const { return index_; }
  friend constexpr bool operator==(Id, Id) = default;
  friend constexpr auto operator<=>(Id, Id) = default;

 private:
  constexpr explicit Id(std::uint32_t index) : index_(index) {}
  std::uint32_t index_;
};

// An input record.
template <class Decl>
using InputId = Id<Decl, detail::InputKind>;
// An interned record; ids are dense from 0 and never change.
template <class Decl>
using InternedId = Id<Decl, detail::InternedKind>;

// The value of queries that only push into accumulators.
struct Unit {
  friend constexpr bool operator==(Unit, Unit) = default;
};

// Hashing of interned fields: std::hash where it exists, filesystem paths by their own hash.
template <class T>
struct FieldHash {
  std::size_t operator()(const T& value) const { return std::hash<T>{}(value); }
};
template <>
struct FieldHash<std::filesystem::path> {
  std::size_t operator()(const std::filesystem::path& value) const {
    return std::filesystem::hash_value(value);
  }
};
template <class T>
struct FieldHash<std::vector<T>> {
  std::size_t operator()(const std::vector<T>& values) const {
    std::size_t seed = values.size();
    for (const T& v : values) seed = seed * 0x9E3779B97F4A7C15ull + FieldHash<T>{}(v);
    return seed;
  }
};

namespace detail {

template <class Decl>
using fields_t = typename Decl::Fields;
template <std::size_t I, class Decl>
using field_t = std::tuple_element_t<I, fields_t<Decl>>;

template <class Decl>
constexpr bool is_singleton() {
  if constexpr (requires { Decl::singleton; }) {
    return Decl::singleton;
  } else {
    return false;
  }
}

template <class Decl>
constexpr auto field_durabilities() {
  constexpr std::size_t n = std::tuple_size_v<fields_t<Decl>>;
  std::array<Durability, n == 0 ? 1 : n> out{};
  if constexpr (requires { Decl::durabilities; }) {
    static_assert(std::size(Decl::durabilities) == n, "one durability per field");
    for (std::size_t i = 0; i < n; ++i) out[i] = Decl::durabilities[i];
  }
  return out;
}

template <class Decl>
const InputDesc& input_desc() {
  static constexpr auto durabilities = field_durabilities<Decl>();
  static const InputDesc desc{type_index_of<Decl>(),
                              static_cast<std::uint32_t>(std::tuple_size_v<fields_t<Decl>>),
                              is_singleton<Decl>(), durabilities.data()};
  return desc;
}

template <class Q>
struct ContextOf {
  using type = Storage;
};
template <class Q>
requires requires { typename Q::Context; }
struct ContextOf<Q> {
  using type = typename Q::Context;
};

template <class C>
inline constexpr char context_tag = 0;
template <class Acc>
inline constexpr char accumulator_tag = 0;

template <class Q>
using value_t = typename Q::Value;

template <class Q>
bool equal_erased(const void* a, const void* b) {
  if (a == b) return true;
  const auto& x = *static_cast<const value_t<Q>*>(a);
  const auto& y = *static_cast<const value_t<Q>*>(b);
  if constexpr (requires { Q::equal(x, y); }) {
    return Q::equal(x, y);
  } else {
    return x == y;
  }
}

template <class Q>
ErasedValue wrap_value(auto&& result) {
  using R = std::remove_cvref_t<decltype(result)>;
  if constexpr (std::is_same_v<R, std::shared_ptr<const value_t<Q>>> ||
                std::is_same_v<R, std::shared_ptr<value_t<Q>>>) {
    return std::forward<decltype(result)>(result);
  } else {
    return std::make_shared<const value_t<Q>>(std::forward<decltype(result)>(result));
  }
}

template <class Q>
ErasedValue compute_erased(const Storage& context, std::uint32_t key) {
  const auto& typed = static_cast<const typename ContextOf<Q>::type&>(context);
  return wrap_value<Q>(Q::compute(typed, Q::Key::from_index(key)));
}

template <class Q>
ErasedValue initial_erased(const Storage& context, std::uint32_t key) {
  const auto& typed = static_cast<const typename ContextOf<Q>::type&>(context);
  return wrap_value<Q>(Q::cycle_initial(typed, Q::Key::from_index(key)));
}

inline constexpr std::uint32_t kDefaultMaxCycleIterations = 32;

template <class Q>
const QueryOps& query_ops() {
  static const QueryOps ops = [] {
    QueryOps o{};
    o.type_index = type_index_of<Q>();
    o.key_type_index = type_index_of<typename Q::Key::Declaration>();
    if constexpr (requires { Q::name; }) {
      o.name = Q::name;
    } else {
      o.name = "query";
    }
    o.compute = &compute_erased<Q>;
    o.equal = &equal_erased<Q>;
    if constexpr (requires { &Q::cycle_initial; }) {
      o.initial = &initial_erased<Q>;
    } else {
      o.initial = nullptr;
    }
    if constexpr (requires { Q::max_cycle_iterations; }) {
      static_assert(Q::max_cycle_iterations >= 1);
      o.max_iterations = Q::max_cycle_iterations;
    } else {
      o.max_iterations = kDefaultMaxCycleIterations;
    }
    o.context_tag = &context_tag<typename ContextOf<Q>::type>;
    if constexpr (requires { Q::durability_firewall; })
      o.durability_firewall = Q::durability_firewall;
    if constexpr (requires { Q::lru_capacity; }) {
      static_assert(Q::lru_capacity >= 1);
      static_assert(!requires { &Q::cycle_initial; }, "an LRU query cannot head a cycle");
      o.lru_capacity = Q::lru_capacity;
    }
    if constexpr (requires(const value_t<Q>& v) { Q::fingerprint(v); }) {
      o.fingerprint = [](const void* value) -> std::uint64_t {
        return Q::fingerprint(*static_cast<const value_t<Q>*>(value));
      };
    }
    return o;
  }();
  return ops;
}

// Whether a field names a record that may be released (singletons never are).
template <class T>
struct IdTraits {
  static constexpr bool releasable = false;
};
template <class Decl, class Kind>
struct IdTraits<Id<Decl, Kind>> {
  static constexpr bool releasable = !is_singleton<Decl>();
  using Declaration = Decl;
};

// The records of one interned declaration. Interning locks one of many shards (picked by hash),
// so threads interning at once rarely meet; looking a record up by id takes no lock. A shard finds
// a tuple through a flat table of slots (the tuple's address, part of its hash, its id), so a
// lookup touches one slot and, when the hash matches, the tuple: scopes intern on every lookup.
template <class Decl>
class InternTable final : public InternTableBase {
 public:
  using Tuple = fields_t<Decl>;

  static std::unique_ptr<InternTableBase> make() { return std::make_unique<InternTable>(); }

  // The id of the record with these fields (each given as its field's type, or a text for a
  // string field), made when there is none: a record already there is found without building one.
  template <class... Args>
  std::uint32_t intern(Args&&... fields) {
    static_assert(sizeof...(Args) == std::tuple_size_v<Tuple>, "one value per field");
    const std::size_t hash = hash_fields(fields...);
    Shard& shard = shards_[(hash >> 32) & (kShards - 1)];
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (!shard.slots.empty()) {
      const std::size_t mask = shard.slots.size() - 1;
      for (std::size_t s = hash & mask; shard.slots[s].tuple != nullptr; s = (s + 1) & mask) {
        const Slot& slot = shard.slots[s];
        if (slot.tag == tag && same_fields(*slot.tuple, fields...)) return slot.id;
      }
    }
    const std::uint32_t id = next_.fetch_add(1, std::memory_order_relaxed);
    const Tuple& stored = shard.tuples.emplace_back(std::forward<Args>(fields)...);
    if ((shard.tuples.size()) * 2 > shard.slots.size()) grow(shard);
    place(shard, Slot{&stored, tag, id}, hash);
    note_mentions(shard, stored, id);
    by_id_.at(id).store(&stored, std::memory_order_release);
    return id;
  }

  const Tuple* find(std::uint32_t id) const {
    std::atomic<const Tuple*>* slot = by_id_.find(id);
    return slot == nullptr ? nullptr : slot->load(std::memory_order_acquire);
  }

  void mentioning(std::uint32_t type_index, std::uint32_t index,
                  std::vector<std::uint32_t>& out) override {
    for (Shard& shard : shards_) {
      std::lock_guard<std::mutex> lock(shard.mutex);
      shard.mentions.collect(mention_key(type_index, index), out);
    }
  }

 private:
  // A field's hash as its own type would give it; a text for a string hashes as the string does.
  template <class F, class A>
  static std::size_t field_hash(const A& value) {
    if constexpr (std::is_same_v<A, F>) {
      return FieldHash<F>{}(value);
    } else if constexpr (std::is_same_v<F, std::string> &&
                         std::is_convertible_v<const A&, std::string_view>) {
      return std::hash<std::string_view>{}(std::string_view(value));
    } else {
      return FieldHash<F>{}(F(value));
    }
  }
  template <class F, class A>
  static bool same_field(const F& stored, const A& value) {
    if constexpr (std::is_same_v<A, F>) {
      return stored == value;
    } else if constexpr (std::is_same_v<F, std::string> &&
                         std::is_convertible_v<const A&, std::string_view>) {
      return std::string_view(stored) == std::string_view(value);
    } else {
      return stored == F(value);
    }
  }
  template <class... Args>
  static std::size_t hash_fields(const Args&... fields) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::size_t seed = 0;
      ((seed = seed * 0x9E3779B97F4A7C15ull +
               field_hash<std::tuple_element_t<I, Tuple>, Args>(fields)),
       ...);
      return seed;
    }
    (std::index_sequence_for<Args...>{});
  }
  template <class... Args>
  static bool same_fields(const Tuple& stored, const Args&... fields) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (same_field(std::get<I>(stored), fields) && ...);
    }
    (std::index_sequence_for<Args...>{});
  }
  struct TupleHash {
    std::size_t operator()(const Tuple& t) const {
      return std::apply([](const auto&... v) { return hash_fields(v...); }, t);
    }
  };
  struct Slot {
    const Tuple* tuple = nullptr;  // none: the slot is free
    std::uint32_t tag = 0;         // the high half of the tuple's hash
    std::uint32_t id = 0;
  };
  struct Shard {
    std::mutex mutex;
    std::deque<Tuple> tuples;  // never move, so slots and `by_id_` point into them
    std::vector<Slot> slots;   // open addressing, at most half full
    // Record (declaration and id) named by a field -> the ids of this shard's tuples naming it.
    MentionIndex mentions;
  };
  static constexpr std::size_t kShards = 64;

  static std::uint64_t mention_key(std::uint32_t type_index, std::uint32_t index) {
    return std::uint64_t{type_index} << 32 | index;
  }

  // Remembers the records that fields of record `id` name, so their release finds it.
  static void note_mentions(Shard& shard, const Tuple& tuple, std::uint32_t id) {
    std::apply(
        [&](const auto&... field) {
          auto note = [&](const auto& f) {
            using F = std::remove_cvref_t<decltype(f)>;
            if constexpr (IdTraits<F>::releasable) {
              shard.mentions.add(
                  mention_key(type_index_of<typename IdTraits<F>::Declaration>(), f.index()), id);
            }
          };
          (note(field), ...);
        },
        tuple);
  }

  static void place(Shard& shard, const Slot& slot, std::size_t hash) {
    const std::size_t mask = shard.slots.size() - 1;
    std::size_t s = hash & mask;
    while (shard.slots[s].tuple != nullptr) s = (s + 1) & mask;
    shard.slots[s] = slot;
  }
  static void grow(Shard& shard) {
    std::vector<Slot> old(std::max<std::size_t>(16, shard.slots.size() * 2));
    old.swap(shard.slots);
    for (const Slot& slot : old) {
      if (slot.tuple != nullptr) place(shard, slot, TupleHash{}(*slot.tuple));
    }
  }

  std::array<Shard, kShards> shards_;
  std::atomic<std::uint32_t> next_{0};
  StableArray<std::atomic<const Tuple*>> by_id_;
};

}  // namespace detail

// The context type a query's body receives (Q::Context, or Storage when it declares none).
template <class Q>
using context_t = typename detail::ContextOf<Q>::type;

// ---- Inputs ----

namespace detail {
// A field's value as stored: a value given shared (one object many records hold) is kept as it is.
template <class T, class A>
std::shared_ptr<const void> field_value(A&& value) {
  if constexpr (std::is_same_v<std::decay_t<A>, std::shared_ptr<const T>>) {
    return std::forward<A>(value);
  } else {
    return std::make_shared<const T>(std::forward<A>(value));
  }
}
}  // namespace detail

// Creates a record with its fields in declaration order (each a value, or a
// `std::shared_ptr<const T>` many records share). Cancels running evaluations like a setter
// (it needs the storage to itself) but starts no revision, since nothing can have read the record.
// Creating the record of a singleton declaration does start one. Not allowed inside a query.
template <class Decl, class... Args>
InputId<Decl> create(Storage& storage, Args&&... fields) {
  return create_durable<Decl>(storage, Durability::Low, std::forward<Args>(fields)...);
}

// The same with every field at least `floor` durable until it is next set, when it takes its
// declared durability again: values loaded once (files nobody has edited yet) can be High while
// the field, once written again, is Low.
template <class Decl, class... Args>
InputId<Decl> create_durable(Storage& storage, Durability floor, Args&&... fields) {
  using Fields = detail::fields_t<Decl>;
  static_assert(sizeof...(Args) == std::tuple_size_v<Fields>, "one value per field");
  std::vector<detail::ErasedValue> values;
  values.reserve(sizeof...(Args));
  auto args = std::forward_as_tuple(std::forward<Args>(fields)...);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (values.push_back(
         detail::field_value<std::tuple_element_t<I, Fields>>(std::get<I>(std::move(args)))),
     ...);
  }
  (std::index_sequence_for<Args...>{});
  return InputId<Decl>::from_index(
      detail::create_input(storage, detail::input_desc<Decl>(), std::move(values), floor));
}

// Reads field I; inside a query the read is a dependency on that field of that record alone.
template <std::size_t I, class Decl>
std::shared_ptr<const detail::field_t<I, Decl>> get(const Storage& storage, InputId<Decl> id) {
  return std::static_pointer_cast<const detail::field_t<I, Decl>>(
      detail::get_input(storage, detail::input_desc<Decl>(), id.index(), I));
}

// Writes field I (a value, or one shared) and starts a new revision, whatever the value. Never waits for snapshots; cancels
// evaluations running on other threads. Not allowed inside a query.
template <std::size_t I, class Decl, class V>
void set(Storage& storage, InputId<Decl> id, V&& value) {
  detail::set_input(storage, detail::input_desc<Decl>(), id.index(), I,
                    detail::field_value<detail::field_t<I, Decl>>(std::forward<V>(value)));
}

// The durability field I's value was written with: the declared one, or a creation's floor.
template <std::size_t I, class Decl>
Durability durability(const Storage& storage, InputId<Decl> id) {
  return detail::input_durability(storage, detail::input_desc<Decl>(), id.index(), I);
}

// Releases a record that no input lists any more (a section of a multi-model file that went away):
// its field values and every memo keyed by it, or by an interned record holding it, are dropped,
// and its id may be given to the next record `create` makes. Starts a new revision, so whatever
// read the record runs again; reading it afterwards is an InvariantViolation. Remove the record
// from every input that lists it first. Not for singletons; not allowed inside a query.
template <class Decl>
void release(Storage& storage, InputId<Decl> id) {
  detail::release_input(storage, detail::input_desc<Decl>(), id.index());
}

// The record of a singleton declaration, none before it is created; tracked inside a query.
template <class Decl>
std::optional<InputId<Decl>> singleton(const Storage& storage) {
  static_assert(detail::is_singleton<Decl>(), "declare `static constexpr bool singleton = true`");
  std::optional<std::uint32_t> index = detail::find_singleton(storage, detail::input_desc<Decl>());
  if (!index) return std::nullopt;
  return InputId<Decl>::from_index(*index);
}

// ---- Interning ----

template <class Decl, class... Args>
InternedId<Decl> intern(const Storage& storage, Args&&... fields) {
  detail::StorageState& state = detail::state_of(storage);
  detail::check_cancelled_if_evaluating(state);
  auto& table = static_cast<detail::InternTable<Decl>&>(
      detail::interner(state, detail::type_index_of<Decl>(), &detail::InternTable<Decl>::make));
  return InternedId<Decl>::from_index(table.intern(std::forward<Args>(fields)...));
}

// The fields of an interned record; the reference stays valid as long as the storage.
template <class Decl>
const detail::fields_t<Decl>& lookup(const Storage& storage, InternedId<Decl> id) {
  auto* table = static_cast<detail::InternTable<Decl>*>(
      detail::find_interner(detail::state_of(storage), detail::type_index_of<Decl>()));
  const auto* tuple = table == nullptr ? nullptr : table->find(id.index());
  if (tuple == nullptr) throw InvariantViolation("unknown interned id");
  return *tuple;
}

// ---- Queries ----

// The value of Q for `key`, computed, re-validated or taken from the memo. Inside a query the call
// is a dependency of the running query; outside, it is a whole evaluation under the storage lock.
template <class Q>
std::shared_ptr<const typename Q::Value> fetch(const context_t<Q>& context, typename Q::Key key) {
  return std::static_pointer_cast<const typename Q::Value>(
      detail::fetch(context, detail::query_ops<Q>(), key.index()));
}

// Keeps Q's value for `key` in memory however long ago it was used, or (`pinned` false) lets the
// LRU evict it again: for the documents an editor has open. Q declares `lru_capacity`. Needs the
// storage to itself like a setter, but starts no revision.
template <class Q>
void pin(Storage& storage, typename Q::Key key, bool pinned = true) {
  detail::pin_value(storage, detail::query_ops<Q>(), key.index(), pinned);
}

// Lets go of the value of Q for `key` that the LRU and a pin hold, so it can be freed before Q runs
// again: for a value about to be replaced (a file's tree once its text changed), which would
// otherwise live beside its successor while that is computed. Q declares `lru_capacity` and a
// `fingerprint`: the memo keeps its revisions and the old value's fingerprint, which the next
// value is compared with. A pin stays: the next value is held again. Needs the storage to itself
// like a setter, but starts no revision.
template <class Q>
void drop_value(Storage& storage, typename Q::Key key) {
  static_assert(requires(const typename Q::Value& v) { Q::fingerprint(v); },
                "drop_value needs a fingerprint to compare the next value with");
  detail::drop_value(storage, detail::query_ops<Q>(), key.index());
}

// Empties the memo of Q for `key`: its dependencies go, and it is computed afresh when next
// needed, counting as changed for whoever read it (no comparison with the old value). For a large
// value about to be replaced, whose comparison would keep it alive beside its successor. The value
// (and what the memo pushed) is appended to `released`, for the caller to destroy where that holds
// no one up: a value of millions of records takes a while. Needs the storage to itself like a
// setter, but starts no revision: call it before the write that replaces what the value was
// computed from.
template <class Q>
void forget_value(Storage& storage, typename Q::Key key,
                  std::vector<std::shared_ptr<const void>>& released) {
  static_assert(!requires { Q::lru_capacity; },
                "the LRU holds its values apart from the memo: let them go with drop_value");
  detail::forget_value(storage, detail::query_ops<Q>(), key.index(), released);
}

// forget_value for every memo of Q whose value `holds` says yes to: the values that point into one
// about to go.
template <class Q, class Holds>
void forget_values_where(Storage& storage, Holds holds,
                         std::vector<std::shared_ptr<const void>>& released) {
  static_assert(!requires { Q::lru_capacity; },
                "the LRU holds its values apart from the memo: evict them with evict_lru_values");
  detail::forget_values_where(
      storage, detail::query_ops<Q>(),
      [&holds](const void* value) {
        return holds(*static_cast<const detail::value_t<Q>*>(value));
      },
      released);
}

// The value of Q for `key` as its memo holds it now, computing nothing; none when it holds none.
// Needs the storage to itself like a setter: for a value about to be forgotten.
template <class Q>
std::shared_ptr<const typename Q::Value> peek_value(Storage& storage, typename Q::Key key) {
  static_assert(!requires { Q::lru_capacity; }, "an LRU query's values are fetched");
  return std::static_pointer_cast<const typename Q::Value>(
      detail::peek_value(storage, detail::query_ops<Q>(), key.index()));
}

// Lets go of the recently used values the LRU of Q keeps (pinned ones stay, as do any others
// hold); the memos stay valid, and a value is computed again when next fetched. Appended to
// `released` like forget_value's.
template <class Q>
void evict_lru_values(Storage& storage, std::vector<std::shared_ptr<const void>>& released) {
  detail::evict_lru_values(storage, detail::query_ops<Q>(), released);
}

// Changes how many recently used values of Q (which declares `lru_capacity`) are kept.
template <class Q>
void set_lru_capacity(Storage& storage, std::uint32_t capacity) {
  detail::set_lru_capacity(storage, detail::query_ops<Q>(), capacity);
}

// How many values of Q are in memory now, held by the LRU, a pin or anyone else (a view for tests
// and benchmarks). Needs the storage to itself like a setter; not on a thread holding a snapshot.
template <class Q>
std::size_t live_lru_values(const Storage& storage) {
  return detail::live_lru_values(storage, detail::query_ops<Q>());
}

// Inside an evaluation on `context`'s storage, or on a snapshot between its queries: throws
// Cancelled when a write is waiting, as every framework call there does. For work that runs long
// between framework calls (a parse of a large text, a request turning many places into its
// answer), so that a write does not wait for it to end. Elsewhere it does nothing.
inline void cancellation_point(const Storage& context) { detail::check_cancelled_at(context); }

// ---- Snapshots ----

// A snapshot: a copy of `context` that holds the storage at its current revision until the last
// copy of it is dropped, so every call on it sees that one revision. Several snapshots, and several
// threads on one snapshot, evaluate at once. A writer cancels them (every later framework call on
// them throws Cancelled) and waits until they are all dropped, or until every evaluation running
// on them met the cancellation: drop a snapshot as soon as its work is done or cancelled. Taking one waits while a write is waiting or under way, so take snapshots
// on evaluation threads, never on a thread that writers need. A copy of a snapshot is the same
// snapshot. Not inside a query.
template <class C>
C snapshot(const C& context) {
  static_assert(std::is_base_of_v<Storage, C>);
  C copy = context;
  detail::attach_lease(copy);
  return copy;
}

// ---- Accumulators ----

// Pushes a value for the running query; throws InvariantViolation when no query runs on this
// thread.
template <class Acc, class V>
void push(V&& value) {
  detail::push_accumulated(&detail::accumulator_tag<Acc>,
                           std::make_shared<const typename Acc::Value>(std::forward<V>(value)));
}

// What Q(key) and the queries it read pushed into Acc (order in the header comment). Outside
// queries only: the read depends on pushes, which no memo's value reflects.
template <class Q, class Acc>
std::vector<std::shared_ptr<const typename Acc::Value>> accumulated(const context_t<Q>& context,
                                                                    typename Q::Key key) {
  std::vector<detail::ErasedValue> erased;
  detail::collect_accumulated(context, detail::query_ops<Q>(), key.index(),
                              &detail::accumulator_tag<Acc>, erased);
  std::vector<std::shared_ptr<const typename Acc::Value>> values;
  values.reserve(erased.size());
  for (detail::ErasedValue& v : erased) {
    values.push_back(std::static_pointer_cast<const typename Acc::Value>(std::move(v)));
  }
  return values;
}

}  // namespace quilm::inc

template <class Decl, class Kind>
struct std::hash<quilm::inc::Id<Decl, Kind>> {
  std::size_t operator()(quilm::inc::Id<Decl, Kind> id) const noexcept { return id.index(); }
};
