// The editor's form of the workspace edits and code actions the features propose: paths become
// file URIs and positions are counted in the unit agreed with the editor. An edit with a path that
// has no file URI is dropped whole, so nothing lands on a file the editor cannot open.
#pragma once

#include "base/positions.hpp"
#include "features/code_actions.hpp"
#include "features/edits.hpp"
#include "lspfw/json.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace quilm::lsp {

lspfw::Json to_protocol_range(const LineColRange& range);

// `range` counted over `text`, whose first line is line `first_line` of its file, in `to`.
LineColRange recount(const LineColRange& range, std::string_view text, std::uint32_t first_line,
                     PositionEncoding from, PositionEncoding to);

std::optional<lspfw::Json> workspace_edit_json(const features::WorkspaceEdit& edit,
                                               PositionEncoding encoding);

// The actions whose edits convert, in order; null when none does.
lspfw::Json code_actions_json(const std::vector<features::CodeAction>& actions,
                              PositionEncoding encoding);

}  // namespace quilm::lsp
