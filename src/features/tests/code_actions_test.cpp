// Quick fixes by diagnostic code, and the code actions of a request over a small project.
#include "features/code_actions.hpp"

#include "apply_edits.hpp"
#include "base/tests/temp_tree.hpp"
#include "db/sources_yaml.hpp"
#include "db/tests/project_on_disk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using quilm::db::test_support::upsert_project_from_disk;

namespace quilm::features {
namespace {

namespace fs = std::filesystem;
using typing::Diagnostic;
using typing::DiagnosticCode;

// sources:, raw: (2 spaces), tables: (4), orders: (6), columns: (8), - name: id (10).
const std::string kActionSources =
    "sources:\n  raw:\n    tables:\n      orders:\n        columns:\n          - name: id\n";

// Builds an Error-severity diagnostic with the fixed message "m". The fixes depend only on its
// code, payload and range, so no test needs another message. The range defaults to the empty span
// at offset 0.
Diagnostic diagnostic(DiagnosticCode code, std::optional<typing::DiagnosticData> data,
                      parser::TextSpan range = {}) {
  return Diagnostic{"m", std::move(data), range, typing::Severity::Error, code};
}

// Every CodeFix alternative has a `title`, so std::visit reads it whatever the kind. The titles
// keep the fixes' order, which lets the cast test compare the offered casts in sequence.
std::vector<std::string> titles(const std::vector<CodeFix>& fixes) {
  std::vector<std::string> out;
  for (const CodeFix& f : fixes) out.push_back(std::visit([](auto& x) { return x.title; }, f));
  return out;
}

// In "SELECT amount, f(x) AS y FROM t", "SELECT " takes 7 bytes, so {7, 13} covers exactly
// `amount`. Each of the seven cast targets wraps that text, in the fixed order listed below.
TEST(QuickFixes, CastsWrapTheCoveredExpression) {
  const std::string text = "SELECT amount, f(x) AS y FROM t";
  const auto casts = code_fixes_for_diagnostic(
      diagnostic(DiagnosticCode::CannotInferType, std::nullopt, {7, 13}), text, "");
  EXPECT_EQ(titles(casts),
            (std::vector<std::string>{"CAST as VARCHAR", "CAST as INTEGER", "CAST as BIGINT",
                                      "CAST as DOUBLE", "CAST as BOOLEAN", "CAST as DATE",
                                      "CAST as TIMESTAMP"}));
  EXPECT_EQ(std::get<fix::Edit>(casts[0]),
            (fix::Edit{"CAST as VARCHAR", "CAST(amount AS VARCHAR)", {7, 13}}));
  // A range over a whole aliased item casts its expression and keeps the alias.
  const auto aliased = code_fixes_for_diagnostic(
      diagnostic(DiagnosticCode::CannotInferType, std::nullopt, {15, 24}), text, "");
  // The range {15, 24} covers `f(x) AS y`. The edit's span narrows to {15, 19}, which is `f(x)`
  // alone, so the alias stays outside the cast.
  ASSERT_EQ(aliased.size(), 7u);
  EXPECT_EQ(std::get<fix::Edit>(aliased[1]),
            (fix::Edit{"CAST as INTEGER", "CAST(f(x) AS INTEGER)", {15, 19}}));

  // A type mismatch offers a single cast, to the type text carried in its payload, here
  // `DECIMAL(10,2)`. The range {7, 8} is `x` in "SELECT x + 1".
  const auto mismatch = code_fixes_for_diagnostic(
      diagnostic(DiagnosticCode::TypeMismatch,
                 typing::TypeMismatch{"x", "m", "VARCHAR", "DECIMAL(10,2)"}, {7, 8}),
      "SELECT x + 1 FROM t", "");
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(std::get<fix::Edit>(mismatch[0]),
            (fix::Edit{"CAST as DECIMAL(10,2)", "CAST(x AS DECIMAL(10,2))", {7, 8}}));
  // Nothing to cast outside the text, or in an empty one.
  EXPECT_TRUE(
      code_fixes_for_diagnostic(
          diagnostic(DiagnosticCode::CannotInferType, std::nullopt, {40, 41}), text, "")
          .empty());
  // The default range {0, 0} falls on an empty text, which covers nothing (see TextInRange), so no
  // cast is offered.
  EXPECT_TRUE(
      code_fixes_for_diagnostic(diagnostic(DiagnosticCode::CannotInferType, std::nullopt), "", "")
          .empty());
}

// The source is written on one flow line. "sources:\n" ends at byte 9. On the next line, the `]`
// of the column list sits at 71, the brace closing orders' mapping at 72 and the brace closing
// `tables` at 73. So a column goes in at 71, after the last item's `}`, and a table goes in at 73;
// each starts with ", ".
const std::string kFlowSources =
    "sources:\n  shop: {tables: {orders: {columns: [{name: id, type: INTEGER}]}}}\n";

TEST(QuickFixes, SourcesLinesByTheScansOfTheYaml) {
  // One case: the diagnostic, the sources text it is fixed against, the SQL text, and the one fix
  // expected.
  struct Case {
    const char* name;
    Diagnostic diagnostic;
    std::string sources;
    // This is empty when no fix may be offered. That covers list-form sources, a table declared
    // already, a text that does not parse, and an insertion that would read back differently, such
    // as one landing in a comment or a name that flow style would split.
    std::optional<CodeFix> expected;
    std::string analysed = "";  // the SQL text the diagnostic is about
  };
  // Two sources, both with a table orders: raw's block ends at line 5.
  const std::string two_sources =
      kActionSources +
      "  stage:\n    tables:\n      orders:\n        columns:\n          - name: id\n";
  const std::vector<Case> cases = {
      {"a table of a known source, after its last entry line",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"raw", "customers"}),
       kActionSources,
       fix::AddYamlLines{"Add table 'customers' to source 'raw'",
                         {"      customers:", "        columns:", "          - name: id"},
                         5}},
      {"a new source after the last line",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"stage", "items"}),
       kActionSources,
       fix::AddYamlLines{
           "Add source 'stage' with table 'items'",
           {"  stage:", "    tables:", "      items:", "        columns:", "          - name: id"},
           5}},
      {"a new source in an empty text",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"stage", "items"}), "",
       fix::AddYamlLines{
           "Add source 'stage' with table 'items'",
           {"  stage:", "    tables:", "      items:", "        columns:", "          - name: id"},
           0}},
      {"a new source at the end of the sources block, before the keys after it",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"stage", "items"}),
       kActionSources + "\nversion: 2\n",
       fix::AddYamlLines{
           "Add source 'stage' with table 'items'",
           {"  stage:", "    tables:", "      items:", "        columns:", "          - name: id"},
           5}},
      {"sources in the list form take no source of the map form",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"stage", "items"}),
       "sources:\n  # raw data\n  - name: raw\n    tables: []\n", std::nullopt},
      // A collection written in flow style takes its entry in that style, at its end: a second
      // key of a source's name would replace the first, tables and all.
      {"a new source into sources written inline",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"stage", "items"}),
       "sources: {}\n",
       fix::InsertYamlText{"Add source 'stage' with table 'items'", 10,
                           "stage: {tables: {items: {columns: [{name: id}]}}}"}},
      {"a table of a source written as a flow mapping",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"shop", "refunds"}),
       kFlowSources,
       fix::InsertYamlText{"Add table 'refunds' to source 'shop'", 73,
                           ", refunds: {columns: [{name: id}]}"}},
      {"a column of a table of it",
       diagnostic(DiagnosticCode::UndeclaredColumn, typing::UndeclaredColumn{"c", "orders"}),
       kFlowSources,
       fix::InsertYamlText{"Add column 'c' to source table 'orders'", 71, ", {name: c}"}},
      {"tables of a flow source spread over lines, a trailing comma kept",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"shop", "refunds"}),
       "sources:\n  shop: {tables: {\n    orders: {},\n  }}\n",
       fix::InsertYamlText{"Add table 'refunds' to source 'shop'", 43,
                           " refunds: {columns: [{name: id}]}"}},
      {"a flow source without tables gets the key",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"shop", "refunds"}),
       "sources:\n  shop: {description: s}\n",
       fix::InsertYamlText{"Add table 'refunds' to source 'shop'", 32,
                           ", tables: {refunds: {columns: [{name: id}]}}"}},
      {"a flow table without columns gets the key",
       diagnostic(DiagnosticCode::UndeclaredColumn, typing::UndeclaredColumn{"c", "orders"}),
       "sources:\n  shop: {tables: {orders: {}}}\n",
       fix::InsertYamlText{"Add column 'c' to source table 'orders'", 36, "columns: [{name: c}]"}},
      {"a flow table in a block file",
       diagnostic(DiagnosticCode::UndeclaredColumn, typing::UndeclaredColumn{"c", "orders"}),
       "sources:\n  shop:\n    tables:\n      orders: {columns: [{name: id}]}\n",
       fix::InsertYamlText{"Add column 'c' to source table 'orders'", 64, ", {name: c}"}},
      {"after text of several bytes a character, lines ending in CRLF",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"shop", "refunds"}),
       "# caf\xC3\xA9 \xE2\x82\xAC\r\nsources:\r\n  shop: {tables: {orders: {}}}\r\n",
       fix::InsertYamlText{"Add table 'refunds' to source 'shop'", 51,
                           ", refunds: {columns: [{name: id}]}"}},
      {"the later of two keys of a name, which the reader keeps",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"shop", "refunds"}),
       "sources: {shop: {tables: {a: {}}}, shop: {tables: {b: {}}}}\n",
       fix::InsertYamlText{"Add table 'refunds' to source 'shop'", 56,
                           ", refunds: {columns: [{name: id}]}"}},
      // Each insertion is read back: one that does not read as before plus the new entry is not
      // offered.
      {"an entry that would land in a comment",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"shop", "refunds"}),
       "sources:\n  shop: {tables: {orders: {} # note\n  }}\n", std::nullopt},
      {"a name that flow style would read otherwise",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"shop", "a, b: c"}),
       kFlowSources, std::nullopt},
      {"a table declared already is not written again",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"shop", "orders"}),
       kFlowSources, std::nullopt},
      {"a new source beside it",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"stage", "items"}),
       kFlowSources,
       fix::AddYamlLines{
           "Add source 'stage' with table 'items'",
           {"  stage:", "    tables:", "      items:", "        columns:", "          - name: id"},
           1}},
      {"a text that does not read may declare any source",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"stage", "items"}),
       "sources:\n  raw:\n    tables: [\n", std::nullopt},
      {"a column of a declared table, after its last item",
       diagnostic(DiagnosticCode::UndeclaredColumn, typing::UndeclaredColumn{"c", "orders"}),
       kActionSources,
       fix::AddYamlLines{"Add column 'c' to source table 'orders'", {"          - name: c"}, 5}},
      {"a table of a source followed by another source, at the end of its own block",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"raw", "customers"}),
       two_sources,
       fix::AddYamlLines{"Add table 'customers' to source 'raw'",
                         {"      customers:", "        columns:", "          - name: id"},
                         5}},
      {"a source without tables gets the key, in its own block",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"raw", "customers"}),
       "sources:\n  raw:\n    description: r\n\n  stage:\n    tables:\n      items: {}\n",
       fix::AddYamlLines{
           "Add table 'customers' to source 'raw'",
           {"    tables:", "      customers:", "        columns:", "          - name: id"},
           2}},
      {"a source whose tables are written inline, in their style",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"raw", "customers"}),
       "sources:\n  raw:\n    tables: {}\n",
       fix::InsertYamlText{"Add table 'customers' to source 'raw'", 29,
                           "customers: {columns: [{name: id}]}"}},
      {"a column of the table an alias stands for, in the source the path names",
       diagnostic(DiagnosticCode::UndeclaredColumn, typing::UndeclaredColumn{"c", "o"}), two_sources,
       fix::AddYamlLines{"Add column 'c' to source table 'orders'", {"          - name: c"}, 10},
       "SELECT o.c FROM quilm.sources.stage.orders o"},
      {"the same in the first source",
       diagnostic(DiagnosticCode::UndeclaredColumn, typing::UndeclaredColumn{"c", "o"}), two_sources,
       fix::AddYamlLines{"Add column 'c' to source table 'orders'", {"          - name: c"}, 5},
       "SELECT 1 AS k FROM quilm.models.x y JOIN quilm.sources.raw.orders o ON TRUE"},
      {"the first table the qualifier names, one inside a derived table included",
       diagnostic(DiagnosticCode::UndeclaredColumn, typing::UndeclaredColumn{"c", "o"}), two_sources,
       fix::AddYamlLines{"Add column 'c' to source table 'orders'", {"          - name: c"}, 10},
       "SELECT s.c FROM (SELECT o.c FROM quilm.sources.stage.orders o) s\n"
       "JOIN quilm.sources.raw.orders o ON TRUE"},
      {"an alias of a model is no source table",
       diagnostic(DiagnosticCode::UndeclaredColumn, typing::UndeclaredColumn{"c", "orders"}),
       two_sources, std::nullopt, "SELECT orders.c FROM quilm.models.x orders"},
      {"an unqualified column",
       diagnostic(DiagnosticCode::UndeclaredColumn, typing::UndeclaredColumn{"c", std::nullopt}),
       kActionSources, std::nullopt},
      {"a table without columns",
       diagnostic(DiagnosticCode::UndeclaredColumn, typing::UndeclaredColumn{"c", "orders"}),
       "sources:\n  raw:\n    tables:\n      orders:\n        description: x\n", std::nullopt},
      {"a payload of another kind",
       diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedModelRef{"raw"}), kActionSources,
       std::nullopt},
  };
  // Each case fixes its diagnostic with `analysed` as the SQL text and `sources` as the sources
  // text; the trace names the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CodeFix> fixes =
        code_fixes_for_diagnostic(c.diagnostic, c.analysed, c.sources);
    // An empty expectation means no fix at all, not merely a different one.
    if (!c.expected) {
      EXPECT_TRUE(fixes.empty());
      continue;
    }
    // Otherwise exactly one fix is expected, compared as a whole variant, so a block fix where a
    // flow insertion was expected fails too.
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0], *c.expected);
  }
}

