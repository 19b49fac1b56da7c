// The checks of function definitions through the real binary: a project whose models folder holds
// a `functions` folder of definitions, each definition-side code with its exact text and range.
#include "e2e.hpp"

#include <string>
#include <vector>

namespace quilm::e2e {
namespace {

// Sets up a project in a temp dir with the server initialised on its root as an editor would; each
// test builds one and opens files through it.
struct Project {
  // Declared before `client`, so the directory exists before the server starts and the server is
  // destroyed before the directory.
  TempDir dir;
  Server client = start_server();

  // `extra_config` is appended after the targets block, so it must be whole YAML lines ending in a
  // newline, such as "unstable_schema: true\n".
  explicit Project(const std::string& extra_config = "") {
    dir.file("proj/quilm.yml",
             "name: shop\ntargets:\n  dev: {type: duckdb, schema: main}\n" + extra_config);
    EXPECT_TRUE(initialize_folders(client, Json::array({workspace_folder(dir.root())})));
    client.notify("initialized", Json::object());
    EXPECT_TRUE(client.wait_notification("client/registerCapability"));
    // Empties the messages received during startup, so they are not there when a test waits for a
    // file's publication.
    client.backlog().clear();
  }

  // Resolves a path given relative to the project folder `proj`, not to the temp dir's root.
  std::string uri(const std::string& relative) { return file_uri(dir.root() / "proj" / relative); }

