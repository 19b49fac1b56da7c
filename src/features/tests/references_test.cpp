// Find references over a small project: names in their own file, dotted paths across the
// workspace, nothing for columns and whitespace.
#include "features/references.hpp"

#include "features/tests/feature_test_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::features {
namespace {

using db::test_support::TestProject;
using test_support::marked;
using test_support::shown;

TEST(References, NamesInTheFileAndPathsAcrossTheWorkspace) {
  TestProject project;
  project.model("orders", "SELECT 1 AS id");
  project.model("a", "SELECT * FROM quilm.models.orders");
  project.model("b", "SELECT *\nFROM quilm.models.orders_v2 JOIN quilm.models.Orders ON TRUE");
  // Exactly the same segments: a longer path is another path.
  project.model("c", "WITH c AS (SELECT 1 AS id)\nSELECT quilm.models.orders.id FROM c");
  // A function's argument names the model too.
  project.model("d", "SELECT * FROM quilm.functions.top(quilm.models.orders)");
  struct Case {
    std::string text;  // of src/models/report.sql
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM quilm.models.$orders",
       "src/models/a.sql 0:14-0:33 | src/models/d.sql 0:34-0:53 | "
       "src/models/report.sql 0:14-0:33"},
      {"WITH $c AS (SELECT 1 AS id)\nSELECT c.id FROM c JOIN c AS d ON TRUE",
       "src/models/report.sql 0:5-0:6 | src/models/report.sql 1:17-1:18 | "
       "src/models/report.sql 1:24-1:25 | src/models/report.sql 1:7-1:8"},
      {"WITH c AS (SELECT 1 AS id)\nSELECT i$d FROM c", ""},
      {"SELECT 1 $ ", ""},
  };
  for (const Case& c : cases) {
    const test_support::Marked m = marked(c.text);
    project.model("report", m.text);
    EXPECT_EQ(shown(project.db(), references(project.db(), project.root() / "src/models/report.sql", m.cursor),
                    project.root()),
              c.expected)
        << c.text;
  }
  EXPECT_EQ(shown(project.db(), references(project.db(), project.root() / "src/models/none.sql", 0),
                  project.root()),
            "");
}

}  // namespace
}  // namespace quilm::features
