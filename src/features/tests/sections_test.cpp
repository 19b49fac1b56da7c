// The origins of Python-made models: found by a plain path, compared by value whichever objects
// hold the paths, and keyed by the object last set.
#include "features/sections.hpp"

#include "features/tests/feature_test_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quilm::features {
namespace {

namespace fs = std::filesystem;
using test_support::OriginRow;
using test_support::python_origins;

TEST(PythonOrigins, ComparedByValueWhicheverObjectsHoldThePaths) {
  const OriginRow a{"/p/models/a.sql", "/p/models/gen.py", 1};
  const PythonOrigins two = python_origins({a, {"/p/b.sql", "/p/gen.py", 4}});
  struct Case {
    std::string name;
    PythonOrigins other;
    bool equal;
  };
  // Each case is checked against `two`; "paths equal component by component" holds because
  // std::filesystem::path equality compares element by element, so a doubled separator such as
  // "/p//gen.py" matches "/p/gen.py".
  const std::vector<Case> cases = {
      {"same rows, other objects, other order", python_origins({{"/p/b.sql", "/p/gen.py", 4}, a}),
       true},
      {"paths equal component by component",
       python_origins({{"/p/models//a.sql", "/p/models/gen.py", 1}, {"/p/b.sql", "/p//gen.py", 4}}),
       true},
      {"another line", python_origins({a, {"/p/b.sql", "/p/gen.py", 5}}), false},
      {"another file", python_origins({a, {"/p/b.sql", "/p/other.py", 4}}), false},
      {"another model", python_origins({a, {"/p/c.sql", "/p/gen.py", 4}}), false},
      {"one model fewer", python_origins({a}), false},
  };
  // Both operand orders are asserted, so equality must be symmetric: "one model fewer" has to fail
  // whichever side holds the extra entry.
  for (const Case& c : cases) {
    EXPECT_EQ(two == c.other, c.equal) << c.name;
    EXPECT_EQ(c.other == two, c.equal) << c.name;
  }
}

TEST(PythonOrigins, FoundByPlainPathAndKeyedByTheObjectLastSet) {
  PythonOrigins origins;
  // `gen` is compared below with shared_ptr ==, which compares addresses, so the stored origin
  // must hold this very object, not a copy.
  const auto gen = std::make_shared<const fs::path>("/p/gen.py");
  const auto first = std::make_shared<const fs::path>("/p/a.sql");
  origins.set(first, {gen, 1});
  // The doubled separator still finds the entry set under "/p/a.sql", since lookup goes by path
  // value rather than by the key object.
  const PythonModelOrigin* found = origins.find("/p//a.sql");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->shared_file, gen);
  EXPECT_EQ(found->decorator_line, 1u);
  EXPECT_EQ(origins.find("/p/b.sql"), nullptr);
  EXPECT_FALSE(origins.contains("/p/b.sql"));

  // A record made again holds a new object: the entry takes it, and the new origin.
  const auto again = std::make_shared<const fs::path>("/p/a.sql");
  // An equal path with a new object replaces the entry instead of adding one: the size stays 1 and
  // the key becomes `again`.
  origins.set(again, {gen, 3});
  ASSERT_EQ(origins.size(), 1u);
  EXPECT_EQ(origins.begin()->first, again);
  EXPECT_EQ(origins.find("/p/a.sql")->decorator_line, 3u);

  // erase reports whether an entry was removed, so a second erase of the same path gives false.
  EXPECT_TRUE(origins.erase("/p/a.sql"));
  EXPECT_FALSE(origins.erase("/p/a.sql"));
  EXPECT_TRUE(origins.empty());
}

}  // namespace
}  // namespace quilm::features
