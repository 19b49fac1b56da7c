// quilm.yml: which texts read into which configuration, which fail and how; loading from a
// project root with its legacy-key warnings; the settings derived from the text.
#include <gtest/gtest.h>

#include "core/config.hpp"
#include "base/tests/temp_tree.hpp"

namespace quilm::core {
namespace {

// Reduces a read to "ok" or the full error message, so each failing case compares its key path,
// line and column exactly.
std::string outcome(const std::string& text) {
  yaml::Result<Config> r = read_config(text);
  return r ? "ok" : r.error().message;
}

// On failure it records the text and the message, but still returns a default Config so the
// expectations that follow still run and report.
Config read_ok(const std::string& text) {
  yaml::Result<Config> r = read_config(text);
  EXPECT_TRUE(r) << text << "\n" << (r ? "" : r.error().message);
  return r ? r.value() : Config{};
}

std::string with_granularity(const std::string& granularity) {
  return "name: d\ntargets: {}\nmodels:\n  m:\n    incremental:\n      event_time_column: t\n"
         "      partition_column: p\n      granularity: " +
         granularity + "\n";
}

TEST(ConfigFile, TextsThatFail) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string materializations =
      "Must be 'table', 'view', 'ephemeral', 'materialized_view', or 'test'";
  const std::string variants = "expected one of `hour`, `day`, `week`, `month`, `quarter`, `year`";
  // An empty stream fails with EOF, while "---" reads as an empty document missing `name`. "010"
  // is taken as a string, not octal, and 4294967296 is one past the u32 maximum. An empty
  // `default_materialization:` reads as empty text. Plain `week` is refused because week needs a
  // week_start, which only the `!week` tagged form carries, and `~` is an unknown variant, not a
  // null.
  const Case cases[] = {
      {"targets: {}", "missing field `name`"},
      {"version: 2", "missing field `name`"},
      {"name: demo", "missing field `targets`"},
      {"# nothing but a comment\n", "EOF while parsing a value"},
      {"---\n", "missing field `name` at line 2 column 1"},
      {"name: d\ntargets: {}\npaths: models",
       "paths: invalid type: string \"models\", expected a sequence at line 3 column 8"},
      {"name: d\ntargets: {}\npaths: ~",
       "paths: invalid type: unit value, expected a sequence at line 3 column 8"},
      {"name: d\ntargets: {}\nversion: 010",
       "version: invalid type: string \"010\", expected u32 at line 3 column 10"},
      {"name: d\ntargets: {}\nversion: 4294967296",
       "version: invalid value: integer `4294967296`, expected u32 at line 3 column 10"},
      {"name: d\ntargets: {}\nversion: '2'",
       "version: invalid type: string \"2\", expected u32 at line 3 column 10"},
      {"name: d\ntargets: {}\ndefault_materialization: incremental",
       "Invalid materialization type: incremental. " + materializations},
      {"name: d\ntargets: {}\ndefault_materialization:",
       "Invalid materialization type: . " + materializations},
      {"name: d\ntargets:\n  prod:\n    type: duckdb\n    schema: main\n    format: csv\n",
       "targets.prod: Invalid table format: csv. Must be 'delta' or 'parquet' at line 4 column 5"},
      {"name: d\ntargets:\n  prod:\n    type: duckdb\n",
       "targets.prod: missing field `schema` at line 4 column 5"},
      {"name: d\ntargets:\n  prod:\n    type: a\n    type: b\n    schema: s\n",
       "targets.prod: duplicate field `type` at line 4 column 5"},
      {"name: d\ntargets:\n  prod: [a]\n",
       "targets.prod: invalid type: sequence, expected struct Target at line 3 column 9"},
      {"name: d\ntargets: []\n",
       "targets: invalid type: sequence, expected a map at line 2 column 10"},
      {with_granularity("week"),
       "models.m.incremental.granularity: invalid type: unit variant, expected struct variant at "
       "line 8 column 20"},
      {with_granularity("{week: {week_start: monday}}"),
       "models.m.incremental.granularity: invalid type: map, expected a YAML tag starting with '!' "
       "at line 8 column 20"},
      {with_granularity("!week"),
       "models.m.incremental.granularity: missing field `week_start` at line 8 column 20"},
      {with_granularity("Day"), "models.m.incremental.granularity: unknown variant `Day`, " +
                                    variants + " at line 8 column 20"},
      {with_granularity("~"), "models.m.incremental.granularity: unknown variant `~`, " + variants +
                                  " at line 8 column 20"},
      {with_granularity("!week {week_start: Monday}"),
       "models.m.incremental.granularity.week_start: unknown variant `Monday`, expected one of "
       "`monday`, `tuesday`, "
       "`wednesday`, `thursday`, `friday`, `saturday`, `sunday` at line 8 column 39"},
      {"name: d\ntargets: {}\nmodels:\n  m:\n    incremental:\n      event_time_column: t\n",
       "models.m.incremental: missing field `partition_column` at line 6 column 7"},
      {"name: d\ntargets: {}\nmodels:\n  m:\n    incremental:\n      enabled: yes\n",
       "models.m.incremental.enabled: invalid type: string \"yes\", expected a boolean at line 6 "
       "column 16"},
      {"name: d\ntargets: {}\nmodels:\n  m:\n    tags: [a, [b]]\n",
       "models.m.tags[1]: invalid type: sequence, expected a string at line 5 column 15"},
  };
  // The text is streamed with the failure so the broken case can be identified.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.message) << c.text;
}

TEST(ConfigFile, DefaultsAndValues) {
  Config demo;
  demo.name = "demo";
  // The text that sets only a name and empty targets equals a default Config with that name. This
  // shows version 1, paths ["models"] and View as the defaults.
  EXPECT_EQ(read_ok("name: demo\ntargets: {}\n"), demo);
  EXPECT_EQ(demo.version, 1u);
  EXPECT_EQ(demo.paths, std::vector<std::string>{"models"});
  EXPECT_EQ(demo.default_materialization, Materialization::View);
  EXPECT_EQ(default_config(), Config{});

  // The text covers loose scalars, anchors, aliases, a merge key, a repeated key, empty values and
  // tags, each checked below.
  Config c = read_ok(R"(
name: 42
version: 0x10
paths:
default_materialization: Table
owner: me
unstable_schema: true
python: ~
targets:
  prod: &prod
    type: DuckDB
    schema: main
    format: PARQUET
    password: hunter2
  copy: *prod
  merged:
    <<: *prod
    type: lake
    schema: s
  twice: {type: first, schema: s}
  twice: {type: second, schema: s}
models:
  orders:
    materialization: ~
    incremental:
    tags: [a, b, a]
  events:
    materialization: ephemeral
    target: prod
    incremental:
      event_time_column: ts
      partition_column: day
      granularity: !week {week_start: sunday, extra: 1}
      unique_key: [id]
      safety_overrides:
  daily:
    incremental: {event_time_column: ts, partition_column: d, granularity: !day , safety_overrides: {allow_limit: True}}
)");
  // The unquoted 42 is kept as the text "42", and 0x10 reads as 16.
  EXPECT_EQ(c.name, "42");
  EXPECT_EQ(c.version, 16u);
  // An empty `paths:` gives an empty list, not the default ["models"].
  EXPECT_TRUE(c.paths.empty());
  EXPECT_EQ(c.default_materialization, Materialization::Table);
  EXPECT_EQ(c.python, std::nullopt);
  // The target type keeps its spelling "DuckDB", while the format PARQUET reads as Parquet.
  Target prod{"DuckDB",     std::nullopt,        "main", std::nullopt, std::nullopt,
              std::nullopt, TableFormat::Parquet};
  EXPECT_EQ(c.targets.at("prod"), prod);
  EXPECT_EQ(c.targets.at("copy"), prod);
  // The merge key brings in none of prod's values: only the keys written under merged are set, so
  // the format stays empty rather than Parquet.
  EXPECT_EQ(c.targets.at("merged"), (Target{"lake", {}, "s", {}, {}, {}, {}}));
  // Of two equal keys under `targets`, the later one wins.
  EXPECT_EQ(c.targets.at("twice").type, "second");
  // An empty `incremental:` and `materialization: ~` both read as absent, and tags keep their
  // repeats at this stage.
  EXPECT_EQ(c.models.at("orders"),
            (ModelConfig{std::nullopt, std::nullopt, {"a", "b", "a"}, std::nullopt}));
  const ModelConfig& events = c.models.at("events");
  EXPECT_EQ(events.materialization, Materialization::Ephemeral);
  ASSERT_TRUE(events.incremental);
  // The unknown `extra` key inside the `!week` body is ignored.
  EXPECT_EQ(events.incremental->granularity, Granularity{Granularity::Week{Weekday::Sunday}});
  EXPECT_EQ(events.incremental->unique_key, std::vector<std::string>{"id"});
  // An empty `safety_overrides:` reads as the defaults, and `enabled` is true when it is not
  // given.
  EXPECT_EQ(events.incremental->safety_overrides, IncrementalSafetyOverrides{});
  EXPECT_TRUE(events.incremental->enabled);
  const IncrementalConfig& daily = *c.models.at("daily").incremental;
  // `!day ` with nothing after the tag reads as Day, and `True` reads as true, whereas `yes` was
  // refused above.
  EXPECT_EQ(daily.granularity, Granularity{Granularity::Day{}});
  EXPECT_TRUE(daily.safety_overrides.allow_limit);

  // An untagged `day` and a quoted `'quarter'` read as those units, since neither needs a body.
  EXPECT_EQ(read_ok(with_granularity("day")).models.at("m").incremental->granularity,
            Granularity{Granularity::Day{}});
  EXPECT_EQ(read_ok(with_granularity("'quarter'")).models.at("m").incremental->granularity,
            Granularity{Granularity::Quarter{}});
}

// quilm.yml wins when both spellings exist, and quilm.yaml is used only when it is alone. With
// neither present, the error names quilm.yml along with the OS message.
TEST(ConfigLoading, ChoosesTheFileAndWarnsAboutLegacyKeys) {
  test_support::TempTree t;
  t.file("yaml_only/quilm.yaml", "name: from_yaml\ntargets: {}\n");
  t.file("both/quilm.yml", "name: from_yml\ntargets: {}\n");
  t.file("both/quilm.yaml", "name: from_yaml\ntargets: {}\n");
  t.dir("neither");
  EXPECT_EQ(load_project_config(t / "yaml_only").value().name, "from_yaml");
  EXPECT_EQ(load_project_config(t / "both").value().name, "from_yml");
  auto missing = load_project_config(t / "neither");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path, t / "neither" / "quilm.yml");
  EXPECT_EQ(missing.error().display(),
            "Failed to load configuration file: " + (t / "neither/quilm.yml").string() +
                "\nNo such file or directory (os error 2)");

