/*
 * Tests collect_file_signatures, which walks a parsed source tree and records one FunctionSig for
 * each named `quilm.define` or `quilm.extern` statement, in file order. Each test prepares its
 * input the way the database reads a file. Fenced `---` doc blocks are masked before parsing, so
 * the parser never sees them, and the raw text is passed alongside so that a block's `backends:`
 * line can still be read. The checks cover byte ranges, the completeness rule, types read from the
 * syntax tree rather than from text, and backend sets taken from an extern qualifier or from a doc
 * block.
 */
#include "types/file_signatures.hpp"

#include <gtest/gtest.h>

#include "base/positions.hpp"

#include <string>
#include <vector>

#include "parser/fenced_blocks.hpp"
#include "parser/parse.hpp"

namespace quilm::types {
namespace {

// As the database reads a file: parsed with its `---` blocks masked, doc blocks from the raw text.
std::vector<FunctionSig> signatures_of(const std::string& raw) {
  // The tree's spans point into this masked text. The range checks below compute offsets on the
  // raw text, so those assertions hold only if masking keeps the byte offsets of the lines after a
  // block.
  std::string masked = parser::mask_fenced_blocks(raw);
  parser::Parse parse = parser::parse_source(masked);
  // The masked text is the one the tree was parsed from. The raw text is passed as well because
  // only it still holds the doc blocks.
  return collect_file_signatures(parse.root(), masked, raw);
}

// The bytes of `text` from `start` to `end`, characters (Unicode scalar values) of line `line`.
parser::TextSpan range_in(std::string_view text, std::uint32_t line, std::uint32_t start,
                          std::uint32_t end) {
  return parser::TextSpan(static_cast<std::uint32_t>(position_to_offset(text, line, start)),
                          static_cast<std::uint32_t>(position_to_offset(text, line, end)));
}

std::string shown(const SigTypeSlot& slot) {
  // An empty slot prints `(none)` and a failed read prints `error: ...`, so an absent type and an
  // unreadable type can never compare equal.
  if (!slot) return "(none)";
  return slot->ok() ? slot->value().to_display_string()
                    : "error: " + slot->error().to_display_string();
}

TEST(CollectFileSignatures, RecordsInFileOrderWithRangesOnTheParsedText) {
  const std::string file =
      "---\n"
      "description: adds one\n"
      "backends: [DuckDB, spark]\n"
      "---\n"
      "quilm.define héllo(x: Expr<INTEGER>, n = 1) -> Expr<INTEGER> AS (x + n)\n"
      "quilm.extern duckdb.my_fn(a: Expr<Numeric>) -> Expr<DOUBLE>\n"
      "-- a comment\n"
      "quilm.define total(t: TableExpr<{ id: INTEGER, amount: Numeric, ..rest }>) -> Expr<BIGINT>\n"
      "  AS (SELECT count(*) FROM t)\n"
      "SELECT 1\n";
  // Three statements give three records. The `-- a comment` line and the trailing `SELECT 1` add
  // none.
  auto sigs = signatures_of(file);
  ASSERT_EQ(sigs.size(), 3u);
  auto range = [&](std::uint32_t line, std::uint32_t start, std::uint32_t end) {
    return range_in(file, line, start, end);
  };

  const FunctionSig& hello = sigs[0];
  EXPECT_EQ(hello.name, "héllo");
  EXPECT_FALSE(hello.is_extern);
  EXPECT_EQ(hello.extern_name, std::nullopt);
  // Byte spans, written here as characters of their line: é is one.
  EXPECT_EQ(hello.name_range, range(4, 13, 18));
  EXPECT_EQ(hello.return_range, range(4, 47, 60));
  EXPECT_EQ(hello.return_text, "Expr<INTEGER>");
  EXPECT_EQ(shown(hello.ret), "Expr<INTEGER>");
  // The doc block lists `DuckDB`, and the stored set holds `duckdb`, so names are lowercased.
  EXPECT_EQ(hello.declared_backends, BackendSet::of({"duckdb", "spark"}));
  // The second parameter has no type, so the record is incomplete even with a result type.
  EXPECT_EQ(hello.completeness, SignatureCompleteness::MissingParamType);
  ASSERT_EQ(hello.params.size(), 2u);
  EXPECT_EQ(hello.params[0].name, "x");
  // A parameter's name range covers only its identifier: `x` is the single character 19.
  EXPECT_EQ(hello.params[0].name_range, range(4, 19, 20));
  EXPECT_EQ(hello.params[0].type_range, range(4, 22, 35));
  EXPECT_FALSE(hello.params[0].has_default);
  EXPECT_EQ(hello.params[1].name, "n");
  EXPECT_EQ(hello.params[1].type, std::nullopt);
  EXPECT_EQ(hello.params[1].type_text, std::nullopt);
  EXPECT_EQ(hello.params[1].type_range, std::nullopt);
  EXPECT_TRUE(hello.params[1].has_default);

  const FunctionSig& ext = sigs[1];
  EXPECT_EQ(ext.name, "my_fn");
  EXPECT_TRUE(ext.is_extern);
  // With a `duckdb.` qualifier, extern_name is the bare name. For an unqualified extern (see the
  // backend cases below) it stays empty.
  EXPECT_EQ(ext.extern_name, "my_fn");
  // `quilm.extern ` is 13 characters and `duckdb.` is 7 more, so the name starts at 20 and `my_fn`
  // ends at 25; the qualifier is outside the range.
  EXPECT_EQ(ext.name_range, range(5, 20, 25));
  // The doc block belongs to the first definition; the qualifier names this one's backend.
  EXPECT_EQ(ext.declared_backends, BackendSet::of({"duckdb"}));
  EXPECT_EQ(ext.completeness, SignatureCompleteness::Complete);
  EXPECT_EQ(shown(ext.params[0].type), "Expr<Numeric>");

  const FunctionSig& total = sigs[2];
  EXPECT_EQ(total.name, "total");
  EXPECT_EQ(total.completeness, SignatureCompleteness::Complete);
  // With no doc block and no qualifier, the set is absent rather than empty; an empty set comes
  // only from `backends: []`.
  EXPECT_EQ(total.declared_backends, std::nullopt);
  // Read from the tree: a requirement, not the text reader's unsupported sort.
  EXPECT_EQ(shown(total.params[0].type), "TableExpr<{id: INTEGER, amount: Numeric, ..rest}>");
  // type_text keeps the source spacing, while the shown form is normalised.
  EXPECT_EQ(total.params[0].type_text, "TableExpr<{ id: INTEGER, amount: Numeric, ..rest }>");
}

TEST(CollectFileSignatures, CompletenessAndUnreadableTypes) {
  auto sigs = signatures_of(
      "quilm.define a(x: Expr<INTEGER>, y: Expr<TEXT, ctx>) AS (x)\n"
      "quilm.define b(x) -> Expr<INTEGER> AS (x)\n"
      "quilm.define c() -> Expr<Expr<INTEGER>> AS (1)\n"
      "quilm.define d(s: SelectItems<Agg, w>) -> TableExpr AS (SELECT 1)\n"
      "quilm.define e(x: INTEGER) -> Expr<FOO> AS (x)\n");
  ASSERT_EQ(sigs.size(), 5u);
  // `a` types every parameter but has no `->` clause. Both the parsed result and its range are
  // therefore absent.
  EXPECT_EQ(sigs[0].completeness, SignatureCompleteness::MissingReturnType);
  EXPECT_EQ(sigs[0].ret, std::nullopt);
  EXPECT_EQ(sigs[0].return_range, std::nullopt);
  // The text after a comma outside parentheses becomes the parameter's context, and TEXT is shown
  // as VARCHAR.
  EXPECT_EQ(sigs[0].params[1].context, "ctx");
  EXPECT_EQ(shown(sigs[0].params[1].type), "Expr<VARCHAR>");
  // The parameter of `b` has no type, and that outranks the result type being present.
  EXPECT_EQ(sigs[1].completeness, SignatureCompleteness::MissingParamType);
  // A nested Expr is stored as an error in the slot, not as an absent result, so shown() prints
  // `error: ...` instead of `(none)`.
  EXPECT_EQ(shown(sigs[2].ret),
            "error: nested `Expr<...>` is not allowed in `Expr<Expr<INTEGER>>`; the inner must be "
            "a concrete type or constraint");
  EXPECT_EQ(shown(sigs[3].params[0].type), "SelectItems<Agg, w>");
  // For SelectItems the second argument stays inside the type, so the parameter's context remains
  // empty.
  EXPECT_EQ(sigs[3].params[0].context, std::nullopt);
  EXPECT_EQ(shown(sigs[3].ret), "TableExpr");
  // Complete even though neither type is readable.
  EXPECT_EQ(sigs[4].completeness, SignatureCompleteness::Complete);
  // A bare SQL type without a sort wrapper does not read as a type.
  EXPECT_EQ(shown(sigs[4].params[0].type), "error: malformed type reference: `INTEGER`");
  EXPECT_EQ(shown(sigs[4].ret), "error: unknown type `FOO` in `Expr<FOO>`");
}

// The grammar and the text reader agree: only a comma outside parentheses comes before a
// context. "Window" lexes as a keyword and still names the kind.
TEST(CollectFileSignatures, TypesWithParametersAndTheWindowKind) {
  const std::string file =
      "quilm.define f(a: Expr<DECIMAL(18, 2)>, b: Expr<map(int, text), c>, w: SelectItems<Window, "
      "k>)"
      " -> Expr<DECIMAL(18, 2)> AS (a)\n";
  // The grammar must accept commas inside parentheses before the signature can be checked at all.
  EXPECT_TRUE(parser::parse_source(file).errors.empty());
  auto sigs = signatures_of(file);
  ASSERT_EQ(sigs.size(), 1u);
  const auto& params = sigs[0].params;
  ASSERT_EQ(params.size(), 3u);
  // DECIMAL's arguments are shown without a space, while MAP's are shown with one.
  EXPECT_EQ(shown(params[0].type), "Expr<DECIMAL(18,2)>");
  EXPECT_EQ(params[0].context, std::nullopt);
  EXPECT_EQ(shown(params[1].type), "Expr<MAP(INTEGER, VARCHAR)>");
  EXPECT_EQ(params[1].context, "c");
  EXPECT_EQ(shown(params[2].type), "SelectItems<Window, k>");
  EXPECT_EQ(shown(sigs[0].ret), "Expr<DECIMAL(18,2)>");
}

TEST(CollectFileSignatures, ExternBackendsFromQualifierAndDocBlock) {
  // backends_error holds the message recorded when a doc block's `backends:` value cannot be read.
  struct Case {
    std::string file;
    std::optional<std::string> extern_name;
    std::optional<BackendSet> backends;
    std::optional<std::string> error;
  };
  const std::string ext = "quilm.extern duckdb.my_fn(a: Expr<INTEGER>) -> Expr<INTEGER>\n";
  const std::string plain = "quilm.extern my_fn(a: Expr<INTEGER>) -> Expr<INTEGER>\n";
  // The cases read as follows. The qualifier alone gives `duckdb`. A readable doc-block list
  // replaces the qualifier's backend, with case-insensitive duplicates merged. An unreadable value
  // falls back to the qualifier and records the message. `[]` gives an empty set. A plain extern
  // with no block has none. A map yields its keys. A capitalised `Backends:` key is ignored. An
  // indented key still counts, even with a comment and a blank line before the statement.
  const std::vector<Case> cases = {
      {ext, "my_fn", BackendSet::of({"duckdb"}), std::nullopt},
      {"---\nbackends: [Snowflake, snowflake]\n---\n" + ext, "my_fn", BackendSet::of({"snowflake"}),
       std::nullopt},
      {"---\nbackends: duckdb\n---\n" + ext, "my_fn", BackendSet::of({"duckdb"}),
       "backends: expects `[...]` or `{...}`, got duckdb"},
      {"---\nbackends: []\n---\n" + ext, "my_fn", BackendSet::of({}), std::nullopt},
      {plain, std::nullopt, std::nullopt, std::nullopt},
      {"---\nbackends: {spark: 1}\n---\n" + plain, std::nullopt, BackendSet::of({"spark"}),
       std::nullopt},
      {"---\nBackends: [spark]\n---\n" + plain, std::nullopt, std::nullopt, std::nullopt},
      {"---\n  backends: [spark]\n---\n-- note\n\n" + plain, std::nullopt,
       BackendSet::of({"spark"}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto sigs = signatures_of(c.file);
    // Streaming c.file names the failing case, since the loop shares one test.
    ASSERT_EQ(sigs.size(), 1u) << c.file;
    EXPECT_EQ(sigs[0].name, "my_fn");
    EXPECT_EQ(sigs[0].extern_name, c.extern_name) << c.file;
    EXPECT_EQ(sigs[0].declared_backends, c.backends) << c.file;
    EXPECT_EQ(sigs[0].backends_error, c.error) << c.file;
  }
}

TEST(CollectFileSignatures, StatementsWithoutANameAreLeftOut) {
  auto sigs = signatures_of(
      "quilm.define (x: Expr<INTEGER>) AS (x)\n"
      "quilm.define kept() -> Expr<INTEGER> AS (1)\n");
  // The nameless first statement is dropped without disturbing the one after it.
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].name, "kept");
  // Plain SQL and empty input both give an empty vector rather than an error.
  EXPECT_TRUE(signatures_of("SELECT 1 FROM t\n").empty());
  EXPECT_TRUE(signatures_of("").empty());
}

TEST(SigTypeFromSyntax, RowAndStructRequirements) {
  struct Case {
    std::string type;
    std::string shown;
  };
  // Inside a row, `numeric` (a SQL type name) reads as DECIMAL(18), `Numeric` stays a constraint,
  // and `text` becomes VARCHAR. An unreadable struct field becomes UNKNOWN, while a row field
  // becomes Any. `..name` keeps its tail name, and a bare `..` stays anonymous.
  const std::vector<Case> cases = {
      {"TableExpr<{ id: INTEGER, ..rest }>", "TableExpr<{id: INTEGER, ..rest}>"},
      {"TableExpr<{ a: numeric, b: Numeric, c: Ordered, d: text }>",
       "TableExpr<{a: DECIMAL(18), b: Numeric, c: Ordered, d: VARCHAR}>"},
      // A missing or unreadable field type expects anything.
      {"TableExpr<{ a, b: nope, .. }>", "TableExpr<{a: Any, b: Any, ..}>"},
      {"TableExpr<{}>", "TableExpr<{}>"},
      {"Expr<Struct<{ Name: varchar(3), n: nope, ..more }>>",
       "Expr<Struct<{Name: VARCHAR(3), n: UNKNOWN, ..more}>>"},
      {"Expr<Struct<{ a: DECIMAL(10, 2), .. }>>", "Expr<Struct<{a: DECIMAL(10,2), ..}>>"},
      {"Expr<Struct<{}>>", "Expr<Struct<{}>>"},
  };
  for (const auto& c : cases) {
    // The statement has no result type, so only the parameter's type is checked here.
    auto sigs = signatures_of("quilm.define f(p: " + c.type + ") AS (1)\n");
    ASSERT_EQ(sigs.size(), 1u) << c.type;
    ASSERT_EQ(sigs[0].params.size(), 1u) << c.type;
    EXPECT_EQ(shown(sigs[0].params[0].type), c.shown) << c.type;
  }
}

// Comments and line breaks between a type's tokens read as spaces, in parameters, results and
// the fields of row and struct requirements.
TEST(SigTypeFromSyntax, CommentsAndLineBreaksInsideATypeReadAsSpaces) {
  struct Case {
    std::string type;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"Expr<DECIMAL(10, -- scale\n 2)>", "Expr<DECIMAL(10,2)>"},
      {"Expr<DECIMAL(10, /* scale */ 2)>", "Expr<DECIMAL(10,2)>"},
      {"Expr</* a */ INTEGER>", "Expr<INTEGER>"},
      {"Expr<\n  VARCHAR\n>", "Expr<VARCHAR>"},
      {"Expr<map(int, -- keys\n text), c>", "Expr<MAP(INTEGER, VARCHAR)>"},
      {"TableExpr<{ id: DECIMAL(10, /* s */ 2), ..rest }>",
       "TableExpr<{id: DECIMAL(10,2), ..rest}>"},
      {"Expr<Struct<{ a: DECIMAL(10, -- s\n 2), .. }>>", "Expr<Struct<{a: DECIMAL(10,2), ..}>>"},
  };
  for (const auto& c : cases) {
    // The same text is used as the parameter type and the result type, so both read paths see each
    // comment or line break.
    const std::string file = "quilm.define f(p: " + c.type + ") -> " + c.type + " AS (1)\n";
    // A comment inside the brackets must not be a parse error before the type reader runs.
    EXPECT_TRUE(parser::parse_source(file).errors.empty()) << c.type;
    auto sigs = signatures_of(file);
    ASSERT_EQ(sigs.size(), 1u) << c.type;
    ASSERT_EQ(sigs[0].params.size(), 1u) << c.type;
    EXPECT_EQ(shown(sigs[0].params[0].type), c.shown) << c.type;
    EXPECT_EQ(shown(sigs[0].ret), c.shown) << c.type;
  }
}

}  // namespace
}  // namespace quilm::types
