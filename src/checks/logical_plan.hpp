// The logical plan of a file: the first quilm.functions call of the file as a function expansion,
// with what the function's frontmatter declares (joins, flags, provenance), whether the function is
// expanded transparently, and the body text to expand. Nothing reads the plan yet; it is kept as a
// query so a planner can build on it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/database.hpp"
#include "functions/frontmatter.hpp"

namespace quilm::checks {

using db::Database;
using db::DatabaseQuery;
using db::LogicalPlanArgs;
using db::SourceFile;
using db::Workspace;
using functions::JoinSpec;
using functions::ProvenanceEntry;

struct LogicalNode;
// Plans share their nodes; two references are equal when the trees they point to are.
struct LogicalNodeRef {
  std::shared_ptr<const LogicalNode> node;
  friend bool operator==(const LogicalNodeRef& a, const LogicalNodeRef& b);
};

struct PlanRoot {
  std::vector<LogicalNodeRef> children;
  std::optional<LogicalNodeRef> input;
  friend bool operator==(const PlanRoot&, const PlanRoot&) = default;
};

// One call of a function.
struct FunctionExpansion {
  std::string name;
  std::vector<LogicalNodeRef> inputs;
  std::vector<JoinSpec> joins;
  bool deterministic = false;
  bool idempotent = false;
  bool append_only = false;
  bool needs_cast = false;
  // The declared provenance, in the first field when the project's schema is unstable and in the
  // second otherwise.
  std::optional<std::vector<ProvenanceEntry>> provenance;
  std::optional<std::vector<ProvenanceEntry>> inactive_provenance;
  bool transparent = false;  // a quilm.define, not a quilm.extern
  std::optional<LogicalNodeRef> body;
  friend bool operator==(const FunctionExpansion&, const FunctionExpansion&) = default;
};

struct FunctionBodyNode {
  std::string text;
  friend bool operator==(const FunctionBodyNode&, const FunctionBodyNode&) = default;
};

struct LogicalNode {
  std::variant<PlanRoot, FunctionExpansion, FunctionBodyNode> value;
  friend bool operator==(const LogicalNode&, const LogicalNode&) = default;
};

inline bool operator==(const LogicalNodeRef& a, const LogicalNodeRef& b) {
  if (a.node == b.node) return true;
  return a.node && b.node && *a.node == *b.node;
}

// A root whose input is the expansion of the file's first call in document order (definitions
// included), without input when the file has no call; none for a tree that is no file.
struct LogicalPlanQuery : DatabaseQuery<LogicalPlanArgs, std::optional<LogicalNodeRef>> {
  static constexpr std::string_view name = "logical_plan";
  static Value compute(const Database& db, LogicalPlanArgs args);
};

inline std::optional<LogicalNodeRef> logical_plan(const Database& db, SourceFile file,
                                                  Workspace workspace) {
  return *inc::fetch<LogicalPlanQuery>(db, db.intern<LogicalPlanArgs>(file, workspace));
}

}  // namespace quilm::checks