// The lines of a fix inserted after its line, as the editor applies them.
std::string with_lines(const std::string& text, const fix::AddYamlLines& add) {
  // Splits on '\n', keeping each line without its feed. A text ending in '\n' yields no trailing
  // empty line, because the loop stops once `start` reaches the size. A last line without a feed
  // is taken up to npos and ends the loop.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::size_t at = lines.empty() ? 0 : add.line + 1;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), add.lines.begin(), add.lines.end());
  // An empty text is rebuilt under a `sources:` header, so the new lines have a key to sit under.
  // A non-empty text is rebuilt from its own lines only.
  std::string out = lines.empty() || text.empty() ? "sources:\n" : "";
  // Every line, the last included, is written with '\n', so a text without a final line feed comes
  // back with one.
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Whatever the file's indent style, each fixed file reads back with the new entry where it was
// meant to go, and nothing else moved.
TEST(QuickFixes, SourcesLinesFollowTheFilesIndents) {
  // Each style writes the same two sources: raw with table orders holding id, and stage with only
  // a description. Every fix below therefore has the same target in each layout.
  struct Style {
    const char* name;
    std::string text;  // source raw with table orders (column id), source stage without tables
  };
  // The block styles differ in indent width, in where sequence items sit and in comments and blank
  // lines. The flow styles check that entries joined inside brackets parse back, including one
  // spread over lines with a trailing comma and no final line feed.
  const std::vector<Style> styles = {
      {"two spaces",
       "sources:\n  raw:\n    tables:\n      orders:\n        columns:\n          - name: id\n"
       "  stage:\n    description: s\n"},
      {"four spaces",
       "sources:\n    raw:\n        tables:\n            orders:\n                columns:\n"
       "                    - name: id\n    stage:\n        description: s\n"},
      {"sequences at their key's indent",
       "sources:\n  raw:\n    tables:\n      orders:\n        columns:\n        - name: id\n"
       "          type: INTEGER\n  stage:\n    description: s\n"},
      {"four spaces, sequences at their key's indent, comments and blank lines",
       "# shop\nsources:\n    raw:\n        tables:\n            orders:\n"
       "                columns:\n                - name: id\n\n                # more to come\n"
       "    stage:\n        description: s\n"},
      {"sources in flow style",
       "sources:\n  raw: {tables: {orders: {columns: [{name: id}]}}}\n  stage: {description: s}\n"},
      {"everything in flow style",
       "sources: {raw: {tables: {orders: {columns: [{name: id}]}}}, stage: {description: s}}\n"},
      {"flow style over lines, a trailing comma, no final line feed",
       "sources: {\n  raw: {\n    tables: {\n      orders: {columns: [\n        {name: id},\n"
       "      ]},\n    },\n  },\n  stage: {description: s}\n}"},
  };
  // Each fix names the source.table.column entry it must add. These are column c in raw.orders, a
  // new table customers in raw, a first table items in stage (which has none), and a source `new`
  // that no style declares.
  struct Fix {
    Diagnostic diagnostic;
    std::string source;  // where the new entry must be read back
    std::string table;
    std::string column;
  };
  const std::vector<Fix> fixes = {
      {diagnostic(DiagnosticCode::UndeclaredColumn, typing::UndeclaredColumn{"c", "orders"}), "raw",
       "orders", "c"},
      {diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"raw", "customers"}),
       "raw", "customers", "id"},
      {diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"stage", "items"}),
       "stage", "items", "id"},
      {diagnostic(DiagnosticCode::UndefinedSource, typing::UndefinedSource{"new", "items"}), "new",
       "items", "id"},
  };
  for (const Style& style : styles) {
    // Each style must parse before any fix is tried, so a parse failure afterwards is the fix's
    // own.
    const auto before = db::parse_sources_config(style.text);
    ASSERT_TRUE(before) << style.name;
    for (const Fix& f : fixes) {
      SCOPED_TRACE(std::string(style.name) + ": " + f.source + "." + f.table + "." + f.column);
      // The analysed SQL text is empty: the diagnostic's payload alone names where the entry goes.
      const std::vector<CodeFix> found = code_fixes_for_diagnostic(f.diagnostic, "", style.text);
      // Every style must get exactly one fix for every diagnostic, whether it is written in block
      // or flow style.
      ASSERT_EQ(found.size(), 1u);
      std::string fixed = style.text;
      // An insertion goes in at its byte offset as given. Otherwise the fix must be AddYamlLines;
      // std::get throws for any other kind.
      if (const auto* insert = std::get_if<fix::InsertYamlText>(&found[0]))
        fixed.insert(insert->offset, insert->text);
      else
        fixed = with_lines(style.text, std::get<fix::AddYamlLines>(found[0]));
      // The fixed text must parse; on failure the text and the parser's message are printed.
      const auto after = db::parse_sources_config(fixed);
      ASSERT_TRUE(after) << fixed << after.error().message;
      // The sources before, each with what it had, and the new entry in its place.
      std::vector<std::string> expected;
      std::vector<std::string> read;
      // Flattens a config into source.table.column strings. A source or table without columns
      // yields nothing, so stage contributes no entry before the fix, and the fix adds exactly
      // one.
      const auto list = [](const core::SourcesConfig& config, std::vector<std::string>& out) {
        for (const core::SourceDef& source : config.sources)
          for (const core::SourceTableDef& table : source.tables)
            for (const core::SourceColumnDef& column : table.columns)
              out.push_back(source.name + "." + table.name + "." + column.name);
      };
      list(before.value(), expected);
      list(after.value(), read);
      // The new entry is the only expected addition. Sorting both sides makes order irrelevant, so
      // equality means no entry was lost, none was duplicated, and the new one reads back where it
      // was meant. A lost entry is what happens when a second key of a source's name replaces the
      // first.
      expected.push_back(f.source + "." + f.table + "." + f.column);
      std::sort(expected.begin(), expected.end());
      std::sort(read.begin(), read.end());
      EXPECT_EQ(read, expected) << fixed;
    }
  }
}

