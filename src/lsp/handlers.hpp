// The protocol handlers of the server object and their registration with the framework.
#pragma once

#include "lsp/server_state.hpp"
#include "lspfw/protocol.hpp"
#include "lspfw/server.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace quilm::lsp {

// The capabilities announced in the answer to `initialize`.
lspfw::InitializeResult server_capabilities();

asio::awaitable<lspfw::InitializeResult> initialize(ServerState& state, lspfw::InitializeParams params);
asio::awaitable<std::nullptr_t> shutdown(ServerState& state);

// Registers the thirteen methods the server implements; every other method keeps the framework's
// default ("Method not found" for a request, nothing for a notification).
void register_handlers(lspfw::Router& router, std::shared_ptr<ServerState> state);

}  // namespace quilm::lsp
