// The project queries over small projects: what the sources text declares and why it fails, the
// declared tables found by key, the seeds and source files found on disk, the settings read from
// the configuration text, and which input fields each query depends on.
#include "db/project_queries.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/tests/temp_tree.hpp"
#include "db/tests/db_test_util.hpp"
#include "db/tests/project_on_disk.hpp"

using quilm::db::test_support::upsert_project_from_disk;

namespace quilm::db {
namespace {

using quilm::test_support::TempTree;
using test_support::Counted;

const char* const kListFormWithBadType =
    "sources:\n"
    "  - name: raw\n"
    "    tables:\n"
    "      - name: orders\n"
    "        columns:\n"
    "          - name: id\n"
    "            type: INTEGR(\n"
    "          - name: amount\n"
    "            type: DECIMAL(10,2)\n"
    "          - name: note\n"
    "            type:\n"
    "      - name: items\n"
    "        columns:\n"
    "          - name: blank\n"
    "            type: ''\n"
    "          - name: spaced\n"
    "            type: ' nope '\n";

const char* const kMapForm =
    "sources:\n"
    "  raw:\n"
    "    schema: public\n"
    "    tables:\n"
    "      orders:\n"
    "        identifier: shop_orders\n"
    "        columns:\n"
    "          - name: id\n"
    "            type: INTEGR(\n"
    "  dup:\n"
    "    tables:\n"
    "      first:\n"
    "  dup:\n"
    "    tables:\n"
    "      second:\n";

std::vector<std::string> source_names(const core::SourcesConfig& config) {
  std::vector<std::string> names;
  for (const core::SourceDef& source : config.sources) names.push_back(source.name);
  return names;
}

TEST(SourcesQueries, DeclarationErrorsAndTypeErrorsOfATextInEitherForm) {
  const std::string not_a_map =
      "sources: invalid type: sequence, expected a map at line 2 column 3";
  struct Case {
    std::string text;
    std::vector<std::string> sources;
    std::optional<YamlParseError> error;
    std::vector<SourceTypeError> type_errors;
  };
  const std::vector<Case> cases = {
      {"", {}, std::nullopt, {}},
      {"\n# nothing declared yet\n\n", {}, std::nullopt, {}},
      // A map-form type that is no SQL type is a type error, as in the list form; the column is
      // declared without a type.
      {kMapForm, {"raw", "dup"}, std::nullopt, {{"raw", "orders", "id", "INTEGR("}}},
      // A flow entry is split at its comma: the type reads "DECIMAL(10".
      {"sources:\n  raw:\n    tables:\n      orders:\n        columns:\n"
       "          - {name: id, type: INTEGER}\n"
       "          - {name: amount, type: DECIMAL(10,2)}\n",
       {"raw"},
       std::nullopt,
       {{"raw", "orders", "amount", "DECIMAL(10"}}},
      {std::string(kMapForm) + "---\nsources:\n",
       {},
       YamlParseError{std::nullopt, std::nullopt,
                      "deserializing from YAML containing more than one document is not supported"},
       {}},
      // The list form declares nothing; its types are checked, as written.
      {kListFormWithBadType,
       {},
       YamlParseError{2, 3, not_a_map},
       {{"raw", "orders", "id", "INTEGR("},
        {"raw", "items", "blank", ""},
        {"raw", "items", "spaced", " nope "}}},
      // A syntax error: libyaml's words at the problem's position; neither form reads.
      {"sources:\n  raw: {a\n",
       {},
       YamlParseError{
           3, 1,
           "did not find expected ',' or '}' at line 3 column 1, while parsing a flow mapping at "
           "line 2 column 8"},
       {}},
      // Columns count characters, not bytes.
      {"sources:\n  \xC3\xA9t\xC3\xA9: 5\n",
       {},
       YamlParseError{2, 8,
                      "sources.\xC3\xA9t\xC3\xA9: invalid type: integer `5`, expected struct "
                      "RawSourceDef at line 2 "
                      "column 8"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Database db;
    TempTree tree;
    const ProjectInput project = upsert_project_from_disk(db, tree.root(), c.text);
    EXPECT_EQ(source_names(*sources_config(db, project)), c.sources);
    EXPECT_EQ(*sources_yaml_error(db, project), c.error);
    EXPECT_EQ(*sources_type_errors(db, project), c.type_errors);
  }
}

TEST(SourcesQueries, ResolveSourceFindsATableOnlyUnderBothKeys) {
  Database db;
  TempTree tree;
  const ProjectInput project = upsert_project_from_disk(db, tree.root(), kMapForm);
  const ProjectInput empty = upsert_project_from_disk(db, tree / "other", "");
  struct Case {
    ProjectInput project;
    const char* source;
    const char* table;
    std::optional<std::string> identifier;  // of the table found; "" for one without
  };
  const std::vector<Case> cases = {
      {project, "raw", "orders", "shop_orders"},
      {project, "RAW", "orders", std::nullopt},
      {project, "raw", "Orders", std::nullopt},
      {project, "raw ", "orders", std::nullopt},
      {project, "public", "orders", std::nullopt},    // the schema is not the key
      {project, "raw", "shop_orders", std::nullopt},  // nor is the identifier
      {project, "raw", "first", std::nullopt},
      {project, "dup", "second", ""},  // a key written twice: the later definition
      {project, "dup", "first", std::nullopt},
      {empty, "raw", "orders", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + "." + c.table);
    const auto found = resolve_source(db, c.project, c.source, c.table);
    ASSERT_EQ(found->has_value(), c.identifier.has_value());
    if (*found) {
      EXPECT_EQ((*found)->identifier.value_or(""), *c.identifier);
    }
  }
  const auto orders = resolve_source(db, project, "raw", "orders");
  EXPECT_EQ(**orders, sources_config(db, project)->sources[0].tables[0]);
  EXPECT_FALSE((*orders)->columns.at(0).data_type);
}

// A small project: two scan paths (one nested), seeds in both, a source YAML file, a CSV outside
// them.
void lay_out_project(const TempTree& tree) {
  tree.file("p/models/orders.csv", "id,amount\n1,2.5\n");
  tree.file("p/models/raw/events.yml", "columns:\n  - name: id\n    type: INTEGER\n");
  tree.file("p/extra/sub/customers.csv", "id\n1\n");
  tree.file("p/other/ignored.csv", "id\n1\n");
}

std::vector<std::string> joined_parts(const auto& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    std::string joined;
    for (const std::string& part : item.parts) joined += (joined.empty() ? "" : "/") + part;
    out.push_back(joined);
  }
  return out;
}

TEST(ProjectQueries, ScanPathsBackendsAndUnstableFlagFollowTheConfiguration) {
  using Names = std::vector<std::string>;
  using Backends = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    const char* quilm_yml;   // nullptr: no such file
    const char* quilm_yaml;  // nullptr: no such file
    Names seeds;
    Names source_files;
    Backends backends;
    bool unstable;
  };
  const std::vector<Case> cases = {
      {"both scan paths",
       "name: shop\npaths: [models, extra]\ntargets:\n  prod: {type: Warehouse, schema: s}\n"
       "  dev: {type: lake, schema: s}\n  ci: {type: warehouse, schema: s}\nunstable_schema: "
       "true\n",
       nullptr, Names{"orders", "sub/customers"}, Names{"raw/events"}, Names{"lake", "warehouse"},
       true},
      {"no paths key", "name: shop\ntargets: {}\n", nullptr, Names{"orders"}, Names{"raw/events"},
       Names{}, false},
      {"empty paths", "name: shop\npaths:\ntargets: {}\n", nullptr, Names{}, Names{}, Names{},
       false},
      // A configuration that does not read: "models" alone; the flag needs no valid YAML.
      {"no name", "paths: [extra]\ntargets: {}\n  unstable_schema: true\n", nullptr,
       Names{"orders"}, Names{"raw/events"}, std::nullopt, true},
      {"no configuration", nullptr, nullptr, Names{"orders"}, Names{"raw/events"}, std::nullopt,
       false},
      // quilm.yaml as the only file: the scans load it, and it is the stored configuration text.
      {"quilm.yaml only", nullptr,
       "name: shop\npaths: [extra]\ntargets: {a: {type: x, schema: s}}\n", Names{"sub/customers"},
       Names{}, Names{"x"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    lay_out_project(tree);
    if (c.quilm_yml) tree.file("p/quilm.yml", c.quilm_yml);
    if (c.quilm_yaml) tree.file("p/quilm.yaml", c.quilm_yaml);
    Database db;
    const ProjectInput project = upsert_project_from_disk(db, tree / "p", "");
    EXPECT_EQ(joined_parts(*project_seeds(db, project)), c.seeds);
    EXPECT_EQ(joined_parts(*project_sources(db, project)), c.source_files);
    EXPECT_EQ(*project_active_backends(db, project), c.backends);
    EXPECT_EQ(project_unstable_schema(db, project), c.unstable);
  }
}

// The seeds and source files are built from the files the project was registered with, never from
// the disk: here no file of the project exists on disk at all.
TEST(ProjectQueries, SeedsAndSourceFilesComeFromTheRegisteredFilesAlone) {
  const std::filesystem::path root = "/nonexistent/registered";
  auto scanned = [&](std::vector<std::string> below) {
    core::ScannedFile file{{root / "models", {}, false, true}, {}};
    for (std::size_t i = 0; i < below.size(); ++i) {
      file.entry.path /= below[i];
      file.entry.names.emplace_back(below[i]);
      if (i + 1 < below.size()) file.directories.push_back(below[i]);
    }
    return file;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::vector<std::string>, const char*>> files;  // bytes null: unread
    std::vector<std::string> seeds;
    std::vector<std::string> sources;
    std::optional<types::SqlType> first_seed_type;  // of the first seed's first column
  };
  const std::vector<Case> cases = {
      {"a seed, its columns inferred", {{{"orders.csv"}, "id\n1\n"}}, {"orders"}, {}, types::SqlType::Integer{}},
      {"a sidecar pins the type and is no source file",
       {{{"orders.csv"}, "id\n1\n"},
        {{"orders.yml"}, "columns:\n  - name: id\n    type: DATE\n"}},
       {"orders"},
       {},
       types::SqlType::Date{}},
      {"a source file below a folder",
       {{{"raw", "events.yml"}, "columns:\n  - name: at\n    type: DATE\n"}},
       {},
       {"raw/events"},
       std::nullopt},
      // A file the loader could not read counts as no file, as it did when read from disk.
      {"unread files", {{{"orders.csv"}, nullptr}, {{"raw", "events.yml"}, nullptr}},
       {"orders"}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::ProjectFiles files{{{}}, {}, {}, {}, {}};
    for (const auto& [below, bytes] : c.files) {
      core::ScannedFile file = scanned(below);
      if (bytes) files.bytes.emplace(file.entry.path, bytes);
      files.scanned[0].push_back(std::move(file));
    }
    Database db;
    const ProjectInput project = db.upsert_project(root, "", "name: p\n", files);
    const auto seeds = project_seeds(db, project);
    EXPECT_EQ(joined_parts(*seeds), c.seeds);
    EXPECT_EQ(joined_parts(*project_sources(db, project)), c.sources);
    if (c.first_seed_type) {
      ASSERT_FALSE(seeds->empty());
      ASSERT_FALSE(seeds->front().columns.empty());
      EXPECT_EQ(seeds->front().columns.front().data_type, *c.first_seed_type);
    }
    // A later registration keeps the files the project was registered with.
    db.upsert_project(root, "", "name: p\n", core::ProjectFiles{});
    EXPECT_EQ(project_seeds(db, project), seeds);
  }
}

// Seeds and source files come from one walk of the project: its configuration's warnings are
// written once, not once per kind of file.
TEST(ProjectQueries, TheScanWritesTheLegacyWarningsOnceAndNeverTheConfiguration) {
  const std::string warning =
      "warning: quilm.yml: ignoring legacy key `model_paths`. Use `paths:` instead \u2014 the "
      "single scan list "
      "(quilm_yml.md \u00A7Top-level keys).\n";
  struct Case {
    const char* quilm_yml;
    std::string stderr_text;
  };
  const std::vector<Case> cases = {
      {"name: shop\ntargets: {}\nmodel_paths: [old]\n", warning},
      // The load error would quote the connection URL: nothing is written.
      {"name: shop\nversion: postgres://admin:hunter2@db\ntargets:\n  prod: {type: pg, schema: s, "
       "connect_url: "
       "postgres://admin:hunter2@db}\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quilm_yml);
    TempTree tree;
    lay_out_project(tree);
    tree.file("p/quilm.yml", c.quilm_yml);
    Database db;
    ::testing::internal::CaptureStderr();
    const ProjectInput project = upsert_project_from_disk(db, tree / "p", "");
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(joined_parts(*project_seeds(db, project)), std::vector<std::string>{"orders"});
      project_sources(db, project);
      upsert_project_from_disk(db, tree / "p", "sources:\n");
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text);
  }
}

TEST(ProjectQueries, EachQueryRunsAgainOnlyAfterTheFieldsItReads) {
  TempTree tree;
  lay_out_project(tree);
  tree.file("p/quilm.yml", "name: shop\ntargets: {a: {type: x, schema: s}}\n");
  Database db;
  const ProjectInput project = upsert_project_from_disk(db, tree / "p", kMapForm);
  const ResolveSourceArgs raw_orders =
      db.intern<ResolveSourceArgs>(project, std::string("raw"), std::string("orders"));

  struct Row {
    const char* query;
    std::function<int()> fetch;  // fetches the counted query, gives its run count
    bool reads_sources_yaml;
    bool reads_quilm_yml_text;
  };
  auto counted = [&](auto query, auto key) {
    using Q = Counted<decltype(query)>;
    return [&db, key] {
      inc::fetch<Q>(db, key);
      return Q::runs.load();
    };
  };
  const std::vector<Row> rows = {
      {"sources_config", counted(SourcesConfigQuery{}, project), true, false},
      {"sources_yaml_error", counted(SourcesYamlErrorQuery{}, project), true, false},
      {"sources_type_errors", counted(SourcesTypeErrorsQuery{}, project), true, false},
      {"resolve_source", counted(ResolveSourceQuery{}, raw_orders), true, false},
      {"project_seeds", counted(ProjectSeedsQuery{}, project), false, false},
      {"project_sources", counted(ProjectSourcesQuery{}, project), false, false},
      {"project_config", counted(ProjectConfigQuery{}, project), false, true},
      {"project_active_backends", counted(ProjectActiveBackendsQuery{}, project), false, true},
      {"project_unstable_schema", counted(ProjectUnstableSchemaQuery{}, project), false, true},
  };
  const auto seeds_before = project_seeds(db, project);
  const auto files_before = project_sources(db, project);
  std::vector<int> runs;
  for (const Row& row : rows) runs.push_back(row.fetch());

  // Changes on disk reach only what reads the stored configuration text, once the project is
  // upserted.
  tree.file("p/models/new.csv", "id\n1\n");
  tree.file("p/models/raw/more.yml", "columns: []\n");
  tree.file("p/quilm.yml", "name: shop\npaths: [other]\ntargets: {b: {type: y, schema: s}}\n");
  inc::set<ProjectInputFields::sources_yaml>(db, project, std::string(kMapForm) + "      third:\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].query);
    EXPECT_EQ(rows[i].fetch(), runs[i] + (rows[i].reads_sources_yaml ? 1 : 0));
    runs[i] += rows[i].reads_sources_yaml ? 1 : 0;
  }
  upsert_project_from_disk(db, tree / "p", std::string(kMapForm) + "      third:\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].query);
    // The upsert sets both fields; an equal sources_config leaves resolve_source alone.
    const bool cut_off = rows[i].query == std::string("resolve_source");
    const bool reran = rows[i].reads_quilm_yml_text || (rows[i].reads_sources_yaml && !cut_off);
    EXPECT_EQ(rows[i].fetch(), runs[i] + (reran ? 1 : 0));
  }
  EXPECT_EQ(project_seeds(db, project), seeds_before);
  EXPECT_EQ(project_sources(db, project), files_before);
  EXPECT_EQ(*project_active_backends(db, project), (std::vector<std::string>{"y"}));
  ASSERT_TRUE(*project_config(db, project));
  EXPECT_EQ((*project_config(db, project))->paths, (std::vector<std::string>{"other"}));
}

}  // namespace
}  // namespace quilm::db
