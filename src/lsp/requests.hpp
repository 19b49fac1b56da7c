// The editor's reading requests at the protocol edge: hover, completion, go-to-definition and
// find-references. The handler thread turns the URI into a path; a worker asks the analysis
// (analysis/analysis.hpp) over a snapshot, with the position as the editor counts it, and gets
// locations counted the same way on the files the editor opens; the edge gives them file URIs.
// Every miss answers null; no request fails.
#pragma once

#include "analysis/analysis_fwd.hpp"
#include "lsp/server_state.hpp"
#include "lspfw/json.hpp"
#include "lspfw/protocol.hpp"

#include <asio/awaitable.hpp>

#include <vector>

namespace quilm::lsp {

asio::awaitable<lspfw::Json> hover(ServerState& state, lspfw::TextDocumentPositionParams params);
asio::awaitable<lspfw::Json> completion(ServerState& state,
                                        lspfw::TextDocumentPositionParams params);
asio::awaitable<lspfw::Json> definition(ServerState& state,
                                        lspfw::TextDocumentPositionParams params);
asio::awaitable<lspfw::Json> references(ServerState& state, lspfw::ReferenceParams params);

// The protocol locations of the analysis's locations (already on the files the editor opens, in
// its unit), in order, in runs of one file each: a file's URI is made once per run; a path that
// makes no file URI is dropped.
std::vector<lspfw::FileRanges> editor_locations(
    const std::vector<analysis::EditorLocation>& locations);

}  // namespace quilm::lsp
