// Seeds with their sidecars, and source YAML files, found in a project tree on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/scan_paths.hpp"
#include "core/seeds.hpp"
#include "core/sources.hpp"
#include "base/tests/temp_tree.hpp"
#include "core/tests/project_readers.hpp"

namespace quilm::core {
namespace {
namespace fs = std::filesystem;
using types::SqlType;
using test_readers::discover_seeds;
using test_readers::parse_source_yaml;
using test_readers::scan_source_yaml_files;

// "name-not-allowed", "yaml", "io", "invalid-type", or the materialization and declared columns.
std::string sidecar_outcome(const std::string& text) {
  // The fixed name "s.yml" is only the label the parser is given; the result either holds a parsed
  // sidecar or an error whose value is a variant of the failure kinds tested below.
  auto r = parse_seed_sidecar(text, "s.yml");
  if (!r) {
    const auto& e = r.error().value;
    if (std::holds_alternative<SidecarError::NameNotAllowed>(e)) return "name-not-allowed";
    if (auto* y = std::get_if<SidecarError::Yaml>(&e)) return "yaml: " + y->message;
    if (auto* t = std::get_if<InvalidColumnType>(&e))
      return "invalid-type " + t->type_text + " of " + t->column_name;
    // Any error alternative not matched above, such as a read failure, is reported as "io".
    return "io";
  }
  // Materialization is printed as its underlying integer: per the cases below, "view" gives 2,
  // "ephemeral" 1, "materialized_view" 3, and unknown or wrongly cased text such as "VIEW" or
  // "test" falls back to 0.
  std::string out =
      "materialization " + std::to_string(static_cast<int>(r.value().materialization));
  // An absent or null columns key leaves no list and prints "no columns", while "columns: []"
  // gives an empty list and appends nothing, so "materialization 3" alone stands for an empty
  // declared list.
  if (!r.value().columns) return out + ", no columns";
  for (const ColumnSpec& c : *r.value().columns)
    out += ", " + c.name + " " + c.data_type.to_sql_string() + (c.nullable ? "" : " not null");
  return out;
}

// A name key with any value, even an empty string, is refused, but a null name ("name:" or "~")
// passes; duplicate column names are kept in order, and unknown keys such as description and owner
// are ignored.
TEST(SeedSidecar, Texts) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"materialization: view", "materialization 2, no columns"},
      {"materialization: VIEW", "materialization 0, no columns"},
      {"materialization: test", "materialization 0, no columns"},
      {"materialization: ephemeral\ncolumns:", "materialization 1, no columns"},
      {"materialization: materialized_view\ncolumns: []", "materialization 3"},
      {"name: orders", "name-not-allowed"},
      {"name: ''", "name-not-allowed"},
      {"name:\ncolumns: [{name: id}]", "materialization 0, id TEXT"},
      {"name: ~\ncolumns: [{name: id, type: bigint, nullable: false}]",
       "materialization 0, id BIGINT not null"},
      {"columns: [{name: a, type: INTEGER}, {name: a, type: DOUBLE}]",
       "materialization 0, a INTEGER, a DOUBLE"},
      {"columns: [{name: id, type: 'NOT A TYPE'}]", "invalid-type NOT A TYPE of id"},
      {"columns: [{name: id, nullable: yes}]",
       "yaml: columns[0].nullable: invalid type: string \"yes\", expected a boolean at line 1 "
       "column 32"},
      {"columns: [{type: int}]", "yaml: columns[0]: missing field `name` at line 1 column 11"},
      {"- a", "yaml: invalid type: sequence, expected struct RawSidecar"},
      {"# nothing", "yaml: EOF while parsing a value"},
      {"description: d\nowner: me", "materialization 0, no columns"},
  };
  for (const Case& c : cases) EXPECT_EQ(sidecar_outcome(c.text), c.want) << c.text;
}

// Joins parts with "/" and no leading separator: {"a", "b", "orders"} gives "a/b/orders", and an
// empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::vector<std::string> parts_of(const std::vector<SeedInfo>& seeds) {
  std::vector<std::string> out;
  for (const SeedInfo& s : seeds) out.push_back(joined(s.parts));
  return out;
}

