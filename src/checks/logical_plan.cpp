/*
 * Builds a file's logical plan: the compute step finds the first path call in preorder and makes
 * its expansion the input of a plan root. expansion_of resolves the call's last segment to a
 * function signature and copies flags, joins and provenance from that function's frontmatter. The
 * frontmatter comes from doc_block_of, run on the first workspace file whose signatures define the
 * name. Body text from the workspace's function bodies is attached only to non-extern functions
 * outside a call cycle.
 */
#include "checks/logical_plan.hpp"

#include <utility>

#include "checks/workspace_functions.hpp"
#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "db/path_resolution.hpp"
#include "db/project_queries.hpp"
#include "parser/ast.hpp"
#include "parser/fenced_blocks.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
using namespace functions;

namespace {

// The doc block of the file's first definition of `name`, else of its first declaration.
std::optional<std::string> doc_block_of(const Database& db, SourceFile file,
                                        std::string_view name) {
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  std::optional<parser::CstNode> declaration;
  for (const parser::CstNode& child : parse->root().children()) {
    // A matching definition returns at once, even when a matching declaration came earlier in the
    // file.
    if (const auto define = parser::QuilmDefine::cast(child); define && define->name() == name)
      return parser::doc_block_text(child, *db.text(file));
    // Only the first matching declaration is kept; later ones never replace it.
    if (const auto declared = parser::QuilmExtern::cast(child);
        declared && declared->name() == name && !declaration)
      declaration = child;
  }
  if (!declaration) return std::nullopt;
  return parser::doc_block_text(*declaration, *db.text(file));
}

FunctionExpansion expansion_of(const Database& db, Workspace workspace,
                               const parser::QuilmPathCall& call, bool unstable,
                               const FunctionBodies& bodies, const FunctionNameSet& cycle) {
  FunctionExpansion expansion;
  const std::vector<std::string_view> segments = call.segments();
  // Segments a, b, f give the name f.
  if (!segments.empty()) expansion.name = std::string(segments.back());
  // An empty name or an unresolved function leaves the expansion with only its name and the
  // default flags.
  if (expansion.name.empty()) return expansion;
  const auto signature = resolve_function(db, workspace, expansion.name);
  if (!*signature) return expansion;

  for (SourceFile file : *db.files(workspace)) {
    bool defines = false;
    for (const types::FunctionSig& sig : *file_signature_inputs(db, file))
      defines = defines || sig.name == expansion.name;
    if (!defines) continue;
    if (const std::optional<std::string> doc = doc_block_of(db, file, expansion.name)) {
      FunctionFrontmatter frontmatter = parse_function_frontmatter(*doc);
      expansion.joins = std::move(frontmatter.joins);
      expansion.deterministic = frontmatter.deterministic;
      expansion.idempotent = frontmatter.idempotent;
      expansion.append_only = frontmatter.append_only;
      expansion.needs_cast = frontmatter.needs_cast;
      (unstable ? expansion.provenance : expansion.inactive_provenance) =
          std::move(frontmatter.provenance);
    }
    // Only the first defining file is read, even when it yields no doc block.
    break;
  }

  expansion.transparent = !(*signature)->is_extern;
  // Externs and functions on a call cycle keep no body; a name missing from the bodies map also
  // gets none.
  if (!expansion.transparent || cycle.contains(expansion.name)) return expansion;
  if (const auto body = bodies.find(expansion.name); body != bodies.end()) {
    expansion.body = LogicalNodeRef{
        std::make_shared<const LogicalNode>(LogicalNode{FunctionBodyNode{body->second}})};
  }
  return expansion;
}

}  // namespace

LogicalPlanQuery::Value LogicalPlanQuery::compute(const Database& db, LogicalPlanArgs args) {
  const auto [file, workspace] = db.fields(args);
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  // A tree whose root is no file gives no plan at all.
  if (!parser::File::cast(parse->root())) return std::nullopt;
  const std::optional<ProjectInput> project =
      find_workspace_project(db, workspace, *db.project_root(file));
  // Without a project, the schema counts as stable, so provenance goes to the inactive field.
  const bool unstable = project && project_unstable_schema(db, *project);
  const std::shared_ptr<const FunctionBodies> bodies = workspace_function_bodies(db, workspace);
  const std::shared_ptr<const FunctionNameSet> cycle = function_call_cycle_fn_ids(db, workspace);

  PlanRoot root;
  for (const parser::CstNode& node : parse->root().preorder()) {
    const std::optional<parser::QuilmPathCall> call = parser::QuilmPathCall::cast(node);
    if (!call) continue;
    root.input = LogicalNodeRef{std::make_shared<const LogicalNode>(
        LogicalNode{expansion_of(db, workspace, *call, unstable, *bodies, *cycle)})};
    // Only the first call is expanded; with no call the root has no input.
    break;
  }
  return LogicalNodeRef{std::make_shared<const LogicalNode>(LogicalNode{std::move(root)})};
}

}  // namespace quilm::checks
