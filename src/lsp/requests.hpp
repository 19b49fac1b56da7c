// The editor's reading requests at the protocol edge: hover, completion, go-to-definition and
// find-references. The handler thread turns the URI into a path and picks the section of a
// multi-model file that holds the cursor; a worker evaluates the feature (src/features) over a
// snapshot, with positions recounted between the agreed unit and Unicode scalar values over the
// texts they index; the handler thread then shows each location in the file the editor opens (a
// section's host file, a Python model's Python file) and converts it to the protocol's form.
// Every miss answers null; no request fails.
#pragma once

#include "features/request_frame.hpp"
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

// The protocol locations of features' locations: each moved to the file the editor opens (under
// the `file_segments` lock, then the `python_origins` lock, one at a time) and given its file URI;
// a path that makes no file URI is dropped. Ranges are taken as already counted in the agreed unit.
asio::awaitable<std::vector<lspfw::Location>> editor_locations(
    ServerState& state, std::vector<features::Location> locations);

}  // namespace quilm::lsp
