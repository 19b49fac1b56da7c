// The hint that a filter over a function's result cannot be pushed into its body, because the
// function does not declare the provenance of its output columns.

#include <string>

#include "checks/function_subchecks.hpp"
#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "functions/frontmatter.hpp"
#include "parser/ast.hpp"
#include "parser/fenced_blocks.hpp"

namespace quilm::checks {

using namespace db;
using namespace typing;
using namespace functions;  // the function definitions the checks run

namespace {

// Whether the first definition of `name` in the first file (by path) that declares it carries a
// doc block with provenance.
bool declares_provenance(const Database& db, Workspace workspace, std::string_view name) {
  const std::shared_ptr<const FunctionFileIndex> first_files =
      inc::fetch<FunctionFileIndexQuery>(db, workspace);
  const auto found = first_files->find(name);
  if (found == first_files->end()) return false;
  const SourceFile file = found->second;
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  for (const parser::CstNode& child : parse->root().children()) {
    const std::optional<parser::QuilmDefine> define = parser::QuilmDefine::cast(child);
    if (!define || define->name() != name) continue;
    const std::optional<std::string> doc = parser::doc_block_text(child, *db.text(file));
    return doc && parse_function_frontmatter(*doc).provenance.has_value();
  }
  return false;
}

}  // namespace

std::vector<Diagnostic> check_provenance_pushdown_advisory(const Database& db, Workspace workspace,
                                                           SourceFile file) {
  std::vector<Diagnostic> hints;
  const std::shared_ptr<const parser::Parse> parse = parse_file(db, file);
  if (!parser::File::cast(parse->root())) return hints;
  for (const parser::CstNode& node : parse->root().preorder()) {
    const std::optional<parser::SelectStmt> statement = parser::SelectStmt::cast(node);
    if (!statement) continue;
    const std::optional<parser::WhereClause> where = statement->where_clause();
    const std::optional<parser::FromClause> from = statement->from_clause();
    if (!where || !from) continue;
    // Items of joins are not filters' targets here: only the comma-separated ones.
    for (const parser::TableRef& table : parser::children_as<parser::TableRef>(from->syntax())) {
      const std::optional<parser::QuilmPathCall> call = table.path_call();
      if (!call) continue;
      const std::vector<std::string_view> segments = call->segments();
      if (segments.empty()) continue;
      const std::string name(segments.back());
      const auto signature = resolve_function(db, workspace, name);
      if (!*signature || (*signature)->is_extern) continue;
      if (declares_provenance(db, workspace, name)) continue;
      const parser::TextSpan span = where->range();
      hints.push_back(Diagnostic{
          "function `" + name +
              "` is transparent but has no declared `provenance:` \u2014 filter pushdown into the "
              "function body will be skipped; add `provenance:` frontmatter to enable this "
              "optimisation",
          std::nullopt, span, Severity::Hint, DiagnosticCode::MissingProvenancePushdownAdvisory});
    }
  }
  return hints;
}

}  // namespace quilm::checks