// Looks a seed up by its joined parts, recording a test failure with the searched text when none
// matches.
const SeedInfo& seed_named(const std::vector<SeedInfo>& seeds, const std::string& joined_parts) {
  std::vector<std::string> all = parts_of(seeds);
  auto it = std::find(all.begin(), all.end(), joined_parts);
  EXPECT_NE(it, all.end()) << joined_parts;
  return seeds[static_cast<std::size_t>(it - all.begin())];
}

TEST(SeedDiscovery, NamesPartsSidecarsAndTypes) {
  test_support::TempTree t;
  // The 101st data row holds text, so a type inferred from the first hundred rows only (Integer
  // and decimal) differs from one inferred over every row (Text).
  std::string hundred_ints = "id,amount\n";
  for (int i = 0; i < 100; ++i) hundred_ints += std::to_string(i) + ",1.5\n";
  hundred_ints += "later,text\n";
  // "id" and "ID" are separate columns: the sidecar below types id as BIGINT, while ID keeps the
  // type inferred from its value 2.
  t.file("p/models/a/b/orders.csv", "id,ID,amount,note\n1,2,3,x\n");
  t.file("p/models/a/b/orders.yml",
         "materialization: view\ncolumns:\n  - {name: id, type: BIGINT}\n"
         "  - {name: amount, type: INTEGER}\n  - {name: amount, type: DOUBLE}\n  - {name: note}\n");
  // Only a lowercase .csv with a non-empty stem that is a regular file becomes a seed: orders.CSV,
  // .csv and the folder dir.csv are all left out of the expected list.
  t.file("p/models/orders.csv", "x\n1\n");
  t.file("p/models/orders.CSV", "x\n1\n");
  t.file("p/models/.csv", "x\n1\n");
  t.dir("p/models/dir.csv");
  t.file("p/models/c/items.csv", "x\n1\n");
  // A .yaml file beside a CSV is not taken as its sidecar; only .yml is, so items has no sidecar.
  t.file("p/models/c/items.yaml", "columns: [{name: x, type: TEXT}]\n");
  // Only the last extension is stripped, so this seed is named "a.b".
  t.file("p/models/c/a.b.csv", "x\n1\n");
  t.file("p/models/limit/all.csv", hundred_ints);
  t.file("p/models/limit/all.yml", "columns: []\n");
  t.file("p/models/limit/first.csv", hundred_ints);
  t.file("p/models/limit/bad_type.csv", hundred_ints);
  t.file("p/models/limit/bad_type.yml", "columns: [{name: amount, type: 'NOPE'}]\n");
  t.file("p/models/tabs.csv", "a\tb\n1\t2\n");
  // A folder name that is not valid UTF-8 shows up in the parts with the byte replaced by U+FFFD.
  t.file("p/models/h\xff/x.csv", "x\n1\n");
  t.file("p/models/pipe.csv", "x\n1\n");
  ::mkfifo((t / "p/models/pipe.yml").c_str(), 0600);  // never read: it could block forever
  t.file("elsewhere/linked.csv", "x\n1\n");
  // The link leads out of p, yet its seed is listed as link/linked because the link bounds passed
  // below include the whole temporary root.
  t.link("p/models/link", "../../elsewhere");
  // This link leads back up to p, a cycle; no seed reached through a/loop appears in the expected
  // list.
  t.link("p/models/a/loop", "../..");
  // Found from both "models" and "models/sub", this file is listed twice, as "sub/x" and as "x",
  // since parts are taken relative to the scan path it was found from.
  t.file("p/models/sub/x.csv", "x\n1\n");

  // Scan paths that lead out of the project add nothing; the link leads into the workspace.
  std::vector<SeedInfo> seeds = seeds_of_files(read_project_files(
      t / "p",
      {"models", "missing", "models/sub", "../elsewhere", (t / "elsewhere").string(),
       "models/link/.."},
      link_bounds({t.root()}, nullptr)));
  // The missing scan path adds nothing, and each entry is listed once apart from the sub/x case
  // above.
  EXPECT_EQ(parts_of(seeds),
            (std::vector<std::string>{"a/b/orders", "c/a.b", "c/items", "h\xEF\xBF\xBD/x",
                                      "limit/all", "limit/bad_type", "limit/first", "link/linked",
                                      "orders", "pipe", "sub/x", "tabs", "x"}));
  const SeedInfo& orders = seed_named(seeds, "a/b/orders");
  EXPECT_EQ(orders.name, "orders");
  EXPECT_EQ(orders.path, t / "p/models/a/b/orders.csv");
  ASSERT_TRUE(orders.sidecar);
  EXPECT_EQ(orders.sidecar->materialization, SeedMaterialization::View);
  EXPECT_EQ(orders.columns, (std::vector<SeedColumn>{{"id", SqlType::BigInt{}},
                                                     {"ID", SqlType::Integer{}},
                                                     {"amount", SqlType::Double{}},
                                                     {"note", SqlType::Text{}}}));
  EXPECT_EQ(seed_named(seeds, "c/a.b").name, "a.b");
  EXPECT_FALSE(seed_named(seeds, "c/items").sidecar);
  EXPECT_FALSE(seed_named(seeds, "pipe").sidecar);
  // tabs.csv is still listed as a seed, but the test expects no columns from its tab-separated
  // text.
  EXPECT_TRUE(seed_named(seeds, "tabs").columns.empty());
  // Declared but empty columns: every column inferred over all rows.
  EXPECT_EQ(seed_named(seeds, "limit/all").columns[0].data_type, SqlType::Text{});
  // No sidecar here, so both columns are inferred: "1.5" gives decimal(2, 1), two digits with one
  // after the point, and the text row after the hundredth does not count.
  EXPECT_EQ(
      seed_named(seeds, "limit/first").columns,
      (std::vector<SeedColumn>{{"id", SqlType::Integer{}}, {"amount", SqlType::decimal(2, 1)}}));
  // A sidecar with an unknown type is dropped whole: the seed reports no sidecar and the same
  // inferred columns as one that never had a sidecar.
  EXPECT_FALSE(seed_named(seeds, "limit/bad_type").sidecar);
  EXPECT_EQ(seed_named(seeds, "limit/bad_type").columns, seed_named(seeds, "limit/first").columns);
  EXPECT_EQ(sidecar_path_for("m/orders.csv"), fs::path("m/orders.yml"));

  // A scan path naming a CSV file directly.
  std::vector<SeedInfo> direct = discover_seeds(t / "p", {"models/orders.csv"});
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].parts, std::vector<std::string>{"orders"});
}

