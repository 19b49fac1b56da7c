// The YAML doc block in front of a quilm.define or quilm.extern statement, read as the function's
// frontmatter: the joins its body declares, the provenance of its output columns and four
// behavioural flags. Reading never fails: every problem becomes a warning of the result and the
// rest of the block still takes effect. (`backends:` is read with the signature record.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "typing/diagnostic.hpp"
#include "yaml/value.hpp"

namespace quilm::functions {

using typing::Severity;

// One declared join of the body: the alias or table it is on, its condition and its cardinality
// (empty when not given), each as written.
struct JoinSpec {
  std::string table;
  std::string on;
  std::string cardinality;
  friend bool operator==(const JoinSpec&, const JoinSpec&) = default;
};

// The source columns one output column is computed from, as written.
struct ProvenanceEntry {
  std::string column;
  std::vector<std::string> sources;
  friend bool operator==(const ProvenanceEntry&, const ProvenanceEntry&) = default;
};

// Errors for a block that is no mapping at all, warnings for everything inside one.
struct FrontmatterWarning {
  std::string message;
  Severity severity = Severity::Warning;
  friend bool operator==(const FrontmatterWarning&, const FrontmatterWarning&) = default;
};

struct FunctionFrontmatter {
  std::vector<JoinSpec> joins;
  // Absent unless at least one entry could be read.
  std::optional<std::vector<ProvenanceEntry>> provenance;
  bool deterministic = false;
  bool idempotent = false;
  bool append_only = false;
  bool needs_cast = false;
  std::vector<FrontmatterWarning> warnings;  // in the order met
  friend bool operator==(const FunctionFrontmatter&, const FunctionFrontmatter&) = default;
};

// The frontmatter of a doc block's text (the lines between its fences).
FunctionFrontmatter parse_function_frontmatter(std::string_view text);

// true, false, 1, 0, and the exact texts "true", "yes", "1", "false", "no", "0"; nothing else.
std::optional<bool> frontmatter_bool(const yaml::Value& value);

// The value of `provenance:`: a mapping from output column to its list of source columns. Entries
// that cannot be read are warned about in `warnings` and left out; none when no entry is left.
std::optional<std::vector<ProvenanceEntry>> frontmatter_provenance(
    const yaml::Value& value, std::vector<FrontmatterWarning>& warnings);

// "null", "boolean", "number", "string", "sequence", "mapping" or "tagged value".
std::string_view yaml_kind_name(const yaml::Value& value);
// The value as messages show it: Null, Bool(true), Number(1), String("a"), Sequence [...],
// Mapping {...}, TaggedValue { tag: !t, value: ... }.
std::string yaml_debug_text(const yaml::Value& value);

}  // namespace quilm::functions
