// Model metadata blocks: the record's reading, and the cutting of a file into no block, one
// block or the sections of a multi-model file, with LF and CRLF line ends.
#include <gtest/gtest.h>

#include "core/metadata.hpp"

namespace quilm::core {
namespace {

// Collapses a read to "ok" on success or to the error's message, so each failing case below is
// checked against one exact string.
std::string metadata_outcome(const std::string& yaml_text) {
  yaml::Result<ModelMetadata> r = read_model_metadata(yaml_text);
  return r ? "ok" : r.error().message;
}

// Fails the test with the input and the message when the read fails, then returns a default
// ModelMetadata so the caller's later checks run and fail one by one.
ModelMetadata read_metadata_ok(const std::string& yaml_text) {
  yaml::Result<ModelMetadata> r = read_model_metadata(yaml_text);
  EXPECT_TRUE(r) << yaml_text << "\n" << (r ? "" : r.error().message);
  return r ? r.value() : ModelMetadata{};
}

// Each LF becomes CRLF and every other byte is kept, so "a\nb" becomes "a\r\nb"; the input should
// hold only LF line ends, since an existing "\r\n" would become "\r\r\n".
std::string crlf(std::string text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Messages name the field path (such as "test.cases" or "columns.id.tests[0]") and end with a
// position whenever the reader reports one.
TEST(ModelMetadataRecord, TextsThatFail) {
  // Suffix of every unknown-field message: the accepted top-level fields, in the order the reader
  // lists them.
  const std::string keys =
      "expected one of `name`, `materialization`, `incremental`, `target`, `tags`, `owner`, "
      "`description`, "
      "`columns`, `backend_hints`, `test`, `schema_evolution`, `format`";
  struct Case {
    std::string text;
    std::string message;
  };
  // Field names are case-sensitive ("Name" fails), a null cannot stand for a list or map, and
  // variant names must match exactly. `incremental` is a field but not a materialization. Empty
  // and comment-only texts fail as an empty value, and a second YAML document is refused.
  const Case cases[] = {
      {"materialisation: view", "unknown field `materialisation`, " + keys},
      {"owner: a\nName: b", "unknown field `Name`, " + keys + " at line 2 column 1"},
      {"owner: a\nowner: b", "duplicate field `owner`"},
      {"tags: ~", "tags: invalid type: unit value, expected a sequence at line 1 column 7"},
      {"columns: ~", "columns: invalid type: unit value, expected a map at line 1 column 10"},
      {"test: {expect: []}", "test: missing field `model` at line 1 column 7"},
      {"test: {}", "test: missing field `model` at line 1 column 7"},
      {"test: {model: m, cases: -1}",
       "test.cases: invalid type: integer `-1`, expected u32 at line 1 column 25"},
      {"test: {model: m, check_order: yes}",
       "test.check_order: invalid type: string \"yes\", expected a boolean at line 1 column 31"},
      {"schema_evolution: {strategy: Full_Refresh}",
       "schema_evolution.strategy: unknown variant `Full_Refresh`, expected `alter_and_backfill` "
       "or `full_refresh` at "
       "line 1 column 30"},
      {"columns:\n  id:\n    tests: [1]\n",
       "columns.id.tests[0]: data did not match any variant of untagged enum ColumnTest at line 3 "
       "column 13"},
      {"columns:\n  amount:\n    data_latency: 2 fortnights\n",
       "columns.amount: invalid data_latency '2 fortnights': expected format like '3 days', '1 "
       "hour', '0 hours' at "
       "line 3 column 5"},
      {"materialization: incremental",
       "Invalid materialization type: incremental. Must be 'table', 'view', 'ephemeral', "
       "'materialized_view', or "
       "'test'"},
      {"backend_hints: {a: {x: 1, x: 2}}",
       "backend_hints.a: duplicate entry with key \"x\" at line 1 column 20"},
      {"", "EOF while parsing a value"},
      {"# only a comment", "EOF while parsing a value"},
      {"just words", "invalid type: string \"just words\", expected struct ModelMetadata"},
      {"owner: a\n--- more",
       "deserializing from YAML containing more than one document is not supported"},
  };
  // Streams the input after a mismatch so the failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(metadata_outcome(c.text), c.message) << c.text;
}

TEST(ModelMetadataRecord, Values) {
  // Empty and null values stand for absent fields, and unknown keys inside a column, `test` or
  // `schema_evolution` are accepted; only top-level keys are checked.
  ModelMetadata m = read_metadata_ok(R"(
materialization: TEST
tags:
owner: ~
description:
format: Delta
columns:
  id:
  amount:
    data_latency: ' 3 days '
    default: 0
    tests: [unique, {accepted_values: {values: [a, b]}}, '7']
    materialisation: skipped
  amount_twice: {}
  amount_twice: {description: later}
backend_hints:
  duckdb: {threads: 4}
test:
  model: orders
  inputs:
    raw: [{id: 1, id: 2}, ]
  expect:
    -
    - {b: x, a: ~}
  misspelt: 1
schema_evolution: {unknown: 1}
)");
  // "TEST" maps to Test despite its case, unlike the schema evolution strategy, whose variant
  // names must match exactly.
  EXPECT_EQ(m.materialization, Materialization::Test);
  EXPECT_TRUE(m.tags.empty());
  EXPECT_EQ(m.owner, std::nullopt);
  EXPECT_EQ(m.description, std::nullopt);
  EXPECT_EQ(m.format, TableFormat::Delta);
  // A column with a null body equals a default ColumnMetadata.
  EXPECT_EQ(m.columns.at("id"), ColumnMetadata{});
  const ColumnMetadata& amount = m.columns.at("amount");
  // The latency text is trimmed, ' 3 days ' to "3 days", and its seconds are 3 × 86400 = 259200.
  EXPECT_EQ(amount.data_latency, (DataLatency{"3 days", 259200}));
  // A numeric default is kept as its text, "0".
  EXPECT_EQ(amount.default_value, "0");
  ASSERT_EQ(amount.tests.size(), 3u);
  // The tests list keeps each form: a bare name, a map of parameters, and the quoted '7' as the
  // name "7", whereas an unquoted 1 failed as no variant of ColumnTest.
  EXPECT_EQ(amount.tests[0], ColumnTest{"unique"});
  const auto& params = std::get<std::map<std::string, yaml::Value>>(amount.tests[1].value);
  EXPECT_NE(params.at("accepted_values").find("values"), nullptr);
  EXPECT_EQ(amount.tests[2], ColumnTest{"7"});
  // The later `amount_twice` entry replaces the earlier one, whereas a repeated top-level field or
  // backend hint key fails.
  EXPECT_EQ(m.columns.at("amount_twice").description, "later");
  // The hint value 4 is read as an unsigned Number; only the data of the two values is compared.
  EXPECT_EQ(m.backend_hints.at("duckdb").find("threads")->data,
            yaml::Value{yaml::Number{std::uint64_t{4}}}.data);
  ASSERT_TRUE(m.test);
  EXPECT_EQ(m.test->model, "orders");
  // The trailing comma adds no row, and the repeated `id` key keeps its later value, 2.
  ASSERT_EQ(m.test->inputs.at("raw").size(), 1u);
  EXPECT_EQ(m.test->inputs.at("raw")[0].at("id"), yaml::Value{yaml::Number{std::uint64_t{2}}});
  // The bare "-" entry gives an empty row.
  ASSERT_EQ(m.test->expect.size(), 2u);
  EXPECT_TRUE(m.test->expect[0].empty());
  // The first key is "a", although "b" is written first.
  EXPECT_EQ(m.test->expect[1].begin()->first, "a");
  // A strategy-less `schema_evolution` with an unknown key is the default config.
  EXPECT_EQ(m.schema_evolution, SchemaEvolutionConfig{});

  // Null `test`, `schema_evolution` and `incremental` all read as absent.
  EXPECT_EQ(read_metadata_ok("test:\nschema_evolution:\nincremental: ~").test, std::nullopt);
  // The tagged scalar `!full_refresh` is read as the FullRefresh variant.
  EXPECT_EQ(read_metadata_ok("schema_evolution: {strategy: !full_refresh }").schema_evolution,
            SchemaEvolutionConfig{SchemaEvolutionStrategy::FullRefresh});
}

// These helpers build expected results. The line numbers given to `unexpected` and `unclosed` are
// 1-based file lines.
MetadataBlock single(ModelMetadata m) { return MetadataBlock{MetadataBlock::Single{std::move(m)}}; }
MetadataBlock none() { return MetadataBlock{MetadataBlock::None{}}; }
MetadataBlock error(MetadataError e) { return MetadataBlock{MetadataBlock::Error{std::move(e)}}; }
MetadataBlock unexpected(std::size_t line) { return error({MetadataError::UnexpectedLine{line}}); }
MetadataBlock unclosed(std::size_t line) { return error({MetadataError::Unclosed{line}}); }

// Returns the YAML message only when the block is an Error of the Yaml kind; any other result
// gives a fixed text that no expected message equals.
std::string yaml_message(const MetadataBlock& block) {
  auto* e = std::get_if<MetadataBlock::Error>(&block.value);
  auto* y = e ? std::get_if<MetadataError::Yaml>(&e->error.value) : nullptr;
  return y ? y->error.message : "not a YAML error";
}

TEST(MetadataBlocks, SingleBlocksAndFilesWithoutBlocks) {
  ModelMetadata owned;
  owned.owner = "me";
  owned.materialization = Materialization::View;
  // Leading blank lines may precede the opening "---", and the YAML between it and the next "---"
  // is the record.
  const std::string text = "\n\n---\nmaterialization: view\nowner: me\n---\nSELECT 1\n";
  EXPECT_EQ(parse_model_metadata(text), single(owned));
  // The same text with CRLF line ends yields the same record.
  EXPECT_EQ(parse_model_metadata(crlf(text)), single(owned));
  EXPECT_EQ(parse_model_metadata("SELECT 1\n"), none());
  // A "---  " line with trailing spaces, followed only by SQL, yields no block.
  EXPECT_EQ(parse_model_metadata("---  \nSELECT 1\n"), none());
  // Dashes after SQL on the same line are not a delimiter.
  EXPECT_EQ(parse_model_metadata("SELECT 1 -- ------\n"), none());
  // A line of only dashes and spaces after SQL is reported at its line, 2.
  EXPECT_EQ(parse_model_metadata("SELECT 1\n  -------  \n"), unexpected(2));
  EXPECT_EQ(parse_model_metadata("---- x ----\n"), unexpected(1));
  // An unclosed block is reported at the line of its opening "---", here 3 after two blank lines.
  EXPECT_EQ(parse_model_metadata("\n\n---\nowner: me\nSELECT 1\n"), unclosed(3));
  EXPECT_EQ(parse_model_metadata("---\n----\nSELECT 1\n"), unclosed(1));
  // An empty block fails like empty text.
  EXPECT_EQ(yaml_message(parse_model_metadata("---\n---\nSELECT 1\n")),
            "EOF while parsing a value");
  EXPECT_EQ(yaml_message(parse_model_metadata("---\r\ntags: [a\r\n---\r\n")),
            "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at "
            "line 1 column 7");
  // The record fails before the syntax error is reached.
  EXPECT_EQ(yaml_message(parse_model_metadata("---\nowner: [\n---\n")),
            "owner: invalid type: sequence, expected a string at line 1 column 8");
}

TEST(MetadataBlocks, MultiModelSectionsWithLfAndCrlf) {
  for (bool windows : {false, true}) {
    // Two sections, each a "--- name: … ---" header with its own closing "---". The second adds
    // YAML between them, and its SQL has no final line end.
    std::string text =
        "\n--- name: a ---\n---\nSELECT 1\n--- name:  b c ---\nmaterialization: test\nname: "
        "other\n---\nSELECT 2";
    if (windows) text = crlf(text);
    MetadataBlock block = parse_model_metadata(text);
    auto* multi = std::get_if<MetadataBlock::Multi>(&block.value);
    ASSERT_NE(multi, nullptr) << windows;
    ASSERT_EQ(multi->sections.size(), 2u);
    const ModelSection& a = multi->sections[0];
    const ModelSection& b = multi->sections[1];
    EXPECT_EQ(a.metadata.name, "a");
    // The header's name is trimmed of the extra spaces and wins over `name: other` from the YAML.
    EXPECT_EQ(b.metadata.name, "b c");
    EXPECT_EQ(b.metadata.materialization, Materialization::Test);
    std::string nl = windows ? "\r\n" : "\n";
    // Body offsets are byte positions in the text; a body keeps its own line end, "\r\n" in the
    // CRLF run.
    EXPECT_EQ(text.substr(a.body_start, a.body_end - a.body_start), "SELECT 1" + nl);
    EXPECT_EQ(text.substr(b.body_start, b.body_end - b.body_start), "SELECT 2");
    // The last body runs to the end of the text.
    EXPECT_EQ(b.body_end, text.size());
    // The first body starts after three line feeds: the leading blank line, the header and its
    // closing "---".
    EXPECT_EQ(std::count(text.begin(), text.begin() + static_cast<long>(a.body_start), '\n'), 3);
  }
}

// An editor may send a file's byte order mark; it is white space before a block or a header.
TEST(MetadataBlocks, ALeadingByteOrderMarkIsWhiteSpace) {
  const std::string bom = "\xEF\xBB\xBF";
  ModelMetadata owned;
  owned.owner = "me";
  EXPECT_EQ(parse_model_metadata(bom + "---\nowner: me\n---\nSELECT 1\n"), single(owned));
  EXPECT_EQ(parse_model_metadata(bom + " \n---\r\nowner: me\r\n---\r\nSELECT 1\r\n"),
            single(owned));
  ModelMetadata named;
  named.name = "a";
  // Offsets count the three mark bytes: 3 + 16 for "--- name: a ---\n" + 4 for "---\n" = 23, and
  // "SELECT 1\n" ends at 23 + 9 = 32.
  EXPECT_EQ(parse_model_metadata(bom + "--- name: a ---\n---\nSELECT 1\n"),
            (MetadataBlock{MetadataBlock::Multi{{ModelSection{named, 23, 32}}}}));
  // The "-- c\n" line adds 5 bytes, giving 28 and 37.
  EXPECT_EQ(parse_model_metadata(bom + "-- c\n--- name: a ---\n---\nSELECT 1\n"),
            (MetadataBlock{MetadataBlock::Multi{{ModelSection{named, 28, 37}}}}));
  // Only at the start of the text.
  EXPECT_EQ(parse_model_metadata("-- c\n" + bom + "--- name: a ---\n---\nSELECT 1\n"),
            unexpected(2));
}

TEST(MetadataBlocks, SectionHeadersAndStrayLines) {
  ModelMetadata named;
  named.name = "a";
  // 16 + 4 = 20 for the header and the closing line, and 20 + 9 = 29 at the end of the body.
  MetadataBlock only_a{MetadataBlock::Multi{{ModelSection{named, 20, 29}}}};
  EXPECT_EQ(parse_model_metadata("--- name: a ---\n---\nSELECT 1\n"), only_a);
  // A "-- note" line and a lone "---" before the first header are passed over: 8 + 4 + 16 + 4 =
  // 32.
  EXPECT_EQ(parse_model_metadata("-- note\n---\n--- name: a ---\n---\nSELECT 1\n"),
            (MetadataBlock{MetadataBlock::Multi{{ModelSection{named, 32, 41}}}}));
  // A header missing its trailing "---" is an unexpected line.
  EXPECT_EQ(parse_model_metadata("--- name: a\n---\nSELECT 1\n"), unexpected(1));
  // The same fault in a later section is reported at its own line, 4.
  EXPECT_EQ(parse_model_metadata("--- name: a ---\n---\nSELECT 1\n--- name: b\n---\n"),
            unexpected(4));
  // A name of only spaces is an EmptyName error at the header's line.
  EXPECT_EQ(parse_model_metadata("--- name:    ---\n---\n"), error({MetadataError::EmptyName{1}}));
  // Header text after SQL on the same line is an unexpected line.
  EXPECT_EQ(parse_model_metadata("SELECT 1 -- see --- name: x ---\n"), unexpected(1));
  // An incomplete header inside a comment line is ignored.
  EXPECT_EQ(parse_model_metadata("-- note --- name: x\n\n-- more\n"), none());
  EXPECT_EQ(parse_model_metadata("---\nowner: me\n---\n--- name: a ---\n---\nSELECT 1\n"),
            unexpected(2));
  EXPECT_EQ(parse_model_metadata("--- name: a ---"), unclosed(2));
  EXPECT_EQ(parse_model_metadata("-- c\n--- name: a ---\n"), unclosed(3));
  // A header without its own closing line takes the next one, and the SQL with it.
  EXPECT_EQ(yaml_message(parse_model_metadata(
                "--- name: a ---\nSELECT 1\n--- name: b ---\n---\nSELECT 2\n")),
            "invalid type: string \"SELECT 1\", expected struct ModelMetadata");
  // A block holding only a YAML comment fails as an empty value.
  EXPECT_EQ(yaml_message(parse_model_metadata("--- name: a ---\n# c\n---\nSELECT 1\n")),
            "EOF while parsing a value");
  // An error in a later section is the whole result.
  EXPECT_EQ(
      yaml_message(parse_model_metadata("--- name: a ---\n---\nSELECT 1\n--- name: b "
                                        "---\n---\nSELECT 2\n--- name: c ---\nbad: 1\n---\n")),
      "unknown field `bad`, expected one of `name`, `materialization`, `incremental`, `target`, "
      "`tags`, "
      "`owner`, `description`, `columns`, `backend_hints`, `test`, `schema_evolution`, `format`");
}

}  // namespace
}  // namespace quilm::core
