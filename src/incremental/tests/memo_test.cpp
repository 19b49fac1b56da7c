// Memoisation, re-validation, early cut-off, per-field tracking, singletons, interning and misuse.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "incremental/incremental.hpp"
#include "toy_db.hpp"

namespace quilm::inc::testing {
namespace {

// Reads only the item's name field, so edits to the number never rerun it. Different names of
// equal length give equal results, e.g. "alpha" and "omega" both give 5, which is what lets an
// edit stop here.
struct NameLength : ItemQuery<std::size_t> {
  static Value compute(const ToyDb& db, Item item) {
    db.ran("length");
    return get<ItemInput::name>(db, item)->size();
  }
};

// Reads nothing but NameLength, so an edit that keeps the length stops before it.
struct LengthLabel : ItemQuery<std::string> {
  // Builds its text from NameLength alone, e.g. "alpha" gives 5 and so "len=5".
  static Value compute(const ToyDb& db, Item item) {
    db.ran("label");
    return "len=" + std::to_string(*fetch<NameLength>(db, item));
  }
};

// A plain helper: its read is recorded for whichever query calls it.
int number_of(const ToyDb& db, Item item) { return *get<ItemInput::number>(db, item); }

// Calls number_of twice, and both reads are recorded for this query. A negative number throws
// after the first read, e.g. -1 throws, while 7 gives 14.
struct MemoDoubled : ItemQuery<int> {
  static Value compute(const ToyDb& db, Item item) {
    db.ran("doubled");
    if (number_of(db, item) < 0) throw std::runtime_error("negative");
    return 2 * number_of(db, item);
  }
};

TEST(Memo, IsReusedWithinARevision) {
  ToyDb db;
  const Item a = create<ItemInput>(db, "alpha", 1);
  auto first = fetch<LengthLabel>(db, a);
  auto second = fetch<LengthLabel>(db, a);
  EXPECT_EQ(*first, "len=5");
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(db.runs("label"), 1);
  EXPECT_EQ(db.runs("length"), 1);
}

TEST(Memo, EditsRerunOnlyWhatTheyReach) {
  struct Case {
    const char* what;
    std::function<void(ToyDb&, Item a, Item b)> edit;
    int length_runs, label_runs, doubled_runs;
    std::string label;
    int doubled;
  };
  // Each case gives the edit, the expected run counts of the length, label and doubled bodies, and
  // the final label and doubled values. For example, renaming a to "al" makes the length 2, so the
  // label reruns to "len=2", while the doubled value, which reads only the number, stays at 2
  // without running.
  const Case cases[] = {
      {"another record changes: re-validated, nothing runs",
       [](ToyDb& db, Item, Item b) { set<ItemInput::name>(db, b, "changed"); }, 0, 0, 0, "len=5",
       2},
      {"another field of the record: only its reader runs",
       [](ToyDb& db, Item a, Item) { set<ItemInput::number>(db, a, 7); }, 0, 0, 1, "len=5", 14},
      {"the same value still starts a revision, cut off above",
       [](ToyDb& db, Item a, Item) { set<ItemInput::name>(db, a, "alpha"); }, 1, 0, 0, "len=5", 2},
      {"an equal result stops the propagation",
       [](ToyDb& db, Item a, Item) { set<ItemInput::name>(db, a, "omega"); }, 1, 0, 0, "len=5", 2},
      {"a different result propagates",
       [](ToyDb& db, Item a, Item) { set<ItemInput::name>(db, a, "al"); }, 1, 1, 0, "len=2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToyDb db;
    const Item a = create<ItemInput>(db, "alpha", 1);
    const Item b = create<ItemInput>(db, "beta", 2);
    fetch<LengthLabel>(db, a);
    fetch<MemoDoubled>(db, a);
    // Both queries were already computed just above, so after this reset only the runs caused by
    // the edit are counted.
    db.counter->reset();
    const Revision before = db.revision();
    c.edit(db, a, b);
    // Every setter moves the revision by exactly one, even when it writes the value already held,
    // as in the "alpha" case.
    EXPECT_EQ(db.revision(), before + 1);
    EXPECT_EQ(*fetch<LengthLabel>(db, a), c.label);
    EXPECT_EQ(*fetch<MemoDoubled>(db, a), c.doubled);
    EXPECT_EQ(db.runs("length"), c.length_runs);
    EXPECT_EQ(db.runs("label"), c.label_runs);
    EXPECT_EQ(db.runs("doubled"), c.doubled_runs);
  }
}

// Catches the error of MemoDoubled and answers -1 for it.
struct DoubledOrMinusOne : ItemQuery<int> {
  // Catching the error turns MemoDoubled's stored failure into -1, so this query itself succeeds
  // while still reading whatever MemoDoubled read.
  static Value compute(const ToyDb& db, Item item) {
    db.ran("or");
    try {
      return *fetch<MemoDoubled>(db, item);
    } catch (const std::runtime_error&) {
      return -1;
    }
  }
};

TEST(Memo, ErrorsAreMemoisedWithTheReadsBeforeThem) {
  ToyDb db;
  const Item a = create<ItemInput>(db, "alpha", -1);
  // The item's number is -1, so MemoDoubled runs once and throws, and this wrapper answers -1.
  EXPECT_EQ(*fetch<DoubledOrMinusOne>(db, a), -1);
  // The error is kept like a value: fetched again, it is thrown again without a new run.
  EXPECT_THROW(fetch<MemoDoubled>(db, a), std::runtime_error);
  EXPECT_EQ(db.runs("doubled"), 1);
  // The caller depends on what the failed run read, so fixing the input reaches it.
  set<ItemInput::number>(db, a, 4);
  // Setting the number to 4 reruns both bodies, giving 2 * 4 = 8. The error had recorded its read
  // of the number, so this edit reaches the wrapper.
  EXPECT_EQ(*fetch<DoubledOrMinusOne>(db, a), 8);
  set<ItemInput::name>(db, a, "renamed");  // read by neither
  EXPECT_EQ(*fetch<DoubledOrMinusOne>(db, a), 8);
  // The wrapper ran for -1 and for 4, and MemoDoubled ran the same two times. The rename changed
  // neither count.
  EXPECT_EQ(db.runs("or"), 2);
  EXPECT_EQ(db.runs("doubled"), 2);
}

// Reads the numbers of every item of a list twice; long read lists are de-duplicated differently.
struct ListInput {
  using Fields = std::tuple<std::vector<Item>>;
};
// Reads every listed item's number twice in two rounds and halves the total. With 40 items whose
// numbers are all 1, the total is 80 and the result is 40.
struct ListSum {
  using Key = InputId<ListInput>;
  using Value = int;
  using Context = ToyDb;
  static Value compute(const ToyDb& db, Key list) {
    db.ran("sum");
    int sum = 0;
    // The second round repeats the same reads, so the read list holds each item's number twice.
    for (int round = 0; round < 2; ++round) {
      for (Item item : *get<0>(db, list)) sum += number_of(db, item);
    }
    return sum / 2;
  }
};

TEST(Memo, EveryReadOfALongReadListIsTracked) {
  ToyDb db;
  std::vector<Item> items;
  for (int i = 0; i < 40; ++i) items.push_back(create<ItemInput>(db, "i", 1));
  const auto list = create<ListInput>(db, items);
  EXPECT_EQ(*fetch<ListSum>(db, list), 40);
  int expected = 40;
  // Each changed item, taken from both ends and the middle of the list, must be detected. Setting
  // its number from 1 to 2 adds exactly one to the halved sum.
  for (const int changed : {39, 16, 15, 0}) {
    SCOPED_TRACE(changed);
    set<ItemInput::name>(db, items[changed], "renamed");  // a field it never reads
    EXPECT_EQ(*fetch<ListSum>(db, list), expected);
    set<ItemInput::number>(db, items[changed], 2);
    EXPECT_EQ(*fetch<ListSum>(db, list), ++expected);
  }
  // The query ran once at first and once for each of the four number edits; the four renames ran
  // nothing.
  EXPECT_EQ(db.runs("sum"), 5);
}

struct SettingsInput {
  using Fields = std::tuple<int>;
  static constexpr bool singleton = true;
};

struct SettingOr : ItemQuery<int> {
  static Value compute(const ToyDb& db, Item item) {
    db.ran("setting");
    // The singleton lookup is itself tracked, so creating the settings record later reruns this
    // query even though none of its other inputs changed.
    const std::optional<InputId<SettingsInput>> settings = singleton<SettingsInput>(db);
    return settings ? *get<0>(db, *settings) : number_of(db, item);
  }
};

TEST(Singleton, LookupIsTrackedAndCreationHappensOnce) {
  ToyDb db;
  const Item a = create<ItemInput>(db, "alpha", 1);
  EXPECT_FALSE(singleton<SettingsInput>(db).has_value());
  EXPECT_EQ(*fetch<SettingOr>(db, a), 1);
  const auto settings = create<SettingsInput>(db, 42);
  EXPECT_EQ(singleton<SettingsInput>(db), settings);
  EXPECT_EQ(*fetch<SettingOr>(db, a), 42);
  // A second record of a singleton input is refused with InvariantViolation.
  EXPECT_THROW(create<SettingsInput>(db, 7), InvariantViolation);
  set<0>(db, settings, 43);
  EXPECT_EQ(*fetch<SettingOr>(db, a), 43);
  // It ran three times: with no settings (answer 1), after the settings were created (42), and
  // after they were set to 43.
  EXPECT_EQ(db.runs("setting"), 3);
}

struct LabelArgs {
  using Fields = std::tuple<Item, std::string>;
};
using LabelKey = InternedId<LabelArgs>;

struct PrefixedName {
  using Key = LabelKey;
  using Value = std::string;
  using Context = ToyDb;
  // Recovers the interned item and prefix, then prepends the prefix to the item's current name.
  static Value compute(const ToyDb& db, LabelKey key) {
    const auto& [item, prefix] = lookup(db, key);
    return prefix + *get<ItemInput::name>(db, item);
  }
};

TEST(Interning, EqualTuplesShareOneDenseIdForGood) {
  ToyDb db;
  const Item a = create<ItemInput>(db, "alpha", 1);
  const Item b = create<ItemInput>(db, "beta", 2);
  // The test expects the copy and the original to share one intern table and to see the same later
  // writes.
  const ToyDb snapshot = db;
  const LabelKey ax = intern<LabelArgs>(db, a, "x:");
  const LabelKey ay = intern<LabelArgs>(db, a, "y:");
  // Ids are dense and given in first-interning order, whichever handle interns: ax is 0, ay is 1
  // and bx is 2, and interning an equal tuple through the copy returns ax again.
  const LabelKey bx = intern<LabelArgs>(snapshot, b, "x:");
  EXPECT_EQ(intern<LabelArgs>(snapshot, a, "x:"), ax);
  EXPECT_EQ(ax.index(), 0u);
  EXPECT_EQ(ay.index(), 1u);
  EXPECT_EQ(bx.index(), 2u);
  EXPECT_EQ(lookup(db, ay), std::make_tuple(a, std::string("y:")));
  EXPECT_EQ(*fetch<PrefixedName>(db, bx), "x:beta");
  set<ItemInput::name>(db, b, "bravo");
  // The name is set through db, yet fetching through the copy already sees "bravo".
  EXPECT_EQ(*fetch<PrefixedName>(snapshot, bx), "x:bravo");
  // Index 9 was never handed out, so the lookup throws InvariantViolation.
  EXPECT_THROW(lookup(db, LabelKey::from_index(9)), InvariantViolation);
}

// Bodies that misuse the framework, each selected by the item's number.
struct Misuse : ItemQuery<int> {
  static Value compute(const ToyDb& db, Item item) {
    // Copies the read-only context into a Storage, which gives a handle that setters and create
    // accept from inside a query body.
    Storage writer = db;
    // The number selects the misuse: 0 calls a setter, 1 creates a record, and 2 reads an
    // accumulator. Any other number does nothing and returns 0.
    switch (number_of(db, item)) {
      case 0:
        set<ItemInput::name>(writer, item, "x");
        break;
      case 1:
        create<ItemInput>(writer, "x", 0);
        break;
      case 2:
        accumulated<NameLength, NoteAcc>(db, item);
        break;
      default:
        break;
    }
    return 0;
  }
};

// Declares a key and a value but no Context, unlike the ItemQuery types. The last case fetches it
// on a storage already used with ToyDb queries.
struct PlainQuery {
  using Key = Item;
  using Value = int;
  static Value compute(const Storage&, Item) { return 0; }
};

TEST(Misuse, IsReportedAsAnInvariantViolation) {
  auto inside_a_query = [](int mode) {
    return [mode](ToyDb& db, Item a) {
      // The item is created with number 9, which hits Misuse's default. Setting the mode here
      // makes Misuse take the intended branch.
      set<ItemInput::number>(db, a, mode);
      fetch<Misuse>(db, a);
    };
  };
  const std::pair<const char*, std::function<void(ToyDb&, Item)>> cases[] = {
      {"push outside a query", [](ToyDb&, Item) { push<NoteAcc>("note"); }},
      {"setter inside a query", inside_a_query(0)},
      {"record created inside a query", inside_a_query(1)},
      {"accumulated read inside a query", inside_a_query(2)},
      {"a second context type on one storage",
       [](ToyDb& db, Item a) {
         fetch<NameLength>(db, a);
         fetch<PlainQuery>(db, a);
       }},
  };
  for (const auto& [what, act] : cases) {
    SCOPED_TRACE(what);
    ToyDb db;
    const Item a = create<ItemInput>(db, "alpha", 9);
    // After each violation the storage must still accept a write and a fetch: renaming to "al"
    // must give length 2.
    EXPECT_THROW(act(db, a), InvariantViolation);
    // The storage stays usable.
    set<ItemInput::name>(db, a, "al");
    EXPECT_EQ(*fetch<NameLength>(db, a), 2u);
  }
}

}  // namespace
}  // namespace quilm::inc::testing
