// The containers behind a TypeContext: text-keyed maps that keep insertion order (so every answer
// that lists or scans entries is deterministic), a column map indexed by the relation and column
// parts of its "relation.column" keys (so suffix and prefix scans touch only the candidates), and a
// copy-on-write holder that lets a nested scope share the maps it does not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "checks/expr_type.hpp"

namespace quilm::db {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

template <class V>
using TextIndex = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// A map from text to V in insertion order. Assigning to a present key replaces the value in place.
template <class V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }

  // Inserts or replaces; true when the key was new.
  bool insert_or_assign(std::string_view key, V value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      entries_[it->second].second = std::move(value);
      return false;
    }
    index_.emplace(std::string(key), static_cast<std::uint32_t>(entries_.size()));
    entries_.emplace_back(std::string(key), std::move(value));
    return true;
  }
  // Inserts only when the key is absent; true when it was.
  bool try_insert(std::string_view key, V value) {
    if (contains(key)) return false;
    return insert_or_assign(key, std::move(value));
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
  std::vector<Entry> entries_;
  TextIndex<std::uint32_t> index_;  // key -> position in entries_
};

struct Present {
  friend bool operator==(const Present&, const Present&) = default;
};
using OrderedSet = OrderedMap<Present>;

// Column types under keys "relation.column" (or "schema.table.column"), with two indexes: by the
// text before the key's first dot and by the text after its last dot. A key starts with "R." only
// if its first part is R's first part, and ends with ".N" or "Q.N" only if its last part is the
// last part of N, so each scan below visits just those candidates, in insertion order.
class ColumnMap {
 public:
  using Entry = OrderedMap<ExprType>::Entry;

  const ExprType* find(std::string_view key) const { return map_.find(key); }
  void insert_or_assign(std::string_view key, ExprType type) {
    if (map_.insert_or_assign(key, std::move(type))) index_key(key);
  }
  bool try_insert(std::string_view key, ExprType type) {
    if (!map_.try_insert(key, std::move(type))) return false;
    index_key(key);
    return true;
  }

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
  void index_key(std::string_view key);  // a new key, the last entry

  OrderedMap<ExprType> map_;
  TextIndex<std::vector<std::uint32_t>> by_first_part_;
  TextIndex<std::vector<std::uint32_t>> by_last_part_;
};

// A value shared between copies until one of them changes it: copying a TypeContext copies a few
// pointers, and a nested scope clones only the maps it registers into.
template <class T>
class CopyOnWrite {
 public:
  const T& get() const { return ptr_ ? *ptr_ : empty(); }
  // The value for changing: cloned first when another holder shares it.
  T& edit() {
    if (!ptr_) {
      ptr_ = std::make_shared<T>();
    } else if (ptr_.use_count() > 1) {
      ptr_ = std::make_shared<T>(*ptr_);
    }
    return *ptr_;
  }

  friend bool operator==(const CopyOnWrite& a, const CopyOnWrite& b) {
    return a.ptr_ == b.ptr_ || a.get() == b.get();
  }

 private:
  static const T& empty() {
    static const T instance;
    return instance;
  }
  std::shared_ptr<T> ptr_;  // null while empty
};

}  // namespace quilm::db
