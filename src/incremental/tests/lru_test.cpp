// Queries whose values are kept only for the most recently used keys: eviction, recomputation on
// demand, early cut-off through fingerprints, pinning.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "incremental/incremental.hpp"
#include "toy_db.hpp"

namespace quilm::inc::testing {
namespace {

using Words = std::vector<std::string>;

Words split(const std::string& text) {
  Words words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The words of the item's name; one value kept, with a digest of it.
struct NameWords : ItemQuery<Words> {
  static constexpr std::string_view name = "name_words";
  static constexpr std::uint32_t lru_capacity = 1;
  static Value compute(const ToyDb& db, Item item) {
    db.ran("words");
    return split(*get<ItemInput::name>(db, item));
  }
  static std::uint64_t fingerprint(const Value& words) {
    std::uint64_t h = words.size();
    for (const std::string& w : words) h = h * 0x9E3779B97F4A7C15ull + std::hash<std::string>{}(w);
    return h;
  }
};

// The same without a digest: a value recomputed after its inputs changed counts as changed.
struct PlainWords : ItemQuery<Words> {
  static constexpr std::string_view name = "plain_words";
  static constexpr std::uint32_t lru_capacity = 1;
  static Value compute(const ToyDb& db, Item item) {
    db.ran("plain");
    return split(*get<ItemInput::name>(db, item));
  }
};

struct WordCount : ItemQuery<std::size_t> {
  static Value compute(const ToyDb& db, Item item) {
    db.ran("count");
    return fetch<NameWords>(db, item)->size();
  }
};

struct PlainCount : ItemQuery<std::size_t> {
  static Value compute(const ToyDb& db, Item item) {
    db.ran("plain_count");
    return fetch<PlainWords>(db, item)->size();
  }
};

TEST(Lru, EvictedValuesComeBackWithoutRerunningDependants) {
  struct Case {
    const char* what;
    bool pin_a;  // a's values are pinned before b evicts them
    std::function<void(ToyDb&, Item a, Item b)> edit;
    int words_runs, count_runs, plain_runs, plain_count_runs;
    std::size_t count;
  };
  const Case cases[] = {
      {"nothing changed: the dependant holds and the value is computed again once read", false,
       [](ToyDb&, Item, Item) {}, 1, 0, 1, 0, 2},
      {"another record changed: verified without the value, computed again once read", false,
       [](ToyDb& db, Item, Item b) { set<ItemInput::name>(db, b, "other words here"); }, 1, 0, 1,
       0, 2},
      {"an equal value after an edit: the digest cuts off, the dependant holds", false,
       [](ToyDb& db, Item a, Item) { set<ItemInput::name>(db, a, "  alpha   beta "); }, 1, 0, 1, 1,
       2},
      {"a different value: every reader runs again", false,
       [](ToyDb& db, Item a, Item) { set<ItemInput::name>(db, a, "alpha beta gamma"); }, 1, 1, 1,
       1, 3},
      {"pinned: never evicted, nothing runs", true, [](ToyDb&, Item, Item) {}, 0, 0, 0, 0, 2},
      {"pinned and edited to an equal value: compared with the value held", true,
       [](ToyDb& db, Item a, Item) { set<ItemInput::name>(db, a, "alpha beta "); }, 1, 0, 1, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToyDb db;
    const Item a = create<ItemInput>(db, "alpha beta", 1);
    const Item b = create<ItemInput>(db, "gamma", 2);
    if (c.pin_a) {
      pin<NameWords>(db, a);
      pin<PlainWords>(db, a);
    }
    EXPECT_EQ(*fetch<WordCount>(db, a), 2u);
    EXPECT_EQ(*fetch<PlainCount>(db, a), 2u);
    EXPECT_EQ(live_lru_values<NameWords>(db), 1u);
    // b's values take the one place: a's go unless pinned.
    fetch<WordCount>(db, b);
    fetch<PlainCount>(db, b);
    EXPECT_EQ(live_lru_values<NameWords>(db), c.pin_a ? 2u : 1u);
    db.counter->reset();
    c.edit(db, a, b);
    EXPECT_EQ(*fetch<WordCount>(db, a), c.count);
    EXPECT_EQ(*fetch<PlainCount>(db, a), c.count);
    EXPECT_EQ(*fetch<NameWords>(db, a), split(*get<ItemInput::name>(db, a)));
    EXPECT_EQ(*fetch<PlainWords>(db, a), split(*get<ItemInput::name>(db, a)));
    EXPECT_EQ(db.runs("words"), c.words_runs);
    EXPECT_EQ(db.runs("count"), c.count_runs);
    EXPECT_EQ(db.runs("plain"), c.plain_runs);
    EXPECT_EQ(db.runs("plain_count"), c.plain_count_runs);
  }
}

TEST(Lru, ValuesAreKeptForTheMostRecentlyUsedKeysOnly) {
  ToyDb db;
  std::vector<Item> items;
  for (int i = 0; i < 20; ++i) items.push_back(create<ItemInput>(db, "w" + std::to_string(i), i));
  set_lru_capacity<NameWords>(db, 4);
  for (Item item : items) fetch<WordCount>(db, item);
  EXPECT_EQ(live_lru_values<NameWords>(db), 4u);
  // A value someone holds stays in memory beyond the capacity, and is not computed again.
  const auto held = fetch<NameWords>(db, items[0]);
  for (Item item : items) fetch<NameWords>(db, item);
  EXPECT_EQ(live_lru_values<NameWords>(db), 5u);
  db.counter->reset();
  EXPECT_EQ(fetch<NameWords>(db, items[0]).get(), held.get());
  EXPECT_EQ(db.runs("words"), 0);
  // Unpinning lets the LRU drop a pinned value again.
  pin<NameWords>(db, items[1]);
  for (Item item : items) fetch<NameWords>(db, item);
  EXPECT_EQ(live_lru_values<NameWords>(db), 6u);
  pin<NameWords>(db, items[1], false);
  for (int i = 10; i < 20; ++i) fetch<NameWords>(db, items[i]);
  EXPECT_EQ(live_lru_values<NameWords>(db), 5u);
}

TEST(Lru, AReleasedRecordsIdDoesNotInheritItsPin) {
  ToyDb db;
  const Item a = create<ItemInput>(db, "alpha", 1);
  pin<NameWords>(db, a);
  fetch<NameWords>(db, a);
  release(db, a);
  const Item reused = create<ItemInput>(db, "beta", 2);
  ASSERT_EQ(reused, a);
  const Item other = create<ItemInput>(db, "gamma", 3);
  fetch<NameWords>(db, reused);
  fetch<NameWords>(db, other);
  EXPECT_EQ(live_lru_values<NameWords>(db), 1u);
}

// A value about to be replaced is let go first (a big file's tree before its new text is parsed),
// pinned or not; the next one is compared with it through its digest.
TEST(Lru, ADroppedValueIsFreedAndItsSuccessorComparedByDigest) {
  ToyDb db;
  const Item a = create<ItemInput>(db, "alpha beta", 1);
  const Item b = create<ItemInput>(db, "gamma", 2);
  set_lru_capacity<NameWords>(db, 4);
  pin<NameWords>(db, a);
  EXPECT_EQ(*fetch<WordCount>(db, a), 2u);
  EXPECT_EQ(*fetch<WordCount>(db, b), 1u);
  EXPECT_EQ(live_lru_values<NameWords>(db), 2u);
  struct Step {
    const char* what;
    const char* name;
    int count_runs;
    std::size_t count;
  };
  const Step steps[] = {
      {"equal words: the digest cuts off", "  alpha   beta ", 0, 2},
      {"other words: the reader runs again", "alpha beta gamma", 1, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t live = live_lru_values<NameWords>(db);
    drop_value<NameWords>(db, a);
    EXPECT_EQ(live_lru_values<NameWords>(db), live - 1);
    db.counter->reset();
    set<ItemInput::name>(db, a, step.name);
    EXPECT_EQ(*fetch<WordCount>(db, a), step.count);
    EXPECT_EQ(db.runs("words"), 1);
    EXPECT_EQ(db.runs("count"), step.count_runs);
    // Still pinned: the new value stays however many others are used.
    for (int i = 0; i < 8; ++i) fetch<NameWords>(db, create<ItemInput>(db, "w", 10 + i));
    EXPECT_EQ(live_lru_values<NameWords>(db), 5u);
  }
}

}  // namespace
}  // namespace quilm::inc::testing
