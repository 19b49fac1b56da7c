// Incremental computation framework: input records with tracked fields, memoised tracked queries
// with early cut-off and re-validation, accumulators, interned argument records, cycle fixpoints,
// and snapshots that run queries on other threads. Generic: it knows nothing of what it computes.
//
// Declaring things (all declarations are plain structs; only their members matter):
//
//   Input record: a tuple of fields, addressed by index; an unscoped enum names them.
//     struct FileInput {
//       using Fields = std::tuple<std::string, std::string>;
//       enum : std::size_t { path, text };
//       static constexpr bool singleton = false;        // optional; true allows one record at most
//     };
//     using File = inc::InputId<FileInput>;
//     File f = inc::create<FileInput>(storage, "a.sql", "select 1");  // starts no revision
//     std::shared_ptr<const std::string> t = inc::get<FileInput::text>(db, f);  // tracked in a
//     query inc::set<FileInput::text>(storage, f, "select 2");  // always starts a new revision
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
//       using Value = std::size_t;                       // compared with == for early cut-off
//       using Context = Db;                              // optional, default inc::Storage; Db
//       derives
//                                                        // from inc::Storage; one type per storage
//       static constexpr std::string_view name = "length";              // optional, for messages
//       static Value compute(const Db& db, File f);     // or return std::shared_ptr<const Value>
//       static Value cycle_initial(const Db&, File);    // optional: iterate cycles from this value
//       static constexpr std::uint32_t max_cycle_iterations = 32;        // optional
//       static bool equal(const Value&, const Value&);  // optional, replaces ==
//     };
//     std::shared_ptr<const std::size_t> n = inc::fetch<Length>(db, f);
//
//   Accumulator: a query (or a helper it calls) pushes values while it runs; they are read back per
//   (query, key) outside queries: the query is brought up to date, then the queries it read are
//   visited depth first in the order each was first read, each once, each contributing its own
//   pushes in push order. Pushes are kept while a query is only re-validated and replaced when it
//   runs again.
//     struct DiagnosticAcc { using Value = Diagnostic; };
//     inc::push<DiagnosticAcc>(Diagnostic{...});
//     auto list = inc::accumulated<CheckFile, DiagnosticAcc>(db, key);  // shared_ptr<const
//     Diagnostic>s
//
// Cycles: when a query reaches itself while it runs, the outermost query of the cycle is its head:
// the inner call gets the head's initial value, and the head runs again with its newest value until
// one run returns what the inner calls saw (every other query of the cycle is recomputed in each
// round). After `max_cycle_iterations` runs without agreement the head settles on its initial value
// and the other queries of the cycle are recomputed from it when next read. A query without
// `cycle_initial` that is reached again while it runs throws CycleError. Which member a cycle is
// entered at depends on what is asked first, and in later revisions on which member re-validation
// reaches first, so declare `cycle_initial` on every query that can take part in a cycle. Memos of
// a cycle are run again, not re-validated, in later revisions when something reaches them.
//
// Memo tables are arrays indexed by the key's id: keys are the dense ids of input and interned
// records.
//
// Snapshots and threads: `storage.clone()`, or any copy of a handle or of a context deriving from
// Storage, shares the storage and may be used on another thread. One evaluation at a time holds the
// storage lock, from the first query call on a thread until that call returns, so an evaluation
// never sees inputs change. Setters and `create` never wait for snapshots to be dropped: they raise
// a pending flag, take the lock and write. An evaluation on another thread sees the flag at its
// next framework call (fetch, get, singleton, intern, push) and throws Cancelled; catch it where
// the task started. A query body must let Cancelled, CycleError and the framework's internal
// exceptions pass through. Reads outside queries (get, lookup, intern) never wait for evaluations
// to end.
//
// Untracked reads (files on disk, configuration) are allowed in query bodies; their changes are
// seen only when a tracked read makes the query run again.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
const InputDesc& input_desc() {
  static const InputDesc desc{type_index_of<Decl>(),
                              static_cast<std::uint32_t>(std::tuple_size_v<fields_t<Decl>>),
                              is_singleton<Decl>()};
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
    return o;
  }();
  return ops;
}