// An unknown model ref gets one fix creating it, named after the ref, with a placeholder body; the
// last field is empty here.
TEST(QuickFixes, CreateModelAndPinSidecar) {
  const auto create = code_fixes_for_diagnostic(
      diagnostic(DiagnosticCode::UndefinedModelRef, typing::UndefinedModelRef{"orders"}), "", "");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(std::get<fix::CreateModel>(create[0]),
            (fix::CreateModel{"Create model 'orders'", "orders",
                              "SELECT\n    -- TODO: implement orders\n    1 AS placeholder\n", {}}));

  // The warning is on the CSV file: its text is the analysed text, and no file is read.
  const fs::path dir = "/nonexistent/p";
  // The directory does not exist, so the sidecar fix can draw only on the analysed CSV text, whose
  // column types are inferred: `1` and `2` read as INTEGER.
  const fs::path csv = dir / "seeds/people.csv";
  const auto pin =
      code_fixes_for_diagnostic(diagnostic(DiagnosticCode::MissingSeedSidecar,
                                           typing::MissingSeedSidecar{csv, dir / "seeds/people.yml"}),
                                "id,name\n1,ann\n2,bob\n", "");
  ASSERT_EQ(pin.size(), 1u);
  const auto& sidecar = std::get<fix::PinSidecar>(pin[0]);
  EXPECT_EQ(sidecar.title, "Pin schema to sidecar YAML");
  ASSERT_EQ(sidecar.columns.size(), 2u);
  EXPECT_EQ(sidecar.columns[0].first, "id");
  EXPECT_EQ(sidecar.columns[0].second.to_sql_string(), "INTEGER");
  EXPECT_EQ(sidecar.columns[1].first, "name");
  // An empty CSV text gives none.
  EXPECT_TRUE(code_fixes_for_diagnostic(
                  diagnostic(DiagnosticCode::MissingSeedSidecar,
                             typing::MissingSeedSidecar{dir / "gone.csv", dir / "gone.yml"}),
                  "", "")
                  .empty());
}

