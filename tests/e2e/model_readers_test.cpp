// What a query's names mean and what a model's readers find of it, through the real binary: a
// model a parse error cut stays open for its readers, a column's type is checked at each of its
// uses, a name the query defines never reaches a model of that last name, a qualifier naming no
// relation is reported where it stands, COALESCE and its kin widen as CASE does, a cycle through a
// table function's body is a cycle, and the models of a multi-model file are offered as the others.
// Each case is a small project on disk; the server loads it and the editor opens one model.
#include "e2e.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quilm::e2e {
namespace {

// Files written below src/ of a project with `paths: [src]`: models in src/models/ are
// quilm.models.<name>.
using Files = std::vector<std::pair<std::string, std::string>>;

struct Project : ProjectSession {
  explicit Project(const Files& files) {
    dir.file("proj/quilm.yml",
             "name: shop\npaths: [src]\ntargets:\n  dev: {type: duckdb, schema: main}\n");
    dir.file("proj/sources.yml",
             "sources:\n  raw:\n    tables:\n"
             "      t:\n        columns:\n"
             "          - {name: id, type: INTEGER}\n          - {name: name, type: VARCHAR}\n"
             "      u:\n        columns:\n"
             "          - {name: id, type: INTEGER}\n"
             "          - {name: amount, type: 'DECIMAL(10,2)'}\n"
             "          - {name: fee, type: 'DECIMAL(12,4)'}\n");
    for (const auto& [relative, text] : files) dir.file("proj/src/" + relative, text);
    start();
  }
};

std::string cannot_infer(const std::string& range, const std::string& column) {
  return "2 cannot-infer-type " + range + " Could not infer type for column '" + column +
         "'. Consider adding an explicit CAST.";
}

struct Case {
  const char* name;
  Files files;                        // besides the opened model
  std::string opened;                 // the text of models/reader.sql
  std::vector<std::string> expected;  // compact(), in published order
};

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p(c.files);
    EXPECT_EQ(p.open("models/reader.sql", c.opened), c.expected);
  }
}

TEST(ModelReaders, AModelAParseErrorCutIsOpenForItsReaders) {
  check_cases({
      {"a select list cut by a form the grammar does not read",
       {{"models/m.sql",
         "select id, json_query(name, 'lax $.a' omit quotes) as j, name as after_cut\n"
         "from quilm.sources.raw.t"}},
       "select x.after_cut, x.id + 1 as n from quilm.models.m x",
       {cannot_infer("0:7-0:18", "after_cut")}},
      {"a CTE cut by a form the grammar does not read",
       {{"models/m.sql",
         "with c as (select id from quilm.sources.raw.t union distinct select id from "
         "quilm.sources.raw.u)\nselect id from c"}},
       "select x.id from quilm.models.m x",
       {cannot_infer("0:7-0:11", "id")}},
  });
}

std::string mismatch(const std::string& range, const std::string& column, const std::string& actual,
                     const std::string& expected) {
  return "2 type-mismatch " + range + " Column '" + column + "' from 'm' has type " + actual +
         " but is used where " + expected + " is expected";
}

TEST(ModelReaders, AColumnsTypeIsCheckedAtEachUse) {
  const Files m = {{"models/m.sql", "select id, name, amount from quilm.sources.raw.u join "
                                    "quilm.sources.raw.t using (id)"}};
  check_cases({
      {"its first use", m, "select x.id from quilm.models.m x where x.name = 5",
       {mismatch("0:40-0:46", "name", "VARCHAR", "SMALLINT")}},
      {"a use after one that expects nothing", m,
       "select x.name from quilm.models.m x where x.name = 5",
       {mismatch("0:42-0:48", "name", "VARCHAR", "SMALLINT")}},
      {"a decimal against a boolean after one that expects nothing", m,
       "select x.amount from quilm.models.m x where x.amount = true",
       {mismatch("0:44-0:52", "amount", "DECIMAL(10,2)", "BOOLEAN")}},
      // Each use answers for itself: a fitting use is not reported for another's fault.
      {"a fitting use after a wrong one", m,
       "select x.name from quilm.models.m x where x.name = 5 or x.name = 'a'",
       {mismatch("0:42-0:48", "name", "VARCHAR", "SMALLINT")}},
      {"two wrong uses expecting different types", m,
       "select x.id from quilm.models.m x where x.name = 5 and x.amount = true and x.name > 2.5",
       {mismatch("0:40-0:46", "name", "VARCHAR", "SMALLINT"),
        mismatch("0:75-0:81", "name", "VARCHAR", "DECIMAL(2,1)"),
        mismatch("0:55-0:63", "amount", "DECIMAL(10,2)", "BOOLEAN")}},
  });
}