template <class Decl>
struct InternTable final : InternTableBase {
  struct TupleHash {
    std::size_t operator()(const fields_t<Decl>& t) const {
      return std::apply(
          [](const auto&... v) {
            std::size_t seed = 0;
            ((seed =
                  seed * 0x9E3779B97F4A7C15ull + FieldHash<std::remove_cvref_t<decltype(v)>>{}(v)),
             ...);
            return seed;
          },
          t);
    }
  };
  // Node-based map: the tuples never move, so `by_id` can point into it.
  std::unordered_map<fields_t<Decl>, std::uint32_t, TupleHash> ids;
  std::vector<const fields_t<Decl>*> by_id;
};

template <class Decl>
InternTable<Decl>& intern_table(StorageState& state) {
  std::unique_ptr<InternTableBase>& slot = interner_slot(state, type_index_of<Decl>());
  if (!slot) slot = std::make_unique<InternTable<Decl>>();
  return static_cast<InternTable<Decl>&>(*slot);
}

}  // namespace detail

// The context type a query's body receives (Q::Context, or Storage when it declares none).
template <class Q>
using context_t = typename detail::ContextOf<Q>::type;

// ---- Inputs ----

// Creates a record with its fields in declaration order. Cancels running evaluations like a setter
// (it needs the storage to itself) but starts no revision, since nothing can have read the record.
// Creating the record of a singleton declaration does start one. Not allowed inside a query.
template <class Decl, class... Args>
InputId<Decl> create(Storage& storage, Args&&... fields) {
  using Fields = detail::fields_t<Decl>;
  static_assert(sizeof...(Args) == std::tuple_size_v<Fields>, "one value per field");
  std::vector<detail::ErasedValue> values;
  values.reserve(sizeof...(Args));
  auto args = std::forward_as_tuple(std::forward<Args>(fields)...);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (values.push_back(
         std::make_shared<const std::tuple_element_t<I, Fields>>(std::get<I>(std::move(args)))),
     ...);
  }
  (std::index_sequence_for<Args...>{});
  return InputId<Decl>::from_index(
      detail::create_input(storage, detail::input_desc<Decl>(), std::move(values)));
}

// Reads field I; inside a query the read is a dependency on that field of that record alone.
template <std::size_t I, class Decl>
std::shared_ptr<const detail::field_t<I, Decl>> get(const Storage& storage, InputId<Decl> id) {
  return std::static_pointer_cast<const detail::field_t<I, Decl>>(
      detail::get_input(storage, detail::input_desc<Decl>(), id.index(), I));
}

// Writes field I and starts a new revision, whatever the value. Never waits for snapshots; cancels
// evaluations running on other threads. Not allowed inside a query.
template <std::size_t I, class Decl, class V>
void set(Storage& storage, InputId<Decl> id, V&& value) {
  detail::set_input(storage, detail::input_desc<Decl>(), id.index(), I,
                    std::make_shared<const detail::field_t<I, Decl>>(std::forward<V>(value)));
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
  detail::fields_t<Decl> tuple(std::forward<Args>(fields)...);
  std::unique_lock<std::mutex> lock = detail::lock_interners(state);
  detail::InternTable<Decl>& table = detail::intern_table<Decl>(state);
  const auto next = static_cast<std::uint32_t>(table.by_id.size());
  auto [it, inserted] = table.ids.try_emplace(std::move(tuple), next);
  if (inserted) table.by_id.push_back(&it->first);
  return InternedId<Decl>::from_index(it->second);
}

// The fields of an interned record; the reference stays valid as long as the storage.
template <class Decl>
const detail::fields_t<Decl>& lookup(const Storage& storage, InternedId<Decl> id) {
  detail::StorageState& state = detail::state_of(storage);
  std::unique_lock<std::mutex> lock = detail::lock_interners(state);
  detail::InternTable<Decl>& table = detail::intern_table<Decl>(state);
  if (id.index() >= table.by_id.size()) throw InvariantViolation("unknown interned id");
  return *table.by_id[id.index()];
}

// ---- Queries ----

// The value of Q for `key`, computed, re-validated or taken from the memo. Inside a query the call
// is a dependency of the running query; outside, it is a whole evaluation under the storage lock.
template <class Q>
std::shared_ptr<const typename Q::Value> fetch(const context_t<Q>& context, typename Q::Key key) {
  return std::static_pointer_cast<const typename Q::Value>(
      detail::fetch(context, detail::query_ops<Q>(), key.index()));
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
