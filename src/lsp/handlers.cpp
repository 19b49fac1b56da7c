#include "lsp/handlers.hpp"

namespace quilm::lsp {

lspfw::InitializeResult server_capabilities() {
    lspfw::ServerCapabilities caps;
    caps.text_document_sync = 1;  // the full text on every change
    caps.hover_provider = true;
    caps.completion_provider = lspfw::CompletionOptions{{"'", "(", "."}};
    caps.definition_provider = true;
    caps.references_provider = true;
    caps.code_action_provider = true;
    caps.rename_provider = lspfw::RenameOptions{true};
    return lspfw::InitializeResult{caps};
}

asio::awaitable<lspfw::InitializeResult> initialize(ServerState& state, lspfw::InitializeParams) {
    // The workspace is not loaded yet; the (empty) load report is what `initialized` reads.
    {
        auto report = co_await state.load_report->lock();
        *report = LoadReport{};
    }
    co_return server_capabilities();
}

asio::awaitable<std::nullptr_t> shutdown(ServerState&) { co_return nullptr; }

namespace {

// Handlers whose work arrives later: a notification does nothing, a request answers null.
asio::awaitable<void> ignore_notification(ServerState&) { co_return; }
asio::awaitable<std::nullptr_t> answer_null(ServerState&) { co_return nullptr; }

}  // namespace

void register_handlers(lspfw::Router& router, std::shared_ptr<ServerState> state) {
    using namespace lspfw;
    router.on_request<InitializeParams>("initialize",
                                        [state](InitializeParams p) { return initialize(*state, std::move(p)); });
    router.on_request<NoParams>("shutdown", [state](NoParams) { return shutdown(*state); });
    router.on_notification<NoParams>("initialized", [state](NoParams) { return ignore_notification(*state); });
    router.on_notification<DidOpenTextDocumentParams>(
        "textDocument/didOpen", [state](DidOpenTextDocumentParams) { return ignore_notification(*state); });
    router.on_notification<DidChangeTextDocumentParams>(
        "textDocument/didChange", [state](DidChangeTextDocumentParams) { return ignore_notification(*state); });
    router.on_notification<DidChangeWatchedFilesParams>(
        "workspace/didChangeWatchedFiles", [state](DidChangeWatchedFilesParams) { return ignore_notification(*state); });
    router.on_request<TextDocumentPositionParams>(
        "textDocument/hover", [state](TextDocumentPositionParams) { return answer_null(*state); });
    router.on_request<TextDocumentPositionParams>(
        "textDocument/completion", [state](TextDocumentPositionParams) { return answer_null(*state); });
    router.on_request<TextDocumentPositionParams>(
        "textDocument/definition", [state](TextDocumentPositionParams) { return answer_null(*state); });
    router.on_request<ReferenceParams>("textDocument/references",
                                       [state](ReferenceParams) { return answer_null(*state); });
    router.on_request<TextDocumentPositionParams>(
        "textDocument/prepareRename", [state](TextDocumentPositionParams) { return answer_null(*state); });
    router.on_request<RenameParams>("textDocument/rename", [state](RenameParams) { return answer_null(*state); });
    router.on_request<CodeActionParams>("textDocument/codeAction",
                                        [state](CodeActionParams) { return answer_null(*state); });
}

}  // namespace quilm::lsp
