// Durable fields: memos that read only durable fields hold across changes of less durable ones,
// and a memo's durability follows what it read in its last run or re-validation, through the memos
// it read.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "incremental/incremental.hpp"
#include "toy_db.hpp"

namespace quilm::inc::testing {
namespace {

// A file-like record: a name that never changes, a kind that seldom does, a text that often does.
struct EntryInput {
  using Fields = std::tuple<std::string, int, std::string>;
  enum : std::size_t { name, kind, text };
  static constexpr Durability durabilities[] = {Durability::High, Durability::Medium,
                                                Durability::Low};
};
using Entry = InputId<EntryInput>;

struct EntriesInput {
  using Fields = std::tuple<std::vector<Entry>>;
  static constexpr bool singleton = true;
  static constexpr Durability durabilities[] = {Durability::Medium};
};

// Every entry's name, as an index over a workspace's paths.
struct Names {
  using Key = InputId<EntriesInput>;
  using Value = std::string;
  using Context = ToyDb;
  static Value compute(const ToyDb& db, Key list) {
    db.ran("names");
    std::string all;
    for (Entry e : *get<0>(db, list)) all += *get<EntryInput::name>(db, e) + ";";
    return all;
  }
};

// Kind 0: the name's length (durable); otherwise the text's length.
struct Size {
  using Key = Entry;
  using Value = std::size_t;
  using Context = ToyDb;
  static Value compute(const ToyDb& db, Entry e) {
    db.ran("size");
    if (*get<EntryInput::kind>(db, e) == 0) return get<EntryInput::name>(db, e)->size();
    return get<EntryInput::text>(db, e)->size();
  }
};

// Reads Size only: as durable as Size was in its last run.
struct Doubled {
  using Key = Entry;
  using Value = std::size_t;
  using Context = ToyDb;
  static Value compute(const ToyDb& db, Entry e) {
    db.ran("doubled");
    return 2 * *fetch<Size>(db, e);
  }
};

TEST(Durability, AQueryOverDurableFieldsHoldsAcrossTextChangesAndRunsOnTheirOwn) {
  ToyDb db;
  const Entry a = create<EntryInput>(db, "a.sql", 0, "select 1");
  const Entry b = create<EntryInput>(db, "b.sql", 0, "select 2");
  const auto list = create<EntriesInput>(db, std::vector<Entry>{a, b});
  EXPECT_EQ(*fetch<Names>(db, list), "a.sql;b.sql;");

  set<EntryInput::text>(db, a, "select 11");
  set<EntryInput::kind>(db, b, 0);  // Medium, same value
  EXPECT_EQ(*fetch<Names>(db, list), "a.sql;b.sql;");
  EXPECT_EQ(db.runs("names"), 1);

  const Entry c = create<EntryInput>(db, "c.sql", 0, "");
  set<0>(db, list, std::vector<Entry>{a, b, c});  // Medium
  EXPECT_EQ(*fetch<Names>(db, list), "a.sql;b.sql;c.sql;");
  EXPECT_EQ(db.runs("names"), 2);
  set<EntryInput::name>(db, c, "d.sql");  // High
  EXPECT_EQ(*fetch<Names>(db, list), "a.sql;b.sql;d.sql;");
  EXPECT_EQ(db.runs("names"), 3);
}

// A memo's durability is re-derived whenever it runs or is re-validated: a reader whose
// dependency became less durable (with an unchanged value) is walked again after a text change.
TEST(Durability, FollowsWhatTheLastRunReadThroughOtherMemos) {
  ToyDb db;
  const Entry e = create<EntryInput>(db, "abc", 0, "wxyz");
  EXPECT_EQ(*fetch<Doubled>(db, e), 6u);

  set<EntryInput::text>(db, e, "xyz");  // Size read no text
  EXPECT_EQ(*fetch<Doubled>(db, e), 6u);
  EXPECT_EQ(db.runs("size"), 1);

  // Size now reads the text, of the same length as the name: Doubled holds, re-validated.
  set<EntryInput::kind>(db, e, 1);
  EXPECT_EQ(*fetch<Doubled>(db, e), 6u);
  EXPECT_EQ(db.runs("size"), 2);
  EXPECT_EQ(db.runs("doubled"), 1);

  set<EntryInput::text>(db, e, "uvwxyz");  // reaches Doubled through Size
  EXPECT_EQ(*fetch<Doubled>(db, e), 12u);
  EXPECT_EQ(db.runs("doubled"), 2);

  set<EntryInput::kind>(db, e, 0);  // durable again
  EXPECT_EQ(*fetch<Doubled>(db, e), 6u);
  const int size_runs = db.runs("size");
  set<EntryInput::text>(db, e, "");
  EXPECT_EQ(*fetch<Doubled>(db, e), 6u);
  EXPECT_EQ(db.runs("size"), size_runs);
}

// A released record counts as a change of every durability, so what read its durable fields runs
// again; its id's next record is read afresh.
TEST(Durability, AReleaseReachesDurableReaders) {
  ToyDb db;
  const Entry a = create<EntryInput>(db, "a", 0, "");
  const Entry b = create<EntryInput>(db, "bb", 0, "");
  const auto list = create<EntriesInput>(db, std::vector<Entry>{a, b});
  EXPECT_EQ(*fetch<Size>(db, a), 1u);
  EXPECT_EQ(*fetch<Names>(db, list), "a;bb;");

  set<0>(db, list, std::vector<Entry>{a});
  release(db, b);
  const Entry c = create<EntryInput>(db, "cccc", 0, "");
  set<0>(db, list, std::vector<Entry>{a, c});
  EXPECT_EQ(*fetch<Names>(db, list), "a;cccc;");
  EXPECT_EQ(*fetch<Size>(db, c), 4u);
  EXPECT_EQ(*fetch<Size>(db, a), 1u);
}

// A record created with a floor is that durable until a field is written: the write counts at the
// higher durability and leaves the field at its declared one, so later Low writes reach readers.
TEST(Durability, ACreationFloorHoldsUntilTheFieldIsWritten) {
  ToyDb db;
  const Entry loaded = create_durable<EntryInput>(db, Durability::High, "a", 1, "xyz");
  const Entry edited = create<EntryInput>(db, "b", 1, "q");
  EXPECT_EQ(durability<EntryInput::text>(db, loaded), Durability::High);
  EXPECT_EQ(*fetch<Doubled>(db, loaded), 6u);

  set<EntryInput::text>(db, edited, "qq");
  EXPECT_EQ(*fetch<Doubled>(db, loaded), 6u);
  EXPECT_EQ(db.runs("size"), 1);

  // Same length: Doubled holds and now rests on a Low text.
  set<EntryInput::text>(db, loaded, "uvw");
  EXPECT_EQ(durability<EntryInput::text>(db, loaded), Durability::Low);
  EXPECT_EQ(*fetch<Doubled>(db, loaded), 6u);
  EXPECT_EQ(db.runs("doubled"), 1);
  set<EntryInput::text>(db, loaded, "uv");
  EXPECT_EQ(*fetch<Doubled>(db, loaded), 4u);
  EXPECT_EQ(db.runs("doubled"), 2);
}

}  // namespace
}  // namespace quilm::inc::testing

