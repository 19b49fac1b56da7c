// Untyped core of the incremental framework: the shared storage handle, the exceptions the
// framework throws and the type-erased entry points that the typed front end
// (incremental/incremental.hpp) wraps. Code outside this library includes incremental.hpp, not this
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quilm::inc {

// Revisions count input changes; every setter starts a new one. 64 bits so they never wrap.
using Revision = std::uint64_t;

// Thrown by a framework call inside an evaluation when an input change is pending on another
// thread. It unwinds the whole evaluation, which leaves every memo as it was, and is caught where
// the task started.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Misuse of the framework by the calling code, never caused by input data: a push outside a query,
// a setter or record creation while a query runs on the same thread, an accumulated read inside a
// query, unknown ids, one storage used with two context types.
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
  std::size_t inputs = 0;           // input records
  std::size_t memos = 0;            // memos holding a value
  std::size_t memo_slots = 0;       // memo records allocated (tables are dense per key)
  std::size_t dependencies = 0;     // recorded dependency edges
  std::size_t pushes = 0;           // accumulated values held by memos
  std::size_t framework_bytes = 0;  // memory of memo records, dependency lists and push lists
};

class Storage;
namespace detail {
struct StorageState;
StorageState& state_of(const Storage& storage);
}  // namespace detail

// A handle to one storage: inputs, memos, interned records and accumulated values. Copies share the
// storage (a copy is a snapshot that keeps seeing the latest inputs). Query contexts derive from
// it.
class Storage {
 public:
  Storage();  // a new, empty storage

  // A snapshot: another handle to the same storage, usable on another thread.
  Storage clone() const { return *this; }

  // The current revision; it grows by one with every setter call.
  Revision revision() const;
  StorageStats stats() const;

 private:
  friend detail::StorageState& detail::state_of(const Storage&);
  std::shared_ptr<detail::StorageState> state_;
};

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
  std::string_view name;
  ErasedValue (*compute)(const Storage& context, std::uint32_t key);
  bool (*equal)(const void* a, const void* b);
  ErasedValue (*initial)(const Storage& context, std::uint32_t key);  // null: no cycle iteration
  std::uint32_t max_iterations;
  const void* context_tag;  // identifies the context type the query's body expects
};

struct InputDesc {
  std::uint32_t type_index;
  std::uint32_t field_count;
  bool singleton;
};

struct InternTableBase {
  virtual ~InternTableBase() = default;
};

ErasedValue fetch(const Storage& context, const QueryOps& ops, std::uint32_t key);
void collect_accumulated(const Storage& context, const QueryOps& ops, std::uint32_t key,
                         const void* accumulator, std::vector<ErasedValue>& out);
void push_accumulated(const void* accumulator, ErasedValue value);

std::uint32_t create_input(Storage& storage, const InputDesc& desc,
                           std::vector<ErasedValue> fields);
void set_input(Storage& storage, const InputDesc& desc, std::uint32_t key, std::uint32_t field,
               ErasedValue value);
ErasedValue get_input(const Storage& storage, const InputDesc& desc, std::uint32_t key,
                      std::uint32_t field);
std::optional<std::uint32_t> find_singleton(const Storage& storage, const InputDesc& desc);

// Interning: the typed tables live behind one mutex of the storage; `interner_slot` is called with
// that mutex held. Inside an evaluation interning is a framework call and so a cancellation point.
std::unique_lock<std::mutex> lock_interners(StorageState& state);
std::unique_ptr<InternTableBase>& interner_slot(StorageState& state, std::uint32_t type_index);
void check_cancelled_if_evaluating(StorageState& state);

}  // namespace detail
}  // namespace quilm::inc
