/*
 * Tests the per-file queries that turn source text into models. parse_model takes a model's name
 * from the path's stem or from the part after its last "::", and yields a model only for files
 * whose statement is a query. file_stem_text must match std::filesystem's reading of the last path
 * part. parse_file parses the masked text and keeps its tree only while the text is unchanged, and
 * all_models gathers the workspace's models. Counted wrappers show where an edit stops causing
 * re-runs: at parse_model, and at parse_file for masked-out changes.
 */
#include "db/file_queries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/tests/db_test_util.hpp"

namespace quilm::db {
namespace {

using test_support::Counted;

// Allocates fresh paths, so the ModelMap comparison below must compare path values; the models it
// meets share their paths with the file inputs.
Model model_at(std::string name, const char* path, const char* source_path) {
  return Model{std::move(name), std::make_shared<const std::filesystem::path>(path),
               std::make_shared<const std::filesystem::path>(source_path)};
}

// The name and source path split at the last "::", so "/p/a::b.sql::orders" keeps "/p/a::b.sql" as
// its source path, and a trailing "::" gives an empty name. Files without a query statement yield
// no model: only a definition, VALUES, empty text, or a front-matter block followed only by a
// comment. A malformed SELECT still does.
TEST(ParseModel, NameAndSourcePathFollowThePathAndTheStatement) {
  struct Expected {
    const char* name;
    const char* path;
    const char* source_path;
  };
  struct Case {
    const char* path;
    const char* text;
    std::optional<Expected> expected;
  };
  const std::vector<Case> cases = {
      {"/p/models/orders.sql", "SELECT id FROM x",
       Expected{"orders", "/p/models/orders.sql", "/p/models/orders.sql"}},
      {"/p/models/orders.sql", "WITH a AS (SELECT 1) SELECT * FROM a",
       Expected{"orders", "/p/models/orders.sql", "/p/models/orders.sql"}},
      {"/p/models/orders.sql", "SELECT FROM WHERE (",
       Expected{"orders", "/p/models/orders.sql", "/p/models/orders.sql"}},
      {"/p/models/orders.v2.sql", "SELECT 1",
       Expected{"orders.v2", "/p/models/orders.v2.sql", "/p/models/orders.v2.sql"}},
      {"/p/multi.sql::orders", "SELECT 1", Expected{"orders", "/p/multi.sql::orders", "/p/multi.sql"}},
      {"/p/a::b.sql::orders", "SELECT 1", Expected{"orders", "/p/a::b.sql::orders", "/p/a::b.sql"}},
      {"/p/multi.sql::", "SELECT 1", Expected{"", "/p/multi.sql::", "/p/multi.sql"}},
      // A path that is not UTF-8 counts as empty text: no "::" rule, the stem still names the
      // model.
      {"/p/\xff::x/orders.sql", "SELECT 1",
       Expected{"orders", "/p/\xff::x/orders.sql", "/p/\xff::x/orders.sql"}},
      {"/p/models/\xff.sql", "SELECT 1", std::nullopt},
      {"/", "SELECT 1", std::nullopt},
      {"/p/models/orders.sql", "quilm.define f() AS (1)", std::nullopt},
      {"/p/models/orders.sql", "VALUES (1), (2)", std::nullopt},
      {"/p/models/orders.sql", "", std::nullopt},
      {"/p/models/orders.sql", "---\nname: orders\n---\n-- only a block\n", std::nullopt},
      {"/p/models/orders.sql", "---\nname: orders\n---\nSELECT 1",
       Expected{"orders", "/p/models/orders.sql", "/p/models/orders.sql"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " | " + c.text);
    Database db;
    const SourceFile file = db.upsert_source_file(c.path, c.text, "/p");
    // A null ModelPtr is the "not a model" result compared against the empty expectations.
    const ModelPtr model = parse_model(db, file);
    if (!c.expected) {
      EXPECT_EQ(model, nullptr);
    } else {
      ASSERT_NE(model, nullptr);
      EXPECT_EQ(model->name, c.expected->name);
      EXPECT_EQ(model->path->native(), c.expected->path);
      EXPECT_EQ(model->source_path->native(), c.expected->source_path);
      // Every model holds its paths: shared with the file's input, not copied.
      EXPECT_EQ(model->path, db.path(file));
      // When the source path equals the path, it shares that same pointer too.
      if (*model->source_path == *model->path) {
        EXPECT_EQ(model->source_path, model->path);
      }
    }
  }
}

// For comparison the lambda skips empty and "." parts, and rejects "..", the root itself and an
// empty path. For example, "/p/models/" gives "models", "/p/.hidden" gives ".hidden", and "/" or
// "" gives nothing.
TEST(FileStemText, ReadsTheLastNamedPartAsAPathWould) {
  // The reading through std::filesystem's parts, which the text scan must match.
  auto by_parts = [](const std::filesystem::path& path) -> std::optional<std::string> {
    std::filesystem::path last;
    for (const std::filesystem::path& part : path) {
      if (!part.empty() && part != ".") last = part;
    }
    if (last.empty() || last == ".." || last == path.root_directory()) return std::nullopt;
    return last.stem().native();
  };
  for (const char* path : {"/p/models/orders.sql",
                           "/p/models/orders.v2.sql",
                           "orders.sql",
                           "orders",
                           "/p/models/",
                           "/p/models/.",
                           "/p/models/./",
                           "/p//models//orders.sql//",
                           "/p/.hidden",
                           "/p/.hidden.sql",
                           "/p/..",
                           "/p/../",
                           "..",
                           ".",
                           "/",
                           "//",
                           "",
                           "/p/a.",
                           "/p/.a",
                           "/p/..a",
                           "/p/...",
                           "/p/x/.././",
                           "a/b/./."}) {
    EXPECT_EQ(file_stem_text(path), by_parts(path)) << path;
  }
  // The text scan refuses a stem that is not UTF-8, which the part-based reading would accept, so
  // the case is checked on its own.
  EXPECT_EQ(file_stem_text("/p/\xff.sql"), std::nullopt);
}

// Masking keeps the text's length: "---\n" (4) plus "name: orders\n" (13) plus "---\n" (4) puts
// "SELECT 1" at offset 21 in both texts.
TEST(ParseFile, ParsesTheMaskedTextWithTheFilesOffsets) {
  Database db;
  const std::string text = "---\nname: orders\n---\nSELECT 1";
  const SourceFile file = db.upsert_source_file("/p/orders.sql", text, "/p");
  const auto parse = parse_file(db, file);
  EXPECT_TRUE(parse->errors.empty());
  EXPECT_EQ(parse->root().text().size(), text.size());
  EXPECT_EQ(parse->root().text().substr(21), "SELECT 1");

  // An edit inside the block that keeps every line's length masks to the same text: cut off there.
  Counted<ParseModel>::runs = 0;
  inc::fetch<Counted<ParseModel>>(db, file);
  // "ordrs " keeps the line at 13 bytes, so the masked text is identical. parse_file returns the
  // same tree, and ParseModel re-validates without running.
  db.upsert_source_file("/p/orders.sql", "---\nname: ordrs \n---\nSELECT 1", "/p");
  EXPECT_EQ(parse_file(db, file), parse);
  inc::fetch<Counted<ParseModel>>(db, file);
  EXPECT_EQ(Counted<ParseModel>::runs, 1);
}

// The tree of a file's old text is let go when the text changes, before the new one is parsed: a
// big file's edit would otherwise hold both. An unchanged text keeps it.
TEST(ParseFile, ANewTextLetsTheOldTreeGoFirst) {
  Database db;
  const SourceFile file = db.upsert_source_file("/p/orders.sql", "SELECT 1", "/p");
  keep_parsed(db, file);
  // Held weakly so that it expires once the database lets the tree go.
  std::weak_ptr<const parser::Parse> old = parse_file(db, file);
  // The same text again starts a revision but keeps the tree.
  db.upsert_source_file("/p/orders.sql", "SELECT 1", "/p");
  EXPECT_FALSE(old.expired());
  db.upsert_source_file("/p/orders.sql", "SELECT 2", "/p");
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(parse_file(db, file)->root().text(), "SELECT 2");
}

// Reads all_models, so it runs again only when all_models' value changes.
struct ModelCount : DatabaseQuery<Workspace, std::size_t> {
  // Counts its own runs; it reads all_models directly, not the Counted wrapper.
  static inline int runs = 0;
  static Value compute(const Database& db, Workspace workspace) {
    ++runs;
    return all_models(db, workspace)->size();
  }
};

// The first fetches of both counters build the memos that later edits are measured against.
TEST(AllModels, SelectListEditsAreCutOffAtParseModel) {
  Database db;
  const SourceFile orders = db.upsert_source_file("/p/orders.sql", "SELECT id FROM x", "/p");
  const SourceFile helpers =
      db.upsert_source_file("/p/helpers.sql", "quilm.define f() AS (1)", "/p");
  const SourceFile section = db.upsert_source_file("/p/multi.sql::items", "SELECT 1", "/p");
  db.set_workspace({orders, helpers, section}, {});
  const Workspace workspace = *db.workspace();

  const ModelMap expected = {
      {"/p/orders.sql", model_at("orders", "/p/orders.sql", "/p/orders.sql")},
      {"/p/multi.sql::items", model_at("items", "/p/multi.sql::items", "/p/multi.sql")},
  };
  EXPECT_EQ(*all_models(db, workspace), expected);
  Counted<AllModels>::runs = 0;
  ModelCount::runs = 0;
  inc::fetch<Counted<AllModels>>(db, workspace);
  inc::fetch<ModelCount>(db, workspace);

  // A wider select list gives parse_model an equal model, so all_models and ModelCount re-validate
  // without running.
  db.upsert_source_file("/p/orders.sql", "SELECT id, name, total * 2 AS t FROM x", "/p");
  EXPECT_EQ(*inc::fetch<Counted<AllModels>>(db, workspace), expected);
  inc::fetch<ModelCount>(db, workspace);
  EXPECT_EQ(Counted<AllModels>::runs, 1);
  EXPECT_EQ(ModelCount::runs, 1);

  // Turning the file into a definition file drops the model.
  db.upsert_source_file("/p/orders.sql", "quilm.define g() AS (2)", "/p");
  // Only the remaining section model is left, and ModelCount re-runs; the Counted wrapper stays at
  // one because ModelCount does not read it.
  EXPECT_EQ(*inc::fetch<ModelCount>(db, workspace), 1u);
  EXPECT_EQ(Counted<AllModels>::runs, 1);  // not asked again
  EXPECT_EQ(ModelCount::runs, 2);
}

// A workspace holding only definition files gives an empty map, not an absent one.
TEST(AllModels, WorkspaceWithoutModelsGivesAnEmptyMap) {
  Database db;
  db.set_workspace({db.upsert_source_file("/p/f.sql", "quilm.define f() AS (1)", "/p")}, {});
  EXPECT_TRUE(all_models(db, *db.workspace())->empty());
}

// References to models and sources in the text still give empty lists from both queries.
TEST(ModelRefsAndSources, AreAlwaysEmpty) {
  Database db;
  const SourceFile file = db.upsert_source_file(
      "/p/a.sql", "SELECT * FROM quilm.models.orders JOIN quilm.sources.shop.items ON true", "/p");
  EXPECT_TRUE(model_refs(db, file)->empty());
  EXPECT_TRUE(model_sources(db, file)->empty());
}

}  // namespace
}  // namespace quilm::db