// `covered` returns the bytes of a range lying within the text, and none otherwise. The end may
// equal the size ({5, 5} in five bytes gives "") but not exceed it ({0, 5} or {3, 3} in two bytes
// give none). An empty text covers nothing, even at {0, 0]. Offsets count bytes, so after a
// two-byte character `x` sits at {2, 3}.
TEST(QuickFixes, TextInRange) {
  struct Case {
    std::string text;
    parser::TextSpan range;
    std::optional<std::string> covered;
  };
  const std::vector<Case> cases = {
      {"ab\ncd", {1, 4}, "b\nc"},
      {"ab\ncd", {5, 5}, ""},  // just after the last character
      {"ab\ncd", {2, 3}, "\n"},
      {"ab\ncd\n", {6, 6}, ""},
      {"\xC3\xA9x", {2, 3}, "x"},
      {"ab", {0, 5}, std::nullopt},
      {"ab", {3, 3}, std::nullopt},
      {"", {0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CastTargets(c.text).covered(c.range), c.covered) << c.text;
  }
}

// A project on disk registered in a database, as the workspace load leaves it.
struct Project {
  // `dir` is declared first, so the temporary tree exists before `root` is made inside it, and
  // both exist before the constructor fills the database.
  quilm::test_support::TempTree dir;
  fs::path root = dir.dir("proj");
  db::Database db;
  std::vector<db::SourceFile> files;

  // Writes the project file to disk, and the sources text under `sources_name` when one is given.
  // It then registers the project with that text, or with an empty text when there is no sources
  // file.
  explicit Project(const std::optional<std::string>& sources,
                   const char* sources_name = "sources.yml") {
    dir.file("proj/quilm.yml", "name: p\n");
    if (sources) dir.file(std::string("proj/") + sources_name, *sources);
    upsert_project_from_disk(db, root, sources.value_or(""));
  }
  // Registers a file's text in the database only; nothing is written to disk. The workspace is
  // reset to every file added so far, plus the project at `root` that the constructor registered.
  fs::path add(const std::string& relative, const std::string& text) {
    const fs::path path = root / relative;
    files.push_back(db.upsert_source_file(path, text, root));
    db.set_workspace(files, {*db.find_project(root)});
    return path;
  }
  // The actions over `range` of the analysed text (the file's own, or a section's).
  std::vector<CodeAction> actions(const fs::path& path, LineColRange range,
                                  const fs::path& analysed = {}) {
    // A section's text is registered under its own path while the request names the host. Offsets
    // are therefore measured in the analysed text, or in an empty text when no file is registered.
    const fs::path registered = analysed.empty() ? path : analysed;
    const std::optional<db::SourceFile> file = db.find_source_file(registered);
    const std::string text = file ? *db.text(*file) : std::string();
    const auto offset = [&](LineCol at) {
      return static_cast<std::uint32_t>(position_to_offset(text, at.line, at.character));
    };
    // Line/column positions have already become byte offsets, since code_actions takes a byte span
    // over the analysed text.
    return code_actions(db, {path, registered},
                        parser::TextSpan(offset(range.start), offset(range.end)));
  }
};

// The edit must be a single FileEdits operation. at(0) throws when there is none, and std::get
// throws when it is of another kind.
const FileEdits& only_edits(const WorkspaceEdit& edit) {
  EXPECT_EQ(edit.operations.size(), 1u);
  return std::get<FileEdits>(edit.operations.at(0));
}

TEST(CodeActions, FixesOfTheOverlappingDiagnosticsThenRefactorings) {
  Project p(kActionSources);
  const std::string text = "SELECT * FROM (SELECT * FROM quilm.models.nope) s\nWHERE s.x > 1";
  const fs::path model = p.add("models/m.sql", text);
  // The cursor on the path in the derived table: its fix, then the extraction.
  std::vector<CodeAction> actions = p.actions(model, {{0, 35}, {0, 35}});
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].title, "Create model 'nope'");
  EXPECT_EQ(actions[0].kind, "quickfix");
  // The create fix is a DocumentChanges edit: a CreateFile, then the FileEdits filling it. The
  // extraction only edits existing text and comes as Changes.
  EXPECT_EQ(actions[0].edit.shape, WorkspaceEdit::Shape::DocumentChanges);
  ASSERT_EQ(actions[0].edit.operations.size(), 2u);
  EXPECT_EQ(std::get<CreateFile>(actions[0].edit.operations[0]).path, p.root / "models/nope.sql");
  const FileEdits& fill = std::get<FileEdits>(actions[0].edit.operations[1]);
  EXPECT_EQ(fill.path, p.root / "models/nope.sql");
  // The fill is one edit at the empty span of the new file, holding the placeholder body with the
  // model's name.
  EXPECT_EQ(
      fill.edits,
      (std::vector<TextEdit>{{{}, "SELECT\n    -- TODO: implement nope\n    1 AS placeholder\n"}}));
  EXPECT_EQ(actions[1].title, "Extract to CTE 'cte_1'");
  EXPECT_EQ(actions[1].kind, "refactor.extract");
  EXPECT_EQ(actions[1].edit.shape, WorkspaceEdit::Shape::Changes);
  // Ranges touching the diagnostic at either end keep it.
  for (LineColRange range : {LineColRange{{0, 0}, {0, 29}}, LineColRange{{0, 46}, {1, 3}}}) {
    // The first range ends at 29 and the second starts at 46, each touching one end of the path.
    actions = p.actions(model, range);
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions[0].title, "Create model 'nope'");
  }
  // A range ending at 28 stops one byte short of the path, so neither the fix nor the extraction
  // is offered.
  EXPECT_TRUE(p.actions(model, {{0, 0}, {0, 28}}).empty());

  // No new model over an entry that exists: a file, or a link that leads nowhere (creating the
  // file would write wherever it points).
  for (const bool dangling : {true, false}) {
    SCOPED_TRACE(dangling);
    // Each round starts with no entry at the model's path; fs::remove removes a link itself, not
    // its target.
    fs::remove(p.root / "models/nope.sql");
    if (dangling) {
      // The link points at gone.sql, which does not exist.
      p.dir.link("proj/models/nope.sql", "gone.sql");
    } else {
      p.dir.file("proj/models/nope.sql", "SELECT 2 AS x\n");
    }
    // Either entry suppresses the create fix, leaving only the extraction.
    actions = p.actions(model, {{0, 35}, {0, 35}});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].kind, "refactor.extract");
  }
}