  t.file("legacy/quilm.yml",
         "name: d\ntargets: {}\nmodel_paths: [a]\nseed_paths:\nmodels:\n  model_paths: {}\n");
  ::testing::internal::CaptureStderr();
  // Each top-level legacy key gives one warning, in document order, even when its value is null. A
  // model that happens to be named model_paths gives none.
  EXPECT_TRUE(load_project_config(t / "legacy"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: quilm.yml: ignoring legacy key `model_paths`. Use `paths:` instead \u2014 "
            "the single scan list "
            "(quilm_yml.md \u00A7Top-level keys).\n"
            "warning: quilm.yml: ignoring legacy key `seed_paths`. Use `paths:` instead \u2014 the "
            "single scan list "
            "(quilm_yml.md \u00A7Top-level keys).\n");

  // A configuration that does not read prints nothing, legacy key or not.
  t.file("broken/quilm.yml", "targets: {}\nmodel_paths: [a]\n");
  ::testing::internal::CaptureStderr();
  auto broken = load_project_config(t / "broken");
  // Warnings are printed only once the configuration reads, so a file missing `name` prints
  // nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(),
            "Failed to load configuration file: " + (t / "broken/quilm.yml").string() +
                "\nmissing field `name`");

  // The warnings need the generic reading, which refuses a repeated key the record accepts.
  auto repeated = parse_project_config(
      "name: d\ntargets: {a: {type: x, schema: s}, a: {type: y, schema: s}}\nseed_paths: 1\n");
  // read_config accepts the repeated targets key, keeping the later one, but the generic reading
  // refuses it. The file still loads, only without the seed_paths warning.
  ASSERT_TRUE(repeated);
  EXPECT_TRUE(repeated.value().warnings.empty());
  auto tagged = parse_project_config("!cfg\nname: d\ntargets: {}\nseed_paths: 1\n");
  ASSERT_TRUE(tagged);
  // A tag on the root node does not stop the scan, so seed_paths still yields its one warning.
  EXPECT_EQ(tagged.value().warnings.size(), 1u);

