#include "lsp/documents.hpp"

#include "lspfw/uri.hpp"

namespace quilm::lsp {

asio::awaitable<std::optional<std::filesystem::path>> uri_to_path(ServerState& state,
                                                                  const std::string& uri) {
  if (std::optional<std::filesystem::path> path = lspfw::file_uri_to_path(uri)) co_return path;
  std::string message = "Cannot process non-file URI: " + uri;
  co_await state.client.log_message(lspfw::MessageType::Warning, std::move(message));
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::pair<std::filesystem::path, std::uint32_t>>> segment_at_position(
    ServerState& state, const std::filesystem::path& host_path, std::uint32_t line) {
  auto file_segments = co_await state.file_segments->lock();
  co_return analysis::segment_at_line(*file_segments, host_path, line);
}

}  // namespace quilm::lsp