// The new model goes where its path would find it: below the scan path that holds the reading
// file, in the folders the path names, not beside the reader.
TEST(CodeActions, ANewModelLandsWhereItsPathNamesIt) {
  // `paths: [src, lib]` makes both folders scan paths; the project is registered again with this
  // configuration.
  Project p(kActionSources);
  const std::string config =
      "name: p\nversion: 1\npaths: [src, lib]\ntargets:\n  dev:\n    type: duckdb\n"
      "    schema: s\n";
  p.dir.file("proj/quilm.yml", config);
  p.db.upsert_project(p.root, kActionSources, config);
  struct Case {
    std::string reader;
    std::string path;
    std::string created;
  };
  // The parts of a model path after `models` name folders below the models folder of the scan path
  // holding the reader. So `quilm.models.marts.gone` read from src/models/staging gives
  // src/models/marts/gone.sql, and a reader in lib/x gives lib/models/gone.sql.
  const std::vector<Case> cases = {
      {"src/models/staging/a.sql", "quilm.models.marts.gone", "src/models/marts/gone.sql"},
      {"src/models/staging/b.sql", "quilm.models.gone", "src/models/gone.sql"},
      {"src/models/c.sql", "quilm.models.gone", "src/models/gone.sql"},
      {"lib/x/d.sql", "quilm.models.gone", "lib/models/gone.sql"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    const fs::path reader = p.add(c.reader, "SELECT * FROM " + c.path);
    // Column 16 lies inside the path, which starts after the 14 bytes of "SELECT * FROM ".
    const std::vector<CodeAction> actions = p.actions(reader, {{0, 16}, {0, 16}});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].title, "Create model 'gone'");
    EXPECT_EQ(std::get<CreateFile>(actions[0].edit.operations.at(0)).path, p.root / c.created);
  }
}

