/*
 * Tests read_backends_annotation, which finds the first line of a doc block that starts with
 * `backends:` and returns None, a List of lowercased and deduplicated names, or an Error message.
 * The key must be lowercase, may be preceded by blanks including a non-breaking space, and must be
 * followed directly by the colon. The value must be a `[...]` list or a `{...}` map on the same
 * line, and empty entries are skipped. A map contributes only its keys: `{b: [1, 2], a: x}` gives
 * a then b.
 */
#include "types/function_sig.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quilm::types {
namespace {

using Names = std::vector<std::string>;

// These helpers build the expected values in the same shape the reader returns.
BackendsAnnotation list(Names names) { return {BackendsAnnotation::List{std::move(names)}}; }
BackendsAnnotation error(std::string message) {
  return {BackendsAnnotation::Error{std::move(message)}};
}
const BackendsAnnotation kNone{BackendsAnnotation::None{}};

TEST(ReadBackendsAnnotation, FormsAndErrors) {
  struct Case {
    std::string doc;
    BackendsAnnotation expected;
  };
  const std::vector<Case> cases = {
      {"description: x\nbackends: [duckdb, Spark]\n", list({"duckdb", "spark"})},
      {"backends: [Snowflake, snowflake]", list({"snowflake"})},
      {"backends: []", list({})},
      {"backends: [ , ]", list({})},
      {"backends:[duckdb]\r\nother: 1", list({"duckdb"})},
      {"backends: {duckdb: {version: 1}, postgres}", list({"duckdb", "postgres"})},
      {"backends: {b: [1, 2], a: x,, }", list({"a", "b"})},
      {"backends: {}", list({})},
      {"  \u00a0backends: [duckdb]", list({"duckdb"})},
      {"backends:",
       error("backends: expects a value on the same line (e.g. `backends: [duckdb]`)")},
      {"backends:   \nbackends: [duckdb]",
       error("backends: expects a value on the same line (e.g. `backends: [duckdb]`)")},
      {"backends: duckdb", error("backends: expects `[...]` or `{...}`, got duckdb")},
      {"backends: [duckdb", error("backends: expects `[...]` or `{...}`, got [duckdb")},
      {"backends: {: x}", error("backends: map entry missing key")},
      // Only the first backends line counts.
      {"backends: [a]\nbackends: [b]", list({"a"})},
      {"Backends: [duckdb]", kNone},
      {"backends : [duckdb]", kNone},
      {"# backends: [duckdb]", kNone},
      {"", kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_backends_annotation(c.doc), c.expected) << "[" << c.doc << "]";
  }
}

}  // namespace
}  // namespace quilm::types
