// The sources file read in both forms: which texts read and which fail with which message, and
// what the map form declares.
#include "db/sources_yaml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::db {
namespace {

using core::DataLatency;
using core::SourceColumnDef;
using core::SourceDef;
using core::SourcesConfig;
using core::SourceTableDef;
using types::SqlType;

// "" when the text reads, else the error's message.
template <class T>
std::string outcome(const yaml::Result<T>& result) {
  // Folds a result into one comparable string, so a table row can state success and the exact
  // failure in the same field; any error gives only its message, so the position is not compared
  // here.
  return result ? "" : result.error().message;
}

// Uses every field the map form reads at source, table and column level, so the declaration test
// can check that each lands in its own member; the list reader rejects it at the `raw:` key.
const char* const kSourcesMapForm =
    "sources:\n"
    "  raw:\n"
    "    database: analytics\n"
    "    schema: public\n"
    "    description: Raw tables from the shop\n"
    "    tables:\n"
    "      orders:\n"
    "        identifier: shop_orders\n"
    "        description: One row per order\n"
    "        columns:\n"
    "          - name: id\n"
    "            type: INTEGER\n"
    "            description: Order key\n"
    "            data_latency: 3 days\n"
    "          - name: amount\n"
    "            type: DECIMAL(10,2)\n";

// The smallest list-form text with a column; the map reader stops at its first `- name` entry,
// which is the position in seq_expected.
const char* const kListForm =
    "sources:\n"
    "  - name: raw\n"
    "    tables:\n"
    "      - name: orders\n"
    "        columns:\n"
    "          - name: id\n"
    "            type: INTEGER\n";

// A map-form text down to one column entry whose lines follow.
std::string column(const std::string& entry) {
  return "sources:\n  raw:\n    tables:\n      orders:\n        columns:\n          - " + entry;
}

// Runs each text through both readers separately: RawConfig reads the map form and
// RawSourcesConfig the list form, so a row records whether each form accepts it and, if not, the
// words of its failure.
TEST(SourcesYaml, WhichTextsReadInWhichForm) {
  const std::string seq_expected =
      "sources: invalid type: sequence, expected a map at line 2 column 3";
  const std::string map_expected =
      "sources: invalid type: map, expected a sequence at line 2 column 3";
  // Carries no path and no position, and both readers report it whenever a second document
  // follows, even when the first document alone would read.
  const std::string two_docs =
      "deserializing from YAML containing more than one document is not supported";
  // One text and each reader's outcome; the two expectations are independent, since a text may
  // read in one form, both or neither.
  struct Case {
    std::string text;
    std::string map_form;   // "" when it reads
    std::string list_form;  // "" when it reads
  };
  // Positions in the messages count from one: in `sources: {}` the map starts after nine
  // characters, so column 10. Unknown top-level keys such as `owner` are skipped, and a null
  // `sources:` reads as nothing declared in both forms. Errors at the root carry neither a path
  // prefix nor a position; the unknown anchor has a position but no path.
  const std::vector<Case> cases = {
      // Nothing declared: both forms read.
      {"", "", ""},
      {"# only a comment\n\n", "", ""},
      {"---\n", "", ""},
      {"sources:\n", "", ""},
      {"sources: {}\n", "", "sources: invalid type: map, expected a sequence at line 1 column 10"},
      {"sources: []\n", "sources: invalid type: sequence, expected a map at line 1 column 10", ""},
      {"owner: me\nextra: [1, {a: b}]\n", "", ""},
      // Each form fails the other's reading.
      {kSourcesMapForm, "", map_expected},
      {kListForm, seq_expected, ""},
      // A second document, after a first that reads.
      {std::string(kSourcesMapForm) + "---\n", two_docs, map_expected},
      {"sources:\n---\nsources:\n  raw:\n", two_docs, two_docs},
      // The root of the wrong shape.
      {"hello\n", "invalid type: string \"hello\", expected struct RawConfig",
       "invalid type: string \"hello\", expected struct RawSourcesConfig"},
      {"- 1\n", "invalid type: sequence, expected struct RawConfig",
       "invalid type: sequence, expected struct RawSourcesConfig"},
      // Map form, failures down the tree.
      {"sources:\n  raw: 5\n",
       "sources.raw: invalid type: integer `5`, expected struct RawSourceDef at line 2 column 8",
       map_expected},
      {"sources:\n  raw:\n    tables: [orders]\n",
       "sources.raw.tables: invalid type: sequence, expected a map at line 3 column 13",
       map_expected},
      {"sources:\n  raw:\n    tables:\n      orders: true\n",
       "sources.raw.tables.orders: invalid type: boolean `true`, expected struct RawTableDef at "
       "line 4 column 15",
       map_expected},
      {"sources:\n  raw:\n    tables:\n      orders:\n        columns: id\n",
       "sources.raw.tables.orders.columns: invalid type: string \"id\", expected a sequence at "
       "line 5 column 18",
       map_expected},
      {column("id\n"),
       "sources.raw.tables.orders.columns[0]: invalid type: string \"id\", expected struct "
       "RawColumn2 at line 6 "
       "column 13",
       map_expected},
      {column("type: INTEGER\n"),
       "sources.raw.tables.orders.columns[0]: missing field `name` at line 6 column 13",
       map_expected},
      {column("name: id\n            type: INTEGER\n            type: TEXT\n"),
       "sources.raw.tables.orders.columns[0]: duplicate field `type` at line 6 column 13",
       map_expected},
      {column("name: id\n          - name: ok\n            data_latency: 1 hr\n"),
       "sources.raw.tables.orders.columns[1]: invalid data_latency '1 hr': expected format like '3 "
       "days', '1 hour', "
       "'0 hours' at line 7 column 13",
       map_expected},
      {column("name: id\n            data_latency: 3days\n"),
       "sources.raw.tables.orders.columns[0]: invalid data_latency '3days': expected format like "
       "'3 days', '1 hour', "
       "'0 hours' at line 6 column 13",
       map_expected},
      {column("name: [id]\n"),
       "sources.raw.tables.orders.columns[0].name: invalid type: sequence, expected a string at "
       "line 6 column 19",
       map_expected},
      {"sources:\n  raw:\n    description: !!null x\n",
       "sources.raw: invalid value: string \"x\", expected null at line 3 column 5", map_expected},
      {"sources:\n  raw:\n    ? [a]\n    : b\n",
       "sources.raw: invalid type: sequence, expected field identifier at line 3 column 7",
       map_expected},
      // List form, failures down the tree.
      {"sources:\n  - tables: []\n", seq_expected,
       "sources[0]: missing field `name` at line 2 column 5"},
      {"sources:\n  - name: raw\n    tables: x\n", seq_expected,
       "sources[0].tables: invalid type: string \"x\", expected a sequence at line 3 column 13"},
      {"sources:\n  - name: raw\n    tables:\n      - columns: []\n", seq_expected,
       "sources[0].tables[0]: missing field `name` at line 4 column 9"},
      {"sources:\n  - name: raw\n    tables:\n      - name: t\n        columns:\n          - type: "
       "INT\n",
       seq_expected, "sources[0].tables[0].columns[0]: missing field `name` at line 6 column 13"},
      {"sources:\n  - name: raw\n    tables:\n      - name: t\n        columns:\n          - name: "
       "a\n"
       "            type: [INT]\n",
       seq_expected,
       "sources[0].tables[0].columns[0].type: invalid type: sequence, expected a string at line 7 "
       "column 19"},
      {"sources:\n  - 5\n", seq_expected,
       "sources[0]: invalid type: integer `5`, expected struct RawSource at line 2 column 5"},
      {"sources:\n  - name: raw\n    tables: [t]\n", seq_expected,
       "sources[0].tables[0]: invalid type: string \"t\", expected struct RawTable at line 3 "
       "column 14"},
      {"sources: *nope\n", "unknown anchor at line 1 column 10",
       "unknown anchor at line 1 column 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the message is compared, through outcome; the position itself is checked in the
    // syntax-error test below.
    EXPECT_EQ(outcome(RawConfig::from_yaml(c.text)), c.map_form);
    EXPECT_EQ(outcome(RawSourcesConfig::from_yaml(c.text)), c.list_form);
  }
}

TEST(SourcesYaml, SyntaxErrorsCarryLibyamlsWordsAndTheProblemsPosition) {
  // The flow mapping opened at `{a` is never closed, so libyaml runs out of input before finding
  // `,` or `}` and points past the last line.
  const auto result = RawConfig::from_yaml("sources:\n  raw: {a\n");
  // Asserted so that error() is never read on a result that succeeded.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "did not find expected ',' or '}' at line 3 column 1, while parsing a flow mapping at "
            "line 2 column 8");
  EXPECT_EQ(result.error().position, (yaml::Mark{19, 2, 0}));

  // A failure of the records read before the syntax error is the one reported.
  const auto earlier = RawConfig::from_yaml("sources:\n  raw: 5\n  bad: [a\n");
  ASSERT_FALSE(earlier);
  EXPECT_EQ(
      earlier.error().message,
      "sources.raw: invalid type: integer `5`, expected struct RawSourceDef at line 2 column 8");
}

// Expected values are built positionally: a source's name, tables, database, schema and
// description; a table's name, columns, identifier and description; a column's name, description,
// latency and type.
TEST(SourcesYaml, MapFormDeclaresSourcesTablesAndColumns) {
  // Shared by rows expecting an INTEGER column, including one written as lowercase `integer`,
  // which reads as the same type.
  const auto integer = SqlType{SqlType::Integer{}};
  struct Case {
    std::string text;
    // Compared whole by equality, so both the members and the document order of sources, tables
    // and columns must match.
    SourcesConfig expected;
  };
  // DataLatency keeps the text as written beside a count: `3 days` gives 259200, which is 3 ×
  // 86400 seconds, and `2 Weeks` gives 1209600, 14 × 86400, so the unit reads whatever its case.
  const std::vector<Case> cases = {
      {kSourcesMapForm,
       {{SourceDef{
           "raw",
           {SourceTableDef{
               "orders",
               {SourceColumnDef{"id", "Order key", DataLatency{"3 days", 259200}, integer},
                SourceColumnDef{"amount", std::nullopt, std::nullopt, SqlType::decimal(10, 2)}},
               "shop_orders",
               "One row per order"}},
           "analytics",
           "public",
           "Raw tables from the shop"}}}},
      // Keys with nothing after them: a source without tables, a table without columns, absent
      // texts.
      {"sources:\n  raw:\n  web:\n    description:\n    tables:\n      hits:\n",
       {{SourceDef{"raw", {}, {}, {}, {}},
         SourceDef{"web", {SourceTableDef{"hits", {}, {}, {}}}, {}, {}, {}}}}},
      // A table written as a null, as YAML writers emit an empty value, is a table without
      // columns like `t:` and `t: {}`.
      {"sources:\n  raw:\n    tables:\n      a: null\n      b: ~\n      c: NULL\n      d: {}\n"
       "      e:\n",
       {{SourceDef{"raw",
                   {SourceTableDef{"a", {}, {}, {}}, SourceTableDef{"b", {}, {}, {}},
                    SourceTableDef{"c", {}, {}, {}}, SourceTableDef{"d", {}, {}, {}},
                    SourceTableDef{"e", {}, {}, {}}},
                   {},
                   {},
                   {}}}}},
      // Document order; a name written twice keeps its later definition at the place of the first.
      {"sources:\n  zeta:\n    schema: one\n  alpha:\n  zeta:\n    schema: two\n",
       {{SourceDef{"zeta", {}, {}, "two", {}}, SourceDef{"alpha", {}, {}, {}, {}}}}},
      {"sources:\n  s:\n    tables:\n      b:\n      a:\n        description: first\n      a:\n"
       "        description: second\n",
       {{SourceDef{"s",
                   {SourceTableDef{"b", {}, {}, {}}, SourceTableDef{"a", {}, {}, "second"}},
                   {},
                   {},
                   {}}}}},
      // Scalars are texts as written; nulls are absent unless quoted; a type that does not read is
      // dropped.
      {column("name: 123\n            type: ~\n          - name: b\n            type: '~'\n"
              "          - name: c\n            type: NOT A TYPE(\n          - name: c\n           "
              " type: integer\n"),
       {{SourceDef{"raw",
                   {SourceTableDef{
                       "orders",
                       {SourceColumnDef{"123", {}, {}, {}}, SourceColumnDef{"b", {}, {}, {}},
                        SourceColumnDef{"c", {}, {}, {}}, SourceColumnDef{"c", {}, {}, integer}},
                       {},
                       {}}},
                   {},
                   {},
                   {}}}}},
      {column("name: a\n            data_latency: 2 Weeks\n          - name: b\n            "
              "data_latency: 0 hours\n"
              "          - name: c\n            data_latency: ~\n"),
       {{SourceDef{"raw",
                   {SourceTableDef{"orders",
                                   {SourceColumnDef{"a", {}, DataLatency{"2 Weeks", 1209600}, {}},
                                    SourceColumnDef{"b", {}, DataLatency{"0 hours", 0}, {}},
                                    SourceColumnDef{"c", {}, {}, {}}},
                                   {},
                                   {}}},
                   {},
                   {},
                   {}}}}},
      // The merge key is an ordinary key: skipped in a record, a name under `sources`.
      {"base: &base\n  database: shared\nsources:\n  <<: *base\n  raw:\n    <<: *base\n    schema: "
       "s\n",
       {{SourceDef{"<<", {}, "shared", {}, {}}, SourceDef{"raw", {}, {}, "s", {}}}}},
      // An alias reads as a copy of its anchor's node; unknown keys are skipped at every level.
      {"sources:\n  a:\n    owner: [x]\n    tables:\n      t: &t\n        note: {k: v}\n        "
       "identifier: id\n"
       "  b:\n    tables:\n      t: *t\n",
       {{SourceDef{"a", {SourceTableDef{"t", {}, "id", {}}}, {}, {}, {}},
         SourceDef{"b", {SourceTableDef{"t", {}, "id", {}}}, {}, {}, {}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = parse_sources_config(c.text);
    // The streamed message shows the reading error of a row that unexpectedly fails, and the
    // assertion stops before value() is read on a failure.
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result.value(), c.expected);
  }
}

// The list reader checks no types: ` int ` keeps its spaces, an empty quoted type stays empty, a
// bare `type:` is absent, and the integer name 7 becomes the text "7". These are the texts the
// project queries report as type errors.
TEST(SourcesYaml, ListFormKeepsTypeTextsAsWritten) {
  const auto result = RawSourcesConfig::from_yaml(
      "sources:\n  - name: 7\n    tables:\n      - name: t\n        columns:\n          - name: a\n"
      "            type: ' int '\n          - name: b\n            type: ''\n          - name: c\n "
      "           type:\n");
  ASSERT_TRUE(result) << result.error().message;
  // Each column here is a name with an optional type text, written as a pair in braces.
  const RawSourcesConfig expected{
      {RawSource{"7", {RawTable{"t", {{"a", " int "}, {"b", ""}, {"c", std::nullopt}}}}}}};
  EXPECT_EQ(result.value(), expected);
}

}  // namespace
}  // namespace quilm::db

namespace quilm::db {
namespace {

// A source or table key written twice: the reading keeps the later one (the earlier one's tables
// or columns are lost), and each later key is found at its place, with the line it replaces.
TEST(SourcesYaml, DoubledSourceAndTableKeysAreFoundAtTheLaterKey) {
  // One entry per doubled key, in order of the later key: the source, the table or nullopt for a
  // source key, then the later key's line and column counted from zero, its length in characters,
  // and the line of the key it replaces.
  struct Case {
    const char* name;
    std::string text;
    std::vector<DuplicateSourceKey> doubled;
  };
  const std::vector<Case> cases = {
      {"a source appended in block style after a flow one",
       "sources:\n  shop: {tables: {orders: {columns: [{name: id, type: INTEGER}]}}}\n"
       "  shop:\n    tables:\n      refunds:\n",
       {{"shop", std::nullopt, 2, 2, 4, 1}}},
      {"a table twice in one source, in flow style",
       "sources: {shop: {tables: {orders: {}, 'orders': {columns: []}}}}\n",
       {{"shop", "orders", 0, 38, 8, 0}}},
      {"tables doubled in both definitions of a doubled source, in document order",
       "sources:\n  shop:\n    tables:\n      a: {}\n      a: {}\n  shop:\n    tables:\n"
       "      b:\n      b:\n",
       {{"shop", "a", 4, 6, 1, 3}, {"shop", std::nullopt, 5, 2, 4, 1}, {"shop", "b", 8, 6, 1, 7}}},
      {"columns are a list: a name twice is two columns",
       "sources:\n  shop:\n    tables:\n      orders:\n        columns:\n          - name: id\n"
       "          - name: id\n",
       {}},
      {"the same table name in two sources", "sources: {a: {tables: {t: {}}}, b: {tables: {t: {}}}}",
       {}},
      {"a text that does not read reports its error instead", "sources:\n  shop: {a\n  shop: {}\n",
       {}},
      {"characters, not bytes, in columns", "sources: {\xC3\xA9: {}, \xC3\xA9: {}}\n",
       {{"\xC3\xA9", std::nullopt, 0, 17, 1, 0}}},
  };
  // duplicate_source_keys takes the raw text, so it still sees both definitions that the reading
  // itself collapses into one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(duplicate_source_keys(c.text), c.doubled);
  }
  // The later source is the one kept.
  const auto read = parse_sources_config(cases[0].text);
  // Parsing the first case confirms the loss the list reports: the flow definition's `orders`
  // table is gone and only the block definition's `refunds` remains.
  ASSERT_TRUE(read);
  // Both sizes are asserted before indexing, so a reading that kept both definitions stops here
  // instead of comparing the wrong table.
  ASSERT_EQ(read.value().sources.size(), 1u);
  ASSERT_EQ(read.value().sources[0].tables.size(), 1u);
  EXPECT_EQ(read.value().sources[0].tables[0].name, "refunds");
}

}  // namespace
}  // namespace quilm::db
