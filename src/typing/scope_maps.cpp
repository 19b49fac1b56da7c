/*
 * Implements the keyed lookups of the scope containers. ColumnMap finds a "relation.column" key by
 * hashing its parts in turn, and links every new entry into two chains: one for its first dotted
 * part and one for its last, so suffix and prefix scans walk only those candidates.
 * RelationColumns stores a relation's columns as runs: a whole list may be shared, and per-column
 * changes copy a shared list before writing. A relation name holding a dot is split so its key
 * lives under the first part. Scans by column name count the columns they visit until building a
 * name index costs less.
 */
#include "typing/scope_maps.hpp"

#include <cstdlib>
#include <new>

namespace quilm::typing {

namespace {

// A key without a dot is its own first part, since substr(0, npos) keeps everything.
std::string_view first_part(std::string_view key) { return key.substr(0, key.find('.')); }

std::string_view last_part(std::string_view key) {
  std::size_t dot = key.rfind('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

// The key must be longer than the name and hold a dot just before it, so "a.id" matches "id" but
// "aid" and "id" do not.
bool ends_with_column(std::string_view key, std::string_view name) {
  return key.size() > name.size() && key.ends_with(name) &&
         key[key.size() - name.size() - 1] == '.';
}

bool starts_with_relation(std::string_view key, std::string_view relation) {
  return key.size() > relation.size() && key.starts_with(relation) && key[relation.size()] == '.';
}

// The hash of "relation.column" and the test for that key, without joining the two.
std::uint64_t joined_hash(std::string_view relation, std::string_view column) {
  // FNV-1a continued over the parts equals text_hash("relation.column"), so a probe lands where a
  // key inserted whole as one string was placed.
  return text_hash(column, text_hash(".", text_hash(relation)));
}

// The length test rules out extra text between the parts; "t.x" with "x" passes, "t.yx" with "x"
// fails.
auto is_joined_key(std::string_view relation, std::string_view column) {
  return [relation, column](const std::string& key) {
    return key.size() == relation.size() + 1 + column.size() &&
           starts_with_relation(key, relation) && key.ends_with(column);
  };
}

}  // namespace

const ExprType* ColumnMap::find(std::string_view relation, std::string_view column) const {
  // An empty map has no entries or slots to probe, so the hash is not computed.
  if (map_.empty()) return nullptr;
  const std::uint32_t p =
      map_.position_where(joined_hash(relation, column), is_joined_key(relation, column));
  return p == OrderedMap<ExprType>::kAbsent ? nullptr : &map_.at(p).second;
}

void ColumnMap::insert_or_assign(std::string_view relation, std::string_view column,
                                 ExprType type) {
  const std::uint64_t hash = joined_hash(relation, column);
  // A present key keeps its position and its chain links; only its value changes.
  const std::uint32_t p = map_.position_where(hash, is_joined_key(relation, column));
  if (p != OrderedMap<ExprType>::kAbsent) {
    map_.replace_at(p, std::move(type));
    return;
  }
  std::string key;
  key.reserve(relation.size() + 1 + column.size());
  key.append(relation).append(".").append(column);
  map_.append_absent(std::move(key), std::move(type), hash);
  // Each new entry must be linked before the next append, because index_last_entry reads only the
  // last position.
  index_last_entry();
}

// The next_ row is pushed first so link can write into it once this entry becomes a chain's tail.
void ColumnMap::index_last_entry() {
  const auto position = static_cast<std::uint32_t>(map_.size() - 1);
  const std::string_view key = map_.at(position).first;
  next_.push_back({kEnd, kEnd});
  link(by_part_[kFirstPart], kFirstPart, first_part(key), position);
  link(by_part_[kLastPart], kLastPart, last_part(key), position);
}

void ColumnMap::link(OrderedMap<Chain>& index, Part part, std::string_view text,
                     std::uint32_t position) {
  // A part seen for the first time starts a one-entry chain; otherwise the entry is hung after the
  // current tail, keeping insertion order.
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
  // Chains end with kEnd, the value next_ rows start with until a later entry links in.
  for (std::uint32_t p = chain->head; p != kEnd; p = next_[p][part]) {
    if (wanted(map_.at(p))) return &map_.at(p);
  }
  return nullptr;
}

const ColumnMap::Entry* ColumnMap::first_with_column(std::string_view name) const {
  // Any key ending with "." + name has the same last part as name, even when name holds dots, so
  // only that chain is walked.
  return first_where(kLastPart, last_part(name),
                     [&](const Entry& entry) { return ends_with_column(entry.first, name); });
}

const ColumnMap::Entry* ColumnMap::first_ending_with(std::string_view suffix) const {
  return first_where(kLastPart, last_part(suffix),
                     [&](const Entry& entry) { return entry.first.ends_with(suffix); });
}

std::vector<const ColumnMap::Entry*> ColumnMap::with_relation(std::string_view relation) const {
  std::vector<const Entry*> out;
  // The predicate always answers false, so the walk visits the whole chain and gathers every
  // match.
  first_where(kFirstPart, first_part(relation), [&](const Entry& entry) {
    if (starts_with_relation(entry.first, relation)) out.push_back(&entry);
    return false;
  });
  return out;
}

bool ColumnMap::has_relation(std::string_view relation) const {
  return first_where(kFirstPart, first_part(relation), [&](const Entry& entry) {
           return starts_with_relation(entry.first, relation);
         }) != nullptr;
}

namespace {

// use(first, rest) with the parts of the key relation.column: the text before its first dot and
// the text after that dot, joined only when the relation holds a dot.
template <class Use>
auto with_key_parts(std::string_view relation, std::string_view column, Use use) {
  // For example relation "s.t" and column "x" give first "s" and rest "t.x"; the reservation is
  // the exact joined length.
  const std::size_t dot = relation.find('.');
  if (dot == std::string_view::npos) return use(relation, column);
  std::string rest;
  rest.reserve(relation.size() - dot + column.size());
  rest.append(relation.substr(dot + 1)).append(".").append(column);
  return use(relation.substr(0, dot), std::string_view(rest));
}

// Whether the key first.rest ends with "." + name (first holds no dot).
bool rest_ends_with_column(std::string_view rest, std::string_view name) {
  // rest == name covers the key first.name itself, where no dot precedes name inside rest.
  return rest == name || ends_with_column(rest, name);
}

bool distinct_names(const ColumnList& columns) {
  constexpr std::size_t kPairwiseLimit = 16;
  // Up to 16 names are compared pairwise in a stack array, with no allocation.
  if (columns.size() <= kPairwiseLimit) {
    std::array<std::string_view, kPairwiseLimit> names;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      names[i] = columns.name(i);
      for (std::size_t j = 0; j < i; ++j) {
        if (names[i] == names[j]) return false;
      }
    }
    return true;
  }
  // An open-addressed set of positions (each plus one; zero marks a free slot), half again as
  // many slots as columns: four bytes a slot rather than a view of every name (a model read whole
  // can have millions of columns, all held while its reader registers them). Its memory comes
  // zeroed and untouched, so a list whose second name repeats the first costs a page or two.
  const std::size_t n = columns.size();
  const std::size_t slots = n + n / 2;
  const std::unique_ptr<std::uint32_t, void (*)(void*)> positions(
      static_cast<std::uint32_t*>(std::calloc(slots, sizeof(std::uint32_t))), std::free);
  if (!positions) throw std::bad_alloc();
  std::uint32_t* const table = positions.get();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view name = columns.name(i);
    // Multiply-shift maps the 64-bit hash onto [0, slots): with 30 slots, a hash of 2^63 gives
    // slot 15.
    const auto hashed = static_cast<unsigned __int128>(text_hash(name)) * slots;
    // With 1.5n slots for n names, a free slot always remains, so linear probing with wraparound
    // ends.
    for (auto slot = static_cast<std::size_t>(hashed >> 64);; slot = slot + 1 == slots ? 0 : slot + 1) {
      if (table[slot] == 0) {
        table[slot] = static_cast<std::uint32_t>(i + 1);
        break;
      }
      // An occupied slot holding an equal name is a repeat; positions are stored plus one, so one
      // is subtracted to read the name.
      if (columns.name(table[slot] - 1) == name) return false;
    }
  }
  return true;
}

}  // namespace

ColumnItems ColumnList::copy() const {
  ColumnItems out;
  out.reserve(size());
  any_of([&](ScopeColumn column) {
    out.emplace_back(std::string(column.name), *column.type);
    return false;
  });
  return out;
}

void RelationColumns::insert_columns(std::string_view relation, ColumnList columns) {
  // Empty lists add no run, which keeps the rule that every run holds at least one column.
  if (columns.empty()) return;
  // A relation new to the map, with a key per column: every key is new, so the list is shared.
  const std::uint64_t hash = text_hash(relation);
  if (relation.find('.') == std::string_view::npos) {
    const std::uint32_t at = by_relation_.position_hashed(relation, hash);
    // Names must be distinct to share the list whole: a repeated name would give two equal keys,
    // while the per-column path below makes the later one replace the earlier type.
    if (at == OrderedMap<Chain>::kAbsent && distinct_names(columns)) {
      size_ += columns.size();
      append_run(relation, hash, std::move(columns), false);
      changed();
      return;
    }
    // The relation's only run is this list (a model read twice): every key holds its type.
    if (at != OrderedMap<Chain>::kAbsent) {
      const Chain& chain = by_relation_.at(at).second;
      // Re-registering the exact same list (or source) as the relation's single run changes
      // nothing.
      if (chain.head == chain.tail && runs_[chain.head].columns.same_as(columns)) return;
    }
  }
  // Relations with dots, present relations, and lists with repeated names go key by key, replacing
  // types in place and appending new keys.
  columns.any_of([&](ScopeColumn column) {
    insert_or_assign(relation, column.name, *column.type);
    return false;
  });
}

void RelationColumns::insert_or_assign(std::string_view relation, std::string_view column,
                                       ExprType type) {
  // A key already held in any run of first is updated in that run, so each key has a single place.
  with_key_parts(relation, column, [&](std::string_view first, std::string_view rest) {
    if (const Chain* chain = by_relation_.find(first)) {
      for (std::uint32_t r = chain->head; r != kEnd; r = runs_[r].next) {
        const ColumnList& items = runs_[r].columns;
        const std::size_t i = items.first_named([&](std::string_view name) { return name == rest; });
        if (i == items.size()) continue;
        // Comparing before own() avoids copying a shared list when the type is unchanged.
        if (*items.at(i).type == type) return;  // unchanged: a shared list stays shared
        own(runs_[r])[i].second = std::move(type);
        changed();
        return;
      }
    }
    ++size_;
    // Only the last run may grow: appending there keeps keys in registration order across runs,
    // while a new key for an earlier relation starts a fresh owned run.
    if (!runs_.empty() && relation_of(runs_.back()) == first) {
      own(runs_.back()).emplace_back(std::string(rest), std::move(type));
    } else {
      auto list = std::make_shared<ColumnItems>();
      list->emplace_back(std::string(rest), std::move(type));
      append_run(first, text_hash(first), std::shared_ptr<const ColumnItems>(std::move(list)), true);
    }
    changed();
  });
}

// Maps below kIndexFrom columns drop the index. An unbuilt index held only by this map is kept
// along with its scan count. A built or shared index is replaced, since its run positions may be
// stale.
void RelationColumns::changed() {
  if (size_ < kIndexFrom) {
    name_index_.reset();
  } else if (!name_index_ || name_index_.use_count() > 1 || name_index_->built.load()) {
    // Built or shared with a copy: its column pointers may name what this map no longer holds.
    name_index_ = std::make_shared<NameIndex>();
  }
}

const RelationColumns::NameIndex& RelationColumns::name_index() const {
  // call_once lets concurrent readers share one build; no changes can run during reads.
  std::call_once(name_index_->once, [&] {
    auto& index = name_index_->by_last_part;
    for (std::uint32_t r = 0; r < runs_.size(); ++r) {
      std::uint32_t i = 0;
      runs_[r].columns.any_of([&](ScopeColumn column) {
        // Each column's rest has the same last part as its full key, so the index groups
        // candidates exactly as first_with_column needs.
        index.try_emplace(last_part(column.name), {}).first->push_back({r, i++});
        return false;
      });
    }
    // The release store pairs with the acquire load in first_with_column, so a reader that sees
    // built also sees the filled map.
    name_index_->built.store(true, std::memory_order_release);
  });
  return *name_index_;
}

void RelationColumns::append_run(std::string_view relation, std::uint64_t hash,
                                 ColumnList columns, bool owned) {
  const auto index = static_cast<std::uint32_t>(runs_.size());
  std::uint32_t at = by_relation_.position_hashed(relation, hash);
  if (at == OrderedMap<Chain>::kAbsent) {
    at = static_cast<std::uint32_t>(by_relation_.size());
    by_relation_.append_absent(std::string(relation), Chain{index, index}, hash);
  } else {
    Chain& chain = by_relation_.value_at(at);
    runs_[chain.tail].next = index;
    chain.tail = index;
  }
  if (runs_.empty()) runs_.reserve(8);  // a model's scope holds a few relations
  runs_.push_back(Run{std::move(columns), at, kEnd, owned});
}

ColumnItems& RelationColumns::own(Run& run) {
  // The list is copied unless this map created it and no copy of the map still shares it.
  if (!run.owned || run.columns.items().use_count() > 1) {
    run.columns = std::make_shared<const ColumnItems>(run.columns.copy());
    run.owned = true;
  }
  // Made above (or before) as a mutable list, and held by no one else.
  return const_cast<ColumnItems&>(*run.columns.items());
}

template <class Visit>
bool RelationColumns::visit_relation(std::string_view first, std::uint64_t hash,
                                     Visit visit) const {
  // Returns true as soon as visit does, stopping the walk over the relation's later runs.
  const std::uint32_t at = by_relation_.position_hashed(first, hash);
  if (at == OrderedMap<Chain>::kAbsent) return false;
  for (std::uint32_t r = by_relation_.at(at).second.head; r != kEnd; r = runs_[r].next) {
    if (runs_[r].columns.any_of(visit)) return true;
  }
  return false;
}

const ExprType* RelationColumns::find(std::string_view relation, std::string_view column) const {
  return find(relation, column, text_hash(relation));
}

const ExprType* RelationColumns::find(std::string_view relation, std::string_view column,
                                      std::uint64_t relation_hash) const {
  if (runs_.empty()) return nullptr;
  return with_key_parts(relation, column, [&](std::string_view first, std::string_view rest) {
    // The relation's hash is its first part's when it holds no dot.
    const std::uint64_t hash = first.size() == relation.size() ? relation_hash : text_hash(first);
    const std::uint32_t at = by_relation_.position_hashed(first, hash);
    if (at == OrderedMap<Chain>::kAbsent) return static_cast<const ExprType*>(nullptr);
    for (std::uint32_t r = by_relation_.at(at).second.head; r != kEnd; r = runs_[r].next) {
      const ColumnList& columns = runs_[r].columns;
      const std::size_t i = columns.first_named([&](std::string_view name) { return name == rest; });
      if (i != columns.size()) return columns.at(i).type;
    }
    return static_cast<const ExprType*>(nullptr);
  });
}

const ExprType* RelationColumns::first_with_column(std::string_view name) const {
  // The index is used once built, or once scans have visited kScansBeforeIndex times the column
  // count. With 100 columns, 800 visited columns trigger the build. Maps below kIndexFrom have no
  // index and always scan.
  if (name_index_ &&
      (name_index_->built.load(std::memory_order_acquire) ||
       name_index_->scanned.load(std::memory_order_relaxed) >= kScansBeforeIndex * size_)) {
    // Candidates follow run and position order, which is key order, so the first match is the same
    // one the scan would give.
    const auto* candidates = name_index().by_last_part.find(last_part(name));
    if (candidates == nullptr) return nullptr;
    for (const auto& [run, at] : *candidates) {
      const ColumnList& columns = runs_[run].columns;
      if (rest_ends_with_column(columns.name(at), name)) return columns.at(at).type;
    }
    return nullptr;
  }
  const ExprType* found = nullptr;
  std::size_t visited = 0;
  for (const Run& run : runs_) {
    const ColumnList& columns = run.columns;
    const std::size_t i = columns.first_named(
        [&](std::string_view rest) { return rest_ends_with_column(rest, name); });
    if (i != columns.size()) {
      visited += i + 1;
      found = columns.at(i).type;
      break;
    }
    visited += columns.size();
  }
  // Only the columns actually examined count, up to and including the match; the relaxed add is
  // just a cost estimate.
  if (name_index_) name_index_->scanned.fetch_add(visited, std::memory_order_relaxed);
  return found;
}

void RelationColumns::append_columns_of(std::string_view relation,
                                        std::vector<ScopeColumn>& out) const {
  const std::size_t dot = relation.find('.');
  if (dot == std::string_view::npos) {
    visit_relation(relation, text_hash(relation), [&](ScopeColumn item) {
      out.push_back(item);
      return false;
    });
    return;
  }
  // Keys first.inner.name: the runs of first, columns named inner.name.
  const std::string_view inner = relation.substr(dot + 1);
  // Keys of "s.t" are stored under "s" with rests "t.x", so matching rests are kept with the "t."
  // prefix stripped, yielding "x".
  visit_relation(
      relation.substr(0, dot), text_hash(relation.substr(0, dot)), [&](ScopeColumn item) {
        if (starts_with_relation(item.name, inner)) {
          out.push_back({item.name.substr(inner.size() + 1), item.type});
        }
        return false;
      });
}

bool RelationColumns::has_relation(std::string_view relation) const {
  const std::size_t dot = relation.find('.');
  // A registered relation always has a non-empty run, so holding its name means it has columns.
  if (dot == std::string_view::npos) return by_relation_.contains(relation);
  const std::string_view inner = relation.substr(dot + 1);
  return visit_relation(
      relation.substr(0, dot), text_hash(relation.substr(0, dot)),
      [&](ScopeColumn item) { return starts_with_relation(item.name, inner); });
}

std::vector<std::pair<std::string, const ExprType&>> RelationColumns::entries() const {
  std::vector<std::pair<std::string, const ExprType&>> out;
  out.reserve(size_);
  for (const Run& run : runs_) {
    run.columns.any_of([&](ScopeColumn column) {
      // Each listed key is rebuilt by joining the relation and rest; a split relation reappears as
      // "s.t.x".
      out.emplace_back(relation_of(run) + "." + std::string(column.name), *column.type);
      return false;
    });
  }
  return out;
}

bool operator==(const RelationColumns& a, const RelationColumns& b) {
  // Equal sizes keep the lockstep walk in range: both sides advance one column per step, or one
  // equal-length shared run at once.
  if (a.size_ != b.size_) return false;
  // Both walk their keys in order; runs may split the keys differently.
  std::size_t run_a = 0, at_a = 0, run_b = 0, at_b = 0;
  while (run_a < a.runs_.size()) {
    const RelationColumns::Run& x = a.runs_[run_a];
    const RelationColumns::Run& y = b.runs_[run_b];
    if (a.relation_of(x) != b.relation_of(y)) return false;
    // Runs sharing one list or source hold the same columns, so the whole run is skipped without
    // comparing columns.
    if (at_a == 0 && at_b == 0 && x.columns.same_as(y.columns)) {  // one shared list
      ++run_a;
      ++run_b;
      continue;
    }
    if (!same_column(x.columns.at(at_a), y.columns.at(at_b))) return false;
    // The positions move separately, so a run [x, y] on one side matches runs [x] and [y] on the
    // other.
    if (++at_a == x.columns.size()) ++run_a, at_a = 0;
    if (++at_b == y.columns.size()) ++run_b, at_b = 0;
  }
  return true;
}

}  // namespace quilm::typing