namespace quilm::inc::testing {
namespace {

// The first letter of every entry's text, in list order: it rests on every Low text, yet seldom
// changes, so it is a durability firewall.
struct Initials {
  using Key = InputId<EntriesInput>;
  using Value = std::string;
  using Context = ToyDb;
  static constexpr bool durability_firewall = true;
  static Value compute(const ToyDb& db, Key list) {
    db.ran("initials");
    std::string all;
    for (Entry e : *get<0>(db, list)) all += get<EntryInput::text>(db, e)->substr(0, 1);
    return all;
  }
};

// The entry's name with the initials: as durable as the name, plus the firewall.
struct Labelled {
  using Key = InputId<EntriesInput>;
  using Value = std::string;
  using Context = ToyDb;
  static Value compute(const ToyDb& db, Key list) {
    db.ran("labelled");
    return *get<EntryInput::name>(db, get<0>(db, list)->front()) + ":" + *fetch<Initials>(db, list);
  }
};

// Reads Labelled only: it rests on the firewall through it.
struct Shouted {
  using Key = InputId<EntriesInput>;
  using Value = std::string;
  using Context = ToyDb;
  static Value compute(const ToyDb& db, Key list) {
    db.ran("shouted");
    return *fetch<Labelled>(db, list) + "!";
  }
};

// A reader of a firewall holds after a Low change once the firewall holds, and runs again when the
// firewall's value changes, however far below it the firewall is read; what is read beside the
// firewall (the name) still reaches it.
TEST(Durability, AFirewallStandsForWhatItReadUntilItsValueChanges) {
  ToyDb db;
  const Entry a = create_durable<EntryInput>(db, Durability::High, "a", 1, "select");
  const Entry b = create_durable<EntryInput>(db, Durability::High, "b", 1, "with");
  const auto list = create<EntriesInput>(db, std::vector<Entry>{a, b});
  EXPECT_EQ(*fetch<Shouted>(db, list), "a:sw!");

  set<EntryInput::text>(db, b, "where");  // the initials hold
  EXPECT_EQ(*fetch<Shouted>(db, list), "a:sw!");
  EXPECT_EQ(db.runs("initials"), 2);
  EXPECT_EQ(db.runs("labelled"), 1);

  set<EntryInput::text>(db, b, "values");  // the initials change: both readers run again
  EXPECT_EQ(*fetch<Shouted>(db, list), "a:sv!");
  EXPECT_EQ(db.runs("labelled"), 2);
  EXPECT_EQ(db.runs("shouted"), 2);

  set<EntryInput::text>(db, a, "select 2");
  set<EntryInput::text>(db, a, "update");  // two revisions, one change of the initials
  EXPECT_EQ(*fetch<Shouted>(db, list), "a:uv!");
  EXPECT_EQ(db.runs("shouted"), 3);

  set<EntryInput::name>(db, a, "z");  // beside the firewall
  EXPECT_EQ(*fetch<Shouted>(db, list), "z:uv!");
  EXPECT_EQ(db.runs("initials"), 4);
  EXPECT_EQ(db.runs("shouted"), 4);
}

}  // namespace
}  // namespace quilm::inc::testing