// A column that no table holds cannot be typed either: a cast around it leaves the query as
// broken as it was, so only a column that exists is offered casts.
TEST(CodeActions, NoCastsAroundAColumnNothingHolds) {
  Project p(kActionSources);
  // The model `up` declares only `id`, so `u.nope` is held by no table.
  p.add("models/up.sql", "SELECT 1 AS id");
  struct Case {
    std::string text;
    bool casts;
  };
  const std::vector<Case> cases = {
      {"SELECT u.nope FROM quilm.models.up u", false},
      {"SELECT u.nope + 1 AS x FROM quilm.models.up u", false},
      {"SELECT my_udf(u.id) AS x FROM quilm.models.up u", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path model = p.add("models/m.sql", c.text);
    bool casts = false;
    // Columns 7 to 9 cover the two bytes after "SELECT ": `u.` in the first two queries, and `my`
    // of the function in the third, whose argument u.id exists.
    for (const CodeAction& action : p.actions(model, {{0, 7}, {0, 9}})) {
      casts = casts || action.title.starts_with("CAST as ");
    }
    EXPECT_EQ(casts, c.casts);
  }
}

TEST(CodeActions, ASeedsSchemaPinnedInANewSidecar) {
  Project p(std::nullopt);
  const std::string csv_text = "id,name\n1,ann\n2,bob\n";
  // The CSV is written to disk and registered with the same text.
  p.dir.file("proj/models/people.csv", csv_text);
  const fs::path csv = p.add("models/people.csv", csv_text);
  const std::vector<CodeAction> actions = p.actions(csv, {{0, 0}, {0, 0}});
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].title, "Pin schema to sidecar YAML");
  EXPECT_EQ(actions[0].kind, "quickfix");
  // The sidecar goes beside the CSV, with the extension .yml in place of .csv.
  const fs::path sidecar = p.root / "models/people.yml";
  ASSERT_EQ(actions[0].edit.operations.size(), 2u);
  EXPECT_EQ(std::get<CreateFile>(actions[0].edit.operations[0]).path, sidecar);
  const FileEdits& fill = std::get<FileEdits>(actions[0].edit.operations[1]);
  EXPECT_EQ(fill.path, sidecar);
  // Columns are listed in CSV order with their inferred types; `name` reads as TEXT.
  EXPECT_EQ(fill.edits,
            (std::vector<TextEdit>{{{},
                                    "columns:\n  - name: id\n    type: INTEGER\n  - name: name\n"
                                    "    type: TEXT\n"}}));
}