  t.file("not_utf8/quilm.yml", "name: \xff\ntargets: {}\n");
  // The byte 0xff makes the file fail as a whole, before any YAML is read.
  EXPECT_EQ(load_project_config(t / "not_utf8").error().display(),
            "Failed to load configuration file: " + (t / "not_utf8/quilm.yml").string() +
                "\nstream did not contain valid UTF-8");
}

TEST(DerivedSettings, ActiveBackends) {
  using Backends = std::optional<std::vector<std::string>>;
  // Backends are the target types lowercased, with repeats removed and the rest sorted, so
  // Warehouse and warehouse collapse and lake comes first.
  EXPECT_EQ(active_backends_from_config("name: d\ntargets:\n  a: {type: Warehouse, schema: s}\n  "
                                        "b: {type: warehouse, schema: s}\n"
                                        "  c: {type: Lake, schema: s}\n"),
            (Backends{{"lake", "warehouse"}}));
  // With no text, only a comment, or no `targets` key there is no list at all. An empty targets
  // map gives an empty list.
  EXPECT_EQ(active_backends_from_config(""), Backends{});
  EXPECT_EQ(active_backends_from_config("# comment\n"), Backends{});
  EXPECT_EQ(active_backends_from_config("name: d\n"), Backends{});
  EXPECT_EQ(active_backends_from_config("name: d\ntargets: {}\n"),
            Backends{std::vector<std::string>{}});
  // Lowercasing changes only ASCII letters: the two-byte letter stays as it is while X becomes x.
  EXPECT_EQ(active_backends_from_config("name: d\ntargets: {a: {type: \xC3\x84X, schema: s}}"),
            (Backends{{"\xC3\x84x"}}));
}

