// The record rules on a small record tree shaped like a declaration file: sources by name,
// tables by name, columns in a list.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "yaml/record.hpp"

namespace quilm::yaml {
namespace {

// Absent keys keep these defaults: `nullable` stays true and the optionals stay empty.
struct Column {
  std::string name;
  std::optional<std::string> type;
  bool nullable = true;
  std::optional<std::uint32_t> width;
  std::optional<std::string> latency;
  bool operator==(const Column&) const = default;
};

struct Table {
  std::optional<std::string> description;
  std::vector<Column> columns;
  bool operator==(const Table&) const = default;
};

struct Source {
  std::optional<std::string> schema;
  OrderedMap<Table> tables;
  bool operator==(const Source&) const = default;
};

// `version` stays 1 when the key is absent; only `0x10` in the tests changes it.
struct Root {
  std::uint32_t version = 1;
  OrderedMap<Source> sources;
  std::vector<std::string> tags;
  bool operator==(const Root&) const = default;
};

// A field reader of one's own: its complaint is reported at the enclosing record.
std::string read_latency(const Node& node) {
  // Reading as a string first means a non-scalar fails with "expected a string" before the suffix
  // check.
  std::string text = Read<std::string>::read(node);
  // `3 hours` fails here, and the message carries the path `columns[0]` at the column's own
  // position rather than `latency`.
  if (!text.ends_with("days")) throw FieldError{"invalid latency '" + text + "'"};
  return text;
}

// The layout is built once on first call and found by Read<Column> through the type_identity
// overload. `latency` goes through optional_of, so an empty value gives nullopt without calling
// read_latency.
const RecordLayout<Column>& record_layout(std::type_identity<Column>) {
  static const RecordLayout<Column> layout{
      "struct Column",
      UnknownKeys::Skip,
      {required("name", &Column::name), field("type", &Column::type),
       field("nullable", &Column::nullable), field("width", &Column::width),
       field("latency", &Column::latency, optional_of(read_latency))}};
  return layout;
}
const RecordLayout<Table>& record_layout(std::type_identity<Table>) {
  static const RecordLayout<Table> layout{
      "struct Table",
      UnknownKeys::Skip,
      {field("description", &Table::description), field("columns", &Table::columns)}};
  return layout;
}
const RecordLayout<Source>& record_layout(std::type_identity<Source>) {
  static const RecordLayout<Source> layout{
      "struct Source",
      UnknownKeys::Skip,
      {field("schema", &Source::schema), field("tables", &Source::tables)}};
  return layout;
}
// Fail is used only at the top, so `owner: me` is refused while unknown keys deeper down are
// skipped.
const RecordLayout<Root>& record_layout(std::type_identity<Root>) {
  static const RecordLayout<Root> layout{
      "struct Root",
      UnknownKeys::Fail,
      {field("version", &Root::version), field("sources", &Root::sources),
       field("tags", &Root::tags)}};
  return layout;
}

// A successful read collapses to "ok", so each case compares a single string.
std::string record_outcome(std::string_view text, const ReadOptions& options = {}) {
  Result<Root> r = read_text<Root>(text, options);
  return r ? "ok" : r.error().message;
}

TEST(RecordRules, FailuresNameThePathThePositionAndTheProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The expected messages show the dotted path from the root, with list indices in brackets,
  // followed by the line and column of the failing node. A case that gives no position, such as
  // the duplicate `version`, is reported without one.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"# only a comment\n", "EOF while parsing a value"},
      {"sources:\n  - name: raw\n",
       "sources: invalid type: sequence, expected a map at line 2 column 3"},
      {"sources:\n  raw:\n    tables:\n      orders:\n        columns:\n          - type: INT\n",
       "sources.raw.tables.orders.columns[0]: missing field `name` at line 6 column 13"},
      {"sources:\n  raw:\n    tables:\n      t:\n        columns:\n          - name: a\n          "
       "- {name: b, type: x, type: y}\n",
       "sources.raw.tables.t.columns[1]: duplicate field `type` at line 7 column 13"},
      {"sources:\n  raw:\n    tables:\n      t:\n        columns: id\n",
       "sources.raw.tables.t.columns: invalid type: string \"id\", expected a sequence at line 5 "
       "column 18"},
      {"sources: {raw: {tables: {t: {columns: [{name: a, latency: 3 hours}]}}}}",
       "sources.raw.tables.t.columns[0]: invalid latency '3 hours' at line 1 column 40"},
      {"sources: {raw: {tables: {t: {columns: [{name: [a]}]}}}}",
       "sources.raw.tables.t.columns[0].name: invalid type: sequence, expected a string at line 1 "
       "column 47"},
      {"sources: {raw: {tables: {t: {columns: [{name: a, nullable: yes}]}}}}",
       "sources.raw.tables.t.columns[0].nullable: invalid type: string \"yes\", expected a boolean "
       "at line 1 column 60"},
      {"sources: {raw: {tables: {t: {columns: [{name: a, nullable: 'true'}]}}}}",
       "sources.raw.tables.t.columns[0].nullable: invalid type: string \"true\", expected a "
       "boolean at line 1 column 60"},
      {"sources: {raw: {tables: {t: {columns: [{name: a, width: -3}]}}}}",
       "sources.raw.tables.t.columns[0].width: invalid type: integer `-3`, expected u32 at line 1 "
       "column 57"},
      {"sources: {raw: {tables: {t: {columns: [{name: a, type: !!null x}]}}}}",
       "sources.raw.tables.t.columns[0]: invalid value: string \"x\", expected null at line 1 "
       "column 40"},
      {"version: 4294967296",
       "version: invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"version: 010", "version: invalid type: string \"010\", expected u32 at line 1 column 10"},
      {"version: '2'", "version: invalid type: string \"2\", expected u32 at line 1 column 10"},
      {"version: 1.5",
       "version: invalid type: floating point `1.5`, expected u32 at line 1 column 10"},
      {"version: 1e5",
       "version: invalid type: floating point `100000.0`, expected u32 at line 1 column 10"},
      {"version:", "version: invalid type: unit value, expected u32 at line 1 column 9"},
      {"version: true", "version: invalid type: boolean `true`, expected u32 at line 1 column 10"},
      {"version: 1\nversion: 2", "duplicate field `version`"},
      {"owner: me", "unknown field `owner`, expected one of `version`, `sources`, `tags`"},
      {"[a]: 1", "invalid type: sequence, expected field identifier"},
      {"just words", "invalid type: string \"just words\", expected struct Root"},
      {"~", "invalid type: unit value, expected struct Root"},
      {"tags: ~", "tags: invalid type: unit value, expected a sequence at line 1 column 7"},
      {"tags: \"a\\tb\"",
       "tags: invalid type: string \"a\\tb\", expected a sequence at line 1 column 7"},
      {"sources: {a: {}}\n---\nsources: {}\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"sources: {a: {}}\n--- \n",
       "deserializing from YAML containing more than one document is not supported"},
      {"sources: {a: *nothing}", "unknown anchor at line 1 column 14"},
      {"tags: [a\n",
       "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line "
       "1 column 7"},
      {"sources:\n\tx: 1",
       "found character that cannot start any token at line 2 column 1, while scanning for the "
       "next token"},
      // The record fails before the syntax error is reached, so that failure is the one reported.
      {"version: x\ntags: [a\n",
       "version: invalid type: string \"x\", expected u32 at line 1 column 10"},
      // A second document is only looked at once the first has been read.
      {"version: x\n---\n",
       "version: invalid type: string \"x\", expected u32 at line 1 column 10"},
  };
  // The streamed input text identifies which case failed.
  for (const Case& c : cases) EXPECT_EQ(record_outcome(c.text), c.message) << c.text;
}

TEST(RecordRules, ValuesReadByTheirTypes) {
  // `raw` appears twice, and the second entry replaces the first whole, so its tables are gone and
  // only `schema: later` survives. `<<` is read as an ordinary name with an empty Source, not as a
  // merge. `tags:` with no value gives an empty list, and `0x10` gives 16.
  const char* text = R"(
version: 0x10
tags:
sources:
  raw:
    schema: 123
    tables:
      orders:
        columns:
          - name: ~
            type: ~
          - name: id
            type: '~'
            nullable: FALSE
            width: +7
            latency:
      empty:
  raw:
    schema: later
  <<: {}
)";
  Result<Root> r = read_text<Root>(text);
  ASSERT_TRUE(r) << r.error().message;
  Root want;
  want.version = 16;
  Source later;
  later.schema = "later";
  want.sources.entries = {{"raw", later}, {"<<", Source{}}};
  EXPECT_EQ(r.value(), want);