// Paths are judged from the project root with links followed, so "models/link/.." leads to where
// the link points and out; an empty path stays inside, a missing folder followed by ".." still
// counts, and every absolute path leaves.
TEST(ScanPaths, WhichLeadOutOfTheProject) {
  test_support::TempTree t;
  t.dir("p/models");
  t.dir("elsewhere");
  t.link("p/models/link", "../../elsewhere");
  t.link("p/inside", "models");
  const std::pair<std::string, bool> cases[] = {
      {"models", false},
      {"", false},
      {"./models/", false},
      {"models/../models", false},
      {"../p/models", false},  // out and back in
      {"models/link", false},  // a linked folder is the project's
      {"inside/..", false},    // from a link inside the project, still inside
      {"missing/../models", false},
      {"..", true},
      {"../elsewhere", true},
      {"models/../../elsewhere", true},
      {"models/link/..", true},           // `..` from where the link leads
      {(t / "p/models").string(), true},  // absolute, even when it names the project's folder
      {"/etc", true},
  };
  for (const auto& [scan_path, leaves] : cases)
    EXPECT_EQ(scan_path_leaves_project(t / "p", scan_path), leaves) << scan_path;
}

// Marks .yaml files so x.yml and x.yaml, whose parts are equal, stay distinguishable after
// sorting.
std::vector<std::string> source_parts(const std::vector<SourceInfo>& sources) {
  std::vector<std::string> out;
  for (const SourceInfo& s : sources)
    out.push_back(joined(s.parts) + (s.path.extension() == ".yaml" ? " (yaml)" : ""));
  return out;
}

