// The relations a model reads, told apart through the real binary: CTEs, models, source tables and
// paths under the default scan path each keep their own columns, and only models that read each
// other are called a circular dependency. Each case is a small project on disk; the server loads
// it, the editor opens one model, and its type diagnostics are compared.
#include "e2e.hpp"

#include <map>
#include <string>
#include <vector>

namespace quilm::e2e {
namespace {

const char* const kConfig =
    "name: shop\npaths: [src]\ntargets:\n  dev: {type: duckdb, schema: main}\n";
// Without `paths`: models live in models/, and models/up.sql is quilm.up.
const char* const kDefaultPaths = "name: shop\ntargets:\n  dev: {type: duckdb, schema: main}\n";

// raw.customers and raw.orders typed, raw.events declared without types.
const char* const kSources =
    "sources:\n"
    "  raw:\n"
    "    tables:\n"
    "      customers:\n"
    "        columns:\n"
    "          - {name: id, type: INTEGER}\n"
    "          - {name: name, type: VARCHAR}\n"
    "      orders:\n"
    "        columns:\n"
    "          - {name: order_id, type: INTEGER}\n"
    "          - name: amount\n"
    "            type: DECIMAL(10,2)\n"
    "      events:\n"
    "        columns:\n"
    "          - {name: event_id}\n"
    "          - {name: event_kind}\n";

const char* const kCannotInfer = "2 cannot-infer-type ";
const char* const kUndeclared = "1 undeclared-column ";
const char* const kMismatch = "2 type-mismatch ";
const char* const kCircular = "2 circular-dependency ";

std::string cannot_infer(const std::string& range, const std::string& column) {
  return kCannotInfer + range + " Could not infer type for column '" + column +
         "'. Consider adding an explicit CAST.";
}
std::string circular(const std::string& range, const std::string& model) {
  return kCircular + range + " Circular dependency involving model '" + model +
         "' \u2014 type information unavailable";
}

struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // below the project root, besides quilm.yml
  std::string opened;                        // one of `files`
  std::vector<std::string> expected;         // compact(), in published order
  std::string config = kConfig;
};

std::vector<std::string> published(const Case& c) {
  TempDir w;
  w.file("p/quilm.yml", c.config);
  w.file("p/sources.yml", kSources);
  for (const auto& [path, text] : c.files) w.file("p/" + path, text);
  Server client = start_server();
  EXPECT_TRUE(initialize_folders(client, Json::array({workspace_folder(w / "p")})));
  client.notify("initialized", Json::object());
  EXPECT_TRUE(client.wait_notification("client/registerCapability"));
  const std::string uri = file_uri(w / "p" / c.opened);
  client.notify("textDocument/didOpen", did_open(uri, c.files.at(c.opened)));
  const std::optional<Json> publication = wait_publication(client, uri, 30s);
  EXPECT_TRUE(publication);
  return publication ? compact((*publication)["params"]["diagnostics"])
                     : std::vector<std::string>{};
}

TEST(Relations, EachRelationKeepsItsOwnColumns) {
  const std::string stg_orders =
      "select cast(a as integer) as id, cast(b as varchar) as status from t";
  const std::string mart_orders = "select cast(1 as integer) as order_id, 2.5 as total";
  const std::vector<Case> cases = {
      // An upstream whose columns are all untyped, with no cycle anywhere: its readers' columns
      // cannot be typed, and that is all.
      {"an untyped upstream is no cycle",
       {{"src/models/stg_events.sql", "select event_id, event_kind from quilm.sources.raw.events"},
        {"src/models/m.sql", "select e.event_id from quilm.models.stg_events e"}},
       "src/models/m.sql",
       {cannot_infer("0:7-0:17", "event_id")}},
      {"an upstream reading a cycle is not on it",
       {{"src/models/x.sql", "select b.k from quilm.models.b b"},
        {"src/models/b.sql", "select k from quilm.models.c"},
        {"src/models/c.sql", "select k from quilm.models.b"},
        {"src/models/m.sql", "select 1 as one from quilm.models.x"}},
       "src/models/m.sql",
       {}},
      {"models reading each other through a third",
       {{"src/models/a.sql", "select k from quilm.models.b"},
        {"src/models/b.sql", "select k from quilm.models.c"},
        {"src/models/c.sql", "select k from quilm.models.a"}},
       "src/models/a.sql",
       {cannot_infer("0:7-0:8", "k"), circular("0:14-0:28", "b")}},
      // The import-CTE style: a CTE named like a declared source table, reading a model.
      {"a CTE named like a source table",
       {{"src/models/staging/stg_customers.sql",
         "select cast(id as integer) as customer_id, name from quilm.sources.raw.customers"},
        {"src/models/m.sql",
         "with customers as (select * from quilm.models.staging.stg_customers)\n"
         "select c.customer_id from customers c"}},
       "src/models/m.sql",
       {}},
      {"two joined models with one name",
       {{"src/models/staging/orders.sql", stg_orders},
        {"src/models/marts/orders.sql", mart_orders},
        {"src/models/m.sql",
         "select s.id, m.total, s.total as t\n"
         "from quilm.models.staging.orders s join quilm.models.marts.orders m on s.id = "
         "m.order_id\n"
         "where s.status = 100000"}},
       "src/models/m.sql",
       {cannot_infer("0:22-0:34", "t"),
        kUndeclared + std::string("0:22-0:29 Column 'total' not found in model 'orders'"),
        kMismatch + std::string("2:6-2:14 Column 'status' from 'orders' has type VARCHAR but is "
                                "used where INTEGER is expected")}},
      {"a model named like a source table",
       {{"src/models/orders.sql", "select cast(1 as integer) as id"},
        {"src/models/m.sql", "select o.order_id, o.id as k from quilm.sources.raw.orders o"}},
       "src/models/m.sql",
       {cannot_infer("0:19-0:28", "k"),
        kUndeclared + std::string("0:19-0:23 Column 'id' not found in source 'orders'")}},
      // Under the default scan path, models/up.sql is quilm.up: checked like any model.
      {"a model under the default scan path",
       {{"models/up.sql", "select cast(1 as integer) as id, cast('a' as varchar) as s"},
        {"models/m.sql", "select u.id, u.nope from quilm.up u where u.s = 100000"}},
       "models/m.sql",
       {cannot_infer("0:13-0:19", "nope"),
        kUndeclared + std::string("0:13-0:19 Column 'nope' not found in model 'up'"),
        kMismatch + std::string("0:42-0:45 Column 's' from 'up' has type VARCHAR but is used "
                                "where INTEGER is expected")},
       kDefaultPaths},
      {"models reading each other under the default scan path",
       {{"models/a.sql", "select k from quilm.b"}, {"models/b.sql", "select k from quilm.a"}},
       "models/a.sql",
       {cannot_infer("0:7-0:8", "k"), circular("0:14-0:21", "b")},
       kDefaultPaths},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(published(c), c.expected);
  }
}

}  // namespace
}  // namespace quilm::e2e
