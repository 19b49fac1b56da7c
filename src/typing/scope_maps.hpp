// The containers behind a TypeContext: text-keyed maps that keep insertion order (so every answer
// that lists or scans entries is deterministic), a map of source columns indexed by the relation
// and column parts of its "relation.column" keys (so suffix and prefix scans touch only the
// candidates), a map of relation columns that holds the column lists relations register (shared,
// not copied), and a copy-on-write holder that lets a nested scope share the maps it does not
// change. Every model's scope holds many entries, so an entry costs little more than its key and
// value.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "typing/expr_type.hpp"

namespace quilm::typing {

// FNV-1a over the bytes of a text, continued from `hash`: a key's hash can be formed from its parts
// ("relation", ".", "column") without joining them.
constexpr std::uint64_t kTextHashStart = 0xcbf29ce484222325ull;
inline std::uint64_t text_hash(std::string_view text, std::uint64_t hash = kTextHashStart) {
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return hash;
}

// A map from text to V in insertion order. Assigning to a present key replaces the value in place.
// Entries are the storage; past a few of them an open-addressing table of positions finds keys, so
// an entry costs its key and value, four bytes of hash and four of index, and a copy copies three
// vectors.
template <class V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  const V* find(std::string_view key) const {
    const std::uint32_t p = position(key);
    return p == kAbsent ? nullptr : &entries_[p].second;
  }
  V* find(std::string_view key) {
    const std::uint32_t p = position(key);
    return p == kAbsent ? nullptr : &entries_[p].second;
  }
  bool contains(std::string_view key) const { return position(key) != kAbsent; }

  // Inserts or replaces; true when the key was new.
  bool insert_or_assign(std::string_view key, V value) { return put(key, std::move(value)); }
  bool insert_or_assign(std::string&& key, V value) {
    return put(std::move(key), std::move(value));
  }
  bool insert_or_assign(const char* key, V value) {
    return insert_or_assign(std::string_view(key), std::move(value));
  }
  // The value under `key`, and true when the key was absent and `value` was added under it: one
  // lookup for both.
  std::pair<V*, bool> try_emplace(std::string_view key, V value) {
    const std::uint64_t hash = text_hash(key);
    if (const std::uint32_t p = position_where(hash, equal_to(key)); p != kAbsent) {
      return {&entries_[p].second, false};
    }
    append(std::string(key), std::move(value), hash);
    return {&entries_.back().second, true};
  }

  // Adds an entry whose key the map does not hold; `hash` is text_hash(key).
  void append_absent(std::string key, V value, std::uint64_t hash) {
    append(std::move(key), std::move(value), hash);
  }
  void replace_at(std::size_t position, V value) { entries_[position].second = std::move(value); }
  V& value_at(std::size_t position) { return entries_[position].second; }

  // The position of `key`, whose text_hash is `hash`; kAbsent when absent. Hashes are compared
  // before keys in a map too small for an index too (keys of one length are common).
  std::uint32_t position_hashed(std::string_view key, std::uint64_t hash) const {
    if (!slots_.empty()) return position_where(hash, equal_to(key));
    const auto short_hash = static_cast<std::uint32_t>(hash);
    for (std::uint32_t p = 0; p < entries_.size(); ++p) {
      if (hashes_[p] == short_hash && entries_[p].first == key) return p;
    }
    return kAbsent;
  }