  // Returns the diagnostics array of the publication for that file, or a null Json after a
  // recorded failure naming the path if none arrives.
  Json open(const std::string& relative, const std::string& text) {
    client.notify("textDocument/didOpen", did_open(uri(relative), text));
    auto message = wait_publication(client, uri(relative));
    EXPECT_TRUE(message) << relative;
    return message ? (*message)["params"]["diagnostics"] : Json();
  }
};

const char* kDefinitions =
    "quilm.define f(a: Expr<NOPE>, a: Expr<INTEGER>) AS (1)\n"
    "quilm.define g(x: Expr<DATE>) -> Expr<INTEGER> AS (x + x + nope)\n"
    "quilm.define w(t: TableExpr, p: Expr<BOOLEAN, zz>) AS (WITH a AS (SELECT * FROM a) SELECT * "
    "FROM t WHERE p)\n"
    "---\nbackends: [duckdb]\nsecret: 1\nprovenance:\n  y: [x]\n---\n"
    "quilm.define k(x) AS (spark.f(x))\n"
    "---\nbackends: [oracle]\n---\nquilm.define s(x) AS (quilm.as_struct(x))\n"
    "quilm.extern e(s: SelectItems<Agg>) -> Expr<INTEGER>\n"
    "quilm.define c1() AS (quilm.functions.c2())\n"
    "quilm.define c2() AS (quilm.functions.c1())\n";

// Diagnostics are compared in the order they are published, which is not the order of their lines.
// The file holds no SELECT, so it also gets the closing `invalid-model` at 0:0.
TEST(FunctionDefinitions, EveryDefinitionCheckAtItsPlace) {
  // No `unstable_schema` in the config, which is why `k`'s provenance raises
  // `unstable-schema-required`.
  Project p;
  EXPECT_EQ(
      compact(p.open("models/functions/defs.sql", kDefinitions)),
      (std::vector<std::string>{
          "1 invalid-function-type-ref 0:18-0:28 Invalid type for parameter `a`: unknown type "
          "`NOPE` in `Expr<NOPE>`",
          "1 unknown-context 2:32-2:49 Context `zz` in parameter `p` does not name a parameter "
          "or CTE in `w`",
          "1 cte-cycle 2:60-2:61 CTE `a` forms a cyclic reference (directly or transitively)",
          "1 context-mismatch 2:32-2:49 Context annotation `zz` for parameter `p` does not "
          "match the inferred splice context `t` in `w`",
          "1 duplicate-parameter-name 0:30-0:31 Duplicate parameter name `a`",
          "1 function-body-type-mismatch 1:51-1:56 Cannot apply `+` to `DATE` and `DATE` in "
          "function body",
          "1 unknown-identifier 1:59-1:63 Unknown identifier `nope` \u2014 not a parameter or in "
          "any enclosing scope",
          "1 return-type-mismatch 1:51-1:63 Return type mismatch: declared `-> Expr<INTEGER>` "
          "but body evaluates to `DATE`",
          "1 backends-widening-not-allowed 9:13-9:14 Function `k`: declared backends [duckdb] "
          "widen the body's inferred backends [spark]",
          "2 frontmatter-parse-error 9:13-9:14 frontmatter: ignoring unknown key `secret`",
          "1 unstable-schema-required 9:13-9:14 function `k` declares `provenance:` in its "
          "frontmatter but the workspace does not have `unstable_schema: true` in quilm.yml; set "
          "`unstable_schema: true` to enable this unstable feature",
          "1 extern-fragment-param-unsupported 14:18-14:34 parameter `s` of `quilm.extern e` "
          "uses a fragment-sort type; fragment sorts (`SelectItems`, `OrderSpec`) require "
          "PASSING clauses which `quilm.extern` does not support (\u00a716 #18)",
          "1 as-struct-unsupported-backend 13:22-13:40 quilm.as_struct() is not supported on "
          "backend `oracle` which does not have struct-literal capability",
          "1 function-call-cycle 15:13-15:15 function `c1` participates in a cyclic call graph; "
          "transparent expansion is suppressed for this function and every other function on "
          "the cycle",
          "1 function-call-cycle 16:13-16:15 function `c2` participates in a cyclic call graph; "
          "transparent expansion is suppressed for this function and every other function on "
          "the cycle",
          "2 invalid-model 0:0-0:0 File does not contain a valid SQL query",
      }));
  // A second file: the later one by path repeats a name, and declares a built-in; bodies that
  // satisfy their return types as arguments would (a literal, a widened integer) are no mismatch.
  EXPECT_EQ(compact(p.open("models/functions/more.sql",
                           "quilm.define f() AS (1)\nquilm.extern lower(s: Expr<VARCHAR>) -> "
                           "Expr<VARCHAR>\nquilm.define one() -> Expr<INTEGER> AS (1)\n"
                           "quilm.define widen(x: Expr<INTEGER>) -> Expr<BIGINT> AS (x)\n"
                           "SELECT 1 AS one")),
            (std::vector<std::string>{
                "1 duplicate-function-definition 0:13-0:14 Function `f` is already defined in " +
                    (p.dir.root() / "proj/models/functions/defs.sql").string(),
                "1 extern-collides-with-builtin 1:13-1:18 Function `lower` is a built-in and "
                "cannot be redeclared with `quilm.extern`",
            }));
}

TEST(FunctionDefinitions, ProvenanceAndJoinsWithTheUnstableSchema) {
  // Without this line the provenance block would only raise `unstable-schema-required`, as `k`
  // does in the test above.
  Project p("unstable_schema: true\n");
  EXPECT_EQ(
      compact(
          p.open("models/functions/prov.sql",
                 "---\nprovenance:\n  total: [amount]\n  gone: [x]\njoins:\n  - {table: c, on: x, "
                 "cardinality: many}\n  - {table: z, on: y}\n---\n"
                 "quilm.define p(t: TableExpr) AS (SELECT amount + fee AS total FROM t JOIN c ON "
                 "true)\nSELECT 1 AS one")),
      (std::vector<std::string>{
          "1 provenance-mismatch 8:13-8:14 provenance for `total` does not declare source column "
          "`fee` but the body reads it",
          "1 provenance-mismatch 8:13-8:14 provenance declares output column `gone` but it was "
          "not found in the SELECT list",
          "2 declared-cardinality-unverifiable 8:13-8:14 declared cardinality `many` for join on "
          "`c` cannot be verified statically (\u00a720E soundness caveat \u2014 this is trusted, "
          "not "
          "checked against data)",
          "1 joins-mismatch 8:13-8:14 declared join on `z` not found in the body's FROM clause; "
          "actual join aliases: [c]",
      }));
}

}  // namespace
}  // namespace quilm::e2e
