#include "lsp/document_sync.hpp"

#include "analysis/document_sync.hpp"
#include "db/file_queries.hpp"
#include "lsp/documents.hpp"
#include "lsp/publish.hpp"
#include "runtime/storage_access.hpp"

#include <cstdint>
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

// Counts an edit of the document, before it is written: a publication of it still under way is
// then dropped, since this edit publishes it. Gives the edit's number.
asio::awaitable<std::uint64_t> count_edit(ServerState& state, const fs::path& path) {
  auto generations = co_await state.edit_generations->lock();
  co_return ++(*generations)[path];
}

// The file's text, whole or by section, its place among the known files and, for an opened file
// below no known root, the project it lies in: all written under one access, so no evaluation
// sees half of it.
asio::awaitable<void> store_sql_file(ServerState& state, const fs::path& path,
                                     const std::string& text, Opening opening) {
  auto database = co_await state.db->lock();
  auto segments = co_await state.file_segments->lock();
  auto known = co_await state.known_files->lock();
  auto roots = co_await state.project_roots->lock();
  const bool adopt = opening == Opening::Open && analysis::owning_root(path, *roots).empty();
  inc::WriteAccess access = co_await runtime::write_access(*database);
  if (adopt) analysis::adopt_enclosing_project(*database, *roots, path);
  const analysis::FileRegistration registration = analysis::register_sql_file(
      *database, *segments, path, text, analysis::owning_root(path, *roots));
  analysis::update_known_files(*database, *known, registration, *roots);
  // The editor's documents keep their trees: every request and edit reads them.
  for (const fs::path& registered : registration.registered) {
    if (const std::optional<db::SourceFile> file = database->find_source_file(registered)) {
      db::keep_parsed(*database, *file);
    }
  }
}

// A file that is neither SQL nor Python: stored whole, but not made part of the workspace.
asio::awaitable<void> store_other_file(ServerState& state, const fs::path& path, std::string text) {
  auto database = co_await state.db->lock();
  const std::vector<fs::path> roots = co_await copy_project_roots(state);
  inc::WriteAccess access = co_await runtime::write_access(*database);
  database->upsert_source_file(path, std::move(text), analysis::owning_root(path, roots));
}

asio::awaitable<void> synchronise(ServerState& state, const std::string& uri, std::string text,
                                  Opening opening) {
  const std::optional<fs::path> path = co_await uri_to_path(state, uri);
  if (!path) co_return;
  const analysis::DocumentKind kind = analysis::document_kind(*path);
  if (kind == analysis::DocumentKind::Python) co_return;  // the file watcher's matter
  if (kind == analysis::DocumentKind::SourcesFile) {
    bool stored = false;
    {
      auto database = co_await state.db->lock();
      inc::WriteAccess access = co_await runtime::write_access(*database);
      stored = analysis::store_sources_file(*database, *path, std::move(text));
    }
    if (stored) co_await refresh_all_diagnostics(state);
    co_return;
  }
  const std::uint64_t edit = co_await count_edit(state, *path);
  if (kind == analysis::DocumentKind::Sql) {
    co_await store_sql_file(state, *path, text, opening);
  } else {
    co_await store_other_file(state, *path, std::move(text));
  }
  co_await publish_file_diagnostics(state, uri, edit);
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