  // This is the same data without the repeated `raw`, to check the values inside it.
  Result<Root> first = read_text<Root>(
      "sources:\n  raw:\n    schema: 123\n    tables:\n      t:\n        columns:\n"
      "          - name: ~\n            type: ~\n          - {name: id, type: '~', nullable: "
      "FALSE, width: +7, latency: }\n"
      "      empty:\n");
  ASSERT_TRUE(first) << first.error().message;
  const Source& raw = *first.value().sources.find("raw");
  // `123` is a plain integer, but Read<std::string> takes the scalar's text, so it reads "123".
  EXPECT_EQ(raw.schema, "123");
  const Table& t = *raw.tables.find("t");
  ASSERT_EQ(t.columns.size(), 2u);
  // `name: ~` keeps the text "~" because the field is a plain string, while `type: ~` is optional
  // and null, so it becomes nullopt.
  EXPECT_EQ(t.columns[0], (Column{"~", std::nullopt, true, std::nullopt, std::nullopt}));
  // Quoted '~' is kept as text; `FALSE` is a boolean word; `+7` is an unsigned 7; an empty
  // `latency:` is nullopt.
  EXPECT_EQ(t.columns[1], (Column{"id", "~", false, 7u, std::nullopt}));
  // `empty:` with no value reads as a record with no keys, which is a default Table.
  EXPECT_EQ(*raw.tables.find("empty"), Table{});
}

// A bare `---` reads as an empty record by default. Empty or comment-only text reads only with
// ReadOptions{true}; the case table shows it fails with "EOF while parsing a value" otherwise. A
// second document is refused under both settings.
TEST(RecordRules, EmptyTextAndBareDocumentMarker) {
  EXPECT_EQ(record_outcome("---\n"), "ok");
  EXPECT_EQ(record_outcome("", ReadOptions{true}), "ok");
  EXPECT_EQ(record_outcome("\n# c\n\n", ReadOptions{true}), "ok");
  EXPECT_EQ(record_outcome("tags: []\n---\n", ReadOptions{true}),
            "deserializing from YAML containing more than one document is not supported");
}

// Aliases read as copies of their anchored node: `b` equals `a`, `*col` makes a second column, and
// `*t` repeats the tag.
TEST(RecordRules, AliasesAreCopiesOfTheirAnchoredNode) {
  Result<Root> r = read_text<Root>(
      "sources:\n  a: &src {schema: s, tables: {t: {columns: [&col {name: x}, *col]}}}\n  b: *src\n"
      "tags: [&t one, *t]\n");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r.value().sources.find("a"), *r.value().sources.find("b"));
  EXPECT_EQ(r.value().tags, (std::vector<std::string>{"one", "one"}));
  EXPECT_EQ(r.value().sources.find("a")->tables.find("t")->columns.size(), 2u);
}

}  // namespace
}  // namespace quilm::yaml
