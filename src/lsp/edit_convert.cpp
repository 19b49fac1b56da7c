#include "lsp/edit_convert.hpp"

#include "analysis/analysis.hpp"
#include "lspfw/uri.hpp"

#include <map>
#include <utility>
#include <variant>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;
using lspfw::Json;

std::vector<lspfw::TextEdit> protocol_edits(analysis::EditorFileEdits& group) {
  std::vector<lspfw::TextEdit> edits;
  edits.reserve(group.edits.size());
  for (analysis::EditorTextEdit& edit : group.edits)
    edits.push_back({to_protocol_range(edit.range), std::move(edit.new_text)});
  return edits;
}

void append(std::vector<lspfw::TextEdit>& list, std::vector<lspfw::TextEdit> more) {
  list.insert(list.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
}

std::optional<std::int32_t> version_of(const DocumentVersions& versions, const fs::path& path) {
  const auto found = versions.find(path);
  if (found == versions.end()) return std::nullopt;
  return found->second;
}

}  // namespace

EditorPosition editor_position(const lspfw::Position& position) {
  return {position.line, position.character};
}

EditorRange editor_range(const lspfw::Range& range) {
  return {editor_position(range.start), editor_position(range.end)};
}

lspfw::Range to_protocol_range(const EditorRange& range) {
  return {{range.start.line, range.start.character}, {range.end.line, range.end.character}};
}

bool applies_file_operations(const analysis::EditorWorkspaceEdit& edit,
                             const WorkspaceEditSupport& support) {
  for (const analysis::EditorFileOperation& operation : edit.operations) {
    if (std::holds_alternative<analysis::EditorCreateFile>(operation) && !support.create_files)
      return false;
    if (std::holds_alternative<analysis::EditorRenameFile>(operation) && !support.rename_files)
      return false;
  }
  return true;
}

std::optional<lspfw::WorkspaceEdit> protocol_workspace_edit(analysis::EditorWorkspaceEdit edit,
                                                            const DocumentVersions& versions,
                                                            const WorkspaceEditSupport& support) {
  if (!applies_file_operations(edit, support)) return std::nullopt;
  lspfw::WorkspaceEdit out;
  // An editor without `documentChanges` reads only `changes` (ALE fails on the other shape).
  if (edit.shape == analysis::EditorEditShape::Changes || !support.document_changes) {
    // Groups of one file share its list, placed where the file is first named.
    std::map<std::string, std::size_t, std::less<>> list_of;
    bool any_open = false;
    std::vector<const fs::path*> paths;
    for (analysis::EditorFileOperation& operation : edit.operations) {
      auto* group = std::get_if<analysis::EditorFileEdits>(&operation);
      if (!group) return std::nullopt;  // a file operation needs the other shape
      std::optional<std::string> uri = lspfw::path_to_file_uri(group->path);
      if (!uri) return std::nullopt;
      any_open = any_open || versions.contains(group->path);
      auto [at, added] = list_of.try_emplace(*uri, out.changes.size());
      if (added) {
        out.changes.emplace_back(std::move(*uri), protocol_edits(*group));
        paths.push_back(&group->path);
      } else {
        append(out.changes[at->second].second, protocol_edits(*group));
      }
    }
    // An edit of an open document names the version it was computed on, so the editor refuses it
    // once the text has moved on; only the other shape carries versions.
    if (any_open && support.document_changes) {
      out.document_changes.emplace();
      for (std::size_t i = 0; i < out.changes.size(); ++i) {
        auto& [uri, edits] = out.changes[i];
        out.document_changes->push_back(lspfw::TextDocumentEdit{
            {std::move(uri), version_of(versions, *paths[i])}, std::move(edits)});
      }
      out.changes.clear();
    }
    return out;
  }
  // The groups of one file between two file operations share one list, placed where the file is
  // first named: every group counts over the text before the whole edit, while the editor applies
  // a later list of the same file to the text the earlier one left (sections of one host file).
  std::vector<lspfw::DocumentChange>& changes = out.document_changes.emplace();
  std::map<std::string, std::size_t, std::less<>> list_of;
  for (analysis::EditorFileOperation& operation : edit.operations) {
    if (auto* group = std::get_if<analysis::EditorFileEdits>(&operation)) {
      std::optional<std::string> uri = lspfw::path_to_file_uri(group->path);
      if (!uri) return std::nullopt;
      auto [at, added] = list_of.try_emplace(*uri, changes.size());
      if (added) {
        changes.emplace_back(lspfw::TextDocumentEdit{
            {std::move(*uri), version_of(versions, group->path)}, protocol_edits(*group)});
      } else {
        append(std::get<lspfw::TextDocumentEdit>(changes[at->second]).edits,
               protocol_edits(*group));
      }
      continue;
    }
    list_of.clear();
    if (const auto* create = std::get_if<analysis::EditorCreateFile>(&operation)) {
      std::optional<std::string> uri = lspfw::path_to_file_uri(create->path);
      if (!uri) return std::nullopt;
      changes.emplace_back(lspfw::CreateFile{std::move(*uri)});
    } else {
      const auto& rename = std::get<analysis::EditorRenameFile>(operation);
      std::optional<std::string> old_uri = lspfw::path_to_file_uri(rename.old_path);
      std::optional<std::string> new_uri = lspfw::path_to_file_uri(rename.new_path);
      if (!old_uri || !new_uri) return std::nullopt;
      changes.emplace_back(lspfw::RenameFile{std::move(*old_uri), std::move(*new_uri)});
    }
  }
  return out;
}

std::optional<std::string> serialised_workspace_edit(analysis::EditorWorkspaceEdit edit,
                                                     const DocumentVersions& versions,
                                                     const WorkspaceEditSupport& support) {
  std::optional<lspfw::WorkspaceEdit> converted =
      protocol_workspace_edit(std::move(edit), versions, support);
  if (!converted) return std::nullopt;
  std::string out;
  lspfw::append_serialised(out, *converted);
  return out;
}

lspfw::Json code_actions_json(std::vector<analysis::EditorCodeAction> actions,
                              const DocumentVersions& versions,
                              const WorkspaceEditSupport& support) {
  // Written as text straight away: an answer over a whole model holds tens of thousands of
  // actions, and a tree of them costs many times the text.
  std::string list;
  for (analysis::EditorCodeAction& action : actions) {
    std::optional<lspfw::WorkspaceEdit> edit =
        protocol_workspace_edit(std::move(action.edit), versions, support);
    if (!edit) continue;
    list += list.empty() ? "[{\"title\":" : ",{\"title\":";
    lspfw::append_serialised(list, action.title);
    list += ",\"kind\":";
    lspfw::append_serialised(list, action.kind);
    list += ",\"edit\":";
    lspfw::append_serialised(list, *edit);
    list += '}';
  }
  if (list.empty()) return Json(nullptr);
  list += ']';
  return lspfw::serialised_json(std::move(list));
}

}  // namespace quilm::lsp