  // The position of the entry whose key has hash `hash` (text_hash) and satisfies `same`; kAbsent
  // when there is none.
  template <class Same>
  std::uint32_t position_where(std::uint64_t hash, Same same) const {
    if (slots_.empty()) {
      for (std::uint32_t p = 0; p < entries_.size(); ++p) {
        if (same(entries_[p].first)) return p;
      }
      return kAbsent;
    }
    const std::size_t mask = slots_.size() - 1;
    const auto short_hash = static_cast<std::uint32_t>(hash);
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      const std::uint32_t slot = slots_[s];
      if (slot == 0) return kAbsent;
      if (hashes_[slot - 1] == short_hash && same(entries_[slot - 1].first)) return slot - 1;
    }
  }

  const std::vector<Entry>& entries() const { return entries_; }
  const Entry& at(std::size_t position) const { return entries_[position]; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Same entries in the same order.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    return a.entries_ == b.entries_;
  }

 private:
  static constexpr std::size_t kScanLimit = 8;  // maps this small are scanned, without an index

  // Key: std::string_view, or a std::string the new entry takes over.
  template <class Key>
  bool put(Key&& key, V value) {
    const std::uint64_t hash = text_hash(key);
    if (const std::uint32_t p = position_where(hash, equal_to(key)); p != kAbsent) {
      entries_[p].second = std::move(value);
      return false;
    }
    append(std::string(std::forward<Key>(key)), std::move(value), hash);
    return true;
  }
  static auto equal_to(std::string_view key) {
    return [key](const std::string& candidate) { return candidate == key; };
  }
  std::uint32_t position(std::string_view key) const {
    return position_hashed(key, text_hash(key));
  }
  void append(std::string key, V value, std::uint64_t hash) {
    if (entries_.capacity() == 0) {
      // Room for a scanned map's entries at once: most maps hold a few (a scope's aliases, CTEs
      // and relations), and growing one entry at a time moves them thrice on the way.
      entries_.reserve(kScanLimit);
      hashes_.reserve(kScanLimit);
    }
    entries_.emplace_back(std::move(key), std::move(value));
    hashes_.push_back(static_cast<std::uint32_t>(hash));
    const auto position = static_cast<std::uint32_t>(entries_.size() - 1);
    if (slots_.empty() && entries_.size() <= kScanLimit) return;
    if (entries_.size() * 2 > slots_.size()) {
      slots_.assign(std::max<std::size_t>(32, slots_.size() * 2), 0);
      for (std::uint32_t p = 0; p < position; ++p) place(hashes_[p], p);
    }
    place(hash, position);
  }
  void place(std::uint64_t hash, std::uint32_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = position + 1;
  }

  std::vector<Entry> entries_;
  // Per entry, the low half of text_hash(key): the index is rebuilt without hashing the keys again,
  // and a probe compares keys only when their hashes agree.
  std::vector<std::uint32_t> hashes_;
  std::vector<std::uint32_t> slots_;  // position + 1 of an entry, 0 for none; empty while small
};

struct Present {
  friend bool operator==(const Present&, const Present&) = default;
};
using OrderedSet = OrderedMap<Present>;

// Source column types under keys "relation.column" (or "schema.table.column"), registered one by
// one, indexed by the text before the key's first dot and by the text after its last dot. A key
// starts with "R." only if its first part is R's first part, and ends with ".N" or "Q.N" only if
// its last part is the last part of N, so each scan below visits just those candidates, in
// insertion order: each index names the first and last entry of a part, and each entry the next
// one with the same part.
class ColumnMap {
 public:
  using Entry = OrderedMap<ExprType>::Entry;

  const ExprType* find(std::string_view key) const { return map_.find(key); }
  // The type under "relation.column", found without joining the two.
  const ExprType* find(std::string_view relation, std::string_view column) const;
  void insert_or_assign(std::string key, ExprType type) {
    if (map_.insert_or_assign(std::move(key), std::move(type))) index_last_entry();
  }
  // The same under "relation.column", the key joined only when it is new.
  void insert_or_assign(std::string_view relation, std::string_view column, ExprType type);

  // The first entry whose key ends with "." + name.
  const Entry* first_with_column(std::string_view name) const;
  // The first entry whose key ends with `suffix` (any text before it).
  const Entry* first_ending_with(std::string_view suffix) const;
  // The entries whose key starts with relation + ".", in insertion order.
  std::vector<const Entry*> with_relation(std::string_view relation) const;
  bool has_relation(std::string_view relation) const;

  const std::vector<Entry>& entries() const { return map_.entries(); }
  std::size_t size() const { return map_.size(); }

  friend bool operator==(const ColumnMap& a, const ColumnMap& b) { return a.map_ == b.map_; }

 private:
  static constexpr std::uint32_t kEnd = UINT32_MAX;
  enum Part : std::size_t { kFirstPart = 0, kLastPart = 1 };
  struct Chain {
    std::uint32_t head = kEnd;
    std::uint32_t tail = kEnd;
  };

  void index_last_entry();
  void link(OrderedMap<Chain>& index, Part part, std::string_view text, std::uint32_t position);
  // The first entry with that part (as `part` says) that satisfies `wanted`, in insertion order.
  template <class Wanted>
  const Entry* first_where(Part part, std::string_view text, Wanted wanted) const;

  OrderedMap<ExprType> map_;
  OrderedMap<Chain> by_part_[2];
  std::vector<std::array<std::uint32_t, 2>> next_;  // per entry, by Part: the next entry, or kEnd
};

// A column as relations hand them to scopes: models, seeds, declared sources, function results.
using ColumnItem = std::pair<std::string, ExprType>;
using ColumnItems = std::vector<ColumnItem>;