TEST(ModelReaders, ANameTheQueryDefinesIsItsOwnRelation) {
  const Files files = {
      {"models/b.sql", "select id, cast(name as integer) as status from quilm.sources.raw.t"},
      {"models/a.sql", "select id, name as status from quilm.sources.raw.t"}};
  check_cases({
      {"a CTE spelled like a model's last segment", files,
       "with a as (select b.id, b.status from quilm.models.b b)\n"
       "select a.status + 1 as s from a join quilm.models.a m on m.id = a.id",
       {}},
      {"the model read under its alias", files,
       "with a as (select b.id, b.status from quilm.models.b b)\n"
       "select m.status + 1 as s from a join quilm.models.a m on m.id = a.id",
       {"2 type-mismatch 1:7-1:15 Column 'status' from 'a' has type VARCHAR but is used where "
        "SMALLINT is expected"}},
      {"a subquery's alias spelled like a model's last segment", files,
       "select a.status + 1 as s\n"
       "from (select b.id, b.status from quilm.models.b b) a join quilm.models.a m on m.id = a.id",
       {}},
  });
  // Definition on the CTE's column leads to the CTE's item, not to model a's.
  Project p(files);
  p.open("models/reader.sql",
         "with a as (select b.id, b.status from quilm.models.b b)\n"
         "select a.status + 1 as s from a join quilm.models.a m on m.id = a.id");
  EXPECT_EQ(p.ask("textDocument/definition", "models/reader.sql", 1, 10),
            (Json{{"uri", p.uri("models/reader.sql")},
                  {"range",
                   {{"start", {{"line", 0}, {"character", 24}}},
                    {"end", {{"line", 0}, {"character", 32}}}}}}));
}

TEST(ModelReaders, AQualifierNamingNoRelationIsReportedWhereItStands) {
  check_cases({
      {"a star", {}, "select orders.*, 1 as one from quilm.sources.raw.t",
       {"1 undeclared-column 0:7-0:13 Column 'orders.*' not found"}},
      {"a star in a CTE", {},
       "with c as (select orders.* from quilm.sources.raw.t)\nselect 1 as one from c",
       {"1 undeclared-column 0:18-0:24 Column 'orders.*' not found"}},
      {"a column", {}, "select orders.id, 1 as one from quilm.sources.raw.t",
       {cannot_infer("0:7-0:16", "id"),
        "1 undeclared-column 0:7-0:16 Column 'orders.id' not found"}},
      // In a nested SELECT, at the qualifier as in the query's own.
      {"a star in a FROM subquery", {},
       "select s.id from (select orders.* from quilm.sources.raw.t) s",
       {cannot_infer("0:7-0:11", "id"),
        "1 undeclared-column 0:25-0:31 Column 'orders.*' not found"}},
      {"a column in a scalar subquery", {},
       "select t.id, (select max(zz.amount) from quilm.sources.raw.u u) as mx\n"
       "from quilm.sources.raw.t t",
       {cannot_infer("0:13-0:69", "mx"),
        "1 undeclared-column 0:25-0:34 Column 'zz.amount' not found"}},
      {"a column in an EXISTS subquery", {},
       "select t.id from quilm.sources.raw.t t\n"
       "where exists (select 1 from quilm.sources.raw.u u where qq.id = u.id)",
       {"1 undeclared-column 1:56-1:61 Column 'qq.id' not found"}},
      {"a column in an IN subquery", {},
       "select t.id from quilm.sources.raw.t t where t.id in (select zz.id from "
       "quilm.sources.raw.u u)",
       {"1 undeclared-column 0:61-0:66 Column 'zz.id' not found"}},
      {"a column in a CTE body", {},
       "with c as (select ww.id from quilm.sources.raw.t t)\nselect c.id from c",
       {cannot_infer("1:7-1:11", "id"), "1 undeclared-column 0:18-0:23 Column 'ww.id' not found"}},
      {"a star in a set operation's branch", {},
       "select x.id from (select t.id from quilm.sources.raw.t t\n"
       "union all select orders.* from quilm.sources.raw.u u) x",
       {"1 undeclared-column 1:17-1:23 Column 'orders.*' not found"}},
      // A correlated subquery reads the relations of the queries around it, in any case.
      {"an outer relation in a correlated subquery", {},
       "select t.id from quilm.sources.raw.t t\n"
       "where exists (select 1 from quilm.sources.raw.u u where u.id = T.id)\n"
       "and t.id in (select k.id from quilm.sources.raw.u k where k.id = t.id)",
       {}},
      // What the query does name is no finding: an alias, a path's last segment, a CTE, a
      // subquery, a table whose columns cannot be known.
      {"stars over what the query names", {},
       "with c as (select id from quilm.sources.raw.t)\n"
       "select k.*, t.*, c.*, d.*, g.* from quilm.sources.raw.u k, quilm.sources.raw.t, c,\n"
       "(select 1 as one) d, generate_series(1, 2) g",
       {}},
  });
  // The model stays open for its readers: a column it may hold is unknown, not missing; so when
  // the stray star stands in a subquery.
  for (const char* up : {"select orders.*, 1 as one from quilm.sources.raw.t",
                         "select 1 as one, s.* from (select orders.* from quilm.sources.raw.t) s"}) {
    SCOPED_TRACE(up);
    Project p(Files{{"models/up.sql", up}});
    EXPECT_EQ(p.open("models/reader.sql", "select u.one + 1 as n, u.id from quilm.models.up u"),
              (std::vector<std::string>{cannot_infer("0:23-0:27", "id")}));
  }
}