// A source YAML is listed only with a name that has an inner dot or no name at all, no
// materialization value, a columns list, and valid types; a .yml or .yaml sharing a CSV's stem in
// the same folder is taken as a sidecar and left out.
TEST(SourceYamlFiles, WhichFilesAreListed) {
  test_support::TempTree t;
  struct Case {
    const char* file;
    const char* text;
    bool listed;
  };
  const Case cases[] = {
      {"raw/customers.yml",
       "name: raw.customers\ndescription: Buyers\ncolumns:\n  - {name: id, type: INTEGER}\n  - "
       "name: email\n",
       true},
      {"no_name.yml", "columns: []\n", true},
      {"dotless.yml", "name: customers\ncolumns: []\n", false},
      {"leading.yml", "name: .customers\ncolumns: []\n", false},
      {"trailing.yml", "name: 'raw.'\ncolumns: []\n", false},
      {"empty_name.yml", "name: ''\ncolumns: []\n", false},
      {"deep_name.yml", "name: a.b.c\ncolumns: []\n", true},
      {"materialized.yml", "materialization: table\ncolumns: []\n", false},
      {"materialized_empty_text.yml", "materialization: ''\ncolumns: []\n", false},
      {"materialized_nothing.yml", "materialization:\ncolumns: []\n", true},
      {"no_columns.yml", "name: a.b\n", false},
      {"empty_columns.yml", "columns:\n", false},
      {"bad_type.yml", "columns: [{name: a, type: NOPE}, {name: b}]\n", false},
      {"not_yaml.yml", "columns: [\n", false},
      {"two_docs.yml", "columns: []\n---\ncolumns: []\n", false},
      {"upper.YML", "columns: []\n", false},
      {"orders.yml", "columns: []\n", false},
      {"orders.yaml", "columns: []\n", false},
      {"x.yml", "columns: []\n", true},
      {"x.yaml", "columns: []\n", true},
      {"not_utf8.yml", "columns: [{name: \xff}]\n", false},
  };
  for (const Case& c : cases) t.file(std::string("p/models/") + c.file, c.text);
  t.file("p/models/orders.csv", "id\n1\n");
  // Has no CSV beside it, so unlike models/orders.yml it is listed as a source.
  t.file("p/models/other/orders.yml", "columns: []\n");

  // The scan path "nowhere" does not exist and adds nothing.
  std::vector<SourceInfo> sources = scan_source_yaml_files(t / "p", {"models", "nowhere"});
  std::vector<std::string> want{"deep_name",    "materialized_nothing", "no_name",
                                "other/orders", "raw/customers",        "x",
                                "x (yaml)"};
  std::vector<std::string> got = source_parts(sources);
  // x.yml and x.yaml have equal parts; their relative order is the listing's.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  for (const Case& c : cases) {
    auto parsed = parse_source_yaml(t / (std::string("p/models/") + c.file));
    // The parser alone accepts these texts; their exclusion comes only from the listing (a CSV
    // beside them, or the uppercase extension), so they are left out of this check.
    bool sidecar_like = std::string_view(c.file).starts_with("orders") ||
                        std::string_view(c.file).ends_with(".YML");
    if (!sidecar_like) {
      EXPECT_EQ(parsed.ok(), c.listed) << c.file;
    }
  }
  const SourceInfo& customers =
      *std::find_if(sources.begin(), sources.end(),
                    [](const SourceInfo& s) { return s.parts.back() == "customers"; });
  EXPECT_EQ(customers.name, "raw.customers");
  EXPECT_EQ(customers.description, "Buyers");
  EXPECT_EQ(customers.path, t / "p/models/raw/customers.yml");
  // Fields in order are name, an empty optional, type and nullable; email, declared with no type,
  // comes back as nullable Text.
  EXPECT_EQ(customers.columns,
            (std::vector<ColumnSpec>{{"id", std::nullopt, SqlType::Integer{}, true},
                                     {"email", std::nullopt, SqlType::Text{}, true}}));
  auto bad = parse_source_yaml(t / "p/models/bad_type.yml");
  // The error names the first bad type and its column, a, even though column b follows.
  EXPECT_EQ(bad.error(), (SourceYamlError{InvalidColumnType{"NOPE", "a"}}));
  EXPECT_EQ(parse_source_yaml(t / "p/models/dotless.yml").error(),
            (SourceYamlError{SourceYamlError::InvalidName{"customers"}}));

  // YAML failures carry the reader's message.
  struct Failing {
    const char* text;
    const char* message;
  };
  const Failing failing[] = {
      {"columns: []\n---\ncolumns: []\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"columns: [\n",
       "did not find expected node content at line 2 column 1, while parsing a flow node"},
      {"columns:\n  - type: int\n", "columns[0]: missing field `name` at line 2 column 5"},
      {"columns: {a: 1}\n", "columns: invalid type: map, expected a sequence at line 1 column 10"},
      {"columns: []\ncolumns: []\n", "duplicate field `columns`"},
      {"[columns]\n", "invalid type: sequence, expected struct RawSourceYaml"},
      {"", "EOF while parsing a value"},
  };
  for (const Failing& f : failing) {
    // The same path is rewritten for each case, and the expected error carries that path.
    fs::path path = t.file("p/failing.yml", f.text);
    auto parsed = parse_source_yaml(path);
    // On an unexpected success, a default error is compared instead, so the failure still prints
    // the text.
    EXPECT_EQ(parsed.ok() ? SourceYamlError{} : parsed.error(),
              (SourceYamlError{SourceYamlError::Yaml{path, f.message}}))
        << f.text;
  }
}

}  // namespace
}  // namespace quilm::core

