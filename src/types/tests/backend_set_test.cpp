/*
 * Tests name normalization and the subset, display and intersection rules of BackendSet, covering
 * the all set, the empty set, mixed case and repeated names.
 */
#include "types/backend_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::types {
namespace {

using Names = std::vector<std::string>;

TEST(NormalizeBackendNames, TrimsDropsLowerCasesSortsAndDeduplicates) {
  EXPECT_EQ(normalize_backend_names({"DuckDB", "spark", "duckdb", "   "}),
            (Names{"duckdb", "spark"}));
  // A non-breaking space and a tab are trimmed like ASCII blanks, an empty name is dropped, and
  // the rest come back sorted.
  EXPECT_EQ(normalize_backend_names({"\u00a0Spark\t", "", "B", "a"}), (Names{"a", "b", "spark"}));
  // Only ASCII letters change case.
  EXPECT_EQ(normalize_backend_names({"ÄB"}), (Names{"Äb"}));
  EXPECT_EQ(normalize_backend_names({}), Names{});
}

TEST(BackendSet, SubsetDisplayAndIntersection) {
  const BackendSet all = BackendSet::all();
  const BackendSet empty = BackendSet::of({});
  const BackendSet duck = BackendSet::of({"duckdb"});
  const BackendSet both = BackendSet::of({"duckdb", "spark"});
  struct Case {
    BackendSet a, b;
    bool subset;
  };
  // The "DuckDB" row shows that of() keeps names as given, so case makes them differ; all is a
  // subset only of all, while empty is a subset of every set including empty.
  const std::vector<Case> subsets = {
      {duck, both, true},   {BackendSet::of({"DuckDB"}), both, false},
      {both, duck, false},  {all, all, true},
      {all, both, false},   {all, empty, false},
      {both, all, true},    {empty, all, true},
      {empty, empty, true}, {duck, empty, false},
      {empty, duck, true},
  };
  for (const auto& c : subsets) {
    EXPECT_EQ(c.a.is_subset_of(c.b), c.subset)
        << c.a.to_display_string() << " <= " << c.b.to_display_string();
  }

  EXPECT_EQ(all.to_display_string(), "all");
  EXPECT_EQ(empty.to_display_string(), "[]");
  // Display keeps the order the names were given in rather than sorting them.
  EXPECT_EQ(BackendSet::of({"spark", "duckdb"}).to_display_string(), "[spark, duckdb]");

  const BackendSet repeated = BackendSet::of({"spark", "duckdb", "spark"});
  EXPECT_EQ(repeated.intersect(BackendSet::of({"spark"})), BackendSet::of({"spark"}));
  // Intersecting with all returns the other side as it was, repeats included, whichever side all
  // is on.
  EXPECT_EQ(repeated.intersect(all), repeated);
  EXPECT_EQ(all.intersect(repeated), repeated);
  EXPECT_EQ(all.intersect(all), all);
  EXPECT_EQ(repeated.intersect(BackendSet::of({"spark", "duckdb"})), both);
  EXPECT_EQ(repeated.intersect(empty), empty);
}

}  // namespace
}  // namespace quilm::types
