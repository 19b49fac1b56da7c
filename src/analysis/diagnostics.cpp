/*
 * Forms a document's diagnostics, and a stamp of what the checks accumulated for it, plus helpers
 * that fill memoised queries ahead of the check. `document_diagnostics` and `diagnostics_stamp`
 * both visit either the path itself or, when sections are given, each section's virtual path in
 * section order, so their stamp entries line up position by position for `same_as`.
 * `model_chain_order` yields models so that each comes after the models it reads, and
 * `type_chain_model` is applied in that order. The warm-up, read and resolve helpers discard every
 * result: only what the queries memoise matters.
 */
#include "analysis/diagnostics.hpp"

#include "checks/checks.hpp"
#include "checks/workspace_functions.hpp"
#include "db/file_queries.hpp"
#include "db/function_queries.hpp"
#include "db/model_schema.hpp"
#include "checks/model_schemas.hpp"
#include "db/path_resolution.hpp"
#include "db/project_queries.hpp"
#include "checks/type_context_query.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace quilm::analysis {

DocumentDiagnostics document_diagnostics(const db::Database& snapshot,
                                         const std::filesystem::path& path,
                                         const std::optional<std::vector<ModelSegment>>& segments,
                                         std::size_t limit) {
  DocumentDiagnostics out;
  std::size_t taken = 0;
  // Each call gets only the budget still unused, `limit - taken`, so the cap holds over all
  // sections together: with a limit of 10,000 and a first section giving 9,990, the second may add
  // at most 10, and the rest is counted into `left_out`.
  auto add = [&](const std::filesystem::path& registered) {
    std::vector<typing::Diagnostic> diagnostics;
    out.left_out += checks::append_file_diagnostics(snapshot, registered, diagnostics,
                                                    limit - taken, &out.stamp.entries());
    taken += diagnostics.size();
    // Paths without diagnostics get no entry, so a clean document has an empty `paths`.
    if (!diagnostics.empty()) out.paths.push_back({registered, std::move(diagnostics)});
  };
  if (!segments) {
    add(path);
  } else {
    // With sections, the host path itself is not visited, only each section's virtual path.
    for (const ModelSegment& segment : *segments) add(segment.virtual_path());
  }
  return out;
}

bool DiagnosticsStamp::same_as(const DiagnosticsStamp& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  // Entries are compared by position, so the same entries in another order count as different.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::weak_ptr<const void>& a = entries_[i];
    const std::weak_ptr<const void>& b = other.entries_[i];
    // One control block, alive: the same entry (an address alone could be a new one's).
    if (a.owner_before(b) || b.owner_before(a) || a.expired()) return false;
  }
  return true;
}

DiagnosticsStamp diagnostics_stamp(const db::Database& snapshot, const std::filesystem::path& path,
                                   const std::optional<std::vector<ModelSegment>>& segments) {
  DiagnosticsStamp stamp;
  if (!segments) {
    // Same visiting order as `document_diagnostics`, which keeps the positional comparison in
    // `same_as` meaningful.
    checks::append_accumulated_identity(snapshot, path, stamp.entries());
  } else {
    for (const ModelSegment& segment : *segments)
      checks::append_accumulated_identity(snapshot, segment.virtual_path(), stamp.entries());
  }
  return stamp;
}

std::vector<db::SourceFile> warm_up_files(const db::Database& snapshot) {
  const std::optional<db::Workspace> workspace = snapshot.workspace();
  // Without a workspace there is nothing to warm, and the result is empty.
  if (!workspace) return {};
  // The function signatures of the files are read first, and in this order.
  return *inc::fetch<db::FilesByPathQuery>(snapshot, *workspace);
}

void warm_up_workspace(const db::Database& snapshot) {
  const std::optional<db::Workspace> workspace = snapshot.workspace();
  if (!workspace) return;
  // Each fetch only fills the memo, and its value is dropped.
  inc::fetch<db::ModelNameIndexQuery>(snapshot, *workspace);
  for (const db::ProjectInput project : *snapshot.projects(*workspace)) {
    db::project_seeds(snapshot, project);
    db::project_sources(snapshot, project);
    db::model_path_index(snapshot, project, *workspace);
  }
}

std::vector<db::SourceFile> model_chain_order(const db::Database& snapshot,
                                              const std::filesystem::path& path) {
  const std::optional<db::Workspace> workspace = snapshot.workspace();
  const std::optional<db::SourceFile> file = snapshot.find_source_file(path);
  if (!workspace || !file) return {};
  // A depth-first walk with its own stack, each model placed once all it reads is placed.
  struct Visit {
    db::SourceFile file;
    std::shared_ptr<const std::vector<db::ModelPathArgs>> paths;
    std::size_t next = 0;
  };
  std::unordered_map<db::SourceFile, bool> placed;  // false while the model is on the stack
  std::vector<Visit> stack;
  std::vector<db::SourceFile> order;
  auto enter = [&](db::SourceFile model) {
    placed.emplace(model, false);
    stack.push_back({model, db::from_path_args(snapshot, model, *workspace)});
  };
  enter(*file);
  while (!stack.empty()) {
    Visit& top = stack.back();
    // A model whose paths are all looked at has every model it reads placed, so it joins `order`
    // now; for A reading B reading C, the stack grows to A, B, C, and the order comes out C, B, A.
    if (top.next == top.paths->size()) {
      placed[top.file] = true;
      order.push_back(top.file);
      stack.pop_back();
      continue;
    }
    // `next` is advanced before resolving, so a path that resolves to nothing is passed over by
    // the next line rather than retried.
    const std::optional<db::SourceFile> upstream =
        *inc::fetch<db::ResolveModelPath>(snapshot, (*top.paths)[top.next++]);
    if (!upstream) continue;
    const auto found = placed.find(*upstream);
    // A model already placed is skipped, so a model read by two others appears once in the order.
    if (found == placed.end()) {
      // `top` is not used after this: the push may move the stack's storage.
      enter(*upstream);
    } else if (!found->second) {
      return {};  // a cycle
    }
  }
  return order;
}

void type_chain_model(const db::Database& snapshot, db::SourceFile file) {
  const std::optional<db::Workspace> workspace = snapshot.workspace();
  // Without a workspace nothing is typed.
  if (workspace) checks::resolved_model_schema(snapshot, file, *workspace);
}

void read_chain_model(const db::Database& snapshot, db::SourceFile file) {
  db::parse_file(snapshot, file);
  db::scope_outline(snapshot, file);
}

void resolve_file_paths(const db::Database& snapshot, db::SourceFile file) {
  const std::optional<db::Workspace> workspace = snapshot.workspace();
  if (!workspace) return;
  for (const db::ModelPathArgs path : *db::from_path_args(snapshot, file, *workspace))
    inc::fetch<db::ResolveModelPath>(snapshot, path);
}

void warm_up_file(const db::Database& snapshot, db::SourceFile file) {
  db::parse_file(snapshot, file);
  db::file_signature_inputs(snapshot, file);
  checks::file_function_definitions(snapshot, file);
  db::parse_model(snapshot, file);
  db::model_schema(snapshot, file);
  // Kept when the tree is evicted: the check then walks up the chain without parsing each file
  // once more on the way to its start.
  inc::fetch<db::FromPathKeysQuery>(snapshot, file);
  inc::fetch<db::ModelFileKindQuery>(snapshot, file);
  // Interned here, in parallel, rather than one after another by the walk that orders the chain
  // and by the typing.
  if (const std::optional<db::Workspace> workspace = snapshot.workspace())
    db::from_path_args(snapshot, file, *workspace);
}

}  // namespace quilm::analysis