TEST(DerivedSettings, UnstableSchemaLineScan) {
  struct Case {
    const char* text;
    bool want;
  };
  // The flag comes from a line scan, not a YAML read. Indentation, a missing or padded space and a
  // trailing carriage return are allowed, but the value must be exactly `true`, with no comment
  // after it. In the case of false followed by true, the earlier false line decides.
  const Case cases[] = {
      {"unstable_schema: true", true},
      {"models:\n    unstable_schema:   true  \r\n", true},
      {"unstable_schema:true", true},
      {"unstable_schema: True", false},
      {"unstable_schema: 'true'", false},
      {"unstable_schema: true # on", false},
      {"# unstable_schema: true", false},
      {"unstable_schema: false\nunstable_schema: true\n", false},
      {"name: d\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(unstable_schema_from_config(c.text), c.want) << c.text;
}

TEST(DerivedSettings, DataLatency) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> seconds;
  };
  // A latency is a non-negative whole count, whitespace and then a unit. Text after the unit word
  // is tolerated, as "dayss" and "days ago" show. A month counts as 30 days, so 30 × 86400 =
  // 2592000, and a year as 365 days, so 2 × 31536000 = 63072000. A non-breaking space separates
  // like a plain one.
  const Case cases[] = {
      {"3 days", 259200},
      {"1 hour", 3600},
      {"0 hours", 0},
      {"2 WEEKS", 1209600},
      {"+1 day", 86400},
      {"1 dayss", 86400},
      {"3 days ago", 259200},
      {"1 month", 2592000},
      {"2 years", 63072000},
      {"1\u00A0day", 86400},
      {"3days", {}},
      {"3", {}},
      {"days", {}},
      {"-1 day", {}},
      {"1.5 days", {}},
      {"1 s", {}},
      {"1 minute", {}},
      {"", {}},
      {"+ day", {}},
      {"18446744073709551616 hours", {}},
      // The product does not fit in 64 bits: refused like any unreadable latency.
      {"584942417356 years", {}},
      {"584942417355 years", 584942417355ull * 31536000ull},
  };
  // An absent result and an expected count of none compare equal, so both refusals and values are
  // checked in one line.
  for (const Case& c : cases) {
    std::optional<DataLatency> d = parse_data_latency(c.text);
    EXPECT_EQ(d ? std::optional(d->seconds) : std::nullopt, c.seconds) << c.text;
  }
  std::optional<DataLatency> spaced = parse_data_latency(" 5   hours ");
  ASSERT_TRUE(spaced);
  // Outer whitespace is trimmed from the kept text while the inner spaces stay, and 5 × 3600 gives
  // 18000 seconds.
  EXPECT_EQ(*spaced, (DataLatency{"5   hours", 18000}));
}

TEST(DerivedSettings, MergedModelTags) {
  Config c = read_ok("name: d\ntargets: {}\nmodels:\n  m: {tags: [a, b, a]}\n");
  // Repeats are dropped with first occurrences kept in order, and an unknown model gives an empty
  // list rather than an error.
  EXPECT_EQ(merged_model_tags(c, "m"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(merged_model_tags(c, "other").empty());
}

}  // namespace
}  // namespace quilm::core
