/*
 * Stores "relation.column" keys with their types in an insertion-ordered map, plus two indexes
 * over the keys' first and last dotted parts. Each index maps a part's text to a chain of map
 * positions (head and tail), linked through `next_`, which holds one link slot per part for each
 * entry, so a chain lists its entries in insertion order. Exact lookups hash relation, "." and
 * column in sequence, so no joined string is built. Searches by column or relation walk one chain
 * and filter its entries by a predicate.
 */
#include "checks/scope_maps.hpp"

namespace quilm::db {

namespace {

// "a.b.c" gives "a"; a key with no dot gives itself.
std::string_view first_part(std::string_view key) { return key.substr(0, key.find('.')); }

// "a.b.c" gives "c"; a key with no dot gives itself.
std::string_view last_part(std::string_view key) {
  std::size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

// Key "t.id" with name "id" matches; "tid" and "id" do not, since a dot must precede the name.
bool ends_with_column(std::string_view key, std::string_view name) {
  return key.size() > name.size() && key.ends_with(name) &&
         key[key.size() - name.size() - 1] == '.';
}

// "orders.id" starts with relation "orders"; "orders2.id" does not.
bool starts_with_relation(std::string_view key, std::string_view relation) {
  return key.size() > relation.size() && key.starts_with(relation) && key[relation.size()] == '.';
}

// The hash of "relation.column" and the test for that key, without joining the two.
std::uint64_t joined_hash(std::string_view relation, std::string_view column) {
  // The same chaining is used when entries are stored, so this hash finds them.
  return text_hash(column, text_hash(".", text_hash(relation)));
}

auto is_joined_key(std::string_view relation, std::string_view column) {
  return [relation, column](const std::string& key) {
    // The length test pins the dot's position: relation "a", column "b.c" matches only the key
    // "a.b.c", five characters.
    return key.size() == relation.size() + 1 + column.size() &&
           starts_with_relation(key, relation) && key.ends_with(column);
  };
}

}  // namespace

const ExprType* ColumnMap::find(std::string_view relation, std::string_view column) const {
  return find(relation, column, joined_hash(relation, column));
}

const ExprType* ColumnMap::find(std::string_view relation, std::string_view column,
                                std::uint64_t hash) const {
  if (map_.empty()) return nullptr;
  const std::uint32_t p = map_.position_where(hash, is_joined_key(relation, column));
  return p == OrderedMap<ExprType>::kAbsent ? nullptr : &map_.at(p).second;
}

std::uint64_t ColumnMap::key_hash(std::string_view relation, std::string_view column) {
  return joined_hash(relation, column);
}

void ColumnMap::insert_columns(std::string_view relation,
                               std::span<const std::pair<std::string, ExprType>> columns) {
  // With a dot in the relation the key's first part is not the relation, so the cached relation
  // chain below cannot be used.
  if (relation.find('.') != std::string_view::npos) {
    // Keys whose first part is not the relation: one at a time.
    for (const auto& [column, type] : columns) insert_or_assign(relation, column, type);
    return;
  }
  // Room for the columns, most of them with a column part not seen yet.
  map_.reserve(columns.size());
  reserve_growing(next_, next_.size() + columns.size());
  by_part_[kLastPart].reserve(columns.size());
  const std::uint64_t relation_hash = text_hash(".", text_hash(relation));
  Chain* relation_chain = nullptr;  // stays valid: nothing else enters the first-part index
  for (const auto& [column, type] : columns) {
    // An existing key is replaced in place and keeps its links; only appended keys are linked.
    if (!assign_or_append(relation, column, type, text_hash(column, relation_hash))) continue;
    const auto position = static_cast<std::uint32_t>(map_.size() - 1);
    next_.push_back({kEnd, kEnd});
    // After the first appended column the relation's chain is held here, so later columns link at
    // its tail without a lookup.
    if (relation_chain) {
      next_[relation_chain->tail][kFirstPart] = position;
      relation_chain->tail = position;
    } else {
      // If the relation already had a chain from earlier inserts, the new entry is linked after
      // its tail.
      auto [chain, added] = by_part_[kFirstPart].try_emplace(relation, Chain{position, position});
      if (!added) {
        next_[chain->tail][kFirstPart] = position;
        chain->tail = position;
      }
      relation_chain = chain;
    }
    // The key's last part: the column's, as the relation holds no dot.
    link(by_part_[kLastPart], kLastPart, last_part(column), position);
  }
}

void ColumnMap::insert_or_assign(std::string_view relation, std::string_view column,
                                 ExprType type) {
  // A replaced key keeps its position and chains, so only a new one is indexed.
  if (assign_or_append(relation, column, std::move(type), joined_hash(relation, column))) {
    index_last_entry();
  }
}

bool ColumnMap::assign_or_append(std::string_view relation, std::string_view column, ExprType type,
                                 std::uint64_t hash) {
  const std::uint32_t p = map_.position_where(hash, is_joined_key(relation, column));
  if (p != OrderedMap<ExprType>::kAbsent) {
    map_.replace_at(p, std::move(type));
    return false;
  }
  std::string key;
  key.reserve(relation.size() + 1 + column.size());
  key.append(relation).append(".").append(column);
  map_.append_absent(std::move(key), std::move(type), hash);
  return true;
}

void ColumnMap::index_last_entry() {
  const auto position = static_cast<std::uint32_t>(map_.size() - 1);
  const std::string_view key = map_.at(position).first;
  // Both link slots start at the chain end; the slot must exist before any later entry links after
  // this one.
  next_.push_back({kEnd, kEnd});
  link(by_part_[kFirstPart], kFirstPart, first_part(key), position);
  link(by_part_[kLastPart], kLastPart, last_part(key), position);
}

void ColumnMap::link(OrderedMap<Chain>& index, Part part, std::string_view text,
                     std::uint32_t position) {
  // New text starts a one-entry chain; otherwise the entry is appended at the tail, keeping chains
  // in insertion order.
  auto [chain, added] = index.try_emplace(text, Chain{position, position});
  if (added) return;
  next_[chain->tail][part] = position;
  chain->tail = position;
}

template <class Wanted>
const ColumnMap::Entry* ColumnMap::first_where(Part part, std::string_view text,
                                               Wanted wanted) const {
  const Chain* chain = by_part_[part].find(text);
  if (chain == nullptr) return nullptr;
  // A chain holds every key sharing the part, so the predicate filters: relation "a.b" walks all
  // keys whose first part is "a".
  for (std::uint32_t p = chain->head; p != kEnd; p = next_[p][part]) {
    if (wanted(map_.at(p))) return &map_.at(p);
  }
  return nullptr;
}

const ColumnMap::Entry* ColumnMap::first_with_column(std::string_view name) const {
  // Name "t.id" walks the chain for "id" and matches "s.t.id" but not "st.id".
  return first_where(kLastPart, last_part(name),
                     [&](const Entry& entry) { return ends_with_column(entry.first, name); });
}

const ColumnMap::Entry* ColumnMap::first_ending_with(std::string_view suffix) const {
  // No dot is required before the suffix: "t.id" also matches "st.id".
  return first_where(kLastPart, last_part(suffix),
                     [&](const Entry& entry) { return entry.first.ends_with(suffix); });
}

std::vector<const ColumnMap::Entry*> ColumnMap::with_relation(std::string_view relation) const {
  std::vector<const Entry*> out;
  // The predicate always returns false, so the whole chain is walked and every match is collected
  // in insertion order.
  first_where(kFirstPart, first_part(relation), [&](const Entry& entry) {
    if (starts_with_relation(entry.first, relation)) out.push_back(&entry);
    return false;
  });
  return out;
}

bool ColumnMap::has_relation(std::string_view relation) const {
  // Stops at the first key of the relation.
  return first_where(kFirstPart, first_part(relation), [&](const Entry& entry) {
           return starts_with_relation(entry.first, relation);
         }) != nullptr;
}

}  // namespace quilm::db
