// The editor's form of the workspace edits and code actions the features propose: paths become
// file URIs and positions are counted in the unit agreed with the editor. An edit with a path that
// has no file URI is dropped whole, so nothing lands on a file the editor cannot open.
// Inserted lines take the line ending of the file they go into.
#pragma once

#include "analysis/analysis.hpp"
#include "lspfw/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilm::lsp {

lspfw::Json to_protocol_range(const LineColRange& range);

// The version of each document the editor has open, by path: the text edits of an open document
// carry it (in the `documentChanges` shape), those of any other file a null version.
using DocumentVersions = analysis::PathMap<std::int32_t>;

// `range` as the editor counts it, and an editor's range back (analysis/documents.hpp).
using analysis::from_protocol;
using analysis::to_protocol;

// As text (the bytes dump_json writes for the value), without a JSON value per edit.
std::optional<std::string> serialised_workspace_edit(const features::WorkspaceEdit& edit,
                                                     PositionEncoding encoding,
                                                     const DocumentVersions& versions = {});
std::optional<lspfw::Json> workspace_edit_json(const features::WorkspaceEdit& edit,
                                               PositionEncoding encoding,
                                               const DocumentVersions& versions = {});

// The actions whose edits convert, in order, as serialised text (`lspfw::serialised_json`); null
// when none does.
lspfw::Json code_actions_json(const std::vector<features::CodeAction>& actions,
                              PositionEncoding encoding, const DocumentVersions& versions = {});

}  // namespace quilm::lsp
