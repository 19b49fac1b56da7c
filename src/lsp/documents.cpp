/*
 * Turns a document URI into the filesystem path the analysis keys documents by; any URI that is
 * not a file URI yields no path, and a warning is logged to the editor.
 */
#include "lsp/documents.hpp"

#include "lspfw/uri.hpp"

namespace quilm::lsp {

asio::awaitable<std::optional<std::filesystem::path>> uri_to_path(ServerState& state,
                                                                  const std::string& uri) {
  if (std::optional<std::filesystem::path> path = lspfw::file_uri_to_path(uri)) co_return path;
  std::string message = "Cannot process non-file URI: " + uri;
  // The handlers shown return at once on no path, so this warning is the only trace the editor
  // gets of a dropped notification or request.
  co_await state.client.log_message(lspfw::MessageType::Warning, std::move(message));
  co_return std::nullopt;
}

}  // namespace quilm::lsp