// How many columns, and how many unresolved stars, an expansion gives at most. Stars of models
// that read each other can double both with every round of the cycle's iteration; past this the
// rest is left out (and the schema incomplete).
inline constexpr std::size_t kMaxResolvedColumns = 10'000;

// A column of a relation as a scope holds it; both views point into the scope and stay valid
// while it lives unchanged.
struct ScopeColumn {
  std::string_view name;
  const ExprType* type;
};

// The same name with an equal type, wherever each is held.
inline bool same_column(const ScopeColumn& a, const ScopeColumn& b) {
  return a.name == b.name && *a.type == *b.type;
}

// Columns another value holds, read where they lie: a model's resolved schema, which each of its
// readers would otherwise copy (a name and a type a column; a generated model can have millions).
// Each column's name and type stay valid while the source lives.
class ColumnSource {
 public:
  virtual ~ColumnSource() = default;
  virtual std::size_t size() const = 0;
  virtual ScopeColumn at(std::size_t i) const = 0;
  // The name alone, for scans that compare names (a source may find it for less).
  virtual std::string_view name(std::size_t i) const { return at(i).name; }
};

// A relation's columns in order, as scopes register them: a list of their own, or a source's.
// Either is shared with whoever handed it over, never copied.
class ColumnList {
 public:
  ColumnList() = default;
  ColumnList(std::shared_ptr<const ColumnItems> items) : items_(std::move(items)) {}
  ColumnList(std::shared_ptr<ColumnItems> items) : items_(std::move(items)) {}
  ColumnList(std::shared_ptr<const ColumnSource> source) : source_(std::move(source)) {}

  explicit operator bool() const { return items_ || source_; }
  std::size_t size() const { return items_ ? items_->size() : source_ ? source_->size() : 0; }
  bool empty() const { return size() == 0; }
  ScopeColumn at(std::size_t i) const {
    if (items_) return {(*items_)[i].first, &(*items_)[i].second};
    return source_->at(i);
  }
  std::string_view name(std::size_t i) const {
    return items_ ? std::string_view((*items_)[i].first) : source_->name(i);
  }
  // The position of the first column whose name satisfies `wanted`, else size(): a scan by name
  // reads no type.
  template <class Wanted>
  std::size_t first_named(Wanted wanted) const {
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) {
      if (wanted(name(i))) return i;
    }
    return n;
  }
  // Calls visit(column) for each column in order until it answers true; whether one did.
  template <class Visit>
  bool any_of(Visit visit) const {
    if (items_) {
      for (const ColumnItem& item : *items_) {
        if (visit(ScopeColumn{item.first, &item.second})) return true;
      }
      return false;
    }
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) {
      if (visit(source_->at(i))) return true;
    }
    return false;
  }
  // The columns as a list of their own.
  ColumnItems copy() const;
  // Both hand over the same list or source (not merely equal columns).
  bool same_as(const ColumnList& other) const {
    return items_ == other.items_ && source_ == other.source_;
  }
  // The list of its own, when it holds one.
  const std::shared_ptr<const ColumnItems>& items() const { return items_; }
  // The source it reads, when it reads one.
  const ColumnSource* source() const { return source_.get(); }

 private:
  std::shared_ptr<const ColumnItems> items_;
  std::shared_ptr<const ColumnSource> source_;
};


// Column types under keys "relation.column", held as the column lists the relations registered:
// a whole list registered for a relation the map does not hold yet is shared with its registrant,
// not copied (a chain of models registers each upstream model's memoised columns). The map holds
// runs of one relation's columns; a key "a.b" + "c" is held as "a" + "b.c", so a key has one place
// whatever dots its parts hold. Keys are unique and kept in registration order across runs, so a
// scan of the runs in order is a scan of the keys in order. A registration that changes a shared
// list (a present key replaced, a column added to the last run) copies that list first.
class RelationColumns {
 public:
  // Each column in order under relation.column, replacing the type of a present key in place.
  void insert_columns(std::string_view relation, ColumnList columns);
  void insert_or_assign(std::string_view relation, std::string_view column, ExprType type);