TEST(ModelReaders, CoalesceAndItsKinWidenAsCaseDoes) {
  // Each column read back through a reader that expects a BOOLEAN: the message names its type.
  const std::string up =
      "select coalesce(amount, fee) as c, case when id > 0 then amount else fee end as k,\n"
      "nullif(amount, fee) as n, greatest(amount, fee) as g, least(fee, amount) as l\n"
      "from quilm.sources.raw.u";
  Project p(Files{{"models/m.sql", up}});
  const std::vector<std::string> found = p.open(
      "models/reader.sql",
      "select x.c from quilm.models.m x where x.c = true or x.k = true or x.n = true or x.g = "
      "true or x.l = true");
  ASSERT_EQ(found.size(), 5u);
  for (const std::string& diagnostic : found) {
    SCOPED_TRACE(diagnostic);
    EXPECT_NE(diagnostic.find("has type DECIMAL(12,4) but"), std::string::npos);
  }
}

TEST(ModelReaders, ACycleThroughATableFunctionsBodyIsACycle) {
  const std::string lib =
      "quilm.define f() -> TableExpr AS (SELECT * FROM quilm.models.m1)\n"
      "quilm.define g() -> TableExpr AS (SELECT * FROM quilm.functions.f())\n";
  const std::vector<std::string> expected = {
      cannot_infer("0:7-0:8", "k"),
      "2 circular-dependency 0:14-0:29 Circular dependency involving model 'm2' \u2014 type "
      "information unavailable"};
  // A star over the call stands for the body's columns as a named column does.
  for (const char* m2 :
       {"select k from quilm.functions.f()", "select t.k from quilm.functions.g() t",
        "select * from quilm.functions.f()", "select t.* from quilm.functions.g() t"}) {
    SCOPED_TRACE(m2);
    Project p(Files{{"functions/lib.sql", lib}, {"models/m2.sql", m2}});
    EXPECT_EQ(p.open("models/m1.sql", "select k from quilm.models.m2"), expected);
  }
}

TEST(ModelReaders, SectionModelsAreCompletedAsEveryOtherModel) {
  Project p(Files{{"models/multi.sql",
              "--- name: sect_a ---\n---\nselect 1 as one\n"
              "--- name: sect_b ---\n---\nselect 2 as two\n"},
             {"models/plain.sql", "select 3 as three"}});
  const std::string reader = "select * from quilm.models.";
  p.open("models/reader.sql", reader);
  EXPECT_EQ(p.completion_labels("models/reader.sql", 0, int(reader.size())),
            (std::vector<std::string>{"quilm.models.plain", "quilm.models.reader",
                                      "quilm.models.sect_a", "quilm.models.sect_b"}));
}

}  // namespace
}  // namespace quilm::e2e
