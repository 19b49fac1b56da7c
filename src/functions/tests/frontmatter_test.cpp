/*
 * Checks parse_function_frontmatter, which reads a YAML block into boolean flags, joins,
 * provenance and a list of warnings. A problem with the block as a whole comes back as one Error.
 * A bad key or entry is dropped with a Warning, and everything else still takes effect. The tables
 * pin the exact texts, the spellings accepted as booleans, and the kind given to each plain
 * scalar, which appears in the "got <kind>" part of a message.
 */
#include "functions/frontmatter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::functions {

using namespace typing;
namespace {

// A dropped key or entry is expected with Warning severity; the next helper gives Error, used
// where the whole block is rejected, as for a top-level value that is not a mapping.
FrontmatterWarning warning(std::string message) { return {std::move(message), Severity::Warning}; }
FrontmatterWarning error(std::string message) { return {std::move(message), Severity::Error}; }

TEST(FunctionFrontmatter, WarningsOfEachReading) {
  struct Case {
    std::string text;
    std::vector<FrontmatterWarning> warnings;
  };
  // Blank, comment-only and null blocks give nothing. Keys keep their case, so `Tags` is unknown,
  // while tags, materialization, backends and incremental pass here without a warning. A join
  // entry is checked for `table` before `on`, so a null entry reports the missing `table`, and
  // indexes count from zero.
  const std::vector<Case> cases = {
      {"", {}},
      {"  \n\n", {}},
      {"# only a comment\n", {}},
      {"~\n", {}},
      {"orders\n", {error("frontmatter: expected a top-level mapping, found string")}},
      {"- a\n", {error("frontmatter: expected a top-level mapping, found sequence")}},
      {"!t {a: 1}\n", {error("frontmatter: expected a top-level mapping, found tagged value")}},
      {"idempotent: 2\n",
       {warning("frontmatter: ignoring `idempotent`: expected a boolean, got number")}},
      {"idempotent: Yes\n",
       {warning("frontmatter: ignoring `idempotent`: expected a boolean, got string")}},
      {"needs_cast: !x true\n",
       {warning("frontmatter: ignoring `needs_cast`: expected a boolean, got tagged value")}},
      {"tags: [a, b]\nmaterialization: {x: 1}\nbackends: [duckdb]\nincremental: 3\n", {}},
      {"Tags: [a]\n", {warning("frontmatter: ignoring unknown key `Tags`")}},
      {"1: x\n", {warning("frontmatter: ignoring non-string key Number(1)")}},
      {"joins: 3\n", {warning("frontmatter: ignoring `joins`: expected a sequence, got number")}},
      {"joins: ~\n", {}},
      {"joins:\n  - table: a\n    on: x\n  - table: b\n  - table: c\n    on: y\n",
       {warning("frontmatter: ignoring `joins[1]`: missing `on`")}},
      {"joins:\n  - cardinality: x\n",
       {warning("frontmatter: ignoring `joins[0]`: missing `table`")}},
      {"joins:\n  - ~\n", {warning("frontmatter: ignoring `joins[0]`: missing `table`")}},
      {"joins:\n  - [a]\n",
       {warning("frontmatter: ignoring `joins[0]`: failed to parse entry: invalid type: sequence, "
                "expected struct RawJoinSpec")}},
      {"joins:\n  - table: 1\n    on: x\n",
       {warning("frontmatter: ignoring `joins[0]`: failed to parse entry: invalid type: integer "
                "`1`, expected a string")}},
      {"joins:\n  - {table: a, on: x, cardinality: true}\n",
       {warning("frontmatter: ignoring `joins[0]`: cardinality must be a string, got boolean")}},
      {"provenance: [a]\n",
       {warning("frontmatter: ignoring `provenance`: expected a mapping, got sequence")}},
      {"provenance:\n  total: [amount]\n  tax: [1]\n",
       {warning("frontmatter: ignoring provenance entry `tax`: source list contains non-string "
                "Number(1)")}},
      {"provenance:\n  total: amount\n",
       {warning("frontmatter: ignoring provenance entry `total`: expected a sequence, got "
                "string")}},
      {"provenance:\n  [a]: [b]\n",
       {warning("frontmatter: ignoring provenance entry with non-string key Sequence "
                "[String(\"a\")]")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing the whole vector pins count, order, text and severity at once.
    EXPECT_EQ(parse_function_frontmatter(c.text).warnings, c.warnings);
  }
}

// A repeated key makes the YAML itself fail, so nothing read before the repeat survives:
// idempotent stays false and joins stay empty.
TEST(FunctionFrontmatter, AKeyTwiceFailsTheWholeBlock) {
  const FunctionFrontmatter read = parse_function_frontmatter(
      "idempotent: true\njoins:\n  - {table: a, on: x}\nidempotent: no\n");
  ASSERT_EQ(read.warnings.size(), 1u);
  EXPECT_EQ(read.warnings[0].severity, Severity::Error);
  // rfind at position 0 gives 0 only when the message starts with the prefix; the parser's text
  // after it is left open.
  EXPECT_EQ(read.warnings[0].message.rfind("frontmatter: failed to parse YAML: ", 0), 0u)
      << read.warnings[0].message;
  EXPECT_FALSE(read.idempotent);
  EXPECT_TRUE(read.joins.empty());
}

TEST(FunctionFrontmatter, WhatCanBeReadTakesEffect) {
  // Three warnings come from needs_cast: 2, join `e` without `on`, and provenance `bad`; the
  // unknown `extra` in join `d` goes silently.
  const FunctionFrontmatter read = parse_function_frontmatter(
      "deterministic: true\n"
      "idempotent: 'yes'\n"
      "append_only: 1\n"
      "needs_cast: 2\n"
      "joins:\n"
      "  - {table: c, on: c.id = o.id, cardinality: 1}\n"
      "  - {table: d, on: 'true', extra: 5}\n"
      "  - {table: e}\n"
      "provenance:\n"
      "  total: [orders.amount, tax]\n"
      "  id: []\n"
      "  bad: [1]\n");
  EXPECT_TRUE(read.deterministic);
  EXPECT_TRUE(read.idempotent);
  EXPECT_TRUE(read.append_only);
  EXPECT_FALSE(read.needs_cast);
  // Cardinality 1 is kept as the text "1", a missing one is the empty string, and the quoted
  // 'true' stays the `on` text.
  EXPECT_EQ(read.joins, (std::vector<JoinSpec>{{"c", "c.id = o.id", "1"}, {"d", "true", ""}}));
  EXPECT_EQ(read.provenance,
            (std::vector<ProvenanceEntry>{{"total", {"orders.amount", "tax"}}, {"id", {}}}));
  EXPECT_EQ(read.warnings.size(), 3u);
  // An entry list whose only entry is dropped gives no provenance at all.
  EXPECT_EQ(parse_function_frontmatter("provenance:\n  bad: [1]\n").provenance, std::nullopt);
  // An empty mapping likewise gives nullopt, not an empty list.
  EXPECT_EQ(parse_function_frontmatter("provenance: {}\n").provenance, std::nullopt);
}

// Accepted are true/false spellings, 1 and 0, and yes/no or 1/0 as strings, quoted or plain;
// rejected are Yes, 2, 1.0, null, a padded string, a sequence and a tagged value.
TEST(FunctionFrontmatter, BooleansOfTheFlags) {
  struct Case {
    std::string value;
    std::optional<bool> read;
  };
  const std::vector<Case> cases = {
      {"true", true},  {"False", false}, {"1", true},    {"0", false},  {"'yes'", true},
      {"'no'", false}, {"'1'", true},    {"'0'", false}, {"yes", true}, {"no", false},
      {"Yes", {}},     {"2", {}},        {"1.0", {}},    {"~", {}},     {"' true'", {}},
      {"[true]", {}},  {"!b true", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const FunctionFrontmatter read = parse_function_frontmatter("deterministic: " + c.value + "\n");
    // A rejected value leaves the flag false and adds one warning, as "Yes" does.
    EXPECT_EQ(read.deterministic, c.read.value_or(false));
    EXPECT_EQ(read.warnings.empty(), c.read.has_value());
  }
}

// `joins` wants a sequence, so any non-null value is reported as "got <kind>". Here tRUE, 1_000
// and yes stay strings, hex, octal, .inf and .nan are numbers, and quoting always gives a string.
TEST(FunctionFrontmatter, PlainScalarsByTheCoreSchema) {
  struct Case {
    std::string value;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"null", "null"},    {"Null", "null"},       {"NULL", "null"},      {"~", "null"},
      {"", "null"},        {"TRUE", "boolean"},    {"False", "boolean"},  {"tRUE", "string"},
      {"12", "number"},    {"-3", "number"},       {"+4", "number"},      {"0x1F", "number"},
      {"0o17", "number"},  {"1.5", "number"},      {"1e3", "number"},     {".inf", "number"},
      {"-.Inf", "number"}, {".nan", "number"},     {"1_000", "string"},   {"yes", "string"},
      {"'12'", "string"},  {"\"null\"", "string"}, {"{a: 1}", "mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto read = parse_function_frontmatter("joins: " + c.value + "\n");
    // A null `joins` means no joins, just like `joins: ~`.
    if (c.kind == "null") {
      EXPECT_TRUE(read.warnings.empty());
      continue;
    }
    ASSERT_EQ(read.warnings.size(), 1u);
    EXPECT_EQ(read.warnings[0].message,
              "frontmatter: ignoring `joins`: expected a sequence, got " + c.kind);
  }
}

}  // namespace
}  // namespace quilm::functions