  // The type under "relation.column", found without joining the two.
  const ExprType* find(std::string_view relation, std::string_view column) const;
  // The same with `relation_hash` = text_hash(relation), for asking several maps with one hash.
  const ExprType* find(std::string_view relation, std::string_view column,
                       std::uint64_t relation_hash) const;
  // The type of the first key ending with "." + name.
  const ExprType* first_with_column(std::string_view name) const;
  // The columns of the keys starting with relation + ".", in order, each named by the rest of
  // its key.
  void append_columns_of(std::string_view relation, std::vector<ScopeColumn>& out) const;
  bool has_relation(std::string_view relation) const;
  // Whether some relation's columns are read from `source` (see ColumnList::source).
  bool reads_source(const ColumnSource* source) const {
    return std::any_of(runs_.begin(), runs_.end(),
                       [source](const Run& run) { return run.columns.source() == source; });
  }

  // Each key with its type, in order (a listing: the keys are joined for it).
  std::vector<std::pair<std::string, const ExprType&>> entries() const;
  std::size_t size() const { return size_; }

  // Same keys with the same types in the same order, however they were registered.
  friend bool operator==(const RelationColumns& a, const RelationColumns& b);

 private:
  static constexpr std::uint32_t kEnd = UINT32_MAX;
  struct Run {
    ColumnList columns;  // never empty; each named by the rest of its key
    std::uint32_t relation;     // position in by_relation_ of the keys' first part (no dot)
    std::uint32_t next = kEnd;  // the next run of the same relation
    bool owned = false;         // made here, so it may change in place while no copy shares it
  };
  struct Chain {
    std::uint32_t head = kEnd;
    std::uint32_t tail = kEnd;
  };

  // `hash` is text_hash(relation).
  void append_run(std::string_view relation, std::uint64_t hash,
                  ColumnList columns, bool owned);
  const std::string& relation_of(const Run& run) const {
    return by_relation_.at(run.relation).first;
  }
  // The run's list for changing, copied first unless it is ours alone.
  ColumnItems& own(Run& run);
  // Calls visit(column) for the columns of the runs of `first` (`hash` its text_hash), in order,
  // until it answers true.
  template <class Visit>
  bool visit_relation(std::string_view first, std::uint64_t hash, Visit visit) const;

  // Columns by the text after their last dot, each list in order: the candidates of a scan by
  // column name. A large map builds it once its scans have visited a few times its columns (most
  // scopes see few scans by name, and a scan costs less than a build); every change drops a built
  // index. Threads reading the map at once may scan and build it.
  struct NameIndex {
    std::once_flag once;
    std::atomic<bool> built = false;
    std::atomic<std::size_t> scanned = 0;  // columns visited by scans
    // Each column as its run and its place in the run's list.
    OrderedMap<std::vector<std::array<std::uint32_t, 2>>> by_last_part;
  };
  static constexpr std::size_t kIndexFrom = 64;  // columns; smaller maps are always scanned
  // Scans worth this many whole-map scans cost about as much as a build.
  static constexpr std::size_t kScansBeforeIndex = 8;

  // After a change: an index yet to build when the map is large, none when small.
  void changed();
  const NameIndex& name_index() const;

  std::vector<Run> runs_;
  OrderedMap<Chain> by_relation_;  // first and last run of each relation
  std::size_t size_ = 0;
  std::shared_ptr<NameIndex> name_index_;  // shared by copies until either changes
};

// A value shared between copies until one of them changes it: copying a TypeContext copies a few
// pointers, and a nested scope clones only the maps it registers into. A value built elsewhere and
// held read-only (the workspace's functions) can be shared too; it is cloned on the first change.
template <class T>
class CopyOnWrite {
 public:
  const T& get() const { return ptr_ ? *ptr_ : empty(); }
  // The value for changing: cloned first when another holder shares it or it is not ours to change.
  T& edit() {
    if (!ptr_ || !mutable_ || ptr_.use_count() > 1) {
      auto own = ptr_ ? std::make_shared<T>(*ptr_) : std::make_shared<T>();
      T& value = *own;
      ptr_ = std::move(own);
      mutable_ = true;
      return value;
    }
    // Allocated above as a mutable T and held by no one else.
    return const_cast<T&>(*ptr_);
  }
  // Holds `value` as it is, without a copy.
  void share(std::shared_ptr<const T> value) {
    ptr_ = std::move(value);
    mutable_ = false;
  }

  friend bool operator==(const CopyOnWrite& a, const CopyOnWrite& b) {
    return a.ptr_ == b.ptr_ || a.get() == b.get();
  }

 private:
  static const T& empty() {
    static const T instance;
    return instance;
  }
  std::shared_ptr<const T> ptr_;  // null while empty
  bool mutable_ = false;          // ptr_ was made by edit(), so it may change in place when alone
};

}  // namespace quilm::typing
