// The editor's form of the workspace edits and code actions the analysis gives (already counted as
// the editor counts): paths become file URIs, and the text edits of an open document carry its
// version. An edit with a path that has no file URI is dropped whole, so nothing lands on a file
// the editor cannot open.
#pragma once

#include "analysis/analysis_fwd.hpp"
#include "lspfw/json.hpp"
#include "lspfw/protocol.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quilm::lsp {

// The editor's places as the analysis takes them, and back: the same numbers, typed apart from the
// server's own positions.
EditorPosition editor_position(const lspfw::Position& position);
EditorRange editor_range(const lspfw::Range& range);
lspfw::Range to_protocol_range(const EditorRange& range);

// The version of each document the editor has open, by path: the text edits of an open document
// carry it (in the `documentChanges` shape), those of any other file a null version.
using DocumentVersions = analysis::PathMap<std::int32_t>;

using lspfw::WorkspaceEditSupport;

// Whether the editor carries out every file operation of `edit` (text edits alone always go).
bool applies_file_operations(const analysis::EditorWorkspaceEdit& edit,
                             const WorkspaceEditSupport& support);

// The edits' texts move into the result: a rename or a request over a whole model gives tens of
// thousands of them. Only in the shapes the editor applies: none when it lacks a file operation of
// the edit; without `documentChanges`, every edit in the `changes` shape, which carries no version.
std::optional<lspfw::WorkspaceEdit> protocol_workspace_edit(
    analysis::EditorWorkspaceEdit edit, const DocumentVersions& versions = {},
    const WorkspaceEditSupport& support = WorkspaceEditSupport::full());

// As text (the bytes dump_json writes for the value).
std::optional<std::string> serialised_workspace_edit(
    analysis::EditorWorkspaceEdit edit, const DocumentVersions& versions = {},
    const WorkspaceEditSupport& support = WorkspaceEditSupport::full());

// The actions whose edits convert, in order, as serialised text (`lspfw::serialised_json`); null
// when none does. An action whose file operation the editor does not carry out is left out.
lspfw::Json code_actions_json(std::vector<analysis::EditorCodeAction> actions,
                              const DocumentVersions& versions = {},
                              const WorkspaceEditSupport& support = WorkspaceEditSupport::full());

}  // namespace quilm::lsp
