/*
 * Keeps a fixed table that gives each protocol method name its kind: a request, which expects an
 * answer, or a notification, which does not. standard_methods hands out the whole table in its
 * written order. standard_method_kind looks up one name.
 */
#include "lspfw/methods.hpp"

#include <array>

namespace quilm::lspfw {
namespace {

// One-letter aliases keep each table row to its name and kind.
constexpr MethodKind R = MethodKind::Request;
constexpr MethodKind N = MethodKind::Notification;

// The rows are only data. Lookups scan them in this order, so if a name appeared twice, its first
// row would decide its kind.
constexpr std::array<MethodInfo, 65> kMethods{{
    {"initialize", R},
    {"initialized", N},
    {"shutdown", R},
    {"exit", N},
    {"$/cancelRequest", N},
    {"textDocument/didOpen", N},
    {"textDocument/didChange", N},
    {"textDocument/willSave", N},
    {"textDocument/willSaveWaitUntil", R},
    {"textDocument/didSave", N},
    {"textDocument/didClose", N},
    {"textDocument/declaration", R},
    {"textDocument/definition", R},
    {"textDocument/typeDefinition", R},
    {"textDocument/implementation", R},
    {"textDocument/references", R},
    {"textDocument/prepareCallHierarchy", R},
    {"callHierarchy/incomingCalls", R},
    {"callHierarchy/outgoingCalls", R},
    {"textDocument/prepareTypeHierarchy", R},
    {"typeHierarchy/supertypes", R},
    {"typeHierarchy/subtypes", R},
    {"textDocument/documentHighlight", R},
    {"textDocument/documentLink", R},
    {"documentLink/resolve", R},
    {"textDocument/hover", R},
    {"textDocument/codeLens", R},
    {"codeLens/resolve", R},
    {"textDocument/foldingRange", R},
    {"textDocument/selectionRange", R},
    {"textDocument/documentSymbol", R},
    {"textDocument/semanticTokens/full", R},
    {"textDocument/semanticTokens/full/delta", R},
    {"textDocument/semanticTokens/range", R},
    {"textDocument/inlineValue", R},
    {"textDocument/inlayHint", R},
    {"inlayHint/resolve", R},
    {"textDocument/moniker", R},
    {"textDocument/completion", R},
    {"completionItem/resolve", R},
    {"textDocument/diagnostic", R},
    {"workspace/diagnostic", R},
    {"textDocument/signatureHelp", R},
    {"textDocument/codeAction", R},
    {"codeAction/resolve", R},
    {"textDocument/documentColor", R},
    {"textDocument/colorPresentation", R},
    {"textDocument/formatting", R},
    {"textDocument/rangeFormatting", R},
    {"textDocument/onTypeFormatting", R},
    {"textDocument/rename", R},
    {"textDocument/prepareRename", R},
    {"textDocument/linkedEditingRange", R},
    {"workspace/symbol", R},
    {"workspaceSymbol/resolve", R},
    {"workspace/didChangeConfiguration", N},
    {"workspace/didChangeWorkspaceFolders", N},
    {"workspace/willCreateFiles", R},
    {"workspace/didCreateFiles", N},
    {"workspace/willRenameFiles", R},
    {"workspace/didRenameFiles", N},
    {"workspace/willDeleteFiles", R},
    {"workspace/didDeleteFiles", N},
    {"workspace/didChangeWatchedFiles", N},
    {"workspace/executeCommand", R},
}};

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const MethodInfo> standard_methods() { return kMethods; }

// The scan is linear over the table and compares bytes exactly: `textdocument/hover` or a name
// with trailing spaces does not match `textDocument/hover`.
std::optional<MethodKind> standard_method_kind(std::string_view name) {
  for (const auto& m : kMethods) {
    if (m.name == name) return m.kind;
  }
  // A name outside the table, for example a `$/`-prefixed method other than `$/cancelRequest`,
  // gives no kind, and the caller decides what to do with it.
  return std::nullopt;
}

}  // namespace quilm::lspfw