namespace quilm::core {
namespace {

// A file written, created or deleted, then taken in alone, gives the seeds a fresh read of the
// project gives.
TEST(ProjectFilesSeen, AFileTakenInGivesTheSeedsOfAFreshRead) {
  struct Case {
    const char* what;
    std::string path;
    std::optional<std::string> bytes;  // none: deleted
  };
  const std::vector<Case> cases = {
      {"a CSV file's header grows", "p/seeds/countries.csv", "code,population,capital\nfr,67,P\n"},
      {"a CSV file is created below a folder", "p/seeds/eu/more.csv", "id\n1\n"},
      {"a CSV file is deleted", "p/seeds/countries.csv", std::nullopt},
      {"a sidecar is created", "p/seeds/plain.yml", "columns: [{name: id, type: TEXT}]\n"},
      {"a sidecar is deleted", "p/seeds/countries.yml", std::nullopt},
      {"a CSV file outside every scan path", "p/other/x.csv", "id\n1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own tree, so each change starts from the same three files.
    test_support::TempTree t;
    t.file("p/seeds/countries.csv", "code,population\nfr,67\n");
    t.file("p/seeds/countries.yml", "columns: [{name: population, type: BIGINT}]\n");
    t.file("p/seeds/plain.csv", "id\n1\n");
    const std::vector<std::string> scan_paths = {"seeds"};
    const ProjectFiles before = read_project_files(t / "p", scan_paths);
    // The disk is changed before both reads, so the fresh read sees what with_file_seen is told
    // about.
    if (c.bytes) {
      t.file(c.path, *c.bytes);
    } else {
      fs::remove(t / c.path);
    }
    // Only the earlier files, the one changed path and its new bytes, or none for a deletion, are
    // given; the seeds must match a full re-read.
    const ProjectFiles seen = with_file_seen(before, t / "p", scan_paths, t / c.path, c.bytes);
    const ProjectFiles fresh = read_project_files(t / "p", scan_paths);
    EXPECT_EQ(seeds_of_files(seen), seeds_of_files(fresh));
  }
}

}  // namespace
}  // namespace quilm::core