TEST(CodeActions, SourcesEditsGoToTheFileTheTextCameFrom) {
  // Position 20 falls inside `quilm.sources.raw.customers`, and raw declares only orders.
  const std::string model_text = "SELECT * FROM quilm.sources.raw.customers";
  struct Case {
    const char* name;
    std::optional<std::string> sources;
    const char* file_name;
    bool creates;
    std::string result;  // the sources file once edited
  };
  // With no final line feed, the edit supplies one before the new lines, so the first two cases
  // end in the same text. With no file or an empty one, the whole document is written, `sources:`
  // header included.
  const std::vector<Case> cases = {
      {"sources.yaml", kActionSources, "sources.yaml", false,
       kActionSources + "      customers:\n        columns:\n          - name: id\n"},
      {"no final line feed", kActionSources.substr(0, kActionSources.size() - 1), "sources.yml",
       false, kActionSources + "      customers:\n        columns:\n          - name: id\n"},
      {"no sources file", std::nullopt, "sources.yml", true,
       "sources:\n  raw:\n    tables:\n      customers:\n        columns:\n          - name: id\n"},
      {"an empty sources file", "", "sources.yml", false,
       "sources:\n  raw:\n    tables:\n      customers:\n        columns:\n          - name: id\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sources text is written under the case's file name, so the edit must target that file,
    // `sources.yaml` included.
    Project p(c.sources, c.file_name);
    const fs::path model = p.add("models/m.sql", model_text);
    const std::vector<CodeAction> actions = p.actions(model, {{0, 20}, {0, 20}});
    ASSERT_EQ(actions.size(), 1u);
    const fs::path sources = p.root / c.file_name;
    // Without a sources file, the fix creates it first and then fills it with one edit whose text
    // is the whole document.
    if (c.creates) {
      EXPECT_EQ(actions[0].title, "Add source 'raw' with table 'customers'");
      ASSERT_EQ(actions[0].edit.operations.size(), 2u);
      EXPECT_EQ(std::get<CreateFile>(actions[0].edit.operations[0]).path, sources);
      EXPECT_EQ(std::get<FileEdits>(actions[0].edit.operations[1]).edits[0].new_text, c.result);
      continue;
    }
    const FileEdits& edits = only_edits(actions[0].edit);
    EXPECT_EQ(edits.path, sources);
    // The edits are applied to the original text as an editor would, from the last range to the
    // first.
    EXPECT_EQ(test_support::apply_edits(*c.sources, edits.edits), c.result);
  }
  // Outside every project: no sources fix.
  db::Database lone;
  const fs::path path = "/nowhere/m.sql";
  // The file is registered with an empty root, and the workspace holds no project.
  lone.set_workspace({lone.upsert_source_file(path, model_text, "")}, {});
  EXPECT_TRUE(code_actions(lone, {path, path}, parser::TextSpan(20, 20)).empty());
}

TEST(CodeActions, EachQualifierOfOneRequestFindsItsOwnSourceTable) {
  // raw.orders' columns end at line 5, stage.orders' at line 10; the qualifiers interleave, so a
  // table found for one qualifier must never answer for the other.
  Project p(kActionSources +
            "  stage:\n    tables:\n      orders:\n        columns:\n          - name: id\n");
  const fs::path model = p.add("models/m.sql",
                               "SELECT r.a, s.b, r.c, s.d\nFROM quilm.sources.raw.orders r\n"
                               "JOIN quilm.sources.stage.orders s ON r.id = s.id");
  // Collects each add-column fix with the line its edit starts on.
  std::vector<std::pair<std::string, std::uint32_t>> fixes;
  for (const CodeAction& action : p.actions(model, {{0, 0}, {2, 0}})) {
    if (!action.title.starts_with("Add column")) continue;
    // The line comes from the `unregistered_lines` index carried with the edits, over the sources
    // text.
    const FileEdits& edits = only_edits(action.edit);
    fixes.emplace_back(action.title,
                       edits.unregistered_lines->position(edits.edits.at(0).span.start).line);
  }
  EXPECT_EQ(fixes, (std::vector<std::pair<std::string, std::uint32_t>>{
                       {"Add column 'a' to source table 'orders'", 6},
                       {"Add column 'b' to source table 'orders'", 11},
                       {"Add column 'c' to source table 'orders'", 6},
                       {"Add column 'd' to source table 'orders'", 11}}));
}

// The analysis places a section's edits on its host file (the end-to-end range table shows them
// there): here they stay on the section's own text.
TEST(CodeActions, ASectionsFixesCountOverItsOwnText) {
  Project p(kActionSources);
  const fs::path host = p.root / "models/multi.sql";
  // The section has a path of its own: the host's path with "::second" appended, registered with
  // its own text.
  const fs::path section = fs::path(host.string() + "::second");
  const std::string text = "SELECT amount FROM quilm.models.gone";
  p.add("models/multi.sql::second", text);
  // Column 20 is inside `quilm.models.gone`, after the 19 bytes of "SELECT amount FROM "; the only
  // action creates that model in the project's models folder.
  const std::vector<CodeAction> actions = p.actions(host, {{0, 20}, {0, 20}}, section);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(std::get<CreateFile>(actions[0].edit.operations[0]).path, p.root / "models/gone.sql");
  // The extraction of a derived table in the section lands on the host's lines.
  p.add("models/multi.sql::second", "SELECT *\nFROM (SELECT 1 AS a) s");
  const std::vector<CodeAction> extract = p.actions(host, {{1, 8}, {1, 8}}, section);
  ASSERT_EQ(extract.size(), 1u);
  const FileEdits& edits = only_edits(extract[0].edit);
  EXPECT_EQ(edits.path, section);
  // There are two edits in the section's text. One is at {0, 0} before the query. The other spans
  // {14, 31}, which is `(SELECT 1 AS a) s`: the derived table with its alias, from `(` at byte 14
  // to the end of ` s` at 31.
  ASSERT_EQ(edits.edits.size(), 2u);
  EXPECT_EQ(edits.edits[0].span, parser::TextSpan(0, 0));
  EXPECT_EQ(edits.edits[1].span, parser::TextSpan(14, 31));
}

}  // namespace
}  // namespace quilm::features
