// The protocol handlers of the server object and their registration with the framework.
#pragma once

#include "lsp/server_state.hpp"
#include "lspfw/json.hpp"
#include "lspfw/protocol.hpp"
#include "lspfw/server.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace quilm::lsp {

// The parameters of `initialize` the server reads: the workspace folders, whether the editor
// offers to count characters in Unicode scalar values ("utf-32" among
// `capabilities.general.positionEncodings`), and whether it takes a watcher registered at run time
// (`capabilities.workspace.didChangeWatchedFiles.dynamicRegistration`), and what it applies of a
// workspace edit. A malformed capabilities object offers nothing.
struct InitializeRequest {
  lspfw::InitializeParams params;
  bool offers_utf32 = false;
  bool offers_watcher_registration = false;
  // False when the editor lists the hover formats it shows and markdown is not among them.
  bool hover_markdown = true;
  // The shapes of workspace edits the editor applies (`capabilities.workspace.workspaceEdit`).
  lspfw::WorkspaceEditSupport edit_support;
};

// The answer to `initialize`: the capabilities, with `positionEncoding` last when the editor agreed
// to count in scalar values.
struct InitializeAnswer {
  lspfw::InitializeResult result;
  std::optional<std::string> position_encoding;
};

void from_json(const lspfw::Json& json, InitializeRequest& request);
void to_json(lspfw::Json& json, const InitializeAnswer& answer);

// The capabilities announced in the answer to `initialize`.
lspfw::InitializeResult server_capabilities();

// Agrees on the position unit, loads the workspace and answers the capabilities.
asio::awaitable<InitializeAnswer> initialize(ServerState& state, InitializeRequest request);
// Greets, registers the Python-file watcher, reports the load and publishes failed Python models.
asio::awaitable<void> initialized(ServerState& state);
asio::awaitable<std::nullptr_t> shutdown(ServerState& state);

// Registers the fourteen methods the server implements; every other method keeps the framework's
// default ("Method not found" for a request, nothing for a notification).
void register_handlers(lspfw::Router& router, std::shared_ptr<ServerState> state);

}  // namespace quilm::lsp
