#include "lsp/document_sync.hpp"

#include "analysis/document_sync.hpp"
#include "lsp/documents.hpp"
#include "lsp/publish.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilm::lsp {
namespace {

namespace fs = std::filesystem;

enum class Opening { Open, Change };

asio::awaitable<std::vector<fs::path>> copy_project_roots(ServerState& state) {
  auto roots = co_await state.project_roots->lock();
  co_return *roots;
}

// An opened file below no known project: the project it lies in, registered and remembered, if any.
asio::awaitable<std::optional<fs::path>> adopt_enclosing_project(ServerState& state,
                                                                 db::Database& db,
                                                                 const fs::path& path) {
  auto roots = co_await state.project_roots->lock();
  co_return analysis::adopt_enclosing_project(db, *roots, path);
}

asio::awaitable<void> store_sql_file(ServerState& state, const fs::path& path,
                                     const std::string& text, Opening opening) {
  auto database = co_await state.db->lock();
  std::vector<fs::path> roots = co_await copy_project_roots(state);
  if (opening == Opening::Open && analysis::owning_root(path, roots).empty()) {
    if (std::optional<fs::path> root = co_await adopt_enclosing_project(state, *database, path)) {
      roots.push_back(*root);
    }
  }
  FileRegistration registration =
      co_await update_file_models(state, *database, path, text, analysis::owning_root(path, roots));
  auto known = co_await state.known_files->lock();
  analysis::update_known_files(*database, *known, registration, roots);
}

// A file that is neither SQL nor Python: stored whole, but not made part of the workspace.
asio::awaitable<void> store_other_file(ServerState& state, const fs::path& path, std::string text) {
  auto database = co_await state.db->lock();
  const std::vector<fs::path> roots = co_await copy_project_roots(state);
  database->upsert_source_file(path, std::move(text), analysis::owning_root(path, roots));
}

asio::awaitable<void> synchronise(ServerState& state, const std::string& uri, std::string text,
                                  Opening opening) {
  const std::optional<fs::path> path = co_await uri_to_path(state, uri);
  if (!path) co_return;
  switch (analysis::document_kind(*path)) {
    case analysis::DocumentKind::SourcesFile: {
      bool stored = false;
      {
        auto database = co_await state.db->lock();
        stored = analysis::store_sources_file(*database, *path, std::move(text));
      }
      if (stored) co_await refresh_all_diagnostics(state);
      co_return;
    }
    case analysis::DocumentKind::Python:
      co_return;  // the file watcher's matter
    case analysis::DocumentKind::Sql:
      co_await store_sql_file(state, *path, text, opening);
      break;
    case analysis::DocumentKind::Other:
      co_await store_other_file(state, *path, std::move(text));
      break;
  }
  co_await publish_file_diagnostics(state, uri);
}

}  // namespace

asio::awaitable<void> did_open(ServerState& state, lspfw::DidOpenTextDocumentParams params) {
  co_await synchronise(state, params.text_document.uri, std::move(params.text_document.text),
                       Opening::Open);
}

asio::awaitable<void> did_change(ServerState& state, lspfw::DidChangeTextDocumentParams params) {
  if (params.content_changes.empty()) {
    (void)co_await uri_to_path(state,
                               params.text_document.uri);  // a non-file URI is still reported
    co_return;
  }
  co_await synchronise(state, params.text_document.uri,
                       std::move(params.content_changes.front().text), Opening::Change);
}

}  // namespace quilm::lsp
